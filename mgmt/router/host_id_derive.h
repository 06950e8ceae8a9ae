// The pure steps of the address and host-id change monitor: private address ranges, the
// comparison of the local address list with the stored one, the HostID an address change gives
// (the own part of a HostID of addresses follows the host's addresses of the same class), and
// the upstream router of a HostID.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vg::mgmt::router {

// 10/8, 172.16/12 and 192.168/16, bounds included; the address in network byte order.
bool BQX_isPrivateAddr(std::uint32_t networkOrder);
// The same for dotted text; text that is no IPv4 address counts as public.
bool BQX_isPrivateAddrText(const std::string& text);

// Whether `current` (network byte order) differs from `stored`: another count or an address not
// stored. A changed list is stored. true when it changed.
bool localAddressesChanged(std::vector<std::uint32_t>& stored, std::span<const std::uint32_t> current);

// The HostID the stored addresses give. `changed` is set when a part of the own part (after the
// last '>', '~', '&' or '*', split at '|', ports kept) is no stored address and the HostID's
// shape fits the host's private and public address counts; each such part is replaced by the
// first stored address of its class that no part names yet (a part without one stays). No
// candidate for a HostID of host names (a letter or '_' in the own part) or one whose shape does
// not fit.
struct DerivedHostId {
  bool changed = false;
  std::optional<std::string> candidate;
};
DerivedHostId BQX_deriveHostID(const std::string& hostId, std::span<const std::uint32_t> stored);

// The upstream router of a HostID: the text before its last '>' (none without one) and the host
// part after it (or the whole HostID), without its port.
struct UpstreamTarget {
  std::optional<std::string> routerHostId;
  std::string hostPart;
};
UpstreamTarget BQX_getUpstreamTarget(const std::string& hostId);

}  // namespace vg::mgmt::router
