// The three scan-result views and their shared reader, offscreen against the fake information
// server's infection logs.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include <cstring>

#include "console/app/main_window.h"
#include "console/bus/console_messages.h"
#include "console/channel/send_socket.h"
#include "console/channel/server_key.h"
#include "console/frame/panes.h"
#include "console/tasks/scan_result_reader.h"
#include "console/tasks/scan_result_view.h"
#include "console/tree/server_tree_view.h"
#include "console/testing/fake_log_servers.h"
#include "console/tests/scan_test_support.h"
#include "protocol/is_commands.h"

#include <gtest/gtest.h>

namespace vg::console {
namespace {

using namespace protocol;

class ScanResultViewTest : public testing::ScanViewFixture {
 protected:
  // The right pane's numbers of the real-time, scan-now and task views.
  static constexpr int kRealTime = 3;
  static constexpr int kScanNow = 4;
  static constexpr int kTask = 5;
  void SetUp() override {
    ScanViewFixture::SetUp();
    // The reader's wake-up comes only when a test moves the clock, so a read a test waits for
    // is always the one its action asked for.
    m_clock = &useManualClock();
    m_logs = std::make_unique<testing::FakeLogServers>(*m_fake);
  }
  void TearDown() override {
    setTakeActionHook({});
    ScanViewFixture::TearDown();
    m_logs.reset();
  }
  CVGServerStatus& view(int number = kRealTime) {
    return *static_cast<CVGServerStatus*>(m_window->rightPane()->view(number));
  }
  template <typename T = QWidget>
  T* ctl(int id, int number = kRealTime) {
    return testing::control<T>(&view(number), id);
  }
  // Runs `action` and waits until the view has shown a read that followed it.
  void afterRead(const std::function<void()>& action, int number = kRealTime) {
    const int before = view(number).readsShown();
    action();
    ASSERT_TRUE(testing::processUntil([&] { return view(number).readsShown() > before; }));
  }
  void show(int number = kRealTime) {
    afterRead([&] { m_window->ShowListView(number, 1); }, number);
  }
  QString cell(int row, int position, int number = kRealTime) {
    return view(number).model().index(row, position).data().toString();
  }
  void infections(const char* server, int count, DWORD firstTime, ScanKindMask kind) {
    for (int i = 0; i < count; ++i)
      m_logs->addInfection(server, firstTime + static_cast<DWORD>(i), i % 3 == 0 ? 104 : 101, kind,
                           300, "user", "EICAR", std::string("/") + server + "/" + std::to_string(i));
  }
  // What the information server's event routing hands the reader for a virus found.
  void virusFound(const char* server) {
    const nodelink::structServerName record = testing::serverRecord(server);
    (void)m_bus.post(m_state.receivers.dwInfectionThreadId.load(),
                     Message::withCopy(WM_INFECTION_FOUND, serverKey(server), 0,
                                       std::as_bytes(std::span(&record, 1))));
  }
  std::unique_ptr<testing::FakeLogServers> m_logs;
  platform::ManualClock* m_clock = nullptr;
};

TEST_F(ScanResultViewTest, ReadsOneServerAtATimeStepsWithWrapAndAppendsWhatAVirusFoundBrings) {
  openWithServers({"ALPHA", "BETA"});
  infections("ALPHA", 40, 1000, kScanKindRealTime);
  infections("ALPHA", 5, 3000, kScanKindScanNow);
  infections("BETA", 2, 2000, kScanKindRealTime);
  m_logs->setRealtimeSince("ALPHA", 1700000000);
  select({"ALPHA", "BETA"});
  show();
  // Only the real-time records of the first server, oldest first, read 1 + 30 + 9.
  ASSERT_EQ(view().model().rowCount(), 40);
  EXPECT_EQ(ctl<QLineEdit>(CVGServerStatus::kServerName)->text(), "ALPHA");
  EXPECT_EQ(cell(0, 0), "/ALPHA/0");
  EXPECT_EQ(cell(39, 0), "/ALPHA/39");
  EXPECT_TRUE(ctl<QWidget>(CVGServerStatus::kNext)->isVisible());
  EXPECT_FALSE(ctl<QLabel>(CVGServerStatus::kSince)->text().isEmpty());
  // Records 0, 3, …, 39 are event 104: spyware/grayware; the rest virus/malware.
  EXPECT_EQ(ctl<QLabel>(CVGServerStatus::kSpywareTotal)->text(), "14");
  EXPECT_EQ(ctl<QLabel>(CVGServerStatus::kVirusTotal)->text(), "26");
  EXPECT_TRUE(ctl<QPushButton>(CVGServerStatus::kPurgeAll)->isEnabled());
  EXPECT_FALSE(ctl<QPushButton>(CVGServerStatus::kPurge)->isEnabled());
  // The last batch ended the records: the search stays open.
  EXPECT_NE(view().reader().openSearch(), 0u);
  testing::saveScreenshot(m_window.get(), "scan_results_real_time");

  // A virus found on the current server appends the new record to the open search's rows.
  m_logs->addInfection("ALPHA", 5000, 101, kScanKindRealTime, 200, "eve", "Worm", "/ALPHA/new");
  afterRead([&] { virusFound("ALPHA"); });
  ASSERT_EQ(view().model().rowCount(), 41);
  EXPECT_EQ(cell(40, 0), "/ALPHA/new");

  // Next shows the second server; on it Next wraps to the first, whose rows come back.
  afterRead([&] { view().onNext(); });
  EXPECT_EQ(ctl<QLineEdit>(CVGServerStatus::kServerName)->text(), "BETA");
  ASSERT_EQ(view().model().rowCount(), 2);
  EXPECT_EQ(cell(1, 0), "/BETA/1");
  EXPECT_TRUE(ctl<QLabel>(CVGServerStatus::kSince)->text().isEmpty());
  afterRead([&] { view().onNext(); });
  EXPECT_EQ(ctl<QLineEdit>(CVGServerStatus::kServerName)->text(), "ALPHA");
  EXPECT_EQ(view().model().rowCount(), 41);
  afterRead([&] { view().onPrevious(); });
  EXPECT_EQ(ctl<QLineEdit>(CVGServerStatus::kServerName)->text(), "BETA");
}

TEST_F(ScanResultViewTest, AnOpenSearchGetsTheNewRecordsAtTheWakeUpAndTheLimitBoundsTheStart) {
  m_state.nDisplayLogLimit = 10;
  openWithServers({"ALPHA"});
  infections("ALPHA", 25, 1000, kScanKindRealTime);
  select({"ALPHA"});
  show();
  // The newest ten only: the start is the tenth newest record's time.
  ASSERT_EQ(view().model().rowCount(), 10);
  EXPECT_EQ(cell(0, 0), "/ALPHA/15");
  ASSERT_NE(view().reader().openSearch(), 0u);

  m_logs->addInfection("ALPHA", 9000, 101, kScanKindRealTime, 300, "u", "Late", "/ALPHA/late");
  // Time moves on, a second at a time and never while the reader waits for a reply (its
  // receive time-out runs on the same clock), until its wake-up came and found the record.
  ASSERT_TRUE(testing::processUntil([&] {
    if (!view().reader().inCall()) m_clock->advance(std::chrono::seconds(1));
    return view().model().rowCount() == 11;
  }));
  EXPECT_EQ(cell(10, 0), "/ALPHA/late");
}

TEST_F(ScanResultViewTest, AnInformationServerSwitchDuringAReadReadsFromTheNewServer) {
  openWithServers({"ALPHA"});
  infections("ALPHA", 40, 1000, kScanKindRealTime);
  // The second information server knows the same scan server with other records.
  testing::FakeInfoServer second;
  testing::FakeLogServers secondLogs(second);
  secondLogs.addInfection("ALPHA", 2000, 101, kScanKindRealTime, 300, "u", "Worm", "/second/0");
  select({"ALPHA"});
  // The first server holds its batch: the switch comes while the reader waits for it.
  m_fake->hold(CMD_FIND_NEXT_30_INFECTIONLOG, 60000);
  m_window->ShowListView(kRealTime, 1);
  ASSERT_TRUE(m_fake->waitForRequests(CMD_FIND_NEXT_30_INFECTIONLOG, 1));
  auto socket = std::make_shared<CSendSocket>();
  ASSERT_EQ(socket->Initial(second.address(), static_cast<int>(second.port()), 10000), 0u);
  m_state.switchServer({"IS-TWO", "is-two", second.address(), second.port()}, socket);
  (void)m_bus.post(m_window->tree()->endpoint(), Message(WM_CONSOLE_NOTICE, kTreeReconnect, 0));
  ASSERT_TRUE(testing::processUntil(
      [&] { return view().model().rowCount() == 1 && cell(0, 0) == "/second/0"; }));
  m_fake->release();
  // The search the reader keeps open is the new server's.
  secondLogs.addInfection("ALPHA", 2100, 101, kScanKindRealTime, 300, "u", "Worm", "/second/1");
  virusFound("ALPHA");
  ASSERT_TRUE(testing::processUntil([&] { return view().model().rowCount() == 2; }));
  EXPECT_EQ(cell(1, 0), "/second/1");
  EXPECT_EQ(m_fake->requestCount(CMD_GET_FIRST_INFECTION_LOG), 1);
  EXPECT_EQ(second.requestCount(CMD_GET_FIRST_INFECTION_LOG), 1);
  m_window.reset();
}

TEST_F(ScanResultViewTest, ASuccessfulEmptyBatchStopsTheSearch) {
  m_logs->setInfectionBatchEnd(0);
  openWithServers({"ALPHA"});
  infections("ALPHA", 31, 1000, kScanKindRealTime);
  select({"ALPHA"});
  show();
  EXPECT_EQ(view().model().rowCount(), 31);
  EXPECT_EQ(view().reader().openSearch(), 0u);
  const auto stopped = m_logs->lastRequest(CMD_STOP_GET_INFECTION_LOG_LIST);
  EXPECT_EQ(stopped.size(), sizeof(DWORD));
}

TEST_F(ScanResultViewTest, PurgeKeepsTheRowsThatFailedAndPurgeAllEmptiesThatKindOnly) {
  openWithServers({"ALPHA"});
  infections("ALPHA", 3, 1000, kScanKindScanNow);
  infections("ALPHA", 2, 2000, kScanKindRealTime);
  select({"ALPHA"});
  show(kScanNow);
  ASSERT_EQ(view(kScanNow).model().rowCount(), 3);
  EXPECT_FALSE(ctl<QWidget>(CVGServerStatus::kRealTimeGroup, kScanNow)->isVisible());
  EXPECT_FALSE(ctl<QWidget>(CVGServerStatus::kNext, kScanNow)->isVisible());

  // The second of three selected rows cannot be deleted: one error, the other two go.
  m_logs->setDeleteFault("ALPHA", 2, 5);
  view(kScanNow).list()->selectAll();
  EXPECT_TRUE(ctl<QPushButton>(CVGServerStatus::kPurge, kScanNow)->isEnabled());
  // Without the infection detail dialog Take Action stays greyed.
  EXPECT_FALSE(ctl<QPushButton>(CVGServerStatus::kTakeAction, kScanNow)->isEnabled());
  afterRead([&] { view(kScanNow).onPurge(); }, kScanNow);
  ASSERT_EQ(view(kScanNow).model().rowCount(), 1);
  EXPECT_EQ(cell(0, 0, kScanNow), "/ALPHA/1");
  ASSERT_EQ(m_prompts.shown().size(), 2u);
  EXPECT_EQ(m_prompts.shown()[1].icon, BoxIcon::Error);

  // Take Action hands the row and the server to the detail dialog; an action done reloads.
  int actedOn = -1;
  std::string server;
  setTakeActionHook([&](CVGServerStatus&, const structServerNameEx& on, int row) {
    actedOn = row;
    server = on.server.szServerName;
    return true;
  });
  view(kScanNow).list()->setCurrentIndex(view(kScanNow).model().index(0, 0));
  EXPECT_TRUE(ctl<QPushButton>(CVGServerStatus::kTakeAction, kScanNow)->isEnabled());
  afterRead([&] { view(kScanNow).onTakeAction(); }, kScanNow);
  EXPECT_EQ(actedOn, 0);
  EXPECT_EQ(server, "ALPHA");

  afterRead([&] { view(kScanNow).onPurgeAll(); }, kScanNow);
  EXPECT_EQ(view(kScanNow).model().rowCount(), 0);
  EXPECT_FALSE(ctl<QPushButton>(CVGServerStatus::kPurgeAll, kScanNow)->isEnabled());
  const auto left = m_logs->snapshot("ALPHA").infections;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].kind, kScanKindRealTime);
}

TEST_F(ScanResultViewTest, SortingByDateTwiceReversesAndAReloadKeepsTheColumn) {
  openWithServers({"ALPHA"});
  m_logs->addInfection("ALPHA", 3000, 101, kScanKindScheduled, 300, "u", "B", "/b");
  m_logs->addInfection("ALPHA", 1000, 101, kScanKindScheduled, 100, "u", "A", "/a");
  m_logs->addInfection("ALPHA", 2000, 101, kScanKindScheduled, 300, "u", "C", "/c");
  select({"ALPHA"});
  show(kTask);
  ASSERT_EQ(view(kTask).model().rowCount(), 3);
  // Oldest first; the level gives the envelope: closed for 300, open for the rest.
  EXPECT_EQ(cell(0, 0, kTask), "/a");
  EXPECT_EQ(view(kTask).model().imageOf(0), 1);
  EXPECT_EQ(view(kTask).model().imageOf(1), 0);
  InfectionSearchBlock sent{};
  const auto bytes = m_logs->lastRequest(CMD_GET_FIRST_INFECTION_LOG);
  ASSERT_EQ(bytes.size(), sizeof(sent));
  std::memcpy(&sent, bytes.data(), sizeof(sent));
  EXPECT_EQ(sent.request.wScanKind, kScanKindScheduled);
  EXPECT_EQ(sent.request.dwEndTime, 0x7FFFFFFFu);

  constexpr int kDatePosition = 4;
  view(kTask).sortByPosition(kDatePosition);
  EXPECT_EQ(cell(0, 0, kTask), "/a");
  view(kTask).sortByPosition(kDatePosition);
  EXPECT_EQ(cell(0, 0, kTask), "/b");
  afterRead([&] { m_window->rightPane()->ShowView(kTask); }, kTask);
  ASSERT_EQ(view(kTask).model().rowCount(), 3);
  EXPECT_EQ(cell(0, 0, kTask), "/b");
  EXPECT_EQ(cell(2, 0, kTask), "/a");
  testing::saveScreenshot(m_window.get(), "scan_results_task_sorted");

  // No server selected: no name, no rows, no stepping.
  select({});
  m_window->tree()->ClearSelection();
  afterRead([&] { m_window->ShowListView(kScanNow, 1); }, kScanNow);
  EXPECT_TRUE(ctl<QLineEdit>(CVGServerStatus::kServerName, kScanNow)->text().isEmpty());
  EXPECT_EQ(view(kScanNow).model().rowCount(), 0);
  EXPECT_FALSE(ctl<QWidget>(CVGServerStatus::kPrevious, kScanNow)->isVisible());
  testing::saveScreenshot(m_window.get(), "scan_results_scan_now_empty");
}

}  // namespace
}  // namespace vg::console
