// May contain: a socket-diagnostics netlink query, reading /proc/net/tcp, geteuid.
#include "platform/os/socket_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/os/socket.h"
#include "platform/os/socket_address.h"

namespace vg::platform {

namespace {

// What the kernel's socket diagnostics said of one TCP socket.
enum class Diagnosis { Found, Missing, Unanswered };

// Asks the kernel for the one TCP socket whose own end is `own` and whose other end is `other`:
// an exact look-up, however many sockets the host has. Unanswered where the interface is not
// there (a kernel without it, a refused netlink socket).
Diagnosis diagnose(const SocketAddress& own, const SocketAddress& other, std::uint32_t& uid) {
  const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (channel < 0) return Diagnosis::Unanswered;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id.idiag_sport = htons(own.port());
  query.request.id.idiag_dport = htons(other.port());
  query.request.id.idiag_src[0] = htonl(own.ipv4Value());
  query.request.id.idiag_dst[0] = htonl(other.ipv4Value());
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Diagnosis diagnosis = Diagnosis::Unanswered;
  if (::sendto(channel, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof query)) {
    // The kernel answers an exact request while it takes it: the answer is queued already.
    alignas(nlmsghdr) unsigned char answer[4096];
    const ssize_t got = ::recv(channel, answer, sizeof answer, MSG_DONTWAIT);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(header, static_cast<std::size_t>(got))) {
      if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == -ENOENT) diagnosis = Diagnosis::Missing;
      } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The look-up may fall back on a listening socket: only the connection itself counts.
        if (socket->id.idiag_sport == query.request.id.idiag_sport &&
            socket->id.idiag_dport == query.request.id.idiag_dport &&
            socket->id.idiag_src[0] == query.request.id.idiag_src[0] &&
            socket->id.idiag_dst[0] == query.request.id.idiag_dst[0]) {
          uid = socket->idiag_uid;
          diagnosis = Diagnosis::Found;
        } else {
          diagnosis = Diagnosis::Missing;
        }
      }
    }
  }
  ::close(channel);
  return diagnosis;
}

// The same from the kernel's table of TCP sockets, read whole: slow where the host has many.
std::optional<std::uint32_t> tableUid(const SocketAddress& own, const SocketAddress& other) {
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
    if (localAddress == word(own.ipv4Value()) && localPort == own.port() &&
        remoteAddress == word(other.ipv4Value()) && remotePort == other.port())
      return static_cast<std::uint32_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> localTcpPeerUid(const Socket& connection) {
  const auto mine = connection.localAddress();
  const auto peer = connection.peerAddress();
  if (!mine || !peer || mine->family() != AddressFamily::Ipv4 ||
      peer->family() != AddressFamily::Ipv4)
    return std::nullopt;
  // The peer's own socket: its own end is our peer, its other end is us.
  std::uint32_t uid = 0;
  switch (diagnose(*peer, *mine, uid)) {
    case Diagnosis::Found: return uid;
    case Diagnosis::Missing: return std::nullopt;
    case Diagnosis::Unanswered: return tableUid(*peer, *mine);
  }
  return std::nullopt;
}

std::uint32_t currentUserId() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace vg::platform
