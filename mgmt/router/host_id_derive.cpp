// The monitor's pure steps.
#include "mgmt/router/host_id_derive.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace vg::mgmt::router {

namespace {

// Turns a changed set of local IPv4 addresses into a new HostID text, holding no state of its own.
// localAddressesChanged updates the caller's list, and BQX_deriveHostID takes a list of that form
// and swaps outdated addresses in the HostID's last section. Both the private/public test and
// dotted work on network byte order, so values pass between them unconverted.
// BQX_getUpstreamTarget stands apart and only cuts a HostID at its last '>'.
std::string dotted(std::uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr address{};
  address.s_addr = networkOrder;
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// One part of the own part: its address text and what follows it (":port" or nothing).
struct Part {
  std::string address;
  std::string suffix;
};

}  // namespace

bool BQX_isPrivateAddr(std::uint32_t networkOrder) {
  // The shifts need the first octet on top, hence host order. For 172.16/12 the top 12 bits are
  // compared: 172.31.x.x gives 2753, equal to (172 << 4) | 1, while 172.32.x.x gives 2754 and is
  // public.
  const std::uint32_t host = ntohl(networkOrder);
  return (host >> 24) == 10 || (host >> 20) == ((172u << 4) | 1u) || (host >> 16) == ((192u << 8) | 168u);
}

bool BQX_isPrivateAddrText(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return BQX_isPrivateAddr(address.s_addr);
}

bool localAddressesChanged(std::vector<std::uint32_t>& stored, std::span<const std::uint32_t> current) {
  const bool same = current.size() == stored.size() &&
                    std::all_of(current.begin(), current.end(), [&](std::uint32_t address) {
                      return std::find(stored.begin(), stored.end(), address) != stored.end();
                    });
  // The same addresses in another order count as unchanged, and the stored order then stays. That
  // order decides which replacement BQX_deriveHostID picks first.
  if (same) return false;
  stored.assign(current.begin(), current.end());
  return true;
}

DerivedHostId BQX_deriveHostID(const std::string& hostId, std::span<const std::uint32_t> stored) {
  DerivedHostId derived;
  std::size_t privateCount = 0, publicCount = 0;
  for (const std::uint32_t address : stored) (BQX_isPrivateAddr(address) ? privateCount : publicCount)++;

  const std::size_t separator = hostId.find_last_of(">~&*");
  const std::size_t ownStart = separator == std::string::npos ? 0 : separator + 1;
  std::vector<Part> parts;
  for (std::size_t start = ownStart;;) {
    const std::size_t bar = hostId.find('|', start);
    const std::string text = hostId.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    const std::size_t colon = text.rfind(':');
    // Without a colon, substr(0, npos) takes the whole text as the address and the suffix stays
    // empty.
    parts.push_back({text.substr(0, colon), colon == std::string::npos ? "" : text.substr(colon)});
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::size_t p = 0, u = 0;
  for (const Part& part : parts) {
    if (std::any_of(part.address.begin(), part.address.end(),
                    [](unsigned char c) { return std::isalpha(c) || c == '_'; }))
      return derived;  // host names: address changes leave it alone
    (BQX_isPrivateAddrText(part.address) ? p : u)++;
  }
  const bool fits = (u == publicCount && p == privateCount) || (u == 0 && p == privateCount) ||
                    (p == 0 && u == publicCount);
  if (!fits) return derived;

  for (Part& part : parts) {
    const bool present = std::any_of(stored.begin(), stored.end(),
                                      [&](std::uint32_t address) { return dotted(address) == part.address; });
    if (present) continue;
    // Set before a replacement is looked for, so it is true even when none is found and the
    // candidate equals the input.
    derived.changed = true;
    const bool wantPrivate = BQX_isPrivateAddrText(part.address);
    for (const std::uint32_t address : stored) {
      const std::string text = dotted(address);
      const bool named = std::any_of(parts.begin(), parts.end(), [&](const Part& other) { return other.address == text; });
      if (named || BQX_isPrivateAddr(address) != wantPrivate) continue;
      part.address = text;
      break;
    }
  }
  // The own part is written again from its parts: an equal text earlier in the relay path, or
  // one part's text inside another's, is left as it was.
  std::string candidate = hostId.substr(0, ownStart);
  for (std::size_t i = 0; i < parts.size(); ++i) candidate += (i ? "|" : "") + parts[i].address + parts[i].suffix;
  derived.candidate = std::move(candidate);
  return derived;
}

UpstreamTarget BQX_getUpstreamTarget(const std::string& hostId) {
  UpstreamTarget target;
  const std::size_t arrow = hostId.rfind('>');
  const std::string own = arrow == std::string::npos ? hostId : hostId.substr(arrow + 1);
  if (arrow != std::string::npos) target.routerHostId = hostId.substr(0, arrow);
  // When there is no colon, rfind gives npos and the whole text is kept.
  target.hostPart = own.substr(0, own.rfind(':'));
  return target;
}

}  // namespace vg::mgmt::router
