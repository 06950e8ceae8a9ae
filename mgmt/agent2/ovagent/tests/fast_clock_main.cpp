// OVAgent with time running 1000 times faster: the removal's 10 s wait passes in milliseconds.
#include <string>
#include <vector>

#include "mgmt/agent2/ovagent/ov_agent_host.h"
#include "platform/core/clock.h"

int main(int argc, char** argv) {
  vg::platform::ScaledClock fast(1000);
  vg::platform::ScopedClock installed(fast);
  return vg::ovagent::ovAgentMain(std::vector<std::string>(argv + 1, argv + argc));
}
