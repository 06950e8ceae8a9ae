// Test support: free discovery ports.
#include "infohub/tests/discovery_support.h"

#include <vector>

#include "nodelink/discovery.h"
#include "platform/os/socket.h"
#include "testing/child_program.h"
#include "testing/free_port.h"

namespace vg::infohub::testing {

// Finds consecutive UDP ports by binding the whole block at once, one datagram socket per port,
// and trying another block when a bind fails.
int FreeDiscoveryBase() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int base = vg::testing::reservePortBlock(nodelink::kDiscoveryPortCount);
    if (base == 0) return 0;
    // The sockets stay open until the attempt ends, so the block is proven free as a whole; they
    // close on return, so the caller must bind soon.
    std::vector<platform::Socket> held;
    for (int port = base; port < base + nodelink::kDiscoveryPortCount; ++port) {
      auto socket =
          platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Datagram);
      if (!socket || !socket->bind(platform::SocketAddress::any(static_cast<std::uint16_t>(port))))
        break;
      held.push_back(std::move(*socket));
    }
    if (held.size() == static_cast<std::size_t>(nodelink::kDiscoveryPortCount)) return base;
  }
  return 0;
}

}  // namespace vg::infohub::testing
