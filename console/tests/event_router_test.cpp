// Pushed-event routing: the table, the gate, the sender check, and packages from a fake
// information server through the real callback listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/bus/thread_queue.h"
#include "console/channel/server_key.h"
#include "console/events/event_router.h"
#include "console/state/console_state.h"
#include "console/testing/fake_info_server.h"
#include "console/tests/test_support.h"
#include "nodelink/node_link.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using namespace protocol;

using testing::processUntil;

// Feeds hand-built packages to an EventRouter and checks the outcome it returns, the messages that
// arrive and the events it sets. The fixture keeps one ConsoleState and one MessageBus: its
// windows record what they get in m_seen, while the two worker queues hold their messages until a
// test takes them. A test calls route() first and then delivered(), which runs the UI loop and
// empties the record. The last test leaves the fixture and pushes packages over loopback through
// the listen thread, so the router must be set as the instance before the listener starts.
constexpr char kServerAddress[] = "10.1.1.1";

// The bytes are a copy, so a test can read them after the handler has returned and the message is
// gone.
struct Seen {
  Endpoint to;
  UINT id;
  WPARAM wParam;
  LPARAM lParam;
  std::vector<std::byte> data;
};

// Builds a 28-byte header followed by the payload. The code sits at offset 4 and the total length,
// header included, at offset 16: a payload of 56 bytes gives 84. The other header bytes after the
// first word stay zero.
std::vector<std::byte> package(DWORD code, std::vector<std::byte> payload) {
  std::vector<std::byte> bytes(28, std::byte{0});
  const DWORD words[] = {0x87654321u, code, 0, 0, static_cast<DWORD>(28 + payload.size())};
  std::memcpy(bytes.data(), words, sizeof(words));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// The name is cut to the size without a terminator if it does not fit, and the rest is zero. The
// word goes in only from 60 bytes on, because it takes bytes 56 to 59; a smaller payload silently
// leaves it out.
std::vector<std::byte> serverPayload(const char* name, std::size_t size, DWORD wordAt56 = 0) {
  std::vector<std::byte> payload(size, std::byte{0});
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size > 0) std::memcpy(payload.data(), name, std::min(size, std::strlen(name)));
  if (size >= 60) std::memcpy(payload.data() + 56, &wordAt56, 4);
  return payload;
}

class EventRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_state.events.create());
    // Opens the router's gate; with 0 here every pushed event would come back as Closed.
    m_state.bConsoleRunning = 1;
    InformationServer server;
    // The same address is the default peer of route(), so packages pass the sender check unless a
    // test names another peer.
    server.strISAddress = kServerAddress;
    m_state.switchServer(server, nullptr);
    auto& receivers = m_state.receivers;
    // Every receiver gets a window of its own, so the endpoint recorded in Seen tells which
    // receiver was reached.
    receivers.treeView = window();
    receivers.scanNowView = window();
    receivers.taskStatusPage = window();
    receivers.updateStatusDialog = window();
    receivers.downloadStatusDialog = window();
    receivers.remoteSetupStatusDialog = window();
    // Messages for the two workers go by thread id into these queues and never show up in m_seen.
    receivers.dwTreeRefreshThreadId = m_bus.registerQueue(m_treeQueue);
    receivers.dwInfectionThreadId = m_bus.registerQueue(m_readerQueue);
  }

  // The handler has to record its own endpoint, which is known only once registerWindow has
  // returned. So the cell is allocated first, the handler captures its address, and the endpoint
  // is written into it afterwards.
  Endpoint window() {
    Endpoint* self = new Endpoint(kNoEndpoint);
    m_owned.emplace_back(self);
    *self = m_bus.registerWindow([this, self](const Message& message) {
      m_seen.push_back({*self, message.id(), message.wParam(), message.lParam(),
                        std::vector<std::byte>(message.data().begin(), message.data().end())});
      return LRESULT{1};
    });
    return *self;
  }

  // Passes the true length of the package. A test that needs a wrong length calls m_router
  // directly.
  RouteOutcome route(DWORD code, std::vector<std::byte> payload,
                     const char* peer = kServerAddress) {
    const auto bytes = package(code, std::move(payload));
    return m_router.route(bytes, static_cast<int>(bytes.size()), peer);
  }

  // Messages of the windows after the UI thread delivered what was posted.
  std::vector<Seen> delivered() {
    // The second round picks up what was posted while the first one ran.
    QApplication::processEvents();
    QApplication::processEvents();
    // Leaves m_seen empty, so the next call returns only what came after this one.
    return std::exchange(m_seen, {});
  }

  ConsoleState m_state;
  MessageBus m_bus;
  // Held by pointer, so that growth of the vector does not move an endpoint whose address a
  // handler has captured.
  std::vector<std::unique_ptr<Endpoint>> m_owned;
  std::vector<Seen> m_seen;
  std::shared_ptr<ThreadQueue> m_treeQueue = std::make_shared<ThreadQueue>();
  std::shared_ptr<ThreadQueue> m_readerQueue = std::make_shared<ThreadQueue>();
  int m_beeps = 0;
  // Takes references to the state and the bus, so it is declared after them and destroyed before
  // them. The host lookup returns the name unchanged and this host's own addresses are a fixed
  // pair, so results do not depend on the machine or its network.
  EventRouter m_router{m_state, m_bus, [this] { ++m_beeps; },
                       [](const std::string& host) { return std::vector<std::string>{host}; },
                       [] {
                         return std::vector<std::string>{"127.0.0.1", "192.168.7.7"};
                       }};
};

TEST_F(EventRouterTest, EachEventReachesItsReceiverInItsForm) {
  const auto& r = m_state.receivers;
  const ServerKey key = serverKey("SRV7");
  // dataSize differs from payloadSize where part of the payload travels in the message parameters:
  // the scan status sends 56 of its 60 bytes as data and the last four as lParam.
  struct Case {
    DWORD code;
    std::size_t payloadSize;
    Endpoint to;
    UINT id;
    WPARAM wParam;
    LPARAM lParam;
    std::size_t dataSize;
  };
  const Case cases[] = {
      {CMD_EVENT_BACK_SCAN_STATUS_UPDATE, 60, r.scanNowView, WM_SCAN_STATUS, key, 0x42, 56},
      {CMD_EVENT_BACK_VERSION_UPDATE, 68, r.treeView, WM_EVENT_BACK, 0x8003, 0, 68},
      {kEventBack8005, 0, r.treeView, WM_CONSOLE_NOTICE, 25, 0, 0},
      {CMD_EVENT_BACK_REMOTE_INSTALL_STATUS, 600, r.remoteSetupStatusDialog,
       WM_REMOTE_INSTALL_STATUS, 0x9, 0, 600},
      {CMD_EVENT_BACK_PATCH_WAVE_STATUS, 448, r.updateStatusDialog, WM_UPDATE_STATUS, 0, 0, 448},
      {CMD_EVENT_BACK_PATCH_WAVE_STATUSEX, 488, r.updateStatusDialog, WM_UPDATE_STATUS, 0, 0x8017,
       488},
      {CMD_EVENT_BACK_ACTIVE_DUPLICATE, 8, r.downloadStatusDialog, WM_DOWNLOAD_STATUS, 0x4B525653,
       0, 0},
      {CMD_EVENT_BACK_WORKING_TASK_UPDATE, 100, r.taskStatusPage, WM_TASK_STATUS, 0, 0, 100},
      {CMD_EVENT_BACK_MOVE_SERVER, 112, r.treeView, WM_EVENT_BACK, 0x800B, 0, 112},
      {CMD_EVENT_BACK_DELETE_SERVER, 112, r.treeView, WM_EVENT_BACK, 0x8010, 0, 112},
      {CMD_EVENT_BACK_AGENT_SHUTDOWN, 0, r.treeView, WM_EVENT_BACK, 0x8011, 0, 0},
      {CMD_EVENT_BACK_AGENT_AVAILABLE, 104, r.treeView, WM_CONSOLE_NOTICE, 37, 0, 104},
      {CMD_EVENT_BACK_SERVER_ONLINE, 56, r.treeView, WM_EVENT_BACK, 0x8013, 0, 56},
      {CMD_EVENT_BACK_SERVER_OFFLINE, 56, r.treeView, WM_EVENT_BACK, 0x8014, 0, 56},
      {CMD_EVENT_BACK_VERSION_UPDATEEX, 88, r.treeView, WM_EVENT_BACK, 0x8016, 0, 88},
  };
  for (const Case& each : cases) {
    // The word 0x42 lies in every payload of 60 bytes or more, yet only the scan status row
    // expects it as lParam.
    auto payload = serverPayload("SRV7", each.payloadSize, 0x42);
    // The remote install status is the single byte at offset 512 and comes out as wParam 9.
    if (each.code == CMD_EVENT_BACK_REMOTE_INSTALL_STATUS) payload[512] = std::byte{9};
    // The bytes 53 56 52 4B, read as a little-endian DWORD, give the 0x4B525653 expected as
    // wParam.
    if (each.code == CMD_EVENT_BACK_ACTIVE_DUPLICATE) std::memcpy(payload.data(), "SVRK", 4);
    EXPECT_EQ(route(each.code, payload), RouteOutcome::Delivered) << std::hex << each.code;
    const auto seen = delivered();
    // Exactly one message also shows that no second window got a copy; the lines below index
    // seen[0], so the test must stop here otherwise.
    ASSERT_EQ(seen.size(), 1u) << std::hex << each.code;
    EXPECT_EQ(seen[0].to, each.to) << std::hex << each.code;
    EXPECT_EQ(seen[0].id, each.id) << std::hex << each.code;
    EXPECT_EQ(seen[0].wParam, each.wParam) << std::hex << each.code;
    EXPECT_EQ(seen[0].lParam, each.lParam) << std::hex << each.code;
    EXPECT_EQ(seen[0].data.size(), each.dataSize) << std::hex << each.code;
  }
  // Counted over the whole loop, so a beep for one of the other rows would fail here too.
  EXPECT_EQ(m_beeps, 2);  // 0x8005 and 0x8011
}

TEST_F(EventRouterTest, ThreadEventsGoToBothWorkersOnceAndSetTheirEvents) {
  EXPECT_EQ(route(CMD_EVENT_BACK_VIRUSE_FOUND, serverPayload("Srv7", 56)), RouteOutcome::Delivered);
  // Both sizes are checked before take(), whose result is dereferenced without a test.
  ASSERT_EQ(m_readerQueue->size(), 1u);
  ASSERT_EQ(m_treeQueue->size(), 1u);
  const auto reader = *m_readerQueue->take();
  const auto tree = *m_treeQueue->take();
  EXPECT_EQ(reader.id(), WM_INFECTION_FOUND);
  EXPECT_EQ(tree.id(), WM_EVENT_BACK);
  // The key does not depend on letter case; the record travels for the name check.
  EXPECT_EQ(reader.wParam(), serverKey("SRV7"));
  EXPECT_EQ(tree.wParam(), serverKey("srv7"));
  EXPECT_EQ(
      serverRecordName(*reinterpret_cast<const nodelink::structServerName*>(tree.data().data())),
      "Srv7");

  EXPECT_EQ(route(CMD_EVENT_BACK_NVLDX, serverPayload("Srv7", 56)), RouteOutcome::Delivered);
  // The queue was emptied by take() above, so this one message comes from the second event.
  EXPECT_EQ(m_treeQueue->size(), 1u);
  // A timeout of 0 asks whether the event is set without waiting for it.
  EXPECT_EQ(platform::waitOne(m_state.events.hOutbreakStatusEvent, 0), platform::kWaitObject0);

  auto created = platform::NamedEvent::create("", platform::ResetMode::Manual);
  ASSERT_TRUE(created);
  platform::NamedEvent taskEvent = std::move(*created);
  m_state.receivers.taskStatusEvent = &taskEvent;
  // With no page to receive the update the outcome is NoReceiver, but the event must still be set.
  m_state.receivers.taskStatusPage = kNoEndpoint;
  EXPECT_EQ(route(CMD_EVENT_BACK_WORKING_TASK_UPDATE, {}), RouteOutcome::NoReceiver);
  EXPECT_EQ(platform::waitOne(taskEvent, 0), platform::kWaitObject0);
  // The event is a local of this test, so the receivers must not keep its address.
  m_state.receivers.taskStatusEvent = nullptr;
}

TEST_F(EventRouterTest, ShortPayloadsArriveZeroFilledToTheirSize) {
  // Ten bytes go in and 68 must come out: two letters, eight zeros from the helper, and 58 zeros
  // added on the way.
  EXPECT_EQ(route(CMD_EVENT_BACK_VERSION_UPDATE, serverPayload("AB", 10)), RouteOutcome::Delivered);
  const auto seen = delivered();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].data.size(), 68u);
  EXPECT_EQ(std::memcmp(seen[0].data.data(), "AB", 2), 0);
  // Starts at 10, where the pushed bytes end and the fill begins.
  for (std::size_t i = 10; i < 68; ++i) ASSERT_EQ(seen[0].data[i], std::byte{0});
  // No status byte at 512: 0.
  EXPECT_EQ(route(CMD_EVENT_BACK_REMOTE_INSTALL_STATUS, serverPayload("X", 20)),
            RouteOutcome::Delivered);
  EXPECT_EQ(delivered().at(0).wParam, 0u);
}

// One condition is changed at a time and put back before the next, so each Closed has a single
// cause.
TEST_F(EventRouterTest, GateDropsEverythingWhileTheConsoleIsNotRunning) {
  const auto payload = serverPayload("S", 56);
  m_state.bConsoleRunning = 0;
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload), RouteOutcome::Closed);
  m_state.bConsoleRunning = 1;
  m_state.bConsoleClosing = 1;
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload), RouteOutcome::Closed);
  m_state.bConsoleClosing = 0;
  (void)m_state.events.hStopEvent.set();
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload), RouteOutcome::Closed);
  (void)m_state.events.hStopEvent.reset();
  const Endpoint tree = m_state.receivers.treeView;
  // Comes last because the window is not registered again: a missing tree window closes the gate
  // as well.
  m_bus.unregisterWindow(tree);
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload), RouteOutcome::Closed);
  EXPECT_TRUE(delivered().empty());
}

TEST_F(EventRouterTest, OnlyTheCurrentServerMayPushExceptAnnouncements) {
  // 104 bytes cover both codes used here, which carry 56 and 104 bytes.
  const auto payload = serverPayload("S", 104);
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload, "10.9.9.9"), RouteOutcome::Refused);
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload, ""), RouteOutcome::Refused);
  // This host's addresses count only for a server on this host.
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload, "127.0.0.1"), RouteOutcome::Refused);
  EXPECT_EQ(route(CMD_EVENT_BACK_AGENT_AVAILABLE, payload, "10.9.9.9"), RouteOutcome::Delivered);
  // Ignored and not Refused, although the peer is foreign: a code that is dropped anyway does not
  // depend on the sender.
  EXPECT_EQ(route(CMD_PING, {}, "10.9.9.9"), RouteOutcome::Ignored);
  // The one message is the announcement; none of the refused packages got through.
  EXPECT_EQ(delivered().size(), 1u);

  InformationServer local;
  local.strISAddress = "127.0.0.1";
  m_state.switchServer(local, nullptr);
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload, "192.168.7.7"), RouteOutcome::Delivered);
  // The former server loses its right to push as soon as the console has switched.
  EXPECT_EQ(route(CMD_EVENT_BACK_SERVER_ONLINE, payload, "10.1.1.1"), RouteOutcome::Refused);
}

TEST_F(EventRouterTest, DroppedAndUnknownEventsAndAbsentReceivers) {
  // Ignored is for codes the router knows and drops, Unknown for codes it has no route for.
  for (const DWORD code : {CMD_PING, DWORD{0x1006}, DWORD{0x1007}, CMD_EVENT_BACK_DIRECTION_CHANGE})
    EXPECT_EQ(route(code, {}), RouteOutcome::Ignored);
  for (const DWORD code : {CMD_EVENT_BACK_PATCH_WAVE_GET_SERVER, DWORD{0x8018}, DWORD{0x1234}})
    EXPECT_EQ(route(code, {}), RouteOutcome::Unknown);
  m_bus.unregisterWindow(m_state.receivers.updateStatusDialog);
  m_bus.unregisterWindow(m_state.receivers.downloadStatusDialog);
  EXPECT_EQ(route(CMD_EVENT_BACK_PATCH_WAVE_STATUS, {}), RouteOutcome::NoReceiver);
  EXPECT_EQ(route(CMD_EVENT_BACK_ACTIVE_DUPLICATE, {}), RouteOutcome::NoReceiver);
  // A header cut short or a package the listener refused.
  const auto bytes = package(CMD_EVENT_BACK_SERVER_ONLINE, {});
  // The buffer holds a full header of 28 bytes; the length passed alongside it, 20, is what
  // decides.
  EXPECT_EQ(m_router.route(bytes, 20, kServerAddress), RouteOutcome::Refused);
  EXPECT_EQ(m_router.route(bytes, -1, kServerAddress), RouteOutcome::Refused);
  EXPECT_TRUE(delivered().empty());
}

// Through the node link's listener: the fake server's pushes come in, a push from another
// loopback address is refused.
TEST(EventRouterListenerTest, PushesFromTheServerPassAndOthersAreRefused) {
  // Puts the configuration under a temporary root, so the port written below does not touch the
  // real settings.
  vg::testing::TempHostRoot root;
  ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort",
                                         std::to_string(vg::testing::freeTcpPort())));
  testing::FakeInfoServer fake;
  ASSERT_TRUE(fake.listening());
  ConsoleState state;
  ASSERT_TRUE(state.events.create());
  state.bConsoleRunning = 1;
  InformationServer server;
  server.strISAddress = fake.address();
  state.switchServer(server, nullptr);
  MessageBus bus;
  std::vector<WPARAM> seen;
  state.receivers.treeView = bus.registerWindow([&](const Message& message) {
    seen.push_back(message.wParam());
    return LRESULT{1};
  });
  EventRouter router(state, bus);
  // The callback is a plain function without a context argument, so the router is set before the
  // listener can call it.
  EventRouter::setInstance(&router);
  const int port = DUDU_CreateListenThread(ConsoleEventCallback);
  ASSERT_GT(port, 0);

  const auto payload = serverPayload("SRV1", 56);
  ASSERT_TRUE(fake.push(port, CMD_EVENT_BACK_SERVER_ONLINE, payload));
  // Waits for the first push, so that the order of the three pushes is certain.
  ASSERT_TRUE(processUntil([&] { return seen.size() == 1; }));
  // A spoofed push from another address: handled (the listener closed) and dropped.
  ASSERT_TRUE(
      fake.push(port, CMD_EVENT_BACK_SERVER_OFFLINE, payload, testing::privateLoopbackAddress()));
  // Serves as a marker behind the spoofed push: had that one passed, 0x8014 would stand between
  // the two 0x8013.
  ASSERT_TRUE(fake.push(port, CMD_EVENT_BACK_SERVER_ONLINE, payload));
  ASSERT_TRUE(processUntil([&] { return seen.size() == 2; }));
  QApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<WPARAM>{0x8013, 0x8013}));

  // The router, the bus and the state are locals. Clearing the instance and then waiting, with
  // messages still being handled, until no callback is running keeps a late push from using them
  // after they are gone.
  EventRouter::setInstance(nullptr);
  EXPECT_TRUE(bus.waitPumping([] { return EventRouter::callbacksInFlight() == 0; }, 10000));
  (void)DUDU_StopListenThread();
}

}  // namespace
}  // namespace vg::console
