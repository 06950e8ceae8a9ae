// The deploy items: their records, the program item's archive, the archive checks and the
// preparation of a run against a shared update folder read through the update library.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "common/home_key_path.h"
#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tools/deployer/archive_unpack.h"
#include "tools/deployer/deploy_items.h"
#include "tools/deployer/item_preparation.h"
#include "tools/deployer/tests/deploy_test_support.h"

namespace vg::deployer {
namespace {

namespace fs = std::filesystem;
using testing_support::hexSha;
using testing_support::zipFolder;

// Missing parent folders are made and an existing file is replaced whole, so a second call with
// the same path gives the next read only the new text. The temporary stream closes at the end of
// its statement, so the file is complete when a caller hashes or unpacks it.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Python's zipfile, for entry names zip will not write.
void zipWithNames(const fs::path& archive, const std::vector<std::string>& names) {
  // The archive path travels as an argument and needs no quoting, but each name is pasted between
  // single quotes in the script. A name passed here must therefore hold no quote or backslash,
  // which Python would read as syntax.
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (const auto& name : names) script += "z.writestr(" + std::string("'") + name + "','x')\n";
  script += "z.close()\n";
  const auto made = testing::runProgram("/usr/bin/python3", {"-c", script, archive.string()});
  // The assertion leaves only this helper. The calling test records the failure and runs on.
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

TEST(DeployItemsTest, RecordsCarryTheTableAndTheProgramItemItsArchive) {
  DeployItems items;
  // The records start as 0xAB bytes so that the zeros expected below must have been written by
  // initDeployItems. With zeroed memory, a field it forgot would still pass.
  std::memset(items.data(), 0xAB, sizeof items);
  initDeployItems(items, 1033, "/share/pattern/x.zip");
  for (std::size_t i = 0; i < kItemCount; ++i) {
    EXPECT_EQ(items[i].klass, kDeployItems[i].klass);
    EXPECT_EQ(items[i].type, kDeployItems[i].type);
    EXPECT_EQ(items[i].action, 2u);
    // Only the program item depends on the language and names an archive up front. The others must
    // come out with language 0 and an empty path.
    if (i != kProgramItem) {
      EXPECT_EQ(items[i].language, 0u);
      EXPECT_EQ(items[i].path[0], 0);
    }
  }
  EXPECT_EQ(items[3].type, 554172416u);
  EXPECT_EQ(items[kProgramItem].language, 1033u);
  EXPECT_EQ(items[kProgramItem].platform, 5121u);
  EXPECT_EQ(itemPath(items[kProgramItem]), "/share/pattern/x.zip");
  // The work folder is built from class and type, both in decimal. The type written 0x21080000
  // elsewhere in these tests is the same 554172416.
  EXPECT_EQ(workFolder("/home/v", 2, 554172416), fs::path("/home/v/Deployer/2/554172416"));
}

// A name is judged by its parts, with the backslash counted as a separator like the slash. An
// empty name, an empty or "." part inside it, any "..", a leading separator and a drive letter are
// refused, while a trailing slash is accepted as a folder entry. The last case gives its length,
// 3, because a plain literal would end at the zero byte and test only "a".
TEST(DeployItemsTest, NamesThatStayInsideTheirFolder) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"a.ptn", true},          {"sub/a.ptn", true},   {"sub\\a.ptn", true},
      {"sub/", true},           {"../a.ptn", false},   {"sub/../../a", false},
      {"..\\a", false},         {"/etc/passwd", false}, {"\\abs", false},
      {"C:\\x", false},         {"C:x", false},        {"", false},
      {"a//b", false},          {"./a", false},        {std::string("a\0b", 3), false},
  };
  for (const auto& each : cases) EXPECT_EQ(isSafeRelativeName(each.name), each.safe) << each.name;
}

// Only the text before the first comma of the Path value counts: "pattern/x.zip,y.zip" gives
// pattern/x.zip under the share. Backslashes are turned into separators. An empty value, one that
// climbs out or is absolute, and one that ends in a slash and so names no file give no path at
// all.
TEST(DeployItemsTest, TheProgramArchiveComesFromTheSharedManifestsPathValue) {
  testing::TempHostRoot root;
  const fs::path share = root.path() / "VglrShare";
  const struct {
    std::string value;
    std::optional<fs::path> archive;
  } cases[] = {
      {"pattern/x.zip,y.zip", share / "pattern" / "x.zip"},
      {"pattern\\x.zip", share / "pattern" / "x.zip"},
      {"x.zip", share / "x.zip"},
      {"", std::nullopt},
      {"../outside.zip,x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"pattern/", std::nullopt},
  };
  for (const auto& each : cases) {
    // The manifest is replaced for each case, so a lookup sees one Path value only. The section
    // name carries the language 1033 that the lookup asks for.
    writeFile(share / "server.ini", "[Info_2_50000_1033_1]\nPath=" + each.value + "\n");
    EXPECT_EQ(programArchivePath(share, 1033), each.archive) << each.value;
  }
  EXPECT_EQ(programArchivePath(share, 1041), std::nullopt);
}

// An archive is accepted or refused as a whole, so the entry names have to be checked before the
// first file is written.
TEST(DeployItemsTest, ArchivesUnpackWithTheirFoldersAndUnsafeEntriesRefuseTheWhole) {
  testing::TempHostRoot root;
  const fs::path content = root.path() / "content";
  writeFile(content / "top.ptn", "top");
  writeFile(content / "nested" / "deeper" / "inner.dat", "inner");
  // zip runs inside the content folder, so the entries are stored relative to it. Naming "nested"
  // alone brings in everything beneath it.
  ASSERT_TRUE(zipFolder(root.path() / "good.zip", content, {"top.ptn", "nested"}));

  const fs::path out = root.path() / "out";
  ASSERT_TRUE(unpackArchive(root.path() / "good.zip", out));
  EXPECT_EQ(testing::fileText(out / "top.ptn"), "top");
  EXPECT_EQ(testing::fileText(out / "nested" / "deeper" / "inner.dat"), "inner");

  // The third name begins in a harmless folder: "ok" goes one level down and the two ".." go two
  // up, which ends beside the target folder. A check of the first part alone would let it pass.
  for (const std::string bad : {"../escaped.txt", "/tmp/absolute.txt", "ok/../../up.txt"}) {
    const fs::path archive = root.path() / "bad.zip";
    fs::remove(archive);
    // The harmless entry comes first on purpose. An unpacker that checked each entry only as it
    // reached it would already have written first.txt.
    zipWithNames(archive, {"first.txt", bad});
    const fs::path target = root.path() / "bad-out";
    std::string refused;
    const Status unpacked = unpackArchive(archive, target, &refused);
    EXPECT_EQ(unpacked.code(), err::kInvalidData) << bad;
    // The caller gets the offending entry's name exactly as the archive spells it, which the error
    // lines of a run then quote.
    EXPECT_EQ(refused, bad);
    EXPECT_FALSE(fs::exists(target / "first.txt")) << "nothing of a refused archive lands";
    EXPECT_FALSE(fs::exists(root.path() / "escaped.txt"));
  }

  // A damaged archive is an error, not an empty success.
  std::string bytes = testing::fileText(root.path() / "good.zip");
  // A zip keeps its directory of entries at the end, so cutting the file in half removes the list
  // an unpacker starts from.
  bytes.resize(bytes.size() / 2);
  writeFile(root.path() / "cut.zip", bytes);
  EXPECT_FALSE(unpackArchive(root.path() / "cut.zip", root.path() / "cut-out"));
  EXPECT_FALSE(unpackArchive(root.path() / "missing.zip", root.path() / "none"));
}

// A shared update folder of an information server: components named by its manifest.
class PreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = m_root.path() / "home";
    m_share = m_home / "VglrShare";
    fs::create_directories(m_share);
    // ItemPreparation is given only a log, so it is this registry value that leads it to the home
    // folder and the share inside it. It has to be set before prepare runs.
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_home.string()));
    m_log = std::make_unique<DeployLog>(m_root.path() / "Deployer.log");
  }

  // A component: a zip of the named files (or a plain file), listed in the manifest.
  void addZip(DWORD klass, DWORD type, const std::string& archive,
              const std::vector<std::pair<std::string, std::string>>& files) {
    // The content folder is named by type and emptied first, so adding the same type again does
    // not carry over files from the earlier archive.
    const fs::path content = m_root.path() / ("content-" + std::to_string(type));
    fs::remove_all(content);
    std::vector<std::string> names;
    for (const auto& [name, text] : files) {
      writeFile(content / name, text);
      names.push_back(name);
    }
    // zip adds to an archive that already exists instead of replacing it, so an old one must go
    // first or its entries would remain.
    fs::remove(m_share / archive);
    ASSERT_TRUE(zipFolder(m_share / archive, content, names));
    // Listing comes last because it hashes the archive, which must already be in its final form.
    list(klass, type, archive);
  }
  // Appends one component and rewrites the whole manifest. The first pattern becomes
  // "C1=3,4,112400,7,0,pattern.zip," followed by the digest. The digest is taken at this moment,
  // so the file must exist, and any later change to it makes the entry stale.
  void list(DWORD klass, DWORD type, const std::string& file) {
    m_manifest += "C" + std::to_string(++m_count) + "=" + std::to_string(klass) + "," +
                  std::to_string(type) + ",112400,7,0," + file + "," + hexSha(m_share / file) +
                  "\n";
    writeFile(m_share / "server.ini", "[COMPONENTS]\n" + m_manifest);
  }

  // Declared first and so destroyed last, after the log whose file lies in its folder.
  testing::TempHostRoot m_root;
  fs::path m_home;
  fs::path m_share;
  std::unique_ptr<DeployLog> m_log;
  // Holds the lines listed so far, without the section header. A test that starts the list afresh
  // must clear this and the count together.
  std::string m_manifest;
  int m_count = 0;
};

// The manifest holds three scan engine components, and the type decides where each goes: 16 to the
// 32-bit list, 4096 to the 64-bit list and 32 to neither. The virus pattern and the cleanup
// template serve both kinds of target and appear in both lists.
TEST_F(PreparationTest, TheVirusPatternGoesToBothListsAndTheScanEngineByItsTypes) {
  addZip(3, 4, "pattern.zip", {{"qzx$pat.B24", "pattern 24"}});
  addZip(2, 16, "engine32.zip", {{"vsapi32.so", "e32"}});
  addZip(2, 4096, "engine64.zip", {{"vsapi64.so", "e64"}, {"sub/extra.dat", "x"}});
  addZip(2, 32, "engine-other.zip", {{"other.so", "o"}});
  addZip(3, 2048, "template.zip", {{"rsx.ptn.001", "t"}});

  ItemPreparation preparation(*m_log);
  PreparedFiles files = preparation.prepare(kMaskVirusPattern);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(files.errors.empty()) << files.errors.front();
  const fs::path patternFolder = m_home / "Deployer" / "3" / "4";
  ASSERT_EQ(files.list32.size(), 1u);
  ASSERT_EQ(files.list64.size(), 1u);
  EXPECT_EQ(files.list32[0].source, patternFolder / "qzx$pat.B24");
  // Both lists point to the same unpacked file, so a shared item is unpacked into one place and
  // not once for each list.
  EXPECT_EQ(files.list64[0].source, files.list32[0].source);

  files = preparation.prepare(kMaskScanEngine | kMaskCleanupTemplate);
  EXPECT_TRUE(files.errors.empty());
  std::vector<std::string> names32, names64;
  for (const auto& file : files.list32) names32.push_back(file.name);
  for (const auto& file : files.list64) names64.push_back(file.name);
  EXPECT_EQ(names32, (std::vector<std::string>{"vsapi32.so", "rsx.ptn.001"}));
  // The expected order differs from the order of zipping: sub/extra.dat comes first although
  // vsapi64.so was added first. Items still follow one another, so the template's file stays last.
  EXPECT_EQ(names64, (std::vector<std::string>{"sub/extra.dat", "vsapi64.so", "rsx.ptn.001"}));
  EXPECT_TRUE(fs::exists(m_home / "Deployer" / "2" / "32" / "other.so")) << "unpacked, listed nowhere";
  // The version is the third field of the manifest line, 112400 as list() writes it, and is not
  // read from the file name's ending.
  EXPECT_EQ(files.cleanupTemplateVersion, 112400u);

  // A second run empties each work folder first.
  writeFile(patternFolder / "qzx$pat.B23", "left over");
  files = preparation.prepare(kMaskVirusPattern);
  EXPECT_FALSE(fs::exists(patternFolder / "qzx$pat.B23"));
  EXPECT_EQ(files.list32.size(), 1u);

  const std::string log = testing::fileText(m_log->file());
  EXPECT_NE(log.find("GetDeployItemInfo: GetProcAddress NvuGetUpdateInfo success."), std::string::npos);
  EXPECT_NE(log.find("ExtractDeployFile: delete old file(" + (patternFolder / "qzx$pat.B23").string() + ")"),
            std::string::npos);
  // The closing bracket is 47 signs long. The leading " :: " pins the line to one written without
  // a server name.
  EXPECT_NE(log.find(" :: ExtractDeployFile " + std::string(47, '<') + ".\n"), std::string::npos);
}

TEST_F(PreparationTest, TamperedUnsafeOrMissingComponentsAreRefusedAndRecorded) {
  addZip(3, 4, "pattern.zip", {{"qzx$pat.B24", "pattern 24"}});
  addZip(3, 0x20000400, "spyware.zip", {{"ssaptn.da5", "spy"}});
  addZip(2, 0x21080000, "cleanup.zip", {{"tsc.bin", "c"}});
  // The pattern archive changed after the manifest was written.
  writeFile(m_share / "pattern.zip", "not what the manifest says");
  // The spyware pattern carries an entry that climbs out of its work folder: re-listed so its
  // digest matches and only the entry check refuses it.
  fs::remove(m_share / "spyware.zip");
  zipWithNames(m_share / "spyware.zip", {"ok.da5", "../../../evil.so"});
  // The list is started again because the first spyware digest belongs to the replaced archive.
  m_manifest.clear();
  m_count = 0;
  list(3, 0x20000400, "spyware.zip");
  list(2, 0x21080000, "cleanup.zip");
  list(3, 4, "pattern.zip");
  // Listing the pattern again hashed its altered text, so that digest matches once more. The file
  // has to change after the listing for the mismatch to exist.
  writeFile(m_share / "pattern.zip", "tampered after listing");

  ItemPreparation preparation(*m_log);
  const PreparedFiles files =
      preparation.prepare(kMaskVirusPattern | kMaskSpywarePattern | kMaskCleanupEngine | kMaskAntiRootkit);
  // Only the cleanup engine passes; every other chosen item has its error.
  ASSERT_EQ(files.list32.size(), 1u);
  EXPECT_EQ(files.list32[0].name, "tsc.bin");
  // In the unpacking order: the second cleanup engine and the anti-rootkit driver are not in the
  // set, the pattern does not match, the spyware pattern's archive is refused.
  ASSERT_EQ(files.errors.size(), 4u);
  EXPECT_NE(files.errors[0].find("FindFirstFile"), std::string::npos) << files.errors[0];
  EXPECT_NE(files.errors[1].find("FindFirstFile"), std::string::npos) << files.errors[1];
  EXPECT_NE(files.errors[2].find("does not match the update set's manifest"), std::string::npos);
  EXPECT_NE(files.errors[3].find("\"../../../evil.so\" leaves the folder"), std::string::npos);
  // The entry would start in Deployer/3/536871936 under the home folder, and three steps up from
  // there is the home folder itself.
  EXPECT_FALSE(fs::exists(m_home / "evil.so"));
  // The harmless entry of the refused archive must not be unpacked either. The folder name is
  // 0x20000400 in decimal.
  EXPECT_FALSE(fs::exists(m_home / "Deployer" / "3" / "536871936" / "ok.da5"));
}

// The pattern and its digest are in order here, so the configured key is the only reason for the
// refusal. The presence of the key file makes a signature compulsory, and this manifest has none.
TEST_F(PreparationTest, AConfiguredKeyRequiresTheManifestsSignature) {
  addZip(3, 4, "pattern.zip", {{"qzx$pat.B24", "pattern 24"}});
  const fs::path key = platform::configDir() / "codesign" / "publisher-key.pem";
  fs::create_directories(key.parent_path());
  // Only the public half is written to disk, as the private key passes through the pipe. The shell
  // reports the exit code of the last command, which also fails when it receives no key to read.
  const auto made = testing::runProgram(
      "/usr/bin/sh", {"-c", "openssl genrsa 2048 2>/dev/null | openssl rsa -pubout -out '" + key.string() + "' 2>/dev/null"});
  ASSERT_EQ(made.exitCode, 0);
  ItemPreparation preparation(*m_log);
  const PreparedFiles files = preparation.prepare(kMaskVirusPattern);
  EXPECT_TRUE(files.list32.empty());
  ASSERT_EQ(files.errors.size(), 1u);
  EXPECT_NE(files.errors[0].find("signature does not verify"), std::string::npos);
}

TEST_F(PreparationTest, WithoutTheUpdateSetNothingIsFoundAndEachItemSaysSo) {
  ItemPreparation preparation(*m_log);
  // The share exists but holds no manifest. Errors are not counted by mask bit: these two bits
  // give three.
  const PreparedFiles files = preparation.prepare(kMaskVirusPattern | kMaskProgram);
  EXPECT_TRUE(files.list32.empty());
  EXPECT_TRUE(files.list64.empty());
  ASSERT_EQ(files.errors.size(), 3u);
  EXPECT_NE(files.errors[0].find("NvuGetUpdateInfo fail=[2]"), std::string::npos) << files.errors[0];
}

}  // namespace
}  // namespace vg::deployer
