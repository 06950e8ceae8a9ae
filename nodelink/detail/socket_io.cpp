// Socket descriptor helpers over the BSD socket calls; waits and name lookups go through the
// platform socket and resolver. May contain: socket calls.
#include "nodelink/detail/socket_io.h"

#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/resolver.h"
#include "platform/os/socket.h"

namespace vg::nodelink::detail {

DWORD lastSocketError() {
  return err::wsaFromErrno(errno);
}

DWORD waitReady(int descriptor, bool forWrite, DWORD timeoutMs) {
  if (descriptor < 0) return err::kWsaNotSocket;
  // The caller owns the descriptor: borrow it for the wait only.
  platform::Socket socket = platform::Socket::adopt(descriptor);
  const DWORD result = forWrite ? socket.waitWritable(timeoutMs) : socket.waitReadable(timeoutMs);
  (void)socket.release();
  return result;
}

Expected<DWORD> timeoutOption(int descriptor, bool send) {
  timeval value{};
  socklen_t size = sizeof(value);
  if (::getsockopt(descriptor, SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &value, &size) < 0)
    return fail(lastSocketError());
  return static_cast<DWORD>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

Status setTimeoutOption(int descriptor, bool send, DWORD timeoutMs) {
  timeval value{static_cast<time_t>(timeoutMs / 1000),
                static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  if (::setsockopt(descriptor, SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &value,
                   sizeof(value)) < 0)
    return fail(lastSocketError());
  return {};
}

bool parseDottedIpv4(std::string_view text, std::uint32_t* address) {
  if (text.empty() || text.size() > 15) return false;
  const std::string copy(text);
  in_addr value{};
  if (::inet_pton(AF_INET, copy.c_str(), &value) != 1) return false;
  if (address) *address = ntohl(value.s_addr);
  return true;
}

std::string dottedText(std::uint32_t address) {
  return platform::formatNarrow("%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                                (address >> 8) & 0xFF, address & 0xFF);
}

Expected<std::vector<std::uint32_t>> lookupIpv4(std::string_view host) {
  auto found = platform::resolver().lookup(host, 0);
  if (!found) return fail(found.code());
  std::vector<std::uint32_t> addresses;
  for (const platform::SocketAddress& address : *found) {
    if (address.family() == platform::AddressFamily::Ipv4) addresses.push_back(address.ipv4Value());
  }
  if (addresses.empty()) return fail(err::kWsaNoData);
  return addresses;
}

Expected<std::uint32_t> resolveIpv4(std::string_view host) {
  std::uint32_t address = 0;
  if (parseDottedIpv4(host, &address)) return address;
  auto addresses = lookupIpv4(host);
  if (!addresses) return fail(addresses.code());
  return addresses->front();
}

bool isUdp(std::string_view protocol) {
  return platform::equalsNoCase(protocol, "udp");
}

Expected<int> openSocket(std::string_view protocol) {
  const bool udp = isUdp(protocol);
  int number = udp ? IPPROTO_UDP : IPPROTO_TCP;
  const std::string name(protocol);
  protoent entry{};
  protoent* found = nullptr;
  char scratch[1024];
  if (::getprotobyname_r(name.c_str(), &entry, scratch, sizeof(scratch), &found) == 0 && found)
    number = found->p_proto;
  const int descriptor = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, number);
  if (descriptor < 0) return fail(lastSocketError());
  if (!udp) {
    // A package leaves in 8000-byte chunks and the peer answers only when it has the whole
    // package: with small-segment coalescing on, the last short chunk would wait for the peer's
    // delayed acknowledgement (tens of milliseconds per package). Accepted sockets inherit this.
    const int on = 1;
    (void)::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  return descriptor;
}

DWORD closeWithLinger(int descriptor, int lingerSeconds) {
  const linger value{1, lingerSeconds};
  (void)::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
  if (::close(descriptor) < 0 && errno != EINTR) return lastSocketError();
  return err::kSuccess;
}

}  // namespace vg::nodelink::detail
