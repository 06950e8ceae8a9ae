// The infrastructure helpers: the handshake's failures and time-out, registered names, the
// version test, registry values, the response file and the database table script (SQLite through
// unixODBC).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "mgmt/cfgapi/cfg_error_log.h"
#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_install_api.h"
#include "mgmt/cfgapi/tests/test_files.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;

using testfiles::readFile;
using testfiles::writeFile;

// Each test works on its own folder under a temporary host root. The entry points take no file
// argument, so SetUp points the API at that folder and the tests observe results through KHV.cfg,
// the registry and the return codes.
class InstallHelpers : public ::testing::Test {
 protected:
  // The remembered default file is dropped before the new folder is set, so nothing carries over
  // from the test before. The folder is made first and the clock goes in last. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    cfg::forgetDefaultFile();
    cfg::closeErrorLog();
    m_folder = m_root.path() / "KHV";
    fs::create_directories(m_folder);
    ASSERT_EQ(KHV_setCfgDir(m_folder.c_str()), 0);
    m_file = m_folder / "KHV.cfg";
    platform::setClock(&m_clock);
  }
  // The installed clock is a member of the fixture, so the pointer is withdrawn here, before the
  // members are destroyed.
  void TearDown() override {
    platform::setClock(nullptr);
    cfg::forgetDefaultFile();
  }

  // Gives the stored value, or the return code in angle brackets. A failed read thus shows up in a
  // comparison as "<-2021>", for instance, and does not pass for an empty value.
  std::string get(const char* key) {
    char buffer[8192];
    unsigned short size = sizeof buffer;
    const int result = KHV_getCfgData(key, buffer, &size);
    return result == 0 ? std::string(buffer) : "<" + std::to_string(result) + ">";
  }

  testing::TempHostRoot m_root;
  // 120 s of waiting for an answer pass in 120 ms.
  platform::ScaledClock m_clock{1000};
  fs::path m_folder;
  // SetUp only works out this path. The file itself appears with the first stored value, which
  // lets a test check that a failed call did not create it.
  fs::path m_file;
};

TEST_F(InstallHelpers, HandshakeFailuresLeaveTheFileAsItWas) {
  // With no KHV.cfg in the folder both requests give -2021, and neither leaves a new file behind.
  EXPECT_EQ(KHV_removeProduct("VGLR"), -2021);
  EXPECT_EQ(KHV_addProduct("VGLR", "c", "b"), -2021);
  EXPECT_FALSE(fs::exists(m_file));
  // The file is still missing here, so getting -2008 and not -2021 shows that the arguments are
  // checked first.
  EXPECT_EQ(KHV_removeProduct(nullptr), -2008);
  EXPECT_EQ(KHV_addProduct("VGLR", nullptr, "b"), -2008);

  // A tab opens each product record and ";OV;" parts its three fields.
  ASSERT_EQ(KHV_setCfgData("ProductInfo", "\tVGLR;OV;2;OV;3"), 0);
  const std::string before = readFile(m_file);
  EXPECT_EQ(KHV_removeProduct("VGLR"), -1);  // no "KHVVersion"
  EXPECT_EQ(KHV_addProduct("VGLR", "3", "2"), -1);
  EXPECT_EQ(readFile(m_file), before);

  ASSERT_EQ(KHV_setCfgData("KHVVersion", "1.5"), 0);
  ASSERT_EQ(KHV_setCfgData("RemoveProduct", "OTHER"), 0);
  // RemoveProduct holds one name at a time. While it names OTHER, a request for VGLR is turned
  // down and does not overwrite it.
  EXPECT_EQ(KHV_removeProduct("VGLR"), -1);  // another product is being withdrawn
  // An empty value counts as no request, so the next call gets as far as looking for the product's
  // record.
  ASSERT_EQ(KHV_setCfgData("RemoveProduct", ""), 0);
  EXPECT_EQ(KHV_removeProduct("NOPE"), -2022);  // no record of it
  EXPECT_EQ(get("ProductInfo"), "\tVGLR;OV;2;OV;3");
}

// The record leaves ProductInfo although no answer came, while RemoveProduct keeps the name. A
// caller that gets -2020 therefore finds the withdrawal half done.
TEST_F(InstallHelpers, NoAnswerTimesOutAndLeavesTheRequestSet) {
  ASSERT_EQ(KHV_setCfgData("KHVVersion", "1.5"), 0);
  ASSERT_EQ(KHV_setCfgData("ProductInfo", "\tOTHER;OV;x;OV;y\tVGLR;OV;2;OV;3"), 0);
  // Start and end are both read from the scaled clock. A wall clock would show only about 0.12 s
  // for the same wait.
  const platform::MonoTime start = m_clock.monotonic();
  EXPECT_EQ(KHV_removeProduct("VGLR"), -2020);
  EXPECT_GE(m_clock.monotonic() - start, std::chrono::seconds(120));
  EXPECT_EQ(get("RemoveProduct"), "VGLR");
  EXPECT_EQ(get("ProductInfo"), "\tOTHER;OV;x;OV;y");
  // The next withdrawal sees the request still pending.
  EXPECT_EQ(KHV_removeProduct("OTHER"), -1);

  // The withdrawal of VGLR is still pending, yet this request runs to its own time-out, because it
  // is kept under AddProduct. The last two arguments are stored in reverse order: "third",
  // "second" becomes "second;OV;third".
  EXPECT_EQ(KHV_addProduct("NEW", "third", "second"), -2020);
  EXPECT_EQ(get("AddProduct"), "NEW");
  EXPECT_EQ(get("ProductInfo"), "\tOTHER;OV;x;OV;y\tNEW;OV;second;OV;third");
}

// An answer other than "OK" is a refusal; "OK" is consumed. Time stands still while the
// answer is written, so the first look after it finds it.
TEST_F(InstallHelpers, AnswersDecideTheResult) {
  ASSERT_EQ(KHV_setCfgData("KHVVersion", "1.5"), 0);
  // Takes the place of the fixture's scaled clock for this test, so time moves only through
  // advance().
  platform::ManualClock manual;
  platform::ScopedClock installed(manual);
  for (const auto& [answer, expected] : {std::pair{"OK", 0}, std::pair{"busy", -1}}) {
    SCOPED_TRACE(answer);
    ASSERT_EQ(KHV_setCfgData("AddProduct", ""), 0);
    // Taken before the thread starts, so that a count of looked + 1 can only come from the
    // requester.
    const std::uint64_t looked = manual.looks();
    // The value 1 stands for "still running". It differs from both expected results, 0 and -1, and
    // the loop below relies on that.
    std::atomic<int> result{1};
    std::thread requester([&] { result = KHV_addProduct("VGLR", "3", "2"); });
    // The request is written before the first wait for its answer.
    const bool waiting = manual.waitForLooks(looked + 1, std::chrono::seconds(60));
    if (waiting) {
      EXPECT_EQ(get("AddProduct"), "VGLR");
      ASSERT_EQ(KHV_setCfgData("AddProduct", ""), 0);
      ASSERT_EQ(KHV_setCfgData("AddProductResult", answer), 0);
    }
    // Moves time on until the requester returns, with a short real pause for its thread after each
    // second. This also runs when no look was seen, so that the request can time out and the
    // thread can be joined.
    while (result == 1) {
      manual.advance(std::chrono::seconds(1));
      (void)manual.waitForLooks(manual.looks() + 1, std::chrono::seconds(1));
    }
    requester.join();
    // This fatal check comes after the join, because leaving the test with a joinable std::thread
    // would end the process in its destructor.
    ASSERT_TRUE(waiting);
    EXPECT_EQ(result, expected);
    // An accepted answer is emptied, while a refusal stays in the file to be read.
    EXPECT_EQ(get("AddProductResult"), expected == 0 ? "" : "busy");
  }
}

TEST_F(InstallHelpers, RegisteredNamesAreComparedWhole) {
  EXPECT_EQ(KHV_countRegisteredProducts(), 0);
  EXPECT_EQ(KHV_unregisterProduct("VGLR"), -2016);
  EXPECT_EQ(KHV_registerProduct(""), -2008);
  EXPECT_EQ(KHV_registerProduct(nullptr), -2008);
  EXPECT_EQ(KHV_unregisterProduct(""), -2008);

  // The longer name is listed first, so a plain text search for "VGLR" would find it inside
  // "VGLRX" and wrongly report it as listed.
  EXPECT_EQ(KHV_registerProduct("VGLRX"), 0);
  EXPECT_EQ(KHV_registerProduct("VGLR"), 0);  // the start of a listed name is another name
  EXPECT_EQ(KHV_registerProduct("VGLR"), 0);  // already there: unchanged
  // Each name is closed by its own semicolon, the last one too.
  EXPECT_EQ(get("ProductRegistered"), "VGLRX;VGLR;");
  EXPECT_EQ(KHV_countRegisteredProducts(), 2);
  EXPECT_EQ(KHV_unregisterProduct("VGL"), -2016);
  EXPECT_EQ(KHV_unregisterProduct("VGLR"), 0);
  EXPECT_EQ(get("ProductRegistered"), "VGLRX;");
  EXPECT_EQ(KHV_unregisterProduct("VGLRX"), 0);
  EXPECT_EQ(get("ProductRegistered"), "");
  EXPECT_EQ(KHV_countRegisteredProducts(), 0);
}

// The result is 0 when nothing is installed, 1 when the installed version is older than the one
// passed in, and 2 when it is the same or newer.
TEST_F(InstallHelpers, VersionsCompareAsNumbers) {
  EXPECT_EQ(KHV_checkVersion("5.0", "1000"), 0);  // nothing installed
  struct Case {
    const char* installedVersion;
    const char* installedBuild;
    const char* version;
    const char* build;
    int expected;
  };
  // The build decides only between equal versions: 5.1 b999 beats 5.0 b1000. As text "5.80" would
  // sort after "10.0" and "1075" before "999". Versions are decimal numbers, not dotted parts, so
  // 5.9 is above 5.80. Only the leading number counts: "5.0 beta" b"12a" reads as 5.0 b12, which
  // is older than b13.
  const Case cases[] = {
      {"5.0", "999", "5.0", "1000", 1},  {"5.1", "999", "5.0", "1000", 2},
      {"5.0", "1000", "5.0", "1000", 2}, {"5.80", "1", "10.0", "1", 1},
      {"5.0", "1075", "5.0", "999", 2},  {"5.9", "1", "5.80", "1", 2},
      {"5.0 beta", "12a", "5.0", "13", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installedVersion) + " b" + c.installedBuild + " vs " + c.version +
                 " b" + c.build);
    ASSERT_EQ(KHV_setCfgData("KHVVersion", c.installedVersion), 0);
    ASSERT_EQ(KHV_setCfgData("BuildNo", c.installedBuild), 0);
    EXPECT_EQ(KHV_checkVersion(c.version, c.build), c.expected);
  }
  EXPECT_EQ(KHV_checkVersion("", "1"), -2008);
  EXPECT_EQ(KHV_checkVersion("5.0", nullptr), -2008);

  // The last case left "5.0 beta" and "12a" in the file. Four bytes just hold "12a" and its
  // terminator.
  char version[16], build[4];
  unsigned short versionSize = sizeof version, buildSize = sizeof build;
  EXPECT_EQ(KHV_getVersion(version, &versionSize, build, &buildSize), 0);
  EXPECT_STREQ(version, "5.0 beta");
  EXPECT_EQ(KHV_getVersion(nullptr, &versionSize, build, &buildSize), -2008);
  // "1234" needs five bytes with its terminator and the buffer has four, which gives 23.
  ASSERT_EQ(KHV_setCfgData("BuildNo", "1234"), 0);
  buildSize = sizeof build;
  EXPECT_EQ(KHV_getVersion(version, &versionSize, build, &buildSize), 23);
}

TEST_F(InstallHelpers, RegistryValues) {
  // With no status stored the answer is 0, the same as after KHV_setInstallStatus.
  EXPECT_EQ(KHV_getInstallStatus(), 0);
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, "SOFTWARE\\NorvaleSoft\\KHV");
  ASSERT_TRUE(key);
  // The status is stored as text and comes back as a number.
  ASSERT_TRUE(key->setString(std::string_view("InstallStatus"), "7").ok());
  EXPECT_EQ(KHV_getInstallStatus(), 7);
  EXPECT_EQ(KHV_setInstallStatus(), 0);
  EXPECT_EQ(KHV_getInstallStatus(), 0);

  // Without a ProgramFilesDir value the check gives 11.
  EXPECT_EQ(KHV_checkProgramFilesSpace(), 11);
  auto windows = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
  ASSERT_TRUE(windows);
  ASSERT_TRUE(windows->key.setString(std::string_view("ProgramFilesDir"), m_root.path().string()).ok());
  // Free space depends on the machine, so the result is compared with a direct check of the same
  // folder and not with a constant.
  EXPECT_EQ(KHV_checkProgramFilesSpace(), KHV_checkDiskSpace(m_root.path().c_str()));
}

TEST_F(InstallHelpers, ResponseFileHoldsTheEntriesInOrder) {
  const fs::path file = m_root.path() / "setup.iss";
  // Old content is planted first. Its section is absent from the list below, which shows that the
  // file is replaced and not added to.
  writeFile(file, "[Old]\nkey=value\n");
  ASSERT_EQ(KHV_createResponseFile(file.c_str()), 0);
  EXPECT_EQ(platform::ini::sectionNames(file),
            (std::vector<std::string>{"InstallShield Silent", "File Transfer", "DlgOrder",
                                      "SetupType-0", "Application"}));
  EXPECT_EQ(platform::ini::readString(file, "SetupType-0", "Result", ""), "302");
  EXPECT_EQ(platform::ini::readString(file, "Application", "Name", ""),
            "NorvaleSoft Infrastructure");
  EXPECT_EQ(platform::ini::readString(file, "Application", "Lang", ""), "0009");
  EXPECT_EQ(platform::ini::keyNames(file, "DlgOrder"), (std::vector<std::string>{"Dlg0", "Count"}));
  EXPECT_EQ(KHV_createResponseFile(""), -2008);
  // A missing parent folder is an error.
  EXPECT_EQ(KHV_createResponseFile((m_root.path() / "none" / "x.iss").c_str()), -2003);
}

// The script gets its input as separate arguments and the password on its standard input; a
// quote or a blank in the input stays data. It makes the table through unixODBC's isql with the
// SQLite driver, and sqlite3 reads it back.
TEST_F(InstallHelpers, DatabaseTableScriptMakesTheTable) {
  const fs::path work = m_root.path() / "setup";
  fs::create_directories(work);
  const fs::path odbc = m_root.path() / "odbc";
  fs::create_directories(odbc);
  // An empty driver list in a private folder lets odbcinst register the SQLite driver without
  // touching the system's own.
  writeFile(odbc / "odbcinst.ini", "");
  writeFile(work / "CreateTable.sh",
            "#!/bin/sh\n"
            "# server database user; the password arrives on standard input\n"
            "IFS= read -r password\n"
            "printf '%s\\n' \"$1\" \"$2\" \"$3\" \"$password\" > args.txt\n"
            "export ODBCSYSINI=\"$ODBC_FOLDER\" ODBCINI=\"$ODBC_FOLDER/odbc.ini\"\n"
            "printf '[SQLite3]\\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\\n' > "
            "\"$ODBC_FOLDER/driver.tmpl\"\n"
            "odbcinst -i -d -f \"$ODBC_FOLDER/driver.tmpl\" >/dev/null || exit 3\n"
            "printf '[setup]\\nDriver=SQLite3\\nDatabase=%s\\n' \"$PWD/$2.db\" > \"$ODBCINI\"\n"
            "echo \"CREATE TABLE IF NOT EXISTS Events (Id INTEGER PRIMARY KEY, Owner TEXT)\" | isql -b setup || "
            "exit 4\n");
  fs::permissions(work / "CreateTable.sh", fs::perms::owner_all);
  // The script is found in the current folder and writes its files there. That folder and
  // ODBC_FOLDER belong to the whole process, so the results are only collected here and asserted
  // after both are put back.
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  ::setenv("ODBC_FOLDER", odbc.c_str(), 1);
  char out[128];
  unsigned short size = sizeof out;
  const int result =
      KHV_createDBTable("sa", "p'w \"x", "db server", "events", nullptr, out, &size);
  // Read before the second call, which could run the script again and overwrite args.txt.
  const std::string arguments = readFile(work / "args.txt");
  unsigned short small = 10;
  const int cut = KHV_createDBTable("sa", nullptr, "db server", "events", "SQLite3", out, &small);
  fs::remove(work / "CreateTable.sh");
  const int missing = KHV_createDBTable("sa", nullptr, "s", "d", nullptr, out, &size);
  fs::current_path(previous);
  ::unsetenv("ODBC_FOLDER");

  ASSERT_EQ(result, 0) << arguments;
  // With no driver given the text names "SQL Server". Neither the user nor the password appears in
  // it.
  EXPECT_STREQ(out, "SERVER=db server;DATABASE=events;DRIVER=SQL Server");
  // The size goes in as the buffer's room and comes back as the length without the terminator.
  EXPECT_EQ(size, std::strlen(out));
  EXPECT_EQ(arguments, "db server\nevents\nsa\np'w \"x\n");
  // The script names the database file after its second argument, hence events.db.
  const auto tables = testing::runProgram("/usr/bin/sqlite3", {(work / "events.db").string(), ".schema Events"});
  EXPECT_NE(tables.out.find("CREATE TABLE Events"), std::string::npos) << tables.err;
  EXPECT_EQ(cut, -1);  // the text does not fit
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(KHV_createDBTable(nullptr, "p", "s", "d", nullptr, out, &size), -2008);
  EXPECT_EQ(KHV_createDBTable("u", "p", "s", nullptr, nullptr, out, &size), -2008);
}

}  // namespace
}  // namespace vg::mgmt
