// The hop header that travels in front of every message between two routers, over TCP or UDP,
// and the host facts of the transport that go into it or guard it: the transport's own host
// name, the address comparison that stops messages looping between two routers, and the pick
// of a near address among several addresses of a next hop.
//
// Header layout (big-endian, no padding):
//   0 u32 total length (header + body)      4 u16 header length (22 + both texts + extra)
//   6 u32 body length                      10 u16 reserved (0)
//  12 u16 TTL (32 when first sent)         14 u16 transport class (2: may travel by UDP)
//  16 u16 security level (0..5)            18 u16 checksum (cksumHdr over the header length
//  20 destination host, NUL-terminated        rounded down to even; 0 while summed)
//     previous hop (transport host name of the sender), NUL-terminated
//     [further header bytes, skipped]  body
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vg::platform {
class Resolver;
}

namespace vg::platform::nvsc {
struct NVSC_PeerInfo;
}

namespace vg::mgmt::router {

inline constexpr std::uint16_t kRmlFixedLength = 22;  // the fixed fields and both terminators
inline constexpr std::uint16_t kRmlFirstTtl = 32;
inline constexpr std::size_t kRmlChecksumOffset = 18;

struct RmlHeader {
  std::uint32_t totalLength = 0;
  std::uint16_t headerLength = 0;
  std::uint32_t bodyLength = 0;
  std::uint16_t reserved = 0;
  std::uint16_t ttl = 0;
  std::uint16_t transportClass = 0;
  std::uint16_t securityLevel = 0;
  std::array<unsigned char, 2> checksum{};  // as they stand on the wire
  std::string destination;
  std::string previousHop;
};

// The transport host name of a HostID: what follows its last '>', or all of it.
std::string transportHostNameOf(std::string_view hostId);

// Whether the header bytes (the first `headerLength` of `bytes`) are intact: the checksum over
// the header length rounded down to even sums to 0, the total is not 0 and equals header +
// body length, and the header fits in `bytes`.
bool isIntactRmlHeader(std::span<const unsigned char> bytes, const RmlHeader& header);

// One router's transport naming: its host name as it goes into headers, and the operations
// that compare or pick host addresses through the router's resolver.
class RmlHeaders {
 public:
  RmlHeaders(platform::Resolver& resolver, std::mutex& lookupLock)
      : m_resolver(resolver), m_lookupLock(lookupLock) {}

  // Takes the transport host name from `hostId`: 0, or -1 (recorded) without a HostID.
  int BQX_refreshRscHostID(const std::optional<std::string>& hostId);
  std::string hostName() const;

  // Appends a complete header for a body of `bodyLength` bytes to `out` (which the caller then
  // extends with the body). 0, or KHV_ERR_ILLEGAL_PARAM when the header would not fit 16 bits.
  int writeRMLHeader(std::uint32_t bodyLength, std::uint16_t transportClass,
                     std::uint16_t securityLevel, std::string_view destination,
                     std::vector<unsigned char>& out) const;
  // Reads the header at the start of `bytes` into `header`; `bodyOffset` is where the body
  // starts (further header bytes skipped). Logs the header; a destination other than `hostId`
  // whose previous hop (a single host) is not this host is logged as a self-eaten TTL error and
  // the message still goes on. Lengths and checksum are the caller's to check
  // (isIntactRmlHeader). 0, or KHV_ERR_BUF_LIMIT_VIOLATION (recorded) for bytes cut short.
  int readRMLHeader(std::span<const unsigned char> bytes, const std::string& hostId,
                    RmlHeader& header, std::size_t& bodyOffset) const;
  // Turns a received hop message into the one to send on: own name as previous hop, TTL - 1
  // (0 when it is about to go back where it came from after a relay), checksum anew. A message
  // that came with TTL 0 is refused with KHV_ERR_E2E_TTL_EAT_SELF (to be dropped). 0 or an error;
  // `message` is replaced only on success.
  int rewriteRMLHeader(std::vector<unsigned char>& message) const;

  // 1 when some entry of list A and some entry of list B ('|'-separated, ports ignored) name the
  // same IPv4 address (a name is resolved; one that does not resolve is compared as written).
  int isSameHostAddr(const std::string* listA, const std::string* listB) const;
  // Of a next hop's several addresses, the one that shares the leading part of this host's
  // address (from `hostId`), when the first does not already; nullopt to use the list as is.
  std::optional<std::string> pickNearIP(const std::string* hostList,
                                        const std::string* hostId) const;

  // Whether the far end of an inbound connection may claim to be `claimed` (a host list, ports
  // ignored). A verified TLS peer: every host of the list is named by its certificate (a name
  // alike but for case, or an address the certificate names, the host resolved when it is a
  // name). A plain or unverified peer: some host of the list is (or resolves to) its source
  // address.
  bool mayClaim(const platform::nvsc::NVSC_PeerInfo& peer, std::string_view claimed) const;

 private:
  std::optional<std::string> firstIpv4(const std::string& host) const;

  platform::Resolver& m_resolver;
  std::mutex& m_lookupLock;
  std::atomic<std::shared_ptr<const std::string>> m_hostName{std::make_shared<const std::string>()};
};

}  // namespace vg::mgmt::router
