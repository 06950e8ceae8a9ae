// The agent program's one state instance.
#include "mgmt/agent/entmain/agent_state.h"

namespace vg::agent {

AgentState& agentState() {
  // Lives until the process ends: threads of the plug-in may read it during exit.
  static AgentState* instance = new AgentState();
  return *instance;
}

std::string currentDmHost() {
  AgentState& state = agentState();
  std::lock_guard guard(state.dmHostLock);
  return state.dmHost;
}

void setDmHost(const std::string& host) {
  AgentState& state = agentState();
  std::lock_guard guard(state.dmHostLock);
  state.dmHost = host;
}

}  // namespace vg::agent
