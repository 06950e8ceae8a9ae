// Test support: free discovery ports and the broadcast search for this host's information server.
#pragma once

#include <chrono>
#include <string>

#include "nodelink/node_link.h"
#include "testing/poll.h"

namespace vg::infohub::testing {

// The first of ten UDP ports that were all free a moment ago (0 when none was found).
int FreeDiscoveryBase();

// The console port a broadcast search finds answered from this host (127.0.0.1), 0 when none
// answers within the limit.
inline DWORD FindThisHostByBroadcast(std::chrono::seconds limit) {
  DWORD port = 0;
  const bool found = vg::testing::becomes(
      [&] {
        if (!DUDU_SearchForAgent(500, 0, 0)) return false;
        char address[16] = {};
        return DUDU_GetSearchForAgentInfo(0, nullptr, 0, nullptr, 0, address, 16, &port) != 0 &&
               std::string(address) == "127.0.0.1";
      },
      limit);
  return found ? port : 0;
}

}  // namespace vg::infohub::testing
