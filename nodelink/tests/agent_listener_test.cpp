// The agent-mode listener: stop on the stop event, ending tracked request threads, the stopped
// event, and the cap on tracked threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "nodelink/agent_api.h"
#include "nodelink/agent_events.h"
#include "nodelink/handle_vector.h"
#include "nodelink/listener.h"
#include "nodelink/node_link.h"
#include "nodelink/tests/loopback.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::nodelink {
namespace {

using namespace std::chrono_literals;

struct EventState {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  bool seen = false;
};

// The listener's side of the agent's events. Setting the stopped event returns only once the
// test has seen it, so that the test's stop follows it as closely as it can.
class FakeEvents final : public AgentEvents {
 public:
  explicit FakeEvents(std::shared_ptr<EventState> state) : m_state(std::move(state)) {}
  DWORD stopEventError() const override { return 0; }
  DWORD stoppedEventError() const override { return 0; }
  bool stopRequested() override { return m_state->stop; }
  void signalStopped() override {
    std::unique_lock lock(m_state->mutex);
    m_state->stopped = true;
    m_state->changed.notify_all();
    m_state->changed.wait_for(lock, 10s, [&] { return m_state->seen; });
  }

 private:
  std::shared_ptr<EventState> m_state;
};

std::atomic<int> g_calls{0};
void countCalls(char*, int, int) {
  ++g_calls;
}

TEST(AgentListenerTest, StopEventEndsTrackedThreadsAndSetsTheStoppedEvent) {
  vg::testing::TempHostRoot root;
  const int base = testing::freePortRange(10);
  platform::ensureDirectory(platform::configDir());
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort", std::to_string(base)));
  auto state = std::make_shared<EventState>();
  setAgentEventsOpener([state] { return std::make_unique<FakeEvents>(state); });
  platform::ManualClock manual;
  platform::ScopedClock scope(manual);
  g_calls = 0;

  ASSERT_EQ(DUDU_CreateListenThreadwithTag(countCalls, kAgentListenerTag), base);
  // Two senders that never send: their request threads wait for data.
  const int first = testing::connectLoopback(base);
  const int second = testing::connectLoopback(base);
  const auto tracked = [] {
    return AgentApi::instance().withListener(
        [](Listener* listener) { return listener->trackedThreads(); });
  };
  ASSERT_TRUE(vg::testing::becomes([&] { return tracked() >= 2; }, 60s));
  ASSERT_EQ(tracked(), 2u);

  state->stop = true;
  // The listener pauses 2000 ms of clock time before it ends the request threads. Time moves on
  // until it has stopped; the real-time limit only guards against a hang.
  {
    std::unique_lock lock(state->mutex);
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (!state->stopped && std::chrono::steady_clock::now() < guard) {
      manual.advance(100ms);
      state->changed.wait_for(lock, 1ms, [&] { return state->stopped; });
    }
    ASSERT_TRUE(state->stopped);
    state->seen = true;
    state->changed.notify_all();
  }
  // It ended by itself before it set the stopped event: its exit code, not "still running".
  EXPECT_EQ(DUDU_StopListenThread(), 1u);
  EXPECT_EQ(tracked(), 0u);
  EXPECT_EQ(g_calls, 0);  // the ended threads hand nothing on

  testing::closeQuietly(first);
  testing::closeQuietly(second);
  AgentApi::instance().replaceListener(nullptr);
  AgentApi::instance().setCallbackPort(0);
  setAgentEventsOpener({});
}

TEST(AgentListenerTest, TheAgentsNamedEventsStopTheListener) {
  vg::testing::TempHostRoot root;
  const int base = testing::freePortRange(10);
  platform::ensureDirectory(platform::configDir());
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort", std::to_string(base)));
  // The agent owns both events; the listener only opens them.
  auto stop = platform::NamedEvent::create("Global\\StopEventToISCmdListenThread",
                                           platform::ResetMode::Manual);
  auto stopped =
      platform::NamedEvent::create("Global\\CmdListenThreadStopped", platform::ResetMode::Manual);
  ASSERT_TRUE(stop.ok());
  ASSERT_TRUE(stopped.ok());
  platform::ManualClock manual;
  platform::ScopedClock scope(manual);

  ASSERT_EQ(DUDU_CreateListenThreadwithTag(countCalls, kAgentListenerTag), base);
  ASSERT_TRUE(stop->set().ok());
  DWORD result = platform::kWaitTimeout;
  const auto guard = std::chrono::steady_clock::now() + 60s;
  while (result == platform::kWaitTimeout && std::chrono::steady_clock::now() < guard) {
    manual.advance(100ms);
    result = platform::waitOne(*stopped, 0);
    if (result == platform::kWaitTimeout) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(result, platform::kWaitObject0);
  EXPECT_EQ(DUDU_StopListenThread(), 1u);
  AgentApi::instance().replaceListener(nullptr);
  AgentApi::instance().setCallbackPort(0);
}

TEST(HandleVectorTest, HoldsAtMost101AndRemovesByIdentity) {
  HandleVector list;
  std::vector<std::shared_ptr<RequestThread>> threads;
  for (int i = 0; i < 102; ++i)
    threads.push_back(std::make_shared<RequestThread>(-1, nullptr, nullptr));
  for (int i = 0; i < 101; ++i) EXPECT_TRUE(list.add(threads[i])) << i;
  EXPECT_FALSE(list.add(threads[101]));
  EXPECT_EQ(list.size(), 101u);
  list.remove(threads[5].get());
  EXPECT_EQ(list.size(), 100u);
  EXPECT_TRUE(list.add(threads[101]));
  EXPECT_EQ(list.takeLast(), threads[101]);
  while (list.takeLast()) {
  }
  EXPECT_EQ(list.takeLast(), nullptr);
}

}  // namespace
}  // namespace vg::nodelink
