// Pattern file names, version numbers and texts, and pattern packages.
#include <gtest/gtest.h>

#include "filterdriver/pattern_folder.h"
#include "filterdriver/pattern_package.h"
#include "filterdriver/pattern_version.h"
#include "filterdriver/testing/test_files.h"
#include "testing/host_root.h"

namespace vg::filterdriver {
namespace {

// Pins how pattern files are numbered, found and unpacked. A three-character extension gives a
// number, that number times 100 stands in as the version when no package is read, and the file
// name adds the kind, which lets a folder be listed newest first. The package tests build small
// archives with the system's tar in a temporary root, unpack them into a folder made for that
// call, and compare the databases, version or error code that come back.
TEST(PatternVersionTest, ExtensionsCarryNumbers) {
  struct Case {
    std::string_view extension;
    std::optional<DWORD> number;
  };
  // A leading letter counts hundreds from 10 for A to 35 for Z, in either case: A05 is 10 * 100 +
  // 5 = 1005 and Z99 is 35 * 100 + 99 = 3599. The text must be exactly three characters long, with
  // digits in the last two places.
  const Case cases[] = {
      {"001", 1}, {"999", 999}, {"A05", 1005}, {"a05", 1005}, {"Z99", 3599}, {"000", 0},
      {"A5", {}}, {"A055", {}}, {"", {}},      {"5A0", {}},   {"#05", {}},   {"1 2", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionToNumber(c.extension), c.number) << c.extension;

  EXPECT_EQ(numberToExtension(1), "001");
  EXPECT_EQ(numberToExtension(1005), "A05");
  EXPECT_EQ(numberToExtension(3599), "Z99");
  // Zero does not go both ways: "000" reads as 0, but 0 has no extension. 3600 is one past Z99,
  // the highest number three characters can carry.
  EXPECT_FALSE(numberToExtension(0));
  EXPECT_FALSE(numberToExtension(3600));
}

TEST(PatternVersionTest, ParsesAndFormatsVersions) {
  struct Case {
    std::string_view text;
    std::optional<DWORD> version;
    std::string_view shortText;
    std::string_view recordText;
  };
  // Three parts pack into one number as first * 100000 + second * 100 + third, so 12.345.67 is
  // 1200000 + 34500 + 67. The middle part therefore ends at 999 and the last at 99; 1000 or 100
  // there is refused, not carried over. A text without dots is taken as the packed number itself,
  // and a value above 9999999 is held at that.
  const Case cases[] = {
      {"12.345.67", 1234567, "12.345.67", "12.345.67"},
      {"12.5.67", 1200567, "12.5.67", "12.005.67"},
      {"1.123.45", 112345, "1.123.45", "1.123.45"},
      {"999", 999, "999", "0.009.99"},
      {"1000", 1000, "1000", "0.010.00"},
      {"1001", 1001, "0.10.01", "0.010.01"},
      {"100.0.0", 9999999, "99.999.99", "99.999.99"},  // capped
      {"12345678", 9999999, "99.999.99", "99.999.99"},
      {"1.1000.0", {}, "", ""},
      {"1.2.100", {}, "", ""},
      {"1.2", {}, "", ""},
      {"1..2", {}, "", ""},
      {"x.1.2", {}, "", ""},
      {"", {}, "", ""},
  };
  for (const auto& c : cases) {
    const auto version = parsePatternVersion(c.text);
    EXPECT_EQ(version, c.version) << c.text;
    // A refused text leaves the optional empty, and there is nothing to format.
    if (!version) continue;
    // The short form keeps 999 and 1000 as plain numbers and turns to dots at 1001; the record
    // form has dots for these too and pads the middle part to three digits.
    EXPECT_EQ(formatPatternVersion(*version), c.shortText) << c.text;
    EXPECT_EQ(formatPatternVersionForRecord(*version), c.recordText) << c.text;
  }
}

TEST(PatternFolderTest, NamesGiveKindAndNumber) {
  // The name alone decides, without its folder and whatever its case: nothing was written at this
  // path. B23 is 11 * 100 + 23 = 1123, and the version is 1123 * 100.
  auto virus = patternFileFromName("/p/QZX$PAT.B23");
  ASSERT_TRUE(virus);
  EXPECT_EQ(virus->kind, PatternKind::Virus);
  EXPECT_EQ(virus->number, 1123u);
  EXPECT_EQ(virus->version, 112300u);
  auto spyware = patternFileFromName("spwpat.105");
  ASSERT_TRUE(spyware);
  EXPECT_EQ(spyware->kind, PatternKind::Spyware);
  EXPECT_EQ(spyware->version, 10500u);
  // Near misses: an extension that is empty, too short or too long, a sign in place of a digit, an
  // unknown stem, and a further extension after a valid one.
  for (const char* bad :
       {"qzx$pat.", "qzx$pat.12", "qzx$pat.1234", "spwpat.-12", "other.123", "qzx$pat.123.bak"}) {
    EXPECT_EQ(patternFileFromName(bad).code(), err::kInvalidName) << bad;
  }
}

TEST(PatternFolderTest, ListsNewestFirst) {
  testing::TempHostRoot root;
  // A01 is 1001 and so newer than 999. The extension "bad" has a letter where a digit must stand,
  // so that file is passed over like "readme", without an error. "Qzx$pat.123" is matched
  // regardless of case but listed as it is spelled on disk.
  for (const char* name :
       {"qzx$pat.999", "qzx$pat.A01", "Qzx$pat.123", "spwpat.200", "qzx$pat.bad", "readme"}) {
    test::writeFile(root.path() / name, "x");
  }
  const auto virus = listPatternFiles(root.path(), PatternKind::Virus);
  ASSERT_EQ(virus.size(), 3u);
  EXPECT_EQ(virus[0].file.filename(), "qzx$pat.A01");
  EXPECT_EQ(virus[1].file.filename(), "qzx$pat.999");
  EXPECT_EQ(virus[2].file.filename(), "Qzx$pat.123");
  EXPECT_EQ(listPatternFiles(root.path(), PatternKind::Spyware).size(), 1u);
}

class PatternPackageTest : public ::testing::Test {
 protected:
  // Writes the members below a stage folder of their own and runs tar from there, so the archive
  // carries the names as given, sub-folders included, in list order. The result, argv[3], is the
  // archive path that follows -cf. A failing tar is reported with EXPECT because GoogleTest's
  // ASSERT macros do not compile in a function that returns a value.
  std::filesystem::path makeTar(const std::vector<std::pair<std::string, std::string>>& members) {
    const int number = m_tars++;
    const auto stage = m_root.path() / ("stage" + std::to_string(number));
    std::filesystem::create_directories(stage);
    std::vector<std::string> argv = {
        "tar", "--format=ustar", "-cf",
        (m_root.path() / ("p" + std::to_string(number) + ".tar")).string()};
    for (const auto& [name, content] : members) {
      std::filesystem::create_directories((stage / name).parent_path());
      test::writeFile(stage / name, content);
      argv.push_back(name);
    }
    const auto made = test::runProgram(argv, stage);
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return argv[3];
  }
  std::filesystem::path freshFolder() {
    auto folder = m_root.path() / ("out" + std::to_string(m_count++));
    std::filesystem::create_directories(folder);
    return folder;
  }
  testing::TempHostRoot m_root;
  // Counts output folders apart from m_tars, so makeTar and freshFolder can be called in any mix
  // without reusing a name.
  int m_count = 0;
  int m_tars = 0;
};

TEST_F(PatternPackageTest, UnpacksDatabasesAndVersion) {
  const auto folder = freshFolder();
  auto contents = extractPatternPackage(test::testPatterns() / "qzx$pat.B23", folder);
  ASSERT_TRUE(contents) << contents.code();
  // Read from inside the package: the extension B23 alone would give 112300.
  EXPECT_EQ(contents->version, 112345u);
  EXPECT_EQ(contents->databases.size(), 2u);
  EXPECT_EQ(test::readFile(folder / "vigilor-test.hdb"),
            test::readFile(test::testPatterns() / "db/virus/vigilor-test.hdb"));

  // Members in sub-folders are taken by their base names.
  const auto nested = makeTar({{"sub/dir/a.ndb", "A:0:*:41424344\n"}});
  const auto folder2 = freshFolder();
  ASSERT_TRUE(extractPatternPackage(nested, folder2));
  EXPECT_TRUE(std::filesystem::exists(folder2 / "a.ndb"));

  // A single signed database is taken whole, named by its form (compressed or not).
  std::string header = "ClamAV-VDB:14 Dec 2026 00-00 +0000:1:1:90:x:x:x:0";
  // Padding to 512 bytes puts the next bytes right behind a full header. There the gzip signature
  // 1f 8b makes it the compressed form, pattern.cvd; other content makes it pattern.cld.
  header.resize(512, ' ');
  test::writeFile(m_root.path() / "signed", header + "\x1f\x8b rest");
  auto signedContents = extractPatternPackage(m_root.path() / "signed", freshFolder());
  ASSERT_TRUE(signedContents);
  EXPECT_EQ(signedContents->databases, std::vector<std::string>{"pattern.cvd"});
  test::writeFile(m_root.path() / "plain", header + "plain tar");
  EXPECT_EQ(extractPatternPackage(m_root.path() / "plain", freshFolder())->databases,
            std::vector<std::string>{"pattern.cld"});
}

TEST_F(PatternPackageTest, RefusesWhatIsNoPackage) {
  struct Case {
    std::string what;
    std::filesystem::path file;
    DWORD code;
  };
  // 2000 bytes are more than one 512-byte tar header, so this file is refused for its content; the
  // 3 bytes of "short" cannot fill a header at all.
  test::writeFile(m_root.path() / "text", std::string(2000, 'x'));
  test::writeFile(m_root.path() / "short", "abc");
  auto corrupted = test::readFile(test::testPatterns() / "qzx$pat.B23");
  corrupted[10] ^= 0x20;  // inside the first member's name: the header checksum no longer fits
  test::writeFile(m_root.path() / "corrupted", corrupted);
  // 700 bytes keep the first 512-byte header whole and stop 188 bytes after it, so the checksum
  // still fits and the missing content is what fails.
  auto cut = test::readFile(test::testPatterns() / "qzx$pat.B23").substr(0, 700);
  test::writeFile(m_root.path() / "cut", cut);
  // The two a.ndb members differ in folder but share a base name, under which both would be
  // unpacked to one file. An unreadable version next to a usable database has its own code,
  // kInvalidData, while a version with no database is a bad format.
  const Case cases[] = {
      {"missing", m_root.path() / "none", err::kFileNotFound},
      {"plain text", m_root.path() / "text", err::kBadFormat},
      {"short file", m_root.path() / "short", err::kBadFormat},
      {"bad checksum", m_root.path() / "corrupted", err::kBadFormat},
      {"cut member", m_root.path() / "cut", err::kBadFormat},
      {"script member", makeTar({{"run.sh", "echo"}}), err::kBadFormat},
      {"only a version", makeTar({{"pattern.ver", "1.2.3"}}), err::kBadFormat},
      {"bad version", makeTar({{"a.ndb", "A:0:*:41424344\n"}, {"pattern.ver", "one"}}),
       err::kInvalidData},
      {"hidden member", makeTar({{".a.ndb", "A:0:*:41424344\n"}}), err::kBadFormat},
      {"duplicate", makeTar({{"x/a.ndb", "A:0:*:41424344\n"}, {"y/a.ndb", "B:0:*:41424344\n"}}),
       err::kBadFormat},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps files left by one refused package from changing the result
    // of the next.
    EXPECT_EQ(extractPatternPackage(c.file, freshFolder()).code(), c.code) << c.what;
  }
}

}  // namespace
}  // namespace vg::filterdriver
