// Commands of the views while the tree refreshes and the information server pushes a new server:
// the console against the fake information server with its refresh thread running; a refresh
// requested in the middle of Apply or Scan Now is dropped, the view is reloaded only after the
// command, and every selected server (and only those) gets its settings.
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "console/app/channel_ui.h"
#include "console/app/list_bar_images.h"
#include "console/app/main_window.h"
#include "console/events/event_router.h"
#include "console/frame/panes.h"
#include "console/settings/realtime_scan_view.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/testing/tree_fixture.h"
#include "console/tests/scan_test_support.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/tree_refresher.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::processUntil;

constexpr DWORD kCheckId = 0x87654321u;
constexpr std::size_t kHeaderSize = 28;

class CommandsUnderRefreshTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_state.bConsoleRunning = 1;
  }

  // A console whose tree comes from the fake (domain "Sales" with these servers) and keeps
  // refreshing itself; returns once the first refresh has been shown.
  void openRefreshing(const std::vector<std::string>& servers) {
    connect();
    // The console's own channel user interface: a request from the window thread lets the
    // window go on serving messages (and the tree refresh) while it waits.
    m_channel = std::make_unique<CommandChannel>(m_state, &m_channelUi);
    CommandChannel::setInstance(m_channel.get());
    for (const auto& name : servers) m_scans->add(name);
    m_fake->setDomains({{"Sales", servers}});
    m_fake->on(CMD_GET_SERVER_INFO_EX, [](const testing::FakeRequest&) {
      return testing::FakeReply::answer(
          0, 1, testing::bytesOf(testing::sampleInformation(false, false, false)));
    });
    MainWindowServices services = MainWindowServices::defaults();
    services.endProcess = [] {};
    static const ListBarImages images = loadListBarImages();
    m_window = std::make_unique<MainWindow>(m_state, m_bus, images, services);
    m_window->resize(1100, 720);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_TRUE(processUntil([&] { return refresher() && refresher()->refreshes() == 1; }));
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  }
  TreeRefresher* refresher() { return m_window->tree()->refresher(); }
  void selectDomain(const char* name) {
    ServerTreeView& tree = *m_window->tree();
    tree.ClearSelection();
    tree.selectNode(ServerTree::findTreeNode(tree.treeModel().tree().top(), name, kKindDomain));
  }

  // While the first request of `code` is held by the fake: the information server pushes a new
  // server of the selected domain (through the console's event routing, from a thread of its
  // own, as the callback listener does) and the refresh timer asks for a full refresh. Once the
  // refresh thread has dealt with that request, the fake answers again.
  void interruptAt(DWORD code) {
    m_fake->hold(code, 60000);
    const int handled = refresher()->refreshes() + refresher()->dropped();
    auto stage = std::make_shared<int>(0);
    testing::repeatUntil([this, code, handled, stage] {
      if (*stage == 0 && m_fake->requestCount(code) >= 1) {
        *stage = 1;
        m_pusher = std::thread([this] {
          std::vector<std::byte> package(kHeaderSize + 2 * sizeof(nodelink::structServerName));
          const DWORD words[] = {kCheckId, CMD_EVENT_BACK_ADD_SERVER, 0, 0,
                                 static_cast<DWORD>(package.size())};
          std::memcpy(package.data(), words, sizeof(words));
          std::strcpy(reinterpret_cast<char*>(package.data() + kHeaderSize), "S5");
          std::strcpy(reinterpret_cast<char*>(package.data() + kHeaderSize + 56), "Sales");
          EventRouter router(m_state, m_bus);
          m_routed = router.route(package, static_cast<int>(package.size()), m_fake->address());
        });
        m_window->OnRefresh();
        return false;
      }
      if (*stage == 1 && refresher()->refreshes() + refresher()->dropped() > handled) {
        m_fake->release();
        return true;
      }
      return false;
    });
  }
  void TearDown() override {
    if (m_pusher.joinable()) m_pusher.join();
    ScanViewFixture::TearDown();
  }

  // The servers named by the requests of `code` (first record of each, or every record).
  std::multiset<std::string> named(DWORD code, bool everyRecord = false) {
    std::multiset<std::string> names;
    for (const auto& request : m_fake->requests()) {
      if (request.code != code) continue;
      const std::size_t records = everyRecord ? request.payload.size() / 56 : 1;
      for (std::size_t i = 0; i < records && (i + 1) * 56 <= request.payload.size(); ++i)
        names.insert(reinterpret_cast<const char*>(request.payload.data() + i * 56));
    }
    return names;
  }

  WidgetChannelUi m_channelUi;
  std::thread m_pusher;
  RouteOutcome m_routed = RouteOutcome::Closed;
};

const std::multiset<std::string> kSelected{"S1", "S2", "S3", "S4"};

TEST_F(CommandsUnderRefreshTest, ApplyWritesEverySelectedServerWhileTheTreeIsAskedToRefresh) {
  openRefreshing({"S1", "S2", "S3", "S4"});
  selectDomain("Sales");
  m_window->ShowListView(9, 5);
  auto& view = *static_cast<CVGRealtimeScan*>(m_window->rightPane()->view(9));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  ASSERT_EQ(view.presenter().servers().size(), 4u);
  testing::control<QRadioButton>(&view, 1074)->click();  // all files
  auto* apply = testing::control<QPushButton>(&view, 1);
  ASSERT_TRUE(apply->isEnabled());

  interruptAt(CMD_SET_REALTIME_SCAN_EX);
  apply->click();
  if (m_pusher.joinable()) m_pusher.join();

  EXPECT_EQ(m_routed, RouteOutcome::Delivered);
  EXPECT_GE(refresher()->dropped(), 1);  // the timer's request came while Apply ran
  EXPECT_EQ(named(CMD_SET_REALTIME_SCAN_EX), kSelected);
  EXPECT_EQ(named(CMD_GET_SCAN_GLOBAL_CONFIG_INFO), kSelected);
  for (const char* name : {"S1", "S2", "S3", "S4"}) {
    EXPECT_EQ(m_scans->snapshot(name).sets, 1) << name;
    EXPECT_EQ(m_scans->snapshot(name).realtime.structRealTimeConfigInfo.bScanAllFileTypes, 1u)
        << name;
  }
  EXPECT_TRUE(m_prompts.texts().isEmpty())
      << m_prompts.texts().join(QLatin1Char('\n')).toStdString();
  EXPECT_NE(m_window->tree()->treeModel().tree().findServer("S5"), nullptr);
  EXPECT_FALSE(apply->isEnabled());
}

TEST_F(CommandsUnderRefreshTest, ScanNowStartsOnEverySelectedServerWhileTheTreeIsAskedToRefresh) {
  openRefreshing({"S1", "S2", "S3", "S4"});
  selectDomain("Sales");
  m_window->ShowListView(2, 1);
  auto& view = *static_cast<CVGScanNow*>(m_window->rightPane()->view(2));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  ASSERT_EQ(view.presenter().servers().size(), 4u);

  interruptAt(CMD_SET_SCAN_NOW_EX);
  testing::control<QPushButton>(&view, 1)->click();  // Scan Now
  if (m_pusher.joinable()) m_pusher.join();

  EXPECT_EQ(m_routed, RouteOutcome::Delivered);
  EXPECT_GE(refresher()->dropped(), 1);
  EXPECT_EQ(named(CMD_SET_SCAN_NOW_EX), kSelected);
  EXPECT_EQ(named(CMD_PERFORM_SCAN_NOW, true), kSelected);
  for (const char* name : {"S1", "S2", "S3", "S4"})
    EXPECT_EQ(m_scans->snapshot(name).sets, 1) << name;
  ASSERT_EQ(view.monitors().size(), 1u);
  EXPECT_EQ(view.monitors().front()->model().rows().size(), 4u);
  EXPECT_NE(m_window->tree()->treeModel().tree().findServer("S5"), nullptr);
  EXPECT_TRUE(m_prompts.texts().isEmpty())
      << m_prompts.texts().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace vg::console
