// OVAgent: the second-generation central-management agent's service host.
#include <string>
#include <vector>

#include "mgmt/agent2/ovagent/ov_agent_host.h"

int main(int argc, char** argv) {
  return vg::ovagent::ovAgentMain(std::vector<std::string>(argv + 1, argv + argc));
}
