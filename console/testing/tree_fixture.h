// Server trees for the console's tests and benchmarks, filled from 840-byte information replies.
#pragma once

#include <string>
#include <vector>

#include "console/tree/server_node_info.h"

namespace vg::console {
class ServerTreeModel;
}

namespace vg::console::testing {

struct FixtureServer {
  std::string name;
  BYTE type = kServerTypeWindows;
  bool answers = true;  // false: the information request fails (stop sign)
  ServerInformation info{};
};

struct FixtureDomain {
  std::string name;
  std::vector<FixtureServer> servers;
};

// A reply of a current 32-bit or 64-bit Windows server with every column filled.
ServerInformation sampleInformation(bool is64Bit, bool infected, bool outbreakPrevention);

// `domainCount` domains of `serversPerDomain` servers; every tenth server does not answer, and
// the rest mix 32-bit, 64-bit and other-OS servers, infections and outbreak prevention.
std::vector<FixtureDomain> makeFixture(int domainCount, int serversPerDomain);

// Fills the model as a full refresh does: domains, servers with the question mark, then each
// server's reply bytes decoded into its record and its image set.
void loadFixture(ServerTreeModel& model, const std::vector<FixtureDomain>& domains);

}  // namespace vg::console::testing
