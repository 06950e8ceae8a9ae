// Socket addresses: IPv4, IPv6 and local (Unix-domain) endpoints as one value type.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/expected.h"

namespace vg::platform {

enum class AddressFamily { Ipv4, Ipv6, Local };

// One endpoint address. Holds the system's address bytes; compares by value.
class SocketAddress {
 public:
  // The unspecified IPv4 address 0.0.0.0, port 0.
  SocketAddress();

  // An IPv4 address from its 32-bit value in host order (0x7F000001 = 127.0.0.1).
  static SocketAddress ipv4(std::uint32_t address, std::uint16_t port);
  static SocketAddress loopback(std::uint16_t port, AddressFamily family = AddressFamily::Ipv4);
  static SocketAddress any(std::uint16_t port, AddressFamily family = AddressFamily::Ipv4);
  // 255.255.255.255: the limited broadcast address.
  static SocketAddress broadcast(std::uint16_t port);
  // A numeric address text ("10.0.0.1", "::1"); no name lookup (see resolver.h).
  // Error: kWsaInvalid for anything else.
  static Expected<SocketAddress> parse(std::string_view numericHost, std::uint16_t port);
  // A local socket at a file path. Error: kFilenameExcedRange when the path does not fit.
  static Expected<SocketAddress> local(const std::filesystem::path& path);
  // From system address bytes (sockaddr_in, sockaddr_in6 or sockaddr_un). kWsaFault when the
  // size does not fit the family, kWsaAfNotSupported for another family.
  static Expected<SocketAddress> fromNative(const void* address, std::size_t size);

  AddressFamily family() const;
  std::uint16_t port() const;
  // The IPv4 address in host order (0 for other families).
  std::uint32_t ipv4Value() const;
  // The numeric host text ("127.0.0.1", "::1") or the local socket's path.
  std::string host() const;
  // host() and port as "127.0.0.1:5005" or "[::1]:5005".
  std::string toString() const;

  const void* native() const { return m_bytes.data(); }
  std::uint32_t nativeSize() const { return m_size; }

  bool operator==(const SocketAddress& other) const;

 private:
  alignas(8) std::array<unsigned char, 112> m_bytes{};
  std::uint32_t m_size = 0;
};

}  // namespace vg::platform
