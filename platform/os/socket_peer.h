// The account behind the other end of a TCP connection that comes from this computer.
#pragma once

#include <cstdint>
#include <optional>

namespace vg::platform {

class Socket;

// The user id owning the peer socket of `connection` when the peer runs on this host (found in
// the kernel's table of TCP sockets); nullopt for a remote peer or when it cannot be found.
std::optional<std::uint32_t> localTcpPeerUid(const Socket& connection);

// The effective user id of this process.
std::uint32_t currentUserId();

}  // namespace vg::platform
