// Socket addresses over sockaddr_in, sockaddr_in6 and sockaddr_un.
// May contain: the system's address structures and inet_pton/inet_ntop.
#include "platform/os/socket_address.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/core/error.h"

namespace vg::platform {

// Stores an IPv4, IPv6 or local socket address as the bytes of its system structure, with the
// length in m_size. The named factories fill such a structure and pass it to fromNative, which
// checks family and size before copying; the accessors read the family first and then copy the
// matching structure out. Ports and IPv4 values are in host byte order for callers and in network
// order in the stored bytes. The assertion stops the build if a structure outgrows 112 bytes.
static_assert(sizeof(sockaddr_un) <= 112 && sizeof(sockaddr_in6) <= 112);

namespace {

sa_family_t familyOf(const void* bytes) {
  sa_family_t family;
  // On Linux the family is the first field of all three structures. Copying avoids alignment and
  // aliasing trouble with a plain byte buffer.
  std::memcpy(&family, bytes, sizeof(family));
  return family;
}

// Reads sizeof(T) bytes whatever the address's real length, so the source must hold that many.
template <typename T>
T copyOf(const void* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

SocketAddress::SocketAddress() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  std::memcpy(m_bytes.data(), &address, sizeof(address));
  m_size = sizeof(address);
}

// Takes the value in host order: 0x7F000001 is 127.0.0.1.
SocketAddress SocketAddress::ipv4(std::uint32_t value, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(value);
  // value() relies on fromNative succeeding, which holds because the family and size set here pass
  // its checks.
  return fromNative(&address, sizeof(address)).value();
}

SocketAddress SocketAddress::loopback(std::uint16_t port, AddressFamily family) {
  // Any family other than Ipv6, Local included, gives the IPv4 address.
  if (family != AddressFamily::Ipv6) return ipv4(INADDR_LOOPBACK, port);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  return fromNative(&address, sizeof(address)).value();
}

SocketAddress SocketAddress::any(std::uint16_t port, AddressFamily family) {
  if (family != AddressFamily::Ipv6) return ipv4(INADDR_ANY, port);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_any;
  return fromNative(&address, sizeof(address)).value();
}

SocketAddress SocketAddress::broadcast(std::uint16_t port) {
  return ipv4(INADDR_BROADCAST, port);
}

Expected<SocketAddress> SocketAddress::parse(std::string_view numericHost, std::uint16_t port) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(numericHost);
  sockaddr_in v4{};
  // Only numeric forms pass: "::1" fails here and succeeds as IPv6 below, while "localhost" fails
  // both and gives kWsaInvalid.
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return fromNative(&v4, sizeof(v4));
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return fromNative(&v6, sizeof(v6));
  }
  return fail(err::kWsaInvalid);
}

Expected<SocketAddress> SocketAddress::local(const std::filesystem::path& path) {
  sockaddr_un address{};
  const std::string& text = path.native();
  // `>=` keeps one byte for the terminating null: with Linux's 108-byte sun_path the longest path
  // is 107 bytes.
  if (text.empty() || text.size() >= sizeof(address.sun_path))
    return fail(err::kFilenameExcedRange);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  // The length covers the family, the path and its null, which comes from the zeroed structure:
  // "/tmp/a" gives 2 + 6 + 1 = 9.
  return fromNative(&address, offsetof(sockaddr_un, sun_path) + text.size() + 1);
}

Expected<SocketAddress> SocketAddress::fromNative(const void* bytes, std::size_t size) {
  if (bytes == nullptr || size < sizeof(sa_family_t)) return fail(err::kWsaFault);
  const sa_family_t family = familyOf(bytes);
  if (family == AF_INET && size < sizeof(sockaddr_in)) return fail(err::kWsaFault);
  if (family == AF_INET6 && size < sizeof(sockaddr_in6)) return fail(err::kWsaFault);
  if (family != AF_INET && family != AF_INET6 && family != AF_UNIX)
    return fail(err::kWsaAfNotSupported);
  if (size > sizeof(sockaddr_un) && family == AF_UNIX) return fail(err::kWsaFault);
  SocketAddress result;
  result.m_bytes.fill(0);
  // IP addresses are cut to their structure's size, even when the caller passes a larger buffer,
  // so that operator== sees equal lengths. A local address keeps the given size, since that bounds
  // its path.
  const std::size_t keep = family == AF_INET    ? sizeof(sockaddr_in)
                           : family == AF_INET6 ? sizeof(sockaddr_in6)
                                                : size;
  std::memcpy(result.m_bytes.data(), bytes, keep);
  result.m_size = static_cast<std::uint32_t>(keep);
  return result;
}

AddressFamily SocketAddress::family() const {
  switch (familyOf(m_bytes.data())) {
    case AF_INET6:
      return AddressFamily::Ipv6;
    case AF_UNIX:
      return AddressFamily::Local;
    default:
      return AddressFamily::Ipv4;
  }
}

std::uint16_t SocketAddress::port() const {
  switch (family()) {
    case AddressFamily::Ipv4:
      return ntohs(copyOf<sockaddr_in>(m_bytes.data()).sin_port);
    case AddressFamily::Ipv6:
      return ntohs(copyOf<sockaddr_in6>(m_bytes.data()).sin6_port);
    default:
      return 0;
  }
}

std::uint32_t SocketAddress::ipv4Value() const {
  if (family() != AddressFamily::Ipv4) return 0;
  return ntohl(copyOf<sockaddr_in>(m_bytes.data()).sin_addr.s_addr);
}

std::string SocketAddress::host() const {
  char text[INET6_ADDRSTRLEN] = {};
  switch (family()) {
    case AddressFamily::Ipv4: {
      const auto address = copyOf<sockaddr_in>(m_bytes.data());
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
      return text;
    }
    case AddressFamily::Ipv6: {
      const auto address = copyOf<sockaddr_in6>(m_bytes.data());
      ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof(text));
      return text;
    }
    default: {
      const auto address = copyOf<sockaddr_un>(m_bytes.data());
      // An unnamed local socket stores only its family, so the length is 0 and the result empty.
      // Otherwise strnlen stops at the null or at the stored length, as the path need not be
      // terminated; a name starting with a null byte also gives an empty string.
      const std::size_t length =
          m_size > offsetof(sockaddr_un, sun_path) ? m_size - offsetof(sockaddr_un, sun_path) : 0;
      return std::string(address.sun_path, strnlen(address.sun_path, length));
    }
  }
}

std::string SocketAddress::toString() const {
  switch (family()) {
    case AddressFamily::Ipv4:
      return host() + ":" + std::to_string(port());
    case AddressFamily::Ipv6:
      // The brackets keep the port apart from the colons of the address, as in "[::1]:80".
      return "[" + host() + "]:" + std::to_string(port());
    default:
      return host();
  }
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  // Compares the stored bytes, so IPv6 addresses that differ only in scope id are unequal.
  return m_size == other.m_size && std::memcmp(m_bytes.data(), other.m_bytes.data(), m_size) == 0;
}

}  // namespace vg::platform
