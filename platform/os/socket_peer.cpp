// May contain: reading /proc/net/tcp, geteuid.
#include "platform/os/socket_peer.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/os/socket.h"
#include "platform/os/socket_address.h"

namespace vg::platform {

std::optional<std::uint32_t> localTcpPeerUid(const Socket& connection) {
  const auto mine = connection.localAddress();
  const auto peer = connection.peerAddress();
  if (!mine || !peer || mine->family() != AddressFamily::Ipv4 ||
      peer->family() != AddressFamily::Ipv4)
    return std::nullopt;
  // The table prints each address as the 32-bit word in memory order (network bytes read as a
  // host-order integer on this little-endian machine's kernel) and the port in host order.
  const auto word = [](std::uint32_t hostOrder) {
    return static_cast<unsigned>(__builtin_bswap32(hostOrder));
  };
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
    unsigned long uid = 0;
    int slot = 0;
    if (std::sscanf(line.c_str(), " %d: %8X:%4X %8X:%4X %2X %*s %*s %*s %lu", &slot, &localAddress,
                    &localPort, &remoteAddress, &remotePort, &state, &uid) != 7)
      continue;
    // The peer's own socket: its local end is our peer, its remote end is us.
    if (localAddress == word(peer->ipv4Value()) && localPort == peer->port() &&
        remoteAddress == word(mine->ipv4Value()) && remotePort == mine->port())
      return static_cast<std::uint32_t>(uid);
  }
  return std::nullopt;
}

std::uint32_t currentUserId() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace vg::platform
