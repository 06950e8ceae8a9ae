// The router's logs: folder rules, open modes, line formats and the message-type range.
#include "mgmt/router/router_logs.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/sync.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

namespace vg::mgmt {
namespace {

// A file that is missing or cannot be opened gives an empty list, the same as an empty file, so
// callers see a failed comparison rather than an error. A last line without a newline still
// counts.
std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test runs on a fresh host root, in UTC, at 2024-03-05 06:07:08, with the settings it sets.
class RouterLogsTest : public ::testing::Test {
 protected:
  // 1709618828 seconds is 19787 days plus 22028 seconds, and 22028 = 6 * 3600 + 7 * 60 + 8, hence
  // 06:07:08. The time zone must be UTC, or the local time in the log lines would differ from the
  // text in prefix().
  RouterLogsTest()
      : m_clock(platform::WallTime(std::chrono::seconds(1709618828))), m_scope(m_clock) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The lookup reads m_settings at each call, so a test can change a setting between two opens.
    // It holds `this`, so the destructor has to remove it before the fixture is gone.
    setLogConfigLookup([this](const char* key) -> std::optional<std::string> {
      const auto found = m_settings.find(key);
      if (found == m_settings.end()) return std::nullopt;
      return found->second;
    });
  }
  // The logs, the message range and the lookup outlive a fixture, so each is put back here for the
  // next test. This body runs before the members are destroyed, while the host root and the
  // settings still exist.
  ~RouterLogsTest() override {
    BQX_closeInfoLog();
    BQX_closeWarningLog();
    BQX_closeMsgLog();
    BQX_closeErrorLog();
    BQX_setMsgLogRange(0, 0);
    setLogConfigLookup(nullptr);
  }
  // The start of a log line written by the calling thread: process id padded to five digits, then
  // thread id. Process 321 gives "03-05 06:07:08,00321:". The time can be fixed text because no
  // test moves the clock.
  std::string prefix() const {
    char text[64];
    std::snprintf(text, sizeof text, "03-05 06:07:08,%05d:%05u,", static_cast<int>(::getpid()),
                  BQX_thread_self());
    return text;
  }

  vg::testing::TempHostRoot m_root;
  // Must stay declared before m_scope, which is built from it and has to be destroyed first.
  platform::ManualClock m_clock;
  platform::ScopedClock m_scope;
  std::map<std::string, std::string> m_settings;
};

TEST_F(RouterLogsTest, WithoutDebugLogPathTheInfoLogGoesToDebuglogUnderTheHostRoot) {
  ASSERT_EQ(BQX_openInfoLog(kInfoLogName), 0);
  BQX_writeInfoLog("BQX_dispatch: started", "router.cpp", 42);
  const auto path = m_root.path() / "debuglog" / "BQX_info.log";
  EXPECT_EQ(readLines(path),
            std::vector<std::string>{prefix() + "[Info],BQX_dispatch: started, [router.cpp(42)]"});
}

TEST_F(RouterLogsTest, AFolderWithOrWithoutTrailingSeparatorGivesOneSeparator) {
  const std::string folder = (m_root.path() / "logs").string();
  std::filesystem::create_directories(folder);
  // On Linux a backslash is an ordinary character in a file name, so one left at the end would
  // name a different folder.
  for (const std::string& configured : {folder, folder + "/", folder + "\\"}) {
    m_settings["DebugLogPath"] = configured;
    EXPECT_EQ(debugLogFilePath(kWarningLogName), std::filesystem::path(folder + "/BQX_warning.log"))
        << configured;
  }
  m_settings["DebugLogPath"] = folder + "\\";
  ASSERT_EQ(BQX_openWarningLog(nullptr), 0);  // no name: the default one
  BQX_writeWarningLog("UNUSUAL: dropped", "q.cpp", 7);
  EXPECT_EQ(readLines(folder + "/BQX_warning.log"),
            std::vector<std::string>{prefix() + "[Warning],UNUSUAL: dropped, [q.cpp(7)]"});
  m_settings["DebugLogPath"] = (m_root.path() / "missing").string();
  EXPECT_EQ(BQX_openInfoLog(kInfoLogName), KHV_ERROR);
  BQX_writeInfoLog("to a closed log", "q.cpp", 8);  // nothing happens
}

TEST_F(RouterLogsTest, WarningLogStartsEmptyOnEachOpenInfoLogAppends) {
  // The second round opens both logs again without closing them: the info log ends with two lines,
  // the warning log with only the second round's.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(BQX_openInfoLog(kInfoLogName), 0);
    ASSERT_EQ(BQX_openWarningLog(kWarningLogName), 0);
    BQX_writeInfoLog("info", "a.cpp", 1);
    BQX_writeWarningLog("warning", "a.cpp", 2);
  }
  BQX_closeInfoLog();
  BQX_closeWarningLog();
  BQX_writeInfoLog("after close", "a.cpp", 3);
  EXPECT_EQ(readLines(m_root.path() / "debuglog" / kInfoLogName).size(), 2u);
  EXPECT_EQ(readLines(m_root.path() / "debuglog" / kWarningLogName).size(), 1u);
}

TEST_F(RouterLogsTest, MessageTraceRecordsTheTypesInItsRange) {
  EXPECT_EQ(BQX_setMsgLogRange(200, 100), KHV_ERR_ILLEGAL_PARAM);
  ASSERT_EQ(BQX_setMsgLogRange(100, 200), 0);
  // The last range set replaces the earlier one, and its lower bound is included: 101 and 126 are
  // recorded, while 205 and 100 are not, although 100 lay in the first range.
  ASSERT_EQ(BQX_setMsgLogRange(101, 140), 0);
  ASSERT_EQ(BQX_openMsgLog(kMsgLogName), 0);
  BQX_writeMsgLog(kMsgLogSend, 205, 1, "src", "dst", 0, "sl.cpp", 1);
  BQX_writeMsgLog(kMsgLogSend, 126, 3, "01060900000000000000a", "010609-00001-0000001b", 2,
                  "sl.cpp", 2);
  BQX_writeMsgLog(0, 101, 0, "x", "y", 5, "sl.cpp", 3);
  BQX_writeMsgLog(0, 100, 0, "x", "y", 5, "sl.cpp", 4);
  EXPECT_EQ(
      readLines(m_root.path() / "debuglog" / kMsgLogName),
      (std::vector<std::string>{prefix() + "[Info],Send (126,3,2)(from 01060900000000000000a)(to "
                                           "010609-00001-0000001b),[sl.cpp(2)]",
                                prefix() + "[Info],Recv (101,0,5)(from x)(to y),[sl.cpp(3)]"}));
}

// The code expected is the one for a bad parameter, not the KHV_ERROR that a missing folder gives.
TEST_F(RouterLogsTest, OverlongNamesAreRefused) {
  const std::string name(8191, 'n');
  EXPECT_EQ(BQX_openInfoLog(name.c_str()), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(BQX_openWarningLog(name.c_str()), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(BQX_openMsgLog(name.c_str()), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(BQX_openErrorLog(name.c_str()), KHV_ERR_ILLEGAL_PARAM);
}

TEST_F(RouterLogsTest, ErrorLogCarriesTheErrorTrace) {
  initErrTrace();
  ASSERT_EQ(BQX_openErrorLog(""), 0);
  setInitialError(KHV_ERR_HOST_UNREACHABLE, "[route.cpp(9)]");
  // Printing has to come before clearErrStack(), which drops the trace, and while the error log is
  // still open.
  printErrStack();
  clearErrStack();
  ASSERT_EQ(BQX_closeErrorLog(), 0);
  const auto lines = readLines(m_root.path() / "debuglog" / kErrorLogName);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("-120:KHV_ERR_HOST_UNREACHABLE, [route.cpp(9)]"), std::string::npos)
      << lines[0];
  m_settings["DebugLogPath"] = (m_root.path() / "missing").string();
  EXPECT_EQ(BQX_openErrorLog(kErrorLogName), 0);  // 0 even when the file cannot be opened
}

}  // namespace
}  // namespace vg::mgmt
