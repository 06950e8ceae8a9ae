// The running phase's icon: settings and their defaults, the refresh interval, the tip, the tray
// program (the real TrayWatch, offscreen, keeping its tip file) refreshed on the test clock, and a
// tray program that never ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/home_key_path.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "vglrsvc/service/tray_icon.h"
#include "vglrsvc/tray/tray_command.h"

namespace vg::vglrsvc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests the tray icon from its settings and tip text up to the running phase, which starts the
// tray program and refreshes the tip until a stop event is set. The phase runs in a thread on a
// manual clock: a test waits until that thread looks at the clock, moves the time and then reads
// the tip file. Real-time limits of 60 seconds only guard against hanging. The fixture owns the
// clock, the stop event and the thread, and ends the thread after each test.
std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

platform::RegistryKey serviceKey() {
  return platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                       std::u16string(common::kHomeKeyPath) + u"\\VglrService")
      .value()
      .key;
}

// A child of this process running the tray program.
bool trayProgramRuns() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    long parent = 0;
    // The first four fields are the id, the name in parentheses, the state and the parent. Entries
    // that are not processes fail the extraction. The parent check leaves out tray programs
    // started by others. A child that has ended still counts until it has been waited for.
    if (stat >> pid >> name >> state >> parent && parent == ::getpid() && name == "(TrayWatch)")
      return true;
  }
  return false;
}

TEST(TrayIcon, RefreshIntervalsAndPatternTexts) {
  // 0 means no refresh at all. Other values are held between 5 seconds and one day: 3 gives 5000
  // ms, and 100000 gives 86400000.
  const std::pair<DWORD, DWORD> intervals[] = {
      {0, kInfinite}, {1, 5000},          {3, 5000},          {4, 5000},        {5, 5000},
      {60, 60000},    {86400, 86400000}, {86401, 86400000}, {100000, 86400000}};
  for (const auto& [seconds, ms] : intervals) EXPECT_EQ(trayRefreshIntervalMs(seconds), ms) << seconds;
  // The last two digits and the three before them form groups, and the rest leads: 1234567 becomes
  // 12, 345 and 67. Short numbers are filled with zeros, so 99 becomes 0.000.99.
  const std::pair<DWORD, const char*> patterns[] = {
      {1234567, "12.345.67"}, {1812300, "18.123.00"}, {0, "0.000.00"}, {99, "0.000.99"}};
  for (const auto& [version, text] : patterns) EXPECT_EQ(patternVersionText(version), text);
}

TEST(TrayIcon, SettingsGetTheirDefaultsWrittenAndTheTipNamesTheEngine) {
  testing::TempHostRoot root;
  TraySettings settings = readTraySettings();
  EXPECT_TRUE(settings.showIcon);
  EXPECT_EQ(settings.intervalSeconds, 60u);
  // Reading the settings has also written the missing values, so they can be found in the registry
  // afterwards.
  EXPECT_EQ(serviceKey().dwordValue(u"isTrayWatchDisabled").value(), 0u);
  EXPECT_EQ(serviceKey().dwordValue(u"TrayRefreshIntervalInSecond").value(), 60u);
  ASSERT_TRUE(serviceKey().setDword(u"isTrayWatchDisabled", 1));
  EXPECT_FALSE(readTraySettings().showIcon);

  // The engine file does not exist yet, so the tip ends after the label with no version.
  EXPECT_EQ(trayTip(1234567, root.path()), u"Vigilor(5.80)\r\nPattern : 12.345.67\r\nEngine : ");
  std::ofstream(root.path() / "QorbeNT.sys");
  std::ofstream(root.path() / "QorbeNT.sys.ver")
      << "[StringFileInfo]\nFileVersion=9.800.1001\n";
  EXPECT_EQ(trayTip(1812300, root.path()),
            u"Vigilor(5.80)\r\nPattern : 18.123.00\r\nEngine : 9.800.1001");
  // 200 digits push the tip past its limit; it must be cut to exactly kTrayTipChars.
  std::ofstream(root.path() / "QorbeNT.sys.ver")
      << "[StringFileInfo]\nFileVersion=" << std::string(200, '9') << "\n";
  EXPECT_EQ(trayTip(1812300, root.path()).size(), kTrayTipChars);
}

class TrayProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Manual reset keeps the event set once a stop is asked for, so every later wait on it sees
    // the stop as well.
    m_stop = platform::NamedEvent::create("", platform::ResetMode::Manual).value();
  }
  void TearDown() override {
    (void)m_stop.set();
    // The thread uses the clock and the event, so it must end before these members are destroyed.
    // Destroying a joinable thread would also end the test program.
    if (m_thread.joinable()) m_thread.join();
  }
  // Waits until the phase's thread waits on the clock, with no tray program running.
  void waitUntilIdle() {
    ASSERT_TRUE(testing::becomes([] { return !trayProgramRuns(); }, 60s));
    // With the program gone, further looks at the clock show that the phase's thread is waiting
    // again. Moving the time earlier could count towards the wrong wait.
    ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 2, 60s));
  }

  testing::TempHostRoot m_root;
  platform::ManualClock m_clock;
  platform::ScopedClock m_scoped{m_clock};
  platform::NamedEvent m_stop;
  std::thread m_thread;
};

TEST_F(TrayProgramTest, TheTipFollowsAPatternUpdateAtTheNextRefresh) {
  // Must be stored before the phase starts and reads its settings. The value 3 is raised to the
  // lower limit, so the steps of 4 s and 1 s below end exactly at the refresh.
  ASSERT_TRUE(serviceKey().setDword(u"TrayRefreshIntervalInSecond", 3));  // every 5 s
  // Atomic because the phase's thread reads it while the test changes it.
  std::atomic<DWORD> pattern{1234567};
  std::atomic<int> running{0};
  RunningPhase phase;
  phase.stopEvent = &m_stop;
  phase.patternVersion = [&] { return pattern.load(); };
  phase.programFolder = testing::buildBinDir();
  phase.reportRunning = [&] { ++running; };
  phase.reportStopPending = [] { FAIL() << "a stop event was given"; };
  m_thread = std::thread([phase] { runSvc(phase); });

  const fs::path tip = trayTipFile();
  ASSERT_TRUE(testing::becomes([&] { return contentOf(tip).find("12.345.67") != std::string::npos; }, 60s));
  EXPECT_EQ(contentOf(tip), "Vigilor(5.80)\r\nPattern : 12.345.67\r\nEngine : ");
  EXPECT_EQ(running, 1);
  waitUntilIdle();
  // The new version alone must not change the tip; 12.346.00 may appear only after the full 5
  // seconds.
  pattern = 1234600;
  m_clock.advance(4s);
  ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 2, 60s));
  EXPECT_NE(contentOf(tip).find("12.345.67"), std::string::npos) << "not before the interval";
  m_clock.advance(1s);
  ASSERT_TRUE(testing::becomes([&] { return contentOf(tip).find("12.346.00") != std::string::npos; }, 60s));

  waitUntilIdle();
  ASSERT_TRUE(m_stop.set());
  m_thread.join();
  EXPECT_FALSE(fs::exists(tip)) << "the icon is removed at the stop";
}

TEST_F(TrayProgramTest, NoIconWhenDisabledAndNoPhaseWithoutAStopEvent) {
  ASSERT_TRUE(serviceKey().setDword(u"isTrayWatchDisabled", 1));
  RunningPhase phase;
  phase.stopEvent = &m_stop;
  phase.programFolder = testing::buildBinDir();
  phase.reportRunning = [] {};
  m_thread = std::thread([phase] { runSvc(phase); });
  ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 2, 60s));
  ASSERT_TRUE(m_stop.set());
  m_thread.join();
  // The folder is checked and not just the tip file, because the file is also gone after a normal
  // stop.
  EXPECT_FALSE(fs::exists(trayTipFile().parent_path())) << "the tray program never ran";

  bool stopPending = false;
  phase.stopEvent = nullptr;
  phase.reportRunning = [] { FAIL() << "running without a stop event"; };
  phase.reportStopPending = [&] { stopPending = true; };
  // Called without a thread: with no stop event the phase reports stop-pending in place of running
  // and returns at once.
  runSvc(phase);
  EXPECT_TRUE(stopPending);
}

TEST_F(TrayProgramTest, ATrayProgramThatHangsIsEndedAtTheBound) {
  const fs::path program = m_root.path() / "TrayWatch";
  const fs::path pidFile = m_root.path() / "tray.pid";
  // The script writes its id to a second name and renames it, so the file is complete as soon as
  // it exists. exec keeps the process id, so the recorded id is that of the sleeping program.
  std::ofstream(program) << "#!/bin/sh\necho $$ > " << pidFile.string() << ".new\nmv "
                         << pidFile.string() << ".new " << pidFile.string()
                         << "\nexec sleep 3600\n";
  fs::permissions(program, fs::perms::owner_all);
  DWORD result = 99;
  // The call blocks until the tray program ends or is ended, so it needs its own thread while the
  // test moves the clock.
  m_thread = std::thread([&] { result = runTrayProgram(program, TrayVerb::Add, u"tip"); });
  ASSERT_TRUE(testing::becomes([&] { return fs::exists(pidFile); }, 60s));
  const auto pid = static_cast<platform::ProcessId>(std::stoul(contentOf(pidFile)));
  ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 2, 60s));
  m_clock.advance(29s);
  ASSERT_TRUE(m_clock.waitForLooks(m_clock.looks() + 2, 60s));
  EXPECT_TRUE(platform::isProcessAlive(pid)) << "not before the bound";
  // 29 s and 1 s make the bound of 30 s, at which the program is ended.
  m_clock.advance(1s);
  m_thread.join();
  // The result is 0 although the program was ended by force; the starting value 99 shows that it
  // was really assigned.
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(platform::isProcessAlive(pid));
}

TEST(TrayCommand, VerbsAndTipsOfTheCommandLine) {
  // The quotes around the tip are removed.
  EXPECT_EQ(parseTrayCommand({"1", "\"a tip\""})->tip, "a tip");
  EXPECT_EQ(parseTrayCommand({"3", "x"})->verb, 3);
  // Rejected are an empty line, a verb above 3, a missing tip and a verb of more than one digit,
  // so "12" is not read as verb 1.
  for (const auto& bad : std::vector<std::vector<std::string>>{{}, {"4", "x"}, {"1"}, {"12", "x"}})
    EXPECT_FALSE(parseTrayCommand(bad));
}

}  // namespace
}  // namespace vg::vglrsvc
