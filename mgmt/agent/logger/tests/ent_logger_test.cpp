// The agent logger: level thresholds, line layout, concurrent writers and the start-up log.
#include "mgmt/agent/logger/ent_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/host_root.h"

namespace vg::agent {
namespace {

// Drives the process-wide logger through its exported functions and judges it by the lines left in
// its files. Each test points the logger at a file in its own temporary host root, writes, and
// reads the file back. The logger's files, switch and threshold outlive a test, so the fixture
// puts them back afterwards and each test starts from the same state.
std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

class EntLoggerTest : public ::testing::Test {
 protected:
  // Runs before m_root is destroyed, so the logger has let go of its files there by then. The
  // threshold returns to 1, its value at process start, which the layout test relies on to get its
  // info line through.
  void TearDown() override {
    EN_Logger_setLogFile(nullptr);
    EN_Logger_setTraceFile(nullptr);
    EN_Logger_traceOff();
    EN_Logger_setLogLevel(kLogInfo);
  }
  testing::TempHostRoot m_root;
};

TEST_F(EntLoggerTest, ThresholdsPassLevelsAtOrAbove) {
  struct Case {
    int setting;
    std::vector<int> passed;
  };
  const Case cases[] = {
      {0, {0, 1, 2}}, {1, {1, 2}}, {2, {2}}, {-1, {1, 2}}, {3, {2}}, {-7, {1, 2}}, {9, {2}},
  };
  for (const Case& c : cases) {
    // Lines are appended, so each setting gets a file of its own; with a shared one the values
    // read back would include those of earlier settings.
    const auto file = m_root.path() / ("level" + std::to_string(c.setting) + ".log");
    EN_Logger_setLogFile(file.c_str());
    EN_Logger_setLogLevel(c.setting);
    for (int level = 0; level <= 2; ++level)
      EN_Logger_write(level, "AgentSDK\\EntMain\\EntMain", 10, "f", "text", level);
    std::vector<int> values;
    // A line ends in "[value]", so the character before the bracket is the value's digit: "[2]"
    // gives '2' - '0' = 2. The value passed is the level itself, which shows which levels got
    // through. This holds for one-digit values only.
    for (const std::string& line : lines(file)) values.push_back(line[line.size() - 2] - '0');
    EXPECT_EQ(values, c.passed) << "setting " << c.setting;
  }
}

TEST_F(EntLoggerTest, LineNamesTimeProcessThreadLevelSourceFunctionTextAndValue) {
  const auto file = m_root.path() / "layout.log";
  EN_Logger_setLogFile(file.c_str());
  EN_Logger_write(kLogFatal, "AgentSDK\\EntMain\\EntMain", 321, "real_main", "cannot start", -1);
  // Null source, function and text become empty, which leaves "(1) :  [0]" with two spaces where
  // the text would stand.
  EN_Logger_write(kLogInfo, nullptr, 1, nullptr, nullptr, 0);
  const auto written = lines(file);
  ASSERT_EQ(written.size(), 2u);
  // The first group catches the process ID for the comparison below. The pattern must match the
  // whole line, so extra text at either end fails too.
  const std::regex layout(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} (\d+):\d+ FATAL )"
                          R"(AgentSDK\\EntMain\\EntMain\(321\) real_main: cannot start \[-1\])");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(written[0], match, layout)) << written[0];
  EXPECT_EQ(match[1].str(), std::to_string(::getpid()));
  EXPECT_NE(written[1].find(" INFO (1) :  [0]"), std::string::npos) << written[1];
}

TEST_F(EntLoggerTest, RelativePathIsTakenFromTheCurrentFolderAtTheCall) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(m_root.path());
  EN_Logger_setLogFile("Agent_debug.log");
  // The folder is changed back before anything is written, so a logger that resolved the path only
  // at the write would put the file in the wrong place.
  std::filesystem::current_path(before);
  EXPECT_EQ(std::filesystem::path(EN_Logger_getLogFileName()), m_root.path() / "Agent_debug.log");
  EN_Logger_write(kLogFatal, "s", 1, "f", "after the change of folder", 0);
  EXPECT_EQ(lines(m_root.path() / "Agent_debug.log").size(), 1u);
  EN_Logger_setLogFile(nullptr);
  EXPECT_STREQ(EN_Logger_getLogFileName(), "");
  EN_Logger_write(kLogFatal, "s", 1, "f", "dropped", 0);  // no file: nothing, no crash
}

TEST_F(EntLoggerTest, ConcurrentWritersLeaveWholeLines) {
  const auto file = m_root.path() / "threads.log";
  EN_Logger_setLogFile(file.c_str());
  // At 100000 characters, a line put out in several pieces would be likely to mix with those of
  // the other threads.
  const std::string longText(100000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) EN_Logger_write(kLogFatal, "s", t, "f", longText.c_str(), i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto written = lines(file);
  // Four threads with 50 lines each give 200. A line broken by another would lack the unbroken run
  // of x between ": " and " [".
  ASSERT_EQ(written.size(), 200u);
  for (const std::string& line : written)
    ASSERT_NE(line.find(": " + longText + " ["), std::string::npos);
}

TEST_F(EntLoggerTest, StartUpLogIsWrittenOnlyWhileSwitchedOnAndCut) {
  const auto file = m_root.path() / "EntMain.log";
  EN_Logger_setTraceFile(file.c_str());
  EN_Logger_trace("dropped while off");
  EN_Logger_traceOn();
  EN_Logger_trace("Working Path = '/srv/agent'");
  EN_Logger_trace(std::string(2000, 'y').c_str());
  EN_Logger_traceOff();
  EN_Logger_trace("dropped again");
  const auto written = lines(file);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find(" Working Path = '/srv/agent'"), std::string::npos);
  // Neither the time nor the process ID holds a 'y', so the first one found starts the text. What
  // follows it is the cut text alone: 1023 of the 2000 characters.
  EXPECT_EQ(written[1].size() - written[1].find('y'), static_cast<std::size_t>(kTraceLineMax));
}

}  // namespace
}  // namespace vg::agent
