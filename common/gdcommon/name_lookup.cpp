// Host names and IPv4 addresses through the process's name lookup (platform/resolver.h).
#include "common/gdcommon/detail/name_lookup.h"

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"

namespace vg::common::detail {

// Turns a name into a dotted IPv4 address, or a dotted address into a short host name, choosing
// the direction by whether the text parses as four decimal parts. convertIpAndName drives the
// rest: parsed text goes to the reverse lookup, other text to the forward one, and a failed lookup
// comes back as its error code. Addresses travel between the steps as four bytes, first dotted
// part first, and are packed into a 32-bit value with that part on top only at the resolver's
// edge.
std::optional<std::array<BYTE, 4>> parseDottedIpv4(std::string_view text) {
  std::array<BYTE, 4> bytes{};
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // Three digits at most keep the value below 1000; a fourth stays unread and fails the dot or
    // end test that follows. Leading zeros stay decimal, so "010" is 10.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    bytes[static_cast<std::size_t>(part)] = static_cast<BYTE>(value);
  }
  if (at != text.size()) return std::nullopt;
  return bytes;
}

std::string dottedText(const std::array<BYTE, 4>& address) {
  return platform::formatNarrow("%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

Expected<std::array<BYTE, 4>> firstAddressOf(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return fail(err::kWsaHostNotFound);
  // This machine's own name is answered from its local addresses; if there are none, the resolver
  // is asked as for another host.
  if (const auto self = platform::computerName(); self && platform::equalsNoCase(host, *self)) {
    const auto local = platform::localIpv4Addresses();
    if (local && !local->empty()) return local->front();
  }
  auto found = platform::resolver().lookup(host, 0);
  if (!found) return fail(found.code());
  for (const auto& address : *found) {
    if (address.family() != platform::AddressFamily::Ipv4) continue;
    const std::uint32_t value = address.ipv4Value();
    return std::array<BYTE, 4>{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                               static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
  }
  return fail(err::kWsaNoData);
}

Expected<std::string> hostNameOf(const std::array<BYTE, 4>& address) {
  const std::uint32_t value = static_cast<std::uint32_t>(address[0]) << 24 |
                              static_cast<std::uint32_t>(address[1]) << 16 |
                              static_cast<std::uint32_t>(address[2]) << 8 | address[3];
  return platform::resolver().nameOf(platform::SocketAddress::ipv4(value, 0));
}

DWORD convertIpAndName(std::string& result, std::string_view name) {
  result.clear();
  if (const auto address = parseDottedIpv4(name)) {
    auto host = hostNameOf(*address);
    if (!host) return host.code();
    // Keeps the first label: "pc1.example.org" gives "pc1". Without a dot, find returns npos and
    // the whole name stays.
    result = host->substr(0, host->find('.'));
    return err::kSuccess;
  }
  const auto address = firstAddressOf(name);
  if (!address) return address.code();
  result = dottedText(*address);
  return err::kSuccess;
}

}  // namespace vg::common::detail
