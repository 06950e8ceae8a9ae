// The agent program's one state instance.
#include "mgmt/agent/entmain/agent_state.h"

namespace vg::agent {

AgentState& agentState() {
  // Lives until the process ends: threads of the plug-in may read it during exit.
  static AgentState* instance = new AgentState();
  return *instance;
}

}  // namespace vg::agent
