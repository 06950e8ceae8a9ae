// The two named events of the agent-mode listener, opened by name.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/types.h"

namespace vg::nodelink {

// "Global\StopEventToISCmdListenThread" (set by the agent to stop the listener) and
// "Global\CmdListenThreadStopped" (set by the listener when it has stopped).
class AgentEvents {
 public:
  virtual ~AgentEvents() = default;
  // The error of opening each event (0 when it is open).
  virtual DWORD stopEventError() const = 0;
  virtual DWORD stoppedEventError() const = 0;
  // True when the stop event is set (never when it could not be opened). Does not block.
  virtual bool stopRequested() = 0;
  // Sets the stopped event when it is open.
  virtual void signalStopped() = 0;
};

// Opens both events of the host root.
std::unique_ptr<AgentEvents> openAgentEvents();

// Replaces how the events are opened (tests); an empty function restores the named events.
void setAgentEventsOpener(std::function<std::unique_ptr<AgentEvents>()> opener);

}  // namespace vg::nodelink
