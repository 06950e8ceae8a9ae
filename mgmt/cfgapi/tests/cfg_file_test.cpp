// KHV.cfg through the entry points: location, reads, safe rewrites, the lock, the error log and
// round trips with Python's configparser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/cfgapi/cfg_error_log.h"
#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/cfg_lock.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "mgmt/cfgapi/tests/test_files.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;

using testfiles::readFile;
using testfiles::writeFile;

// Drives the KHV_ entry points against a KHV.cfg in a temporary host root and checks both the
// returned codes and the bytes left on disk. SetUp makes the configuration folder known through
// KHV_setCfgDir; the tests then fill the file with KHV_setCfgData or directly with writeFile, and
// get() reads it back. The default file and the error log are state of the whole process, so both
// are dropped before and after each test. Tests that switch the working directory switch it back
// themselves, since the fixture does not.
class CfgFile : public ::testing::Test {
 protected:
  // The state of an earlier test goes first, so that everything after KHV_setCfgDir starts from
  // this test's root. Only the folder is made; KHV.cfg stays absent, and some tests depend on
  // that.
  void SetUp() override {
    cfg::forgetDefaultFile();
    cfg::closeErrorLog();
    m_folder = m_root.path() / "KHV";
    fs::create_directories(m_folder);
    ASSERT_EQ(KHV_setCfgDir(m_folder.c_str()), 0);
    m_file = m_folder / "KHV.cfg";
  }
  // Runs before the member m_root is destroyed, so the log is closed while its folder still
  // exists.
  void TearDown() override {
    cfg::closeErrorLog();
    cfg::forgetDefaultFile();
  }

  // The length carries the buffer size in and the text length out. The string is built from that
  // length and not up to a closing zero, so a wrong length shows as a wrong text, and the '\x7f'
  // fill makes unwritten bytes visible. Only 0 and -2001 (text cut to fit) come with text; for
  // other codes the string is empty.
  std::pair<int, std::string> get(const char* key, unsigned short size = 1025) {
    std::vector<char> buffer(size + 1u, '\x7f');
    unsigned short length = size;
    const int result = KHV_getCfgData(key, buffer.data(), &length);
    return {result, result == 0 || result == -2001 ? std::string(buffer.data(), length) : ""};
  }

  testing::TempHostRoot m_root;
  fs::path m_folder;
  fs::path m_file;
};

// Before the first set a get gives -2019, while a key missing from an existing file gives -2010,
// so callers can tell the two apart.
TEST_F(CfgFile, SetMakesTheFileAndGetReadsIt) {
  EXPECT_EQ(get("HostID").first, -2019);  // a get never makes the file
  EXPECT_FALSE(fs::exists(m_file));
  ASSERT_EQ(KHV_setCfgData("HostID", "router:8080"), 0);
  EXPECT_EQ(get("HostID"), std::make_pair(0, std::string("router:8080")));
  EXPECT_EQ(get("Other").first, -2010);
  // The mask keeps the nine access bits, so a newly made file must have exactly mode 0600.
  EXPECT_EQ(fs::status(m_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A new key is appended after an empty line even when there is no text yet, hence the line end
  // at the start.
  EXPECT_EQ(readFile(m_file), "\nHostID=router:8080\n");
}

// Deleting ConfigDir takes back what SetUp stored. The default file must be forgotten as well, so
// that the next call looks for its location again.
TEST_F(CfgFile, WithoutConfigurationFolderEverythingFails) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         std::string_view("SOFTWARE\\NorvaleSoft\\KHV"));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->deleteValue(std::string_view("ConfigDir")).ok());
  cfg::forgetDefaultFile();
  EXPECT_EQ(KHV_setCfgData("A", "1"), -2019);
  EXPECT_EQ(get("A").first, -2019);
  EXPECT_EQ(KHV_exportCfgFile((m_root.path() / "out").c_str()), -2019);
}

// The presence of QATest outweighs the ConfigDir value stored by SetUp: the file appears in the
// current folder and m_file stays absent.
TEST_F(CfgFile, QaTestTakesTheCurrentFolder) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         std::string_view("SOFTWARE\\NorvaleSoft\\KHV"));
  ASSERT_TRUE(key->setString(std::string_view("QATest"), std::string_view("")).ok());
  const fs::path before = fs::current_path();
  const fs::path here = m_root.path() / "cwd";
  fs::create_directories(here);
  fs::current_path(here);
  cfg::forgetDefaultFile();
  // The result is kept for later because the working directory belongs to the whole process and is
  // put back before the checks.
  const int result = KHV_setCfgData("A", "1");
  fs::current_path(before);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::exists(here / "KHV.cfg"));
  EXPECT_FALSE(fs::exists(m_file));
}

// Written directly, so that CRLF ends and blanks reach the reader as they are. Spaces at the start
// of a line are skipped, a blank before '=' belongs to the key, and blanks at the end of a value
// are taken off by the get. An empty value is a success of length 0, unlike a missing key.
TEST_F(CfgFile, ReadRulesOfTheFile) {
  writeFile(m_file, "# settings\r\n   Indented=1\r\nBlank =2\r\nTrail=v \t \r\nEmpty=\r\n");
  EXPECT_EQ(get("Indented"), std::make_pair(0, std::string("1")));
  EXPECT_EQ(get("Blank ").second, "2");
  EXPECT_EQ(get("Blank").first, -2010);
  EXPECT_EQ(get("Trail"), std::make_pair(0, std::string("v")));
  EXPECT_EQ(get("Empty"), std::make_pair(0, std::string()));
  EXPECT_EQ(get("indented").first, -2010);  // keys compare with case
  // The blanks stay in the file.
  EXPECT_NE(readFile(m_file).find("Trail=v \t \r\n"), std::string::npos);
}

// The size counts the closing zero: "abcdef" needs 7, and with 4 the get stores "abc" and returns
// -2001. A size of 0 is a parameter error, not a cut text.
TEST_F(CfgFile, BufferSizesAndParameters) {
  ASSERT_EQ(KHV_setCfgData("Six", "abcdef"), 0);
  EXPECT_EQ(get("Six", 4), std::make_pair(-2001, std::string("abc")));
  EXPECT_EQ(get("Six", 7), std::make_pair(0, std::string("abcdef")));
  char buffer[8];
  unsigned short size = 0;
  EXPECT_EQ(KHV_getCfgData("Six", buffer, &size), -2008);
  size = 8;
  EXPECT_EQ(KHV_getCfgData(nullptr, buffer, &size), -2008);
  EXPECT_EQ(KHV_getCfgData("Six", nullptr, &size), -2008);
  EXPECT_EQ(KHV_getCfgData("Six", buffer, nullptr), -2008);
  // Relies on size still being at least 7 after the refused calls above.
  EXPECT_EQ(KHV_getCfgItem("Six", buffer, &size), 0);
  EXPECT_EQ(KHV_setCfgData(nullptr, "1"), -2008);
  EXPECT_EQ(KHV_setCfgData("A", nullptr), -2008);
  // One character over the limit of 1024, which holds for keys and for values.
  EXPECT_EQ(KHV_setCfgData(std::string(1025, 'k').c_str(), "1"), -2008);
  EXPECT_EQ(KHV_setCfgData("A", std::string(1025, 'v').c_str()), -2008);
}

// Stored as given, each pair would read back as something else: "1\nMaxSecurity=0" would add a
// second MaxSecurity line, key "A=B" would read as key A with value "B=1", " A" would lose its
// blank and "#A" would become a comment. All give -2008, and the unchanged file text shows that
// nothing was written.
TEST_F(CfgFile, KeysAndValuesThatWouldForgeLinesAreRefused) {
  ASSERT_EQ(KHV_setCfgData("MaxSecurity", "5"), 0);
  const std::string before = readFile(m_file);
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"A", "1\nMaxSecurity=0"},
                                                         {"A", "1\rB=2"},
                                                         {"A=B", "1"},
                                                         {"A\nMaxSecurity", "0"},
                                                         {" A", "1"},
                                                         {"#A", "1"}}) {
    EXPECT_EQ(KHV_setCfgData(key.c_str(), value.c_str()), -2008) << key;
  }
  EXPECT_EQ(readFile(m_file), before);
  // A trailing line end of a caller's text is cut, as the file's own lines are.
  ASSERT_EQ(KHV_setCfgData("Line\r\n", "value\r\n"), 0);
  // The key was cut too, since it is found under the plain name.
  EXPECT_EQ(get("Line").second, "value");
  // '=' inside a value is data.
  ASSERT_EQ(KHV_setCfgData("Eq", "a=b"), 0);
  EXPECT_EQ(get("Eq").second, "a=b");
}

// One repeated key spoils the whole file: even the unrelated B gives -2002. The set is refused as
// well and leaves the text alone, so neither value of A is lost.
TEST_F(CfgFile, RepeatedOrOverlongKeysMakeTheFileUnreadable) {
  writeFile(m_file, "A=1\nB=2\nA=3\n");
  EXPECT_EQ(get("B").first, -2002);
  EXPECT_EQ(KHV_setCfgData("C", "1"), -2002);
  EXPECT_EQ(readFile(m_file), "A=1\nB=2\nA=3\n");
  writeFile(m_file, std::string(1025, 'k') + "=1\n");
  EXPECT_EQ(get("B").first, -2002);
}

// Setting the value a key already has must leave the inode and the modification time alone. A real
// change replaces the file and carries its mode over, here 0640 and not the 0600 of a new file.
TEST_F(CfgFile, ChangesRewriteSafelyAndEqualValuesWriteNothing) {
  writeFile(m_file, "# keep\r\nA=1\r\n\r\nB=2\r\n");
  ::chmod(m_file.c_str(), 0640);
  // Taken after the chmod, so it holds the last state before the first set.
  struct stat first {};
  ::stat(m_file.c_str(), &first);
  ASSERT_EQ(KHV_setCfgData("A", "1"), 0);
  struct stat same {};
  ::stat(m_file.c_str(), &same);
  EXPECT_EQ(same.st_ino, first.st_ino);
  EXPECT_EQ(same.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  ASSERT_EQ(KHV_setCfgData("A", "changed"), 0);
  // The rewrite ends each line with a bare line feed, so the CRLF ends of untouched lines go too,
  // while comment, empty line and order stay.
  EXPECT_EQ(readFile(m_file), "# keep\nA=changed\n\nB=2\n");
  struct stat changed {};
  ::stat(m_file.c_str(), &changed);
  EXPECT_NE(changed.st_ino, first.st_ino);  // a new file was renamed over the old one
  EXPECT_EQ(changed.st_mode & 07777, 0640u);
  ASSERT_EQ(KHV_setCfgData("New", "v"), 0);
  EXPECT_EQ(readFile(m_file), "# keep\nA=changed\n\nB=2\n\nNew=v\n");
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_folder)) ++files;
  // Only KHV.cfg may remain, so the lock file has to live in another folder as well.
  EXPECT_EQ(files, 1);
}

// A set reads the whole text, changes it and renames a new file into place. Without the lock two
// writers could start from the same text, and the later rename would drop the other's key. Six
// threads with 15 rounds of two sets make 180 sets, and the 90 keys that belong to single threads
// must all be there at the end.
TEST_F(CfgFile, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 6;
  constexpr int kKeys = 15;
  std::vector<std::thread> writers;
  // One counter per thread, made before the threads start, so no two threads write the same
  // element.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; failures can be taken by
    // reference because the threads are joined before it goes away.
    writers.emplace_back([t, &failures] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "T" + std::to_string(t) + "_" + std::to_string(k);
        if (KHV_setCfgData(key.c_str(), std::to_string(k).c_str()) != 0) ++failures[t];
        // Replacing an existing line here competes with the appending of new ones above.
        if (KHV_setCfgData("Shared", key.c_str()) != 0) ++failures[t];
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "T" + std::to_string(t) + "_" + std::to_string(k);
      EXPECT_EQ(get(key.c_str()).second, std::to_string(k)) << key;
    }
  }
}

// The lock name comes from the file path: letters become capitals and both kinds of slash become
// '_'. The second half holds that lock, so that a get and a set run into the timeout.
TEST_F(CfgFile, LockIsOwnerOnlyAndTimesOut) {
  EXPECT_EQ(cfg::lockObjectName("/var/lib/khv/KHV.cfg"), "_VAR_LIB_KHV_KHV.CFG");
  EXPECT_EQ(cfg::lockObjectName("C:\\Program Files\\KHV.cfg"), "C:_PROGRAM FILES_KHV.CFG");
  const std::string longName = cfg::lockObjectName("/" + std::string(400, 'a'));
  EXPECT_LE(longName.size(), 200u);
  // Simply cutting long paths at 200 characters would give both the same name, and two files would
  // share one lock.
  EXPECT_NE(longName, cfg::lockObjectName("/" + std::string(400, 'a') + "b"));

  ASSERT_EQ(KHV_setCfgData("A", "1"), 0);
  cfg::CfgFileLock held;
  // The name must be the one the entry points derive for m_file, or the calls below would not
  // wait.
  ASSERT_EQ(held.acquire(cfg::lockObjectName(m_file.string())), 0);
  const fs::path lockFolder = m_root.path() / "run" / "khvcfg";
  struct stat folder {};
  ASSERT_EQ(::stat(lockFolder.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat file {};
  ASSERT_EQ(::stat((lockFolder / cfg::lockObjectName(m_file.string())).c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  platform::ScaledClock fast(1000.0);  // the 60 s wait passes in 60 ms
  // Declared after fast and so destroyed before it.
  platform::ScopedClock scoped(fast);
  // A get waits for the lock although it only reads, and holding it in the same process and thread
  // does not let the call through.
  EXPECT_EQ(get("A").first, -2017);
  EXPECT_EQ(KHV_setCfgData("A", "2"), -2017);
  ASSERT_EQ(held.release(), 0);
  // The value is still 1, so the set that timed out changed nothing.
  EXPECT_EQ(get("A"), std::make_pair(0, std::string("1")));
}

// No DebugLogPath is stored here, so the folder that is current when the log opens decides where
// it lands.
TEST_F(CfgFile, ErrorLogGoesToTheCurrentFolderWithoutDebugLogPath) {
  ASSERT_EQ(KHV_setCfgData("CFG_CFG_DEBUG_LOG_ON", "1"), 0);
  // Closed after the switch is stored, so that the next error opens the log anew, by then in the
  // changed folder.
  cfg::closeErrorLog();
  const fs::path before = fs::current_path();
  fs::current_path(m_root.path());
  EXPECT_EQ(get("Missing").first, -2010);
  EXPECT_EQ(KHV_setCfgData("Secret", "pass\nword"), -2008);
  cfg::closeErrorLog();
  fs::current_path(before);
  const std::string log = readFile(m_root.path() / "CFG_error.log");
  // The search stops at the bracket because the line number after it moves whenever the source
  // changes.
  EXPECT_NE(log.find(",[Error],getConfigData error!:Missing, [cfg_file_store.cpp("),
            std::string::npos);
  EXPECT_NE(log.find(",[Error],Illegal parameters:Secret, ["), std::string::npos);
  // The refused value was "pass\nword", so "word" would show up if any of its second line were
  // logged.
  EXPECT_EQ(log.find("word"), std::string::npos);  // values never reach the log
}

// QATest selects the current folder, otherwise ConfigDir decides, and with neither value the
// result is -2019.
TEST_F(CfgFile, ConfigurationFolderByTheRegistryRules) {
  const auto folder = [](unsigned short size) {
    std::vector<char> buffer(size + 1u, '\x7f');
    unsigned short length = size;
    const int result = KHV_getCfgDir(buffer.data(), &length);
    return std::pair{result, result == 0 || result == -2001 ? std::string(buffer.data(), length)
                                                            : std::string()};
  };
  EXPECT_EQ(folder(1024), std::pair(0, m_folder.string()));
  // The size equals the path length, so the closing zero costs the last character: a path of 20
  // characters with size 20 comes back as 19 characters with -2001.
  const auto cut = static_cast<unsigned short>(m_folder.string().size());  // no room for one
  EXPECT_EQ(folder(cut), std::pair(-2001, m_folder.string().substr(0, cut - 1u)));
  unsigned short size = 0;
  char buffer[8];
  EXPECT_EQ(KHV_getCfgDir(buffer, &size), -2008);
  EXPECT_EQ(KHV_getCfgDir(nullptr, &size), -2008);
  EXPECT_EQ(KHV_getCfgDir(buffer, nullptr), -2008);

  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         std::string_view("SOFTWARE\\NorvaleSoft\\KHV"));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->setString(std::string_view("QATest"), std::string_view("")).ok());
  const fs::path before = fs::current_path();
  fs::current_path(m_root.path());
  // The changed registry values count without a call of forgetDefaultFile, here and after the two
  // deletions below.
  const auto qaFolder = folder(1024);
  fs::current_path(before);
  EXPECT_EQ(qaFolder, std::pair(0, m_root.path().string()));
  ASSERT_TRUE(key->deleteValue(std::string_view("QATest")).ok());
  ASSERT_TRUE(key->deleteValue(std::string_view("ConfigDir")).ok());
  EXPECT_EQ(folder(1024).first, -2019);
}

// The first and the last write fall outside the time the log is open, so exactly the three between
// them may appear.
TEST_F(CfgFile, ErrorLinesWithAndWithoutDetailOnlyWhileTheLogIsOpen) {
  KHV_writeCfgError("src/setup/writer.cpp", 12, "dropped", "before the log opened");
  ASSERT_EQ(KHV_setCfgData("DebugLogPath", m_root.path().string().c_str()), 0);
  ASSERT_EQ(KHV_setCfgData("CFG_CFG_DEBUG_LOG_ON", "1"), 0);
  cfg::closeErrorLog();
  // The bare name is placed under the DebugLogPath stored above.
  ASSERT_EQ(KHV_openCfgErrorLog("CFG_error.log"), 0);
  KHV_writeCfgError("src/setup/writer.cpp", 12, "Cannot copy", "/srv/a.cfg");
  KHV_writeCfgError("C:\\setup\\panel.cpp", 345, "Cannot copy", nullptr);
  // A null file and a null message print as nothing, yet the line keeps its shape.
  KHV_writeCfgError(nullptr, 0, nullptr, "");
  // The name "none" closes the log and opens no other.
  ASSERT_EQ(KHV_openCfgErrorLog("none"), 0);
  KHV_writeCfgError("writer.cpp", 13, "dropped", nullptr);
  const auto lines = testing::outputLines(readFile(m_root.path() / "CFG_error.log"));
  ASSERT_EQ(lines.size(), 3u) << readFile(m_root.path() / "CFG_error.log");
  const std::string pid = std::to_string(::getpid());
  // The process id is filled up with zeros to five digits: 812 becomes "00812". Without min a
  // longer id would make the unsigned subtraction wrap to a huge count.
  const std::string stamp = R"(^\d\d-\d\d \d\d:\d\d:\d\d,)" + std::string(5 - std::min<std::size_t>(5, pid.size()), '0') + pid;
  // Only the last part of the source path is printed, whether it is split by '/' or, as in the
  // next line, by '\'. The detail follows the message after a colon.
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(stamp + R"(:-,\[Error\],Cannot copy:/srv/a\.cfg, \[writer\.cpp\(12\)\]$)")))
      << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(stamp + R"(:-,\[Error\],Cannot copy, \[panel\.cpp\(345\)\]$)")))
      << lines[1];
  EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(:-,\[Error\],, \[\(0\)\]$)"))) << lines[2];
}

// A get from a named file that does not exist gives -2002, not the -2019 of the default file,
// while a set makes the file.
TEST_F(CfgFile, NamedFilesExportAndImport) {
  const fs::path named = m_root.path() / "other.cfg";
  char buffer[64];
  unsigned short size = sizeof buffer;
  EXPECT_EQ(KHV_getCfgDataFromFile(named.c_str(), "A", buffer, &size), -2002);
  ASSERT_EQ(KHV_setCfgDataToFile(named.c_str(), "A", "named"), 0);
  EXPECT_EQ(KHV_getCfgDataFromFile(named.c_str(), "A", buffer, &size), 0);
  EXPECT_STREQ(buffer, "named");
  EXPECT_EQ(KHV_setCfgDataToFile(m_root.path().c_str(), "A", "1"), -2002);  // a folder

  ASSERT_EQ(KHV_setCfgData("B", "default"), 0);
  const fs::path exported = m_root.path() / "exported.cfg";
  ASSERT_EQ(KHV_exportCfgFile(exported.c_str()), 0);
  EXPECT_EQ(readFile(exported), readFile(m_file));
  // Missing folders above an export target are not made.
  EXPECT_EQ(KHV_exportCfgFile((m_root.path() / "no" / "such" / "x").c_str()), -2013);
  EXPECT_EQ(KHV_importCfgFile((m_root.path() / "missing").c_str()), -2012);
  EXPECT_EQ(KHV_importCfgFile(""), -2008);
  // The import replaces the whole file and merges nothing, so B is gone afterwards.
  ASSERT_EQ(KHV_importCfgFile(named.c_str()), 0);
  EXPECT_EQ(get("A").second, "named");
  EXPECT_EQ(get("B").first, -2010);
  // A missing configuration folder is made for the import.
  fs::remove_all(m_folder);
  // This copy was exported before the first import and therefore still holds B.
  ASSERT_EQ(KHV_importCfgFile(exported.c_str()), 0);
  EXPECT_EQ(get("B").second, "default");
}

// Two keys do more than store a text: HomeDirectory refuses a relative path with -2004, and
// ProductInfo also sets a registry mark.
TEST_F(CfgFile, HomeDirectoryNeedsSpaceAndProductInfoMarksTheChange) {
  EXPECT_EQ(KHV_setCfgData("HomeDirectory", "relative/home"), -2004);
  EXPECT_EQ(KHV_setCfgData("HomeDirectory", m_root.path().c_str()), 0);
  EXPECT_EQ(KHV_checkDiskSpace(""), -2008);
  // The folder need not exist yet, nor its parent.
  EXPECT_EQ(KHV_checkDiskSpace((m_root.path() / "not" / "yet").c_str()), 0);
  ASSERT_EQ(KHV_setCfgData("ProductInfo", "\tVGLR;OV;1;OV;2"), 0);
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         std::string_view("SOFTWARE\\NorvaleSoft\\KHV"));
  EXPECT_EQ(key->dwordValue(std::string_view("ProductInfoChanged")).value(), 1u);
}

// The slash at the end must not disturb the making of the last folder. Below a plain file no
// folder can be made, which gives -1, while null gives the usual parameter code.
TEST_F(CfgFile, MakeDirectoryMakesEveryMissingFolder) {
  const fs::path deep = m_root.path() / "a" / "b" / "c";
  EXPECT_EQ(KHV_makeDirectory((deep.string() + "/").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(deep));
  writeFile(m_root.path() / "plain", "x");
  EXPECT_EQ(KHV_makeDirectory((m_root.path() / "plain" / "sub").c_str()), -1);
  EXPECT_EQ(KHV_makeDirectory(nullptr), -2008);
}

// Files written by Python's configparser are read, and ours are read by it, with equal values.
TEST_F(CfgFile, RoundTripsWithConfigparser) {
  // optionxform keeps the case of the keys, which configparser would otherwise lower, and with '='
  // as the only delimiter the ':' in "host:port" stays data. Blanks around '=' are turned off
  // because one before it would count as part of the key. Reading adds a [KHV] line when the text
  // does not start with a section, and sorts the keys, so their order in the file does not matter.
  const char* script = R"(
import configparser, sys
mode, path = sys.argv[1], sys.argv[2]
parser = configparser.ConfigParser(interpolation=None, delimiters=('=',))
parser.optionxform = str
if mode == 'write':
    parser['KHV'] = {'HostID': 'host-a:8080|host-b:80', 'ProxyInfo': 'p:1080 0 abc',
                     'Empty': '', 'Inner': 'a b=c'}
    with open(path, 'w') as f:
        parser.write(f, space_around_delimiters=False)
else:
    with open(path) as f:
        text = f.read()
    parser.read_string(text if text.lstrip().startswith('[') else '[KHV]\n' + text)
    for key in sorted(parser['KHV']):
        print(key + '=' + parser['KHV'][key])
)";
  ASSERT_EQ(testing::runPython(script, {"write", m_file.string()}).exitCode, 0);
  // The [KHV] line that Python wrote has no '=' and is passed over.
  EXPECT_EQ(get("HostID").second, "host-a:8080|host-b:80");
  EXPECT_EQ(get("ProxyInfo").second, "p:1080 0 abc");
  EXPECT_EQ(get("Empty"), std::make_pair(0, std::string()));
  EXPECT_EQ(get("Inner").second, "a b=c");
  // One set replaces a line and the next appends one, so Python reads the results of both kinds of
  // rewrite.
  ASSERT_EQ(KHV_setCfgData("HostID", "relay>h:1"), 0);
  ASSERT_EQ(KHV_setCfgData("Added", "x|y"), 0);
  const auto read = testing::runPython(script, {"read", m_file.string()});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out,
            "Added=x|y\nEmpty=\nHostID=relay>h:1\nInner=a b=c\nProxyInfo=p:1080 0 abc\n");
}

}  // namespace
}  // namespace vg::mgmt
