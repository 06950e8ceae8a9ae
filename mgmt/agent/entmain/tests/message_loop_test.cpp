// The receive loop, the dispatcher and the command-queue observer, with a scripted router client
// and plug-in in this process.
#include "mgmt/agent/entmain/message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

namespace vg::agent {
namespace {

// What the scripted router and plug-in saw, and what the router hands out next.
struct Script {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::uint16_t> incoming;  // message types still to deliver
  int received = 0;                    // messages handed out
  int releasedHandles = 0;             // reply handles freed unanswered
  std::vector<std::uint16_t> replies;  // reply types sent
  int busy = 0, mostBusy = 0;          // private-command handlers in hand
  bool holdHandlers = false;
  std::vector<std::pair<int, platform::MonoTime>> calls;  // queued commands carried out
};
Script* g_script = nullptr;

char g_handleBytes[64];

int scriptedReceive(int, std::uint16_t* type, std::uint16_t* version, mgmt::KHV_MsgbufDesc** body,
                    mgmt::BQX_Token**, std::uint16_t*, mgmt::MR_ReplyHandle** reply) {
  std::unique_lock lock(g_script->lock);
  // A real router waits up to the time-out; a short real wait stands in for it.
  if (!g_script->changed.wait_for(lock, std::chrono::milliseconds(20),
                                  [] { return !g_script->incoming.empty(); }))
    return -100;
  *type = g_script->incoming.front();
  g_script->incoming.pop_front();
  *version = 1;
  mgmt::KHV_allocMsgbuf(body, 0);
  *reply = reinterpret_cast<mgmt::MR_ReplyHandle*>(&g_handleBytes[g_script->received % 64]);
  ++g_script->received;
  g_script->changed.notify_all();
  return 0;
}

int scriptedReply(mgmt::MR_ReplyHandle*, std::uint16_t type, std::uint16_t, mgmt::KHV_MsgbufDesc*,
                  std::uint16_t, std::uint16_t) {
  std::lock_guard lock(g_script->lock);
  g_script->replies.push_back(type);
  g_script->changed.notify_all();
  return 0;
}

int scriptedFreeHandle(mgmt::MR_ReplyHandle*) {
  std::lock_guard lock(g_script->lock);
  ++g_script->releasedHandles;
  g_script->changed.notify_all();
  return 0;
}

int claimsNineThousand(int type) {
  return type == 9000 ? 1 : 0;
}

// A private command that stays in hand while the test holds the handlers.
int privateCommand(Recv_Msg*) {
  std::unique_lock lock(g_script->lock);
  g_script->mostBusy = std::max(g_script->mostBusy, ++g_script->busy);
  g_script->changed.notify_all();
  g_script->changed.wait(lock, [] { return !g_script->holdHandlers; });
  --g_script->busy;
  g_script->changed.notify_all();
  return 0;
}

int recordQueued(int id) {
  std::lock_guard lock(g_script->lock);
  g_script->calls.emplace_back(id, platform::clock().monotonic());
  g_script->changed.notify_all();
  return 0;
}

class MessageLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &m_script;
    m_router.receive = scriptedReceive;
    m_router.reply = scriptedReply;
    m_router.freeReplyHandle = scriptedFreeHandle;
    m_product.isCommandSupported = claimsNineThousand;
    m_product.dealPrivateCommandMessage = privateCommand;
    m_product.startRealtimeScan = [](int, const char*) { return recordQueued(1005); };
    m_product.updatePattern = [](int, const char*, const char*, const char*, const char*,
                                 const char*) { return recordQueued(1101); };
    setMessageParts(&m_product, &m_router);
    AgentState& state = agentState();
    state.workingPath = m_root.path().string();
    state.maxConcurrentCommands = 25;
    state.productServiceStart = 1;
  }
  void TearDown() override {
    agentState().productServiceStart = 0;
    if (m_loop.joinable()) m_loop.join();
    EXPECT_TRUE(messagePermits().waitAllBack(60000));
    setMessageParts(nullptr, nullptr);
    g_script = nullptr;
  }
  void startLoop() {
    m_loop = std::thread([] { receiveMessage(); });
  }
  template <class Predicate>
  void waitFor(Predicate predicate) {
    std::unique_lock lock(m_script.lock);
    m_script.changed.wait(lock, predicate);
  }
  void deliver(std::uint16_t type, int count) {
    std::lock_guard lock(m_script.lock);
    for (int i = 0; i < count; ++i) m_script.incoming.push_back(type);
    m_script.changed.notify_all();
  }

  testing::TempHostRoot m_root;
  Script m_script;
  RouterClient m_router;
  ProductPlugin m_product;
  std::thread m_loop;
};

TEST_F(MessageLoopTest, TheTwentySixthMessageWaitsForAPermit) {
  m_script.holdHandlers = true;
  startLoop();
  deliver(9000, 30);
  waitFor([&] { return m_script.busy == 25; });
  {
    std::lock_guard lock(m_script.lock);
    // The loop takes a permit before it receives: with every permit in hand it receives no more.
    EXPECT_EQ(m_script.received, 25);
    EXPECT_EQ(messagePermits().inHand(), 25);
  }
  {
    std::lock_guard lock(m_script.lock);
    m_script.holdHandlers = false;
    m_script.changed.notify_all();
  }
  waitFor([&] {
    return m_script.received == 30 && m_script.busy == 0 && m_script.releasedHandles == 30;
  });
  EXPECT_EQ(m_script.mostBusy, 25);
  EXPECT_TRUE(m_script.replies.empty());  // the plug-in answered none; the handles were freed
}

TEST_F(MessageLoopTest, UnsupportedTypesGetTheUnsupportedReply) {
  startLoop();
  deliver(9999, 1);
  deliver(1001, 1);  // a command whose handler is not in this program
  waitFor([&] { return m_script.replies.size() == 2; });
  EXPECT_EQ(m_script.replies, (std::vector<std::uint16_t>{1, 1}));
  EXPECT_EQ(m_script.releasedHandles, 0);
}

TEST_F(MessageLoopTest, HandleMessageOfArbitraryTypesNeverFails) {
  // The program's own types without their handler are answered as unsupported, not handled.
  for (std::uint16_t type : {0, 4, 6, 352, 376, 677, 1211, 2105, 9999, 65535}) {
    auto* message = new Recv_Msg{};
    message->msg_type = type;
    message->msg_version = 77;
    const bool own = type != 0 && type != 9999 && type != 65535;
    EXPECT_EQ(handleMessage(message), own ? 0 : 1) << type;
  }
  EXPECT_EQ(handleMessage(nullptr), 1);
  EXPECT_EQ(m_script.replies, std::vector<std::uint16_t>(10, 1));
}

// The product-profile request's outcome is logged after its handler: a handler that answers 1 is
// a success (value 0), anything else or no handler an error (value -1).
TEST_F(MessageLoopTest, TheProfileRequestLogsItsOutcome) {
  const auto log = m_root.path() / "Agent_debug.log";
  EN_Logger_setLogFile(log.c_str());
  EN_Logger_setLogLevel(kLogDebug);
  struct Case {
    MessageHandler handler;
    const char* line;
    int replies;
  };
  const Case cases[] = {
      {nullptr, "handleMessage: EN_UPLOAD_PROFILE_ERROR [-1]", 1},
      {[](Recv_Msg*) { return 1; }, "handleMessage: EN_UPLOAD_PROFILE_SUCCESS [0]", 0},
      {[](Recv_Msg*) { return 0; }, "handleMessage: EN_UPLOAD_PROFILE_ERROR [-1]", 0},
  };
  std::size_t seen = 0;  // what earlier cases wrote
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(setMessageHandler(1211, c.handler));
    m_script.replies.clear();
    auto* message = new Recv_Msg{};
    message->msg_type = 1211;
    handleMessage(message);
    std::ifstream in(log);
    const std::string text = std::string((std::istreambuf_iterator<char>(in)), {}).substr(seen);
    seen += text.size();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(static_cast<int>(m_script.replies.size()), c.replies);
  }
  EXPECT_TRUE(setMessageHandler(1211, nullptr));
  EXPECT_FALSE(setMessageHandler(9999, [](Recv_Msg*) { return 1; }));
  EN_Logger_setLogFile(nullptr);
}

TEST_F(MessageLoopTest, AReceiveErrorEndsTheLoopAndTheRun) {
  m_router.receive = [](int, std::uint16_t*, std::uint16_t*, mgmt::KHV_MsgbufDesc**,
                        mgmt::BQX_Token**, std::uint16_t*, mgmt::MR_ReplyHandle**) { return -5; };
  std::ofstream(m_root.path() / "STOP_Entity.cmd") << "";
  EXPECT_EQ(receiveMessage(), 0);
  EXPECT_EQ(agentState().productServiceStart.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(m_root.path() / "STOP_Entity.cmd"));
}

TEST_F(MessageLoopTest, TheObserverCarriesOutOneQueuedCommandPerDelay) {
  std::ofstream(m_root.path() / "Entity.cfg") << "ENTITY_queue_delay=3\n";
  ASSERT_EQ(mgmt::EN_openConfigFile((m_root.path() / "Entity.cfg").c_str()), 0);
  platform::ScaledClock fast(1000);
  platform::ScopedClock installed(fast);
  AgentState& state = agentState();
  state.queueOn = true;
  commandQueue().setCapacity(10);
  for (int i = 0; i < 6; ++i) {
    cmdParms record;
    record.CommandID = i == 2 ? 1005 : i == 3 ? 4242 : 1101;  // 4242: logged and released
    ASSERT_EQ(pushToQueue(record), 0);
  }
  const platform::MonoTime start = platform::clock().monotonic();
  state.observerRunning = true;
  std::thread observer(commandQueueObserver);
  waitFor([&] { return m_script.calls.size() == 5; });
  state.productServiceStart = 0;
  observer.join();
  EXPECT_FALSE(observerRunning());
  EXPECT_EQ(commandQueue().size(), 0);
  // One command per period: the fifth carried out comes out in the sixth period.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_GE(m_script.calls[i].second - start, std::chrono::seconds(3 * (i < 3 ? i + 1 : i + 2)))
        << i;
  EXPECT_EQ(m_script.calls[2].first, 1005);
  mgmt::EN_closeConfigFile();
  state.queueOn = false;
}

}  // namespace
}  // namespace vg::agent
