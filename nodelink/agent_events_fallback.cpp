// Agent-mode events where no named events are available: neither event can be opened.
#include "nodelink/agent_events.h"

#include <mutex>

#include "platform/error.h"

namespace vg::nodelink {
namespace {

// Reports both events as not found, never requests a stop and ignores the stopped signal, so
// callers need no special case. It defines the same two functions as the named-event version, so a
// program can link only one of them.
class MissingAgentEvents final : public AgentEvents {
 public:
  DWORD stopEventError() const override { return err::kFileNotFound; }
  DWORD stoppedEventError() const override { return err::kFileNotFound; }
  bool stopRequested() override { return false; }
  void signalStopped() override {}
};

std::mutex g_mutex;
std::function<std::unique_ptr<AgentEvents>()> g_opener;

}  // namespace

std::unique_ptr<AgentEvents> openAgentEvents() {
  {
    std::lock_guard lock(g_mutex);
    // An installed opener wins here too.
    if (g_opener) return g_opener();
  }
  return std::make_unique<MissingAgentEvents>();
}

void setAgentEventsOpener(std::function<std::unique_ptr<AgentEvents>()> opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

}  // namespace vg::nodelink
