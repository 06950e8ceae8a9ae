// Socket descriptor helpers of the node link: readiness waits on the process clock, the time-out
// options, addresses and the closing rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::nodelink::detail {

// Waits until the descriptor can be read (or written): kSuccess, kWsaTimedOut when `timeoutMs` of
// clock time passed (kInfinite: no limit), or a Winsock error.
DWORD waitReady(int descriptor, bool forWrite, DWORD timeoutMs);

// The receive or send time-out option in milliseconds (0: none set).
Expected<DWORD> timeoutOption(int descriptor, bool send);
Status setTimeoutOption(int descriptor, bool send, DWORD timeoutMs);

// The Winsock number of the calling thread's errno.
DWORD lastSocketError();

// The IPv4 address (host order) of a dotted text, or of the first IPv4 answer of a name lookup.
Expected<std::uint32_t> resolveIpv4(std::string_view host);
// All IPv4 addresses (host order) of a name, in the resolver's order.
Expected<std::vector<std::uint32_t>> lookupIpv4(std::string_view host);
// True for a dotted IPv4 text ("10.1.2.3"); *address receives its value.
bool parseDottedIpv4(std::string_view text, std::uint32_t* address);
// "%u.%u.%u.%u" of an address in host order.
std::string dottedText(std::uint32_t address);

// True for "udp" in any case.
bool isUdp(std::string_view protocol);
// A new socket for the protocol name: datagram for "udp", stream otherwise.
Expected<int> openSocket(std::string_view protocol);

// Closes with linger on for `lingerSeconds` (its result ignored): kSuccess or a Winsock error.
DWORD closeWithLinger(int descriptor, int lingerSeconds);

}  // namespace vg::nodelink::detail
