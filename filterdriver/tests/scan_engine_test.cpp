// The scanner over the test pattern set: detections, spyware, archives and limits, the 44 wrapped
// test programs, agreement with the engine's own command-line scanner, and pattern reloads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "filterdriver/pattern_version.h"
#include "filterdriver/scanner.h"
#include "filterdriver/testing/test_files.h"
#include "testing/host_root.h"

namespace vg::filterdriver {
namespace {

// Drives the scanner from loading to verdict: SetUp loads the test pattern folder, then the tests
// scan files, descriptors and memory and check outcome, names and limit. Patterns must be loaded
// first, or a scan answers kNotReady. Limits and stops belong to a single request, while the
// compiled engine behind the scans is shared. What engineFor returns stays usable after a reload
// or a wider engine has replaced it. The generation grows with a successful reload, but stays the
// same when a load fails or the engine is only compiled again with wider limits.
class ScannerTest : public ::testing::Test {
 protected:
  // A failed load is fatal here, and GoogleTest then skips the test body, so the tests can use
  // m_scanner without checking that it has patterns. The message adds errorFileName because the
  // code alone does not tell which package was refused.
  void SetUp() override {
    m_scanner = std::make_unique<Scanner>(ScannerOptions{m_root.path() / "work", {}, {}});
    const Status loaded = m_scanner->loadPatternFolder(test::testPatterns());
    ASSERT_TRUE(loaded) << loaded.code() << " at " << m_scanner->errorFileName();
  }
  std::filesystem::path file(const std::string& name, const std::string& content) {
    const auto path = m_root.path() / name;
    test::writeFile(path, content);
    return path;
  }
  // Declared before m_scanner and so destroyed after it: the scanner's work folder lies inside
  // this root.
  testing::TempHostRoot m_root;
  // Held by pointer so that a test can destroy the scanner midway and look at what remains.
  std::unique_ptr<Scanner> m_scanner;
};

TEST_F(ScannerTest, LoadsNewestPatternsWithTheirVersions) {
  const auto virus = m_scanner->virusPattern();
  ASSERT_TRUE(virus);
  EXPECT_EQ(virus->file.filename(), "qzx$pat.B23");
  // Taken from the package's own version member; the extension B23 would give 1123 * 100 = 112300.
  EXPECT_EQ(virus->version, 112345u);
  EXPECT_EQ(formatPatternVersion(virus->version), "1.123.45");
  const auto spyware = m_scanner->spywarePattern();
  ASSERT_TRUE(spyware);
  EXPECT_EQ(spyware->version, 10500u);  // no version member: the extension's number
  EXPECT_NE(m_scanner->generation(), 0u);

  std::set<std::string> names;
  const auto detections = m_scanner->detections();
  for (std::size_t i = 0; i < detections->size(); ++i) {
    // The list must lead back to itself: looking up a name gives the index it was read from. Two
    // entries with the same name would break this, as one lookup cannot return both indexes.
    const Detection detection = (*detections)[i];
    names.emplace(detection.name);
    EXPECT_EQ(detection.spyware, detection.name == "Vigilor.Test.Spyware") << detection.name;
    EXPECT_EQ(detections->find(detection.name), i);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Vigilor.Test.EICAR", "Vigilor.Test.ArchiveMember",
                                          "Vigilor.Test.ClamTestFile", "Vigilor.Test.Spyware"}));
}

TEST_F(ScannerTest, FindsTestVirusInFilesDescriptorsAndMemory) {
  const auto eicar = file("eicar.com", test::eicarText());
  const auto clean = file("clean.txt", "nothing to see here\n");

  auto verdict = m_scanner->scanFile(eicar);
  EXPECT_EQ(verdict.outcome, ScanOutcome::Infected);
  EXPECT_EQ(verdict.names, std::vector<std::string>{"Vigilor.Test.EICAR"});
  EXPECT_FALSE(verdict.spyware);
  EXPECT_EQ(m_scanner->scanFile(clean).outcome, ScanOutcome::Clean);

  const int fd = ::open(eicar.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::lseek(fd, 10, SEEK_SET);  // the scan reads from the start whatever the offset
  EXPECT_TRUE(m_scanner->scanDescriptor(fd).infected());
  ::close(fd);

  // The prefix moves the test text away from offset 0, so the match cannot depend on the content
  // starting with it.
  const std::string text = "prefix " + test::eicarText();
  EXPECT_TRUE(m_scanner->scanMemory(std::as_bytes(std::span(text))).infected());
  const std::string harmless = "prefix only";
  EXPECT_EQ(m_scanner->scanMemory(std::as_bytes(std::span(harmless))).outcome, ScanOutcome::Clean);

  // The engine counts in 4 KiB blocks: at least the content's whole blocks, in bytes.
  std::vector<std::byte> binary(64 * 1024);
  // Fills the buffer with varying bytes by keeping the low 8 bits of a shifted product: the first
  // three are 0, 187 and 119.
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<std::byte>((i * 2654435761u) >> 13);
  // For these 65536 bytes the count must be a multiple of 4096 between 65536 and 196608. The range
  // leaves room for the engine to go over the content more than once, yet still catches a count
  // given in blocks: 16 would be far too low.
  const auto scanned = m_scanner->scanMemory(binary).scannedBytes;
  EXPECT_EQ(scanned % 4096, 0u);
  EXPECT_GE(scanned, binary.size());
  EXPECT_LE(scanned, 3 * binary.size());

  // A scan that cannot read its target reports this inside the verdict, so callers must look at
  // outcome and error and not take "not infected" for clean.
  EXPECT_EQ(m_scanner->scanFile(m_root.path() / "missing").error, err::kFileNotFound);
  EXPECT_EQ(m_scanner->scanFile(m_root.path()).outcome, ScanOutcome::Error);  // a folder
}

TEST_F(ScannerTest, SpywareIsNamedAndCanBeLeftOut) {
  const auto spyware = file("tool.bin", test::spywareText());
  auto verdict = m_scanner->scanFile(spyware);
  ASSERT_TRUE(verdict.infected());
  EXPECT_TRUE(verdict.spyware);
  EXPECT_EQ(verdict.names.front(), "Vigilor.Test.Spyware");
  EXPECT_TRUE(m_scanner->isSpyware("Vigilor.Test.Spyware"));

  // Leaving spyware out is a choice of the request, not of the loaded patterns: the same scanner
  // and file gave a spyware verdict just above.
  ScanRequest noSpyware;
  noSpyware.spyware = false;
  EXPECT_EQ(m_scanner->scanFile(spyware, noSpyware).outcome, ScanOutcome::Clean);
  // A virus behind a spyware match is still found without the spyware pattern.
  const auto both = file("both.bin", test::spywareText() + test::eicarText());
  verdict = m_scanner->scanFile(both, noSpyware);
  ASSERT_TRUE(verdict.infected());
  EXPECT_EQ(verdict.names, std::vector<std::string>{"Vigilor.Test.EICAR"});

  // Without allMatches the verdicts above carry a single name. Here both are collected, and the
  // spyware flag is false because a virus is among them: the flag marks a file whose findings are
  // spyware alone.
  ScanRequest all;
  all.allMatches = true;
  verdict = m_scanner->scanFile(both, all);
  EXPECT_EQ(std::set<std::string>(verdict.names.begin(), verdict.names.end()),
            (std::set<std::string>{"Vigilor.Test.EICAR", "Vigilor.Test.Spyware"}));
  EXPECT_FALSE(verdict.spyware);
}

// One compiled engine keeps every scan's own limits. Each file is met under a narrow limit before
// a wider one: what a narrow scan left unopened must never pass as clean in a wider scan after it.
TEST_F(ScannerTest, ArchiveLayersAndSizesAreLimitsNotCleanFiles) {
  // Four zips around the test text, so allowing 3 layers must stop short of it and allowing 4 must
  // reach it.
  const auto nested = test::makeNestedZip(m_root.path() / "zips", test::eicarText(), 4);
  const auto member =
      test::makeNestedZip(m_root.path() / "member", "VIGILOR-ARCHIVE-MEMBER-TEST-STRING", 1);
  const auto members = m_root.path() / "three";
  std::filesystem::create_directories(members);
  // (The engine skips members of a few bytes.)
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    test::writeFile(members / name, std::string(name) + " holds a line of plain text\n");
  ASSERT_EQ(
      test::runProgram({"zip", "-q", "three.zip", "a.txt", "b.txt", "c.txt"}, members).exitCode, 0);

  struct Case {
    std::string what;
    std::filesystem::path file;
    ScanLimits limits;
    ScanOutcome outcome;
    ScanLimit limit;
  };
  ScanLimits deepEnough;
  deepEnough.archiveLayers = 4;
  ScanLimits tooShallow;
  tooShallow.archiveLayers = 3;
  // Zero layers means that archives are not opened by choice. That counts as Clean with no limit
  // met, unlike a limit that cuts a scan short.
  ScanLimits noArchives;
  noArchives.archiveLayers = 0;
  ScanLimits tinyMembers;
  tinyMembers.maxFileSize = 100;
  ScanLimits twoMembers;
  twoMembers.maxFiles = 2;
  ScanLimits threeMembers;
  threeMembers.maxFiles = 3;
  // The order matters: for each archive that appears with both outcomes, the narrow limits come
  // first. If the engine remembered the nested zip as clean after the scan with 3 layers, the one
  // with 4 would miss the virus.
  const Case cases[] = {
      {"four layers, three allowed", nested, tooShallow, ScanOutcome::LimitExceeded,
       ScanLimit::ArchiveLayers},
      {"four layers, four allowed", nested, deepEnough, ScanOutcome::Infected, ScanLimit::None},
      {"archives not opened", member, noArchives, ScanOutcome::Clean, ScanLimit::None},
      {"member over the size limit", member, tinyMembers, ScanOutcome::LimitExceeded,
       ScanLimit::FileSize},
      {"archive member test string", member, ScanLimits{}, ScanOutcome::Infected, ScanLimit::None},
      {"three members, two allowed", members / "three.zip", twoMembers, ScanOutcome::LimitExceeded,
       ScanLimit::FileCount},
      {"three members, three allowed", members / "three.zip", threeMembers, ScanOutcome::Clean,
       ScanLimit::None},
  };
  const auto engine = m_scanner->engineFor(ScanLimits{});
  ASSERT_TRUE(engine);
  for (const auto& c : cases) {
    // These limits differ in layers, member size and member count, and none of them needs another
    // compiled engine. The same pointer shows that the differing verdicts come from the request's
    // limits.
    EXPECT_EQ(m_scanner->engineFor(c.limits)->engine, engine->engine) << c.what;
    ScanRequest request;
    request.limits = c.limits;
    // The second pass repeats the scan on the same engine, so a result remembered from the first
    // pass would show up as a changed outcome or limit.
    for (int pass = 0; pass < 2; ++pass) {
      const auto verdict = m_scanner->scanFile(c.file, request);
      EXPECT_EQ(verdict.outcome, c.outcome) << c.what << ", pass " << pass;
      EXPECT_EQ(verdict.limit, c.limit) << c.what << ", pass " << pass;
      // A limit met is told through outcome and limit; the engine's own "Heuristics." names for it
      // must not appear among the detections.
      EXPECT_TRUE(
          std::none_of(verdict.names.begin(), verdict.names.end(),
                       [](const std::string& name) { return name.starts_with("Heuristics."); }))
          << c.what;
    }
  }
  EXPECT_EQ(limitReportStatus(ScanLimit::FileSize), -76);
  EXPECT_EQ(limitReportStatus(ScanLimit::FileCount), -69);
}

// A larger scan size or time than the engine's has it compiled again, wider: the wider engine then
// serves every set, and scans pinned to the one before still finish on it.
TEST_F(ScannerTest, AStopEndsTheScanAtItsNextLayer) {
  const auto nested = test::makeNestedZip(m_root.path() / "zips", test::eicarText(), 2);
  std::atomic<std::uint32_t> stops{0};
  ScanRequest request;
  // Pairs the shared counter with the value seen when the request was made. The scan goes on while
  // the two are equal, so one counter can stop the requests made so far and leave later ones
  // alone. The request holds a pointer, so the counter must outlive its scans.
  request.stop = {&stops, 0};
  EXPECT_TRUE(m_scanner->scanFile(nested, request).infected()) << "not stopped: scanned whole";
  // A stop that came after the scan began (its count moved on) ends it: no verdict on the
  // content, an error that says so.
  stops = 1;
  const ScanVerdict stopped = m_scanner->scanFile(nested, request);
  EXPECT_EQ(stopped.outcome, ScanOutcome::Error);
  EXPECT_EQ(stopped.error, err::kOperationAborted);
  // A plain file has no inner layer to stop at, yet it too ends with the abort error and not with
  // a verdict on its content.
  EXPECT_EQ(m_scanner->scanFile(file("plain.com", test::eicarText()), request).error,
            err::kOperationAborted);
  // The request now counts the stop as already seen: 1 equals 1, and the scan runs to its end.
  request.stop.seen = 1;
  EXPECT_TRUE(m_scanner->scanFile(nested, request).infected()) << "a later scan runs whole";
}

TEST_F(ScannerTest, WiderScanSizeReplacesTheEngineWithAWiderOne) {
  const auto nested = test::makeNestedZip(m_root.path() / "zips", test::eicarText(), 4);
  const auto engine = m_scanner->engineFor(ScanLimits{});
  ASSERT_TRUE(engine);
  // Zero lifts the limit on size and time, which is wider than the first engine was compiled for.
  ScanLimits unlimited;
  unlimited.maxScanSize = 0;
  unlimited.maxScanMillis = 0;
  const auto wider = m_scanner->engineFor(unlimited);
  ASSERT_TRUE(wider);
  EXPECT_NE(wider->engine, engine->engine);
  // The patterns are the same, so the generation is too; code that compares generations need not
  // treat this as a new pattern set.
  EXPECT_EQ(wider->generation, engine->generation);
  // The default limits now also get the wider engine, so there is no switching back and forth
  // between two compiled engines.
  EXPECT_EQ(m_scanner->engineFor(ScanLimits{})->engine, wider->engine);
  ScanLimits threeLayers;
  threeLayers.archiveLayers = 3;
  EXPECT_EQ(m_scanner->engineFor(threeLayers)->engine, wider->engine);
  ScanRequest shallow;
  shallow.limits = threeLayers;
  // Being compiled wider does not loosen a request: three layers still stop the scan of four
  // nested zips.
  EXPECT_EQ(wider->engine->scanFile(nested, shallow).limit, ScanLimit::ArchiveLayers);
  // The first engine is still held through the local variable and finishes scans after its
  // replacement.
  EXPECT_TRUE(engine->engine->scanFile(nested, {}).infected());
}

TEST_F(ScannerTest, FindsEveryWrappedTestProgram) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(test::clamTestFiles()))
    files.push_back(entry.path());
  // Checked before the loop, because an empty folder would let it pass without a single scan.
  ASSERT_EQ(files.size(), 44u) << "clamav-testfiles is not installed";
  for (const auto& path : files) {
    const auto verdict = m_scanner->scanFile(path);
    EXPECT_EQ(verdict.outcome, ScanOutcome::Infected) << path;
    if (verdict.infected()) {
      EXPECT_EQ(verdict.names.front(), "Vigilor.Test.ClamTestFile") << path;
    }
  }
  // Its deepest wrapping, with fewer layers allowed, is reported as a limit met, never as clean.
  ScanRequest shallow;
  // The loop above found this file infected under the default limits, so the changed outcome is
  // due to the 6 layers alone.
  shallow.limits.archiveLayers = 6;
  const auto verdict = m_scanner->scanFile(test::clamTestFiles() / "clam_cache_emax.tgz", shallow);
  EXPECT_EQ(verdict.outcome, ScanOutcome::LimitExceeded);
  EXPECT_EQ(verdict.limit, ScanLimit::ArchiveLayers);
}

// The engine's own command-line scanner, given the same databases, reaches the same verdicts.
TEST_F(ScannerTest, AgreesWithTheCommandLineScanner) {
  const auto fixtures = m_root.path() / "fixtures";
  std::filesystem::create_directories(fixtures);
  test::writeFile(fixtures / "eicar.com", test::eicarText());
  test::writeFile(fixtures / "spy.bin", test::spywareText());
  test::writeFile(fixtures / "clean.txt", "clean\n");
  // With 3 layers allowed, the test text inside 2 zips is reached and the one inside 5 is not, so
  // the comparison covers both a detection and a limit.
  std::filesystem::copy_file(test::makeNestedZip(m_root.path() / "z", test::eicarText(), 2),
                             fixtures / "nested2.zip");
  std::filesystem::copy_file(test::makeNestedZip(m_root.path() / "d", test::eicarText(), 5),
                             fixtures / "nested5.zip");
  for (const char* name :
       {"clam.zip", "clam.7z", "clam-upx.exe", "clam.pdf", "clam.ole.doc", "clam.tar.gz"}) {
    std::filesystem::copy_file(test::clamTestFiles() / name, fixtures / name);
  }

  ScanLimits limits;
  limits.archiveLayers = 3;
  ScanRequest request;
  request.limits = limits;
  // The recursion limit given to clamscan is one more than archiveLayers for the same depth: 3
  // layers become 4. --alert-exceeds-max makes a limit met appear as a FOUND line, and --infected
  // leaves files without a finding out of the output.
  const auto result =
      test::runProgram({"clamscan", "--no-summary", "--infected", "--alert-exceeds-max=yes",
                        "--max-recursion=" + std::to_string(limits.archiveLayers + 1), "-d",
                        (test::testPatterns() / "db/virus").string(), "-d",
                        (test::testPatterns() / "db/spyware").string(), fixtures.string()});
  ASSERT_NE(result.exitCode, -1) << "clamscan is not installed: " << result.output;
  ASSERT_EQ(result.exitCode, 1) << result.output;  // 1: something found

  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    const auto verdict = m_scanner->scanFile(entry.path(), request);
    // The full path with ": " after it is how clamscan begins a result line, so one file's name
    // cannot match as the beginning of another's.
    const std::string line = entry.path().string() + ": ";
    const auto at = result.output.find(line);
    // Stays empty when clamscan printed no line for the file, which then has to equal an empty
    // name on our side: both found nothing.
    std::string theirs;
    if (at != std::string::npos) {
      const auto end = result.output.find(" FOUND", at);
      // Cuts out the text between "path: " and " FOUND". cleanDetectionName then brings clamscan's
      // spelling of the name to the one the scanner's verdicts use.
      theirs = cleanDetectionName(result.output.substr(at + line.size(), end - at - line.size()));
    }
    std::string ours;
    if (verdict.infected()) ours = verdict.names.front();
    if (verdict.outcome == ScanOutcome::LimitExceeded)
      ours = "Heuristics.Limits.Exceeded.MaxRecursion";
    EXPECT_EQ(ours, theirs) << entry.path().filename();
  }
}

TEST_F(ScannerTest, ReloadSwapsWithoutDisturbingScansInFlight) {
  // Held across the reload below, as a scan in flight would hold it.
  auto before = m_scanner->engineFor(ScanLimits{});
  ASSERT_TRUE(before);
  const auto generation = m_scanner->generation();

  // A folder whose newest pattern detects only a new name.
  const auto folder = m_root.path() / "newer";
  // The raw signature file goes into a sub-folder, so that the pattern folder itself holds just
  // the packages.
  std::filesystem::create_directories(folder / "stage");
  test::writeFile(folder / "stage/new.ndb",
                  "Vigilor.Test.NewOnly:0:*:4e45572d4f4e4c59\n");  // NEW-ONLY
  ASSERT_EQ(test::runProgram(
                {"tar", "--format=ustar", "-cf", (folder / "qzx$pat.C00").string(), "new.ndb"},
                folder / "stage")
                .exitCode,
            0);
  std::filesystem::copy_file(test::testPatterns() / "spwpat.105", folder / "spwpat.105");
  ASSERT_TRUE(m_scanner->loadPatternFolder(folder));
  EXPECT_GT(m_scanner->generation(), generation);
  // This package has no version member, so the extension counts: C00 is 12 * 100 = 1200, and times
  // 100 gives 120000.
  EXPECT_EQ(m_scanner->virusPattern()->version, 120000u);

  const std::string eicar = test::eicarText();
  const std::string fresh = "NEW-ONLY";
  // The engine pinned before the load still answers with the old patterns.
  EXPECT_TRUE(before->engine->scanMemory(std::as_bytes(std::span(eicar)), {}).infected());
  // The new set replaces the old one and is not added to it: the old test text is no longer found.
  EXPECT_FALSE(m_scanner->scanMemory(std::as_bytes(std::span(eicar))).infected());
  EXPECT_TRUE(m_scanner->scanMemory(std::as_bytes(std::span(fresh))).infected());
}

TEST_F(ScannerTest, FailedLoadNamesTheFileAndKeepsThePatternsInUse) {
  const auto folder = m_root.path() / "broken";
  std::filesystem::create_directories(folder / "stage");
  // The archive itself is well formed, so unpacking succeeds up to the point where the engine has
  // to read this line as a signature.
  test::writeFile(folder / "stage/bad.ndb", "this is no signature\n");
  ASSERT_EQ(test::runProgram(
                {"tar", "--format=ustar", "-cf", (folder / "qzx$pat.C01").string(), "bad.ndb"},
                folder / "stage")
                .exitCode,
            0);
  const auto generation = m_scanner->generation();
  EXPECT_EQ(m_scanner->loadPatternFolder(folder).code(), err::kBadFormat);
  // Names the package in the pattern folder, not the database inside it that could not be read.
  EXPECT_EQ(m_scanner->errorFileName(), folder / "qzx$pat.C01");
  // The failed load leaves generation and patterns as they were, so scans go on with the set
  // loaded in SetUp.
  EXPECT_EQ(m_scanner->generation(), generation);
  const std::string eicar = test::eicarText();
  EXPECT_TRUE(m_scanner->scanMemory(std::as_bytes(std::span(eicar))).infected());

  test::writeFile(folder / "spwpat.110", "not a package");
  // Loading a single file follows the same rule as loading a folder: it fails with the code and
  // names that file.
  EXPECT_EQ(m_scanner->loadPatternFile(folder / "spwpat.110").code(), err::kBadFormat);
  EXPECT_EQ(m_scanner->errorFileName(), folder / "spwpat.110");
  EXPECT_EQ(m_scanner->loadPatternFolder(m_root.path() / "nowhere").code(), err::kPathNotFound);

  Scanner empty(ScannerOptions{m_root.path() / "work2", {}, {}});
  EXPECT_EQ(empty.scanMemory(std::as_bytes(std::span(eicar))).error, err::kNotReady);
  // The root exists and has pattern files further down, in "broken", but none directly inside. The
  // answer is kFileNotFound, so sub-folders are not searched; a missing folder gives kPathNotFound
  // instead.
  EXPECT_EQ(empty.loadPatternFolder(m_root.path()).code(), err::kFileNotFound);
}

TEST_F(ScannerTest, ScansUseAPrivateMemoryFolderRemovedWithTheScanner) {
  // Copied now, since the scanner that knows this path is destroyed before the last check on it.
  const auto own = m_scanner->temporaryFolder();
  ASSERT_EQ(own.parent_path(), "/dev/shm");
  // Owner-only access matters because /dev/shm is shared by the users of the machine and members
  // of scanned archives are written here.
  EXPECT_EQ(std::filesystem::status(own).permissions(), std::filesystem::perms::owner_all);
  const auto archive = test::makeNestedZip(m_root.path(), test::eicarText(), 1);
  EXPECT_TRUE(m_scanner->scanFile(archive).infected()) << "members are extracted in it";
  // Destroying the scanner is what removes the folder; no separate cleanup call is needed.
  m_scanner.reset();
  EXPECT_FALSE(std::filesystem::exists(own));

  // A folder given in the options is used as it is, and kept.
  const auto given = m_root.path() / "temp";
  std::filesystem::create_directories(given);
  {
    // The inner block ends this scanner's life before the check below, which would otherwise prove
    // nothing about what its destructor leaves in place.
    Scanner scanner(ScannerOptions{m_root.path() / "work3", given, {}});
    ASSERT_TRUE(scanner.loadPatternFolder(test::testPatterns()));
    EXPECT_EQ(scanner.temporaryFolder(), given);
  }
  EXPECT_TRUE(std::filesystem::exists(given));
}

}  // namespace
}  // namespace vg::filterdriver
