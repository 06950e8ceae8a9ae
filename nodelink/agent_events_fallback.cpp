// Agent-mode events where no named events are available: neither event can be opened.
#include "nodelink/agent_events.h"

#include "platform/error.h"

namespace vg::nodelink {
namespace {

class MissingAgentEvents final : public AgentEvents {
 public:
  DWORD stopEventError() const override { return err::kFileNotFound; }
  DWORD stoppedEventError() const override { return err::kFileNotFound; }
  bool stopRequested() override { return false; }
  void signalStopped() override {}
};

}  // namespace

std::unique_ptr<AgentEvents> openAgentEvents() { return std::make_unique<MissingAgentEvents>(); }

}  // namespace vg::nodelink
