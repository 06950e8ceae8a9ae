// The agent-mode listener's two named events, opened by name from the host's named objects.
#include "nodelink/agent_events.h"

#include <mutex>

#include "platform/core/error.h"
#include "platform/sync/named_objects.h"

namespace vg::nodelink {
namespace {

// Gives the listener its stop request and its stopped signal through two events that must already
// exist, since they are opened and not created here. Opening failures are stored as error codes,
// and every later call checks them first. An installed opener takes the place of the named events.
constexpr const char* kStopEventName = "Global\\StopEventToISCmdListenThread";
constexpr const char* kStoppedEventName = "Global\\CmdListenThreadStopped";

class NamedAgentEvents final : public AgentEvents {
 public:
  NamedAgentEvents() {
    auto stop = platform::NamedEvent::open(kStopEventName);
    if (stop) {
      m_stop = std::move(*stop);
    } else {
      // A failed open does not end construction: the other event is still tried, and each error
      // can be queried separately.
      m_stopError = stop.code();
    }
    auto stopped = platform::NamedEvent::open(kStoppedEventName);
    if (stopped) {
      m_stopped = std::move(*stopped);
    } else {
      m_stoppedError = stopped.code();
    }
  }

  DWORD stopEventError() const override { return m_stopError; }
  DWORD stoppedEventError() const override { return m_stoppedError; }

  // A time-out of 0 makes the wait a poll.
  bool stopRequested() override {
    // The agent's stop event is manual-reset: looking at it must not take it.
    return m_stopError == err::kSuccess && platform::waitOne(m_stop, 0) == platform::kWaitObject0;
  }

  void signalStopped() override {
    if (m_stoppedError == err::kSuccess) (void)m_stopped.set();
  }

 private:
  platform::NamedEvent m_stop;
  platform::NamedEvent m_stopped;
  DWORD m_stopError = err::kSuccess;
  DWORD m_stoppedError = err::kSuccess;
};

std::mutex g_mutex;
std::function<std::unique_ptr<AgentEvents>()> g_opener;

}  // namespace

std::unique_ptr<AgentEvents> openAgentEvents() {
  {
    std::lock_guard lock(g_mutex);
    // The opener runs with the mutex held, so it must not call setAgentEventsOpener, which locks
    // the same non-recursive mutex.
    if (g_opener) return g_opener();
  }
  return std::make_unique<NamedAgentEvents>();
}

void setAgentEventsOpener(std::function<std::unique_ptr<AgentEvents>()> opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

}  // namespace vg::nodelink
