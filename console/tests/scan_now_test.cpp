// Scan now: the monitor's rules without widgets, and the scan now view with its monitors against
// the fake information server and its scan servers on a test clock.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "console/bus/console_messages.h"
#include "console/frame/panes.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_monitor_model.h"
#include "console/tasks/scan_now_settings.h"
#include "console/tasks/scan_now_view.h"
#include "console/tests/scan_test_support.h"
#include "console/state/console_state.h"
#include "console/testing/fake_info_server.h"
#include "platform/core/clock.h"
#include "platform/os/resolver.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::processUntil;

// Builds the start result of one server. A result other than 0 stands for a refused start, which
// the monitor model leaves out of its rows. The name is copied without a length check, so it must
// fit the fixed server name field.
ScanNowStartResult started(const char* name, ScanHandle handle, LONG result = 0) {
  ScanNowStartResult start{};
  std::strcpy(start.Server.szServerName, name);
  start.nResult = result;
  start.hScan = handle;
  return start;
}

// The parameters follow the order in which the tests vary them, and the leading field of the
// structure is fixed at 0. The final flag tells whether the total is settled; while it is 0 the
// model does not move the progress.
engine::structVirusScanStatus status(DWORD final, DWORD total, DWORD scanned, DWORD viruses = 0,
                                     DWORD unable = 0, DWORD cpu = 10, DWORD spyware = 0) {
  return {0, static_cast<BOOL>(final), total, scanned, viruses, unable, cpu, spyware};
}

// Answers from a script per server: queued results and statuses, then the last one again.
class ScriptedCommands final : public ScanMonitorCommands {
 public:
  struct Answer {
    DWORD result = 0;
    engine::structVirusScanStatus status{};
  };
  void queue(const std::string& server, Answer answer) { m_answers[server].push_back(answer); }
  DWORD status(const nodelink::structServerName& server, ScanHandle handle,
               engine::structVirusScanStatus& out) override {
    // Counted before the script is looked at, so a poll of a server without answers counts too.
    ++polls[server.szServerName];
    auto& queue = m_answers[server.szServerName];
    // A server with no script behaves as unreachable, and the caller's status is left untouched.
    if (queue.empty()) return 1722;
    // Copied out because pop_front would destroy the element a reference points to.
    const Answer answer = queue.front();
    if (queue.size() > 1) queue.pop_front();
    out = answer.status;
    return answer.result;
  }
  // Pause, resume and stop share one settable result and are not counted, so a test steers them
  // through control alone.
  DWORD pause(const nodelink::structServerName&, ScanHandle) override { return control; }
  DWORD resume(const nodelink::structServerName&, ScanHandle) override { return control; }
  DWORD stop(const nodelink::structServerName&, ScanHandle) override { return control; }

  // Reading a missing name with [] adds it with 0, so a test that wants the map empty has to check
  // that before asking for single servers.
  std::map<std::string, int> polls;
  DWORD control = 0;

 private:
  std::map<std::string, std::deque<Answer>> m_answers;
};

// ---- The monitor's rules ----------------------------------------------------------------------

// Answers one name, with the fake's address, once released (by the test's window, or a real-time
// bound against a hang).
class HeldResolver final : public platform::Resolver {
 public:
  HeldResolver(std::string name, std::string address)
      : m_name(std::move(name)), m_address(std::move(address)) {}
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    // Other names go straight to the system resolver, so holding one lookup does not stall the
    // rest.
    if (host == m_name) {
      std::unique_lock lock(m_mutex);
      // The flag is tested as well as the signal, so a release that comes before the wait is not
      // missed. If none comes, the wait ends after 20 seconds and the lookup goes on.
      m_released.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; });
      // Looks up the fake's address instead of the name, because names under .invalid are reserved
      // and do not resolve. The requested port is kept.
      return m_system.lookup(m_address, port);
    }
    return m_system.lookup(host, port);
  }
  Expected<std::string> nameOf(const platform::SocketAddress& address, bool numericOnly) override {
    return m_system.nameOf(address, numericOnly);
  }
  Expected<std::string> hostName() override { return m_system.hostName(); }
  void release() {
    // Setting the flag under the mutex keeps the change from slipping in between the waiter's test
    // and its sleep.
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_released.notify_all();
  }

 private:
  std::string m_name, m_address;
  platform::SystemResolver m_system;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_open = false;
};

TEST(ScanMonitorConnectionTest, TheOwnConnectionIsMadeWhileTheWindowGoesOn) {
  testing::FakeInfoServer fake;
  ASSERT_TRUE(fake.listening());
  ConsoleState state;
  state.switchServer({"IS-SLOW", "is-slow.invalid", "is-slow.invalid", fake.port()}, nullptr);
  HeldResolver resolver("is-slow.invalid", fake.address());
  // Declared after the resolver it refers to, so it is destroyed before it.
  platform::ScopedResolver scoped(resolver);
  // Only an event loop that turns while the name is looked up lets the lookup finish early.
  bool turned = false;
  QObject scope;
  // A timer of 0 ms fires when an event loop next runs. Nothing before the connection below runs
  // one, so the flag can be set only from inside that constructor.
  QTimer::singleShot(0, &scope, [&] {
    turned = true;
    resolver.release();
  });
  MonitorConnection connection(state);
  // This is the check that matters: a constructor blocking the window's thread could still connect
  // once the resolver's time limit ran out, but the timer would not have fired.
  EXPECT_TRUE(turned);
  EXPECT_TRUE(connection.own());
  EXPECT_TRUE(fake.waitForConnections(1));
}

TEST(ScanMonitorModelTest, RowsStatusFoldingAndTheClamps) {
  // B's start failed with 1722, so it gets no row and C moves up to index 1. The first row is
  // selected from the beginning.
  const ScanNowStartResult starts[] = {started("A", 1), started("B", 2, 1722), started("C", 3)};
  ScriptedCommands commands;
  ScanMonitorModel model(starts, commands, 1000);
  ASSERT_EQ(model.rows().size(), 2u);
  EXPECT_EQ(model.rows()[1].name, "C");
  EXPECT_EQ(model.selected(), 0);

  // The expected values are not in the order of status(): here unable comes before viruses, and
  // cpu is last. In the large case 50,000,000 times 100 is 5,000,000,000, more than 32 bits hold;
  // the quotient 83.3 is cut to 83. In the fourth case 4 viruses among 10 files leave room for 6,
  // so 9 spyware become 6.
  struct Case {
    engine::structVirusScanStatus reported;
    int progress;
    DWORD total, scanned, unable, viruses, spyware;
    int cpu;
  } cases[] = {
      // Not yet final: the progress stays while the counters grow; the total never below scanned.
      {status(0, 10, 40, 2), 0, 40, 40, 0, 2, 0, 10},
      // A large scan: 50 million of 60 million (32-bit products overflow).
      {status(1, 60000000, 50000000, 5), 83, 60000000, 50000000, 0, 5, 0, 10},
      // Counts beyond the files scanned are cut; spyware to what the viruses leave; CPU to 100.
      {status(1, 100, 10, 50, 70, 150, 9), 10, 100, 10, 10, 10, 0, 100},
      {status(1, 100, 10, 4, 0, 5, 9), 10, 100, 10, 0, 4, 6, 5},
      {status(1, 0, 0), 100, 0, 0, 0, 0, 0, 10},  // 0 of 0 is final: the scan ended
  };
  for (const auto& c : cases) {
    // A model of its own with the first start alone, so progress and counters do not carry over
    // between cases.
    ScanMonitorModel one(std::span(starts, 1), commands, 0);
    commands.queue("A", {0, c.reported});
    one.poll(0);
    const ScanMonitorRow& row = one.rows()[0];
    EXPECT_EQ(row.progress, c.progress) << c.reported.dwFilesScanned;
    EXPECT_EQ(row.total, c.total);
    EXPECT_EQ(row.scanned, c.scanned);
    EXPECT_EQ(row.unable, c.unable);
    EXPECT_EQ(row.viruses, c.viruses);
    EXPECT_EQ(row.spyware, c.spyware);
    EXPECT_EQ(row.cpu, c.cpu);
    // The last answer stays queued and repeats, so without this reset the next case would be
    // served the old status first. The object stays the same, which keeps the models' references
    // to it valid.
    commands = ScriptedCommands{};
  }
  // The largest 32-bit counts must still give 100, not a wrapped product.
  EXPECT_EQ(scanProgress(0xFFFFFFFFu, 0xFFFFFFFFu), 100);
}

TEST(ScanMonitorModelTest, TheTimerPollsScanningRowsEveryFiveSecondsOfScanningTime) {
  const ScanNowStartResult starts[] = {started("A", 1), started("B", 2)};
  ScriptedCommands commands;
  commands.queue("A", {0, status(1, 1000, 10)});
  commands.queue("B", {0, status(1, 1000, 10)});
  ScanMonitorModel model(starts, commands, 0);
  // Five ticks of one second add up to 5000 ms of scanning time for both rows.
  for (std::uint64_t now = 1000; now <= 5000; now += 1000) model.onTimer(now);
  EXPECT_TRUE(commands.polls.empty());  // exactly 5 s is not more than 5 s
  model.onTimer(6000);
  EXPECT_EQ(commands.polls["A"], 1);
  EXPECT_EQ(commands.polls["B"], 1);
  // A paused row neither counts nor is polled; after Continue it counts on.
  ASSERT_EQ(model.pauseOrContinue(), 0u);
  // The pause applies to the selected row, which is A; B goes on scanning.
  EXPECT_TRUE(model.pauseShowsContinue());
  EXPECT_FALSE(model.canClose());
  for (std::uint64_t now = 7000; now <= 30000; now += 1000) model.onTimer(now);
  EXPECT_EQ(commands.polls["A"], 1);
  // The 24 seconds spent paused are not added.
  EXPECT_EQ(model.rows()[0].elapsedMs, 6000u);
  // Polling needs more than 5 s since the last poll, so with one-second ticks it happens on every
  // sixth: B was polled at 6000 and is polled again at 12000, 18000, 24000 and 30000.
  EXPECT_EQ(commands.polls["B"], 5);
  ASSERT_EQ(model.pauseOrContinue(), 0u);
  model.onTimer(31000);
  // Just the second from 30000 to 31000 counts. The timer's reference time has to move on during
  // the pause, or Continue would add the whole gap.
  EXPECT_EQ(model.rows()[0].elapsedMs, 7000u);
  // A clock that went back counts nothing.
  model.onTimer(100);
  EXPECT_EQ(model.rows()[0].elapsedMs, 7000u);
}

TEST(ScanMonitorModelTest, UnreachablePollsAreCountedOverAllRowsAndAPushRevivesARow) {
  const ScanNowStartResult starts[] = {started("A", 1), started("B", 2)};
  ScriptedCommands commands;
  commands.queue("A", {1722, {}});
  commands.queue("B", {0xFFFFFFFFu, {}});
  ScanMonitorModel model(starts, commands, 0);
  model.poll(0);
  model.poll(1);
  model.poll(0);
  // Both result codes count as unreachable, and the counter belongs to the model: two failures of
  // A and one of B make three.
  EXPECT_EQ(model.unreachablePolls(), 3);
  model.poll(1);  // the fourth, in row B
  // The row whose poll brings the count to four is the one marked, even though A has failed twice
  // as well. The counter then starts over.
  EXPECT_EQ(model.rows()[1].state, ScanMonitorState::ConnectionLost);
  EXPECT_EQ(model.rows()[1].image, kMonitorImageLost);
  EXPECT_EQ(model.rows()[0].state, ScanMonitorState::Scanning);
  EXPECT_EQ(model.unreachablePolls(), 0);
  // The timer leaves a lost row alone.
  model.onTimer(60000);
  // Still the two direct polls from above, although 60 s have passed.
  EXPECT_EQ(commands.polls["B"], 2);
  // A push of another handle, or of another name with the same key, polls nothing.
  commands = ScriptedCommands{};
  commands.queue("B", {0, status(1, 100, 50)});
  // The handle is 3 while B's is 2, so the push is for a different scan.
  model.onScanStatus(serverKey("b"), "b", 3);
  model.onScanStatus(serverKey("b"), "x", 2);
  EXPECT_EQ(commands.polls["B"], 0);
  // Key, name and handle all match, with the name compared regardless of case. The push itself
  // carries no counts; it makes the model poll, and that answer brings the row back.
  model.onScanStatus(serverKey("b"), "b", 2);
  EXPECT_EQ(commands.polls["B"], 1);
  EXPECT_EQ(model.rows()[1].state, ScanMonitorState::Scanning);
  EXPECT_EQ(model.rows()[1].progress, 50);
  // Another failure resets the counter.
  commands.queue("A", {1722, {}});
  model.poll(0);
  // Drops the queued 1722, which would otherwise be answered again before the new result.
  commands = ScriptedCommands{};
  commands.queue("A", {5, {}});
  model.poll(0);
  // Result 5 is an error from a server that did answer, so the run of unreachable polls is broken.
  EXPECT_EQ(model.unreachablePolls(), 0);
}

TEST(ScanMonitorModelTest, EndingsStopAndClose) {
  const ScanNowStartResult starts[] = {started("A", 1), started("B", 2), started("C", 3)};
  ScriptedCommands commands;
  // A server that no longer knows the handle means the scan is over. The row ends at 100 percent
  // although no counts came with the answer.
  commands.queue("A", {kScanHandleUnknown, {}});
  commands.queue("B", {0, status(1, 40, 40)});
  ScanMonitorModel model(starts, commands, 0);
  model.poll(0);
  model.poll(1);
  for (int row : {0, 1}) {
    EXPECT_EQ(model.rows()[row].state, ScanMonitorState::Ended);
    EXPECT_EQ(model.rows()[row].image, kMonitorImageCompleted);
    EXPECT_EQ(model.rows()[row].progress, 100);
  }
  // C is still scanning, and one such row is enough to keep the window from closing.
  EXPECT_FALSE(model.canClose());
  model.select(0);
  EXPECT_FALSE(model.pauseEnabled());
  model.select(2);
  struct Case {
    DWORD result;
    // The cases run one after another on the same row C: 5 changes nothing, 1722 marks it lost,
    // and the unknown handle then ends it even from the lost state. The order therefore matters.
    ScanMonitorState state;
  } cases[] = {{5, ScanMonitorState::Scanning},
               {1722, ScanMonitorState::ConnectionLost},
               {kScanHandleUnknown, ScanMonitorState::Ended}};
  for (const auto& c : cases) {
    commands.control = c.result;
    EXPECT_EQ(model.stop(), c.result);
    EXPECT_EQ(model.rows()[2].state, c.state) << c.result;
  }
  // Stopping gives the halted picture, unlike A and B, which ended through a poll and show the
  // completed one.
  EXPECT_EQ(model.rows()[2].image, kMonitorImageHalted);
  EXPECT_TRUE(model.canClose());
}

// ---- Manual record mapping --------------------------------------------------------------------

TEST(ScanNowSettingsTest, RecordToControlsAndTheProfile) {
  // Starts with values outside what the controls can show, such as a decompress layer of 9, which
  // comes out as 5.
  engine::STRUCT_NewVirusScanDirectorEx record{};
  record.bScanAllLocalVolume = 0;
  record.dwScanPriority = 1;
  record.dwDecompressLayer = 9;
  record.structScanNowEnhance = {engine::kScanNowEnhanceSignature, 1, 500, 1, 99, 1, 10, 1, 0, 0, 0, 0, 0, 0, 1, 0};
  setDontScanFolders(record, true, false);
  ScanNowControls controls = scanNowControlsFrom(record);
  EXPECT_EQ(controls.target, 1);
  // The controls count priority the other way round from the record: 1 becomes 2 here, and control
  // 0 is written back as 3 below.
  EXPECT_EQ(controls.priority, 2);
  EXPECT_EQ(controls.fileType, FileTypeChoice::SelectedFiles);
  EXPECT_EQ(controls.decompressLayer, 5);
  EXPECT_EQ(controls.oleLayerCount, 1);
  controls.fileType = FileTypeChoice::TypeSure;
  controls.priority = 0;
  applyScanNowControls(controls, record);
  // TypeSure is stored as two flags together, all file types plus the true file type.
  EXPECT_EQ(record.bScanAllFileTypes, 1u);
  EXPECT_EQ(record.structScanNowEnhance.bTrueFileType, 1u);
  EXPECT_EQ(record.dwScanPriority, 3u);
  // The limited value is written back, so applying the controls replaces the record's 9 with 5.
  EXPECT_EQ(record.dwDecompressLayer, 5u);
  controls.fileType = FileTypeChoice::AllFiles;
  controls.oleLayers = false;
  controls.oleLayerCount = 2;
  const ScanNowProfileRecord profile = buildScanNowProfile(u"Quick", controls, record);
  // The profile is read as raw bytes because its layout is under test: a field moved or added
  // inside it shifts the words at the offsets below.
  const auto* bytes = reinterpret_cast<const std::byte*>(&profile);
  auto word = [&](std::size_t offset) {
    DWORD value;
    // Copying avoids reading a DWORD through a pointer of another type.
    std::memcpy(&value, bytes + offset, 4);
    return value;
  };
  // The flag at 720 is 0 because the OLE layers are switched off, yet the count at 724 is still
  // stored as 2, so the choice is not lost.
  const std::pair<std::size_t, DWORD> expected[] = {
      {640, 1}, {652, 5}, {656, 3}, {664, engine::kScanNowEnhanceSignature}, {672, 500},
      {692, 1}, {720, 0}, {724, 2}, {728, 0}, {732, 0}, {736, 1}};
  for (const auto& [offset, value] : expected) EXPECT_EQ(word(offset), value) << offset;
}

// ---- The scan now view and its monitors -------------------------------------------------------

class ScanNowViewTest : public testing::ScanViewFixture {
 protected:
  static constexpr int kScanNowView = 2;
  CVGScanNow& view() {
    return *static_cast<CVGScanNow*>(m_window->rightPane()->view(kScanNowView));
  }
  template <typename T = QWidget>
  T* ctl(int id) {
    return testing::control<T>(&view(), id);
  }
  void showView() {
    m_window->ShowListView(kScanNowView, 1);
    ASSERT_TRUE(processUntil([&] { return view().isVisible(); }));
  }
  // Counts requests by code and by the server name at the start of the payload, which must be
  // zero-terminated there because it is read as a C string.
  int requestsFor(DWORD code, const char* server) {
    int count = 0;
    for (const auto& request : m_fake->requests())
      if (request.code == code && std::string(reinterpret_cast<const char*>(request.payload.data())) == server)
        ++count;
    return count;
  }
  // Gives null both for no monitor and for several, so a non-null result also proves that exactly
  // one is open.
  CScanNowMonitorDlg* onlyMonitor() {
    const auto monitors = view().monitors();
    return monitors.size() == 1 ? monitors.front() : nullptr;
  }
};

TEST_F(ScanNowViewTest, RefreshShowsTheFirstServersRecordAndItsKinds) {
  openWithServers({"S1", "S2", "F1"}, {"N1"});
  // Gives S1 settings that differ from S2's, so the controls show whose record was loaded when
  // both are selected.
  m_scans->change("S1", [](testing::FakeScanServer& s) {
    s.dontScan[0] = 1;
    s.manual.dwDecompressLayer = 0;
  });
  m_scans->change("F1", [](testing::FakeScanServer& s) { s.filer = true; });
  select({"S1", "S2"});
  showView();
  EXPECT_TRUE(ctl<QRadioButton>(1009)->isChecked());
  EXPECT_TRUE(ctl<QRadioButton>(1063)->isChecked());
  EXPECT_EQ(ctl<QSlider>(1159)->value(), 1);
  EXPECT_EQ(dontScanMovedFolder(view().presenter().record()), 1);
  EXPECT_FALSE(ctl<QWidget>(1206)->isVisible());
  EXPECT_FALSE(ctl<QWidget>(1011)->isEnabled());
  EXPECT_TRUE(ctl<QWidget>(1343)->isEnabled());
  // Filer details are not requested for a selection without a filer.
  EXPECT_EQ(m_fake->requestCount(CMD_GET_FILER_INFO), 0);
  testing::saveScreenshot(m_window.get(), "scan_now_view");

  select({"F1"});
  view().RefreshView();
  EXPECT_TRUE(ctl<QWidget>(1206)->isVisible());
  EXPECT_TRUE(ctl<QWidget>(1306)->isVisible());
  EXPECT_FALSE(ctl<QWidget>(1207)->isVisible());

  select({"N1"});
  view().RefreshView();
  EXPECT_TRUE(ctl<QWidget>(1207)->isVisible());
  for (int id : {1343, 1328, 1160, 1327}) EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;

  select({});
  view().RefreshView();
  for (int id : {1, 1054, 50, 1074, 1125, 1009}) EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
  // A disabled button ignores click(), so it is enabled by hand to reach the handler's own check
  // for an empty selection.
  ctl<QPushButton>(3)->setEnabled(true);
  ctl<QPushButton>(3)->click();
  EXPECT_EQ(m_prompts.texts().back(),
            QStringLiteral("Please select the target server(s) from the server tree before proceeding."));
}

TEST_F(ScanNowViewTest, ASecondServerRejectingTheSettingsStillScansBothAndTheMonitorFollows) {
  platform::ManualClock& clock = useManualClock();
  openWithServers({"S1", "S2"});
  m_scans->change("S2", [](testing::FakeScanServer& s) { s.faults[CMD_SET_SCAN_NOW_EX] = 5; });
  select({"S1", "S2"});
  showView();
  // Changes the priority so that Apply has something visible to store; S1's snapshot below must
  // show it.
  ctl<QRadioButton>(1064)->click();
  ctl<QPushButton>(1)->click();  // Scan Now: Apply first
  EXPECT_EQ(m_prompts.texts().front(),
            QStringLiteral("Error: Failed to set scan now configuration for the server [S2]."));
  EXPECT_EQ(m_scans->snapshot("S1").manual.dwScanPriority, 1u);
  EXPECT_EQ(requestsFor(CMD_GET_SCAN_GLOBAL_CONFIG_INFO, "S2"), 1);
  // One request starts the scan on both servers, and the rejected settings of S2 do not take it
  // off the list.
  EXPECT_EQ(m_fake->requestCount(CMD_PERFORM_SCAN_NOW), 1);
  EXPECT_EQ(m_fake->requestCount(CMD_GET_SCAN_NOW_DIRECTORY_NUMBER), 0);
  CScanNowMonitorDlg* monitor = onlyMonitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(IsScanNowRunning());
  auto* list = testing::control<QTreeWidget>(monitor, 1177);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_FALSE(testing::control<QPushButton>(monitor, IDOK)->isEnabled());

  // Six seconds of scanning: both polled, 600 of 1000 files.
  clock.advance(std::chrono::seconds(6));
  // The test calls tick() itself after moving the clock, so the elapsed time is exactly what was
  // advanced.
  monitor->tick();
  EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("60 %"));
  EXPECT_EQ(testing::control<QLabel>(monitor, 1029)->text(), QStringLiteral("600"));
  EXPECT_EQ(testing::control<QLabel>(monitor, 1039)->text(), QStringLiteral("00:00:06"));
  testing::saveScreenshot(monitor, "scan_now_monitor_mid_scan");

  // Pause the first: it stops counting while the second completes.
  testing::control<QPushButton>(monitor, 1031)->click();
  EXPECT_EQ(testing::control<QPushButton>(monitor, 1031)->text(), QStringLiteral("Continue"));
  clock.advance(std::chrono::seconds(10));
  // S2 has now had 16 s and is done. S1 is paused, so it is neither polled nor charged for these
  // 10 s.
  monitor->tick();
  EXPECT_EQ(monitor->model().rows()[0].elapsedMs, 6000u);
  EXPECT_EQ(monitor->model().rows()[1].state, ScanMonitorState::Ended);
  EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("100 %"));
  testing::control<QPushButton>(monitor, 1031)->click();
  clock.advance(std::chrono::seconds(6));
  // Six more seconds after Continue exceed the polling interval, so S1 is asked again and found
  // finished.
  monitor->tick();
  EXPECT_EQ(monitor->model().rows()[0].progress, 100);
  EXPECT_TRUE(testing::control<QPushButton>(monitor, IDOK)->isEnabled());
  EXPECT_FALSE(testing::control<QPushButton>(monitor, 1033)->isEnabled());
  testing::saveScreenshot(monitor, "scan_now_monitor_completed");
  // At most one status request per row per 5 s of scanning time.
  EXPECT_EQ(m_fake->requestCount(CMD_GET_MANUAL_SCAN_STATUS), 4);

  testing::control<QPushButton>(monitor, IDOK)->click();
  // The view drops the closed monitor while events are processed, so the test has to wait for it.
  ASSERT_TRUE(processUntil([&] { return view().monitors().empty(); }));
  EXPECT_FALSE(IsScanNowRunning());
}

TEST_F(ScanNowViewTest, FoldersAreCheckedAndRefusedStartsAreNamed) {
  openWithServers({"S1", "S2", "S3"});
  m_scans->change("S2", [](testing::FakeScanServer& s) { s.folderListBytes = 8; });
  select({"S1", "S2", "S3"});
  showView();
  ctl<QRadioButton>(1010)->click();
  ctl<QPushButton>(1)->click();
  EXPECT_TRUE(m_prompts.texts().back().contains(QStringLiteral("[S2] before performing")));
  // One server failing the folder check holds back the start for all three.
  EXPECT_EQ(m_fake->requestCount(CMD_PERFORM_SCAN_NOW), 0);
  EXPECT_TRUE(view().monitors().empty());

  // One of three refuses the start: named with its message; the monitor shows the other two.
  m_scans->change("S2", [](testing::FakeScanServer& s) {
    // Now S2's folder list passes the check, so the refusal comes from the start request itself.
    s.folderListBytes = 8 + 528;
    s.faults[CMD_PERFORM_SCAN_NOW] = 0x20120116;
  });
  ctl<QPushButton>(1)->click();
  EXPECT_TRUE(m_prompts.texts().back().startsWith(
      QStringLiteral("Error: The following server(s) can not perform a scan-now scanning.\r\n\r\n S2 (")));
  ASSERT_NE(onlyMonitor(), nullptr);
  EXPECT_EQ(onlyMonitor()->model().rows().size(), 2u);
  // Nothing refuses a second start: a second monitor opens.
  ctl<QPushButton>(1)->click();
  EXPECT_EQ(view().monitors().size(), 2u);

  // All refusing opens no monitor.
  for (const char* name : {"S1", "S3"})
    m_scans->change(name, [](testing::FakeScanServer& s) { s.faults[CMD_PERFORM_SCAN_NOW] = 1722; });
  ctl<QPushButton>(1)->click();
  EXPECT_EQ(view().monitors().size(), 2u);
  for (const auto& request : m_fake->requests()) {
    if (request.code == CMD_PERFORM_SCAN_NOW) {
      // Every start request carries all three servers, including the ones that go on to refuse; a
      // refusal is sorted out from the results, not by leaving a server out.
      EXPECT_EQ(request.count, 3u);
    }
  }
}

TEST_F(ScanNowViewTest, LostRowsComeBackOnAPushAndStopOnAFinishedScanEndsQuietly) {
  platform::ManualClock& clock = useManualClock();
  openWithServers({"S1", "S2"});
  // Ten files a second keep both scans unfinished for the whole test.
  for (const char* name : {"S1", "S2"})
    m_scans->change(name, [](testing::FakeScanServer& s) { s.script.filesPerSecond = 10; });
  select({"S1", "S2"});
  showView();
  ctl<QPushButton>(1)->click();
  CScanNowMonitorDlg* monitor = onlyMonitor();
  ASSERT_NE(monitor, nullptr);
  for (const char* name : {"S1", "S2"})
    m_scans->change(name, [](testing::FakeScanServer& s) { s.faults[CMD_GET_MANUAL_SCAN_STATUS] = 1722; });
  clock.advance(std::chrono::seconds(6));
  // Six seconds exceed the polling interval, so one tick polls both rows. Two ticks give the four
  // failures that mark a row, and the fourth falls on S2 because rows are polled in order.
  monitor->tick();  // two unreachable
  clock.advance(std::chrono::seconds(6));
  monitor->tick();  // four: the fourth row (S2) is lost
  EXPECT_EQ(monitor->model().rows()[0].state, ScanMonitorState::Scanning);
  EXPECT_EQ(monitor->model().rows()[1].state, ScanMonitorState::ConnectionLost);

  // The server pushes progress: the event reaches the monitor through the view and revives S2.
  m_scans->change("S2", [](testing::FakeScanServer& s) { s.faults.clear(); });
  // The handle is taken from the row, since a push with another handle would be ignored.
  const ScanHandle handle = monitor->model().rows()[1].handle;
  const auto record = testing::serverRecord("S2");
  // The message carries the server key, the scan handle and a copy of the server record. The fault
  // was cleared first, because the push leads to a new status request that has to succeed.
  ASSERT_TRUE(m_bus.post(m_state.receivers.scanNowView,
                         Message::withCopy(WM_SCAN_STATUS, serverKey("S2"), static_cast<LPARAM>(handle),
                                           std::as_bytes(std::span(&record, 1)))));
  ASSERT_TRUE(processUntil([&] { return monitor->model().rows()[1].state == ScanMonitorState::Scanning; }));

  // Stop on a scan the server no longer knows: ended, no message.
  m_scans->forgetScan("S2", handle);
  auto* list = testing::control<QTreeWidget>(monitor, 1177);
  // Stop acts on the selected row, so S2 is made current through the list as a user would do it.
  list->setCurrentItem(list->topLevelItem(1));
  testing::control<QPushButton>(monitor, 1033)->click();
  EXPECT_EQ(monitor->model().rows()[1].state, ScanMonitorState::Ended);
  // The unknown handle came as the answer to Stop, so the row shows as halted, not completed.
  EXPECT_EQ(monitor->model().rows()[1].image, kMonitorImageHalted);
  EXPECT_TRUE(m_prompts.texts().isEmpty());
  // Close stays disabled while S1 scans; the close box and Esc do nothing.
  monitor->close();
  monitor->reject();
  EXPECT_TRUE(monitor->isVisible());
  EXPECT_EQ(view().monitors().size(), 1u);
}

}  // namespace
}  // namespace vg::console
