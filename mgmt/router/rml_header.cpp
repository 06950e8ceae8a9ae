// The hop header: writing, reading, relaying, and the host facts of the transport.
#include "mgmt/router/rml_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/cksum.h"
#include "mgmt/router/host_string.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/nvsc/nvsc.h"
#include "platform/os/resolver.h"

namespace vg::mgmt::router {
namespace {

void info(const std::string& text, int line) { BQX_writeInfoLog(text.c_str(), __FILE__, line); }

// The previous hop is a separate argument because rewriteRMLHeader logs the hop the message came
// from beside the new header values.
std::string headerLine(const char* title, const RmlHeader& h, const std::string& previousHop) {
  return std::string(title) + "(" + std::to_string(h.totalLength) + ", " +
         std::to_string(h.headerLength) + ", " + std::to_string(h.bodyLength) + ", " +
         std::to_string(h.reserved) + ", " + std::to_string(h.ttl) + ", " +
         std::to_string(h.transportClass) + ", " + std::to_string(h.securityLevel) + ", " +
         std::to_string(h.checksum[0] << 8 | h.checksum[1]) + ", " + h.destination + ", " +
         previousHop + ")";
}

// The header's fixed fields and both texts from the start of `bytes`; `end` gets the offset
// after the second text. False when the bytes are cut short.
bool readFields(std::span<const unsigned char> bytes, RmlHeader& h, std::size_t& end) {
  // 20 bytes come before the texts; kRmlFixedLength is 22 because it also counts the two
  // terminators.
  if (bytes.size() < 20) return false;
  const unsigned char* at = bytes.data();
  h.totalLength = getU32(at);
  h.headerLength = getU16(at + 4);
  h.bodyLength = getU32(at + 6);
  h.reserved = getU16(at + 10);
  h.ttl = getU16(at + 12);
  h.transportClass = getU16(at + 14);
  h.securityLevel = getU16(at + 16);
  h.checksum = {at[18], at[19]};
  std::size_t offset = 20;
  // The order is that of the wire. With destination "b" and previous hop "aa" the offset goes from
  // 20 to 22 to 25. If the first text uses up the bytes, the second search finds no terminator and
  // the read fails.
  for (std::string* text : {&h.destination, &h.previousHop}) {
    const auto rest = bytes.subspan(offset);
    const auto terminator = std::find(rest.begin(), rest.end(), 0);
    if (terminator == rest.end()) return false;
    text->assign(rest.begin(), terminator);
    offset += text->size() + 1;
  }
  end = offset;
  return true;
}

// Places the checksum of the header (its length rounded down to even) at its offset.
int placeChecksum(std::vector<unsigned char>& message, std::size_t headerStart,
                  std::uint16_t headerLength) {
  // The checksum field must still be 0 here, as putHeader leaves it. For a header of 25 bytes the
  // first 24 are summed.
  std::uint16_t checksum = 0;
  const int result = cksumHdr(message.data() + headerStart, headerLength & ~1u, checksum);
  if (result != KHV_OK) {
    info("[addition] cksumHdr() ERROR", __LINE__);
    return result;
  }
  // Copied just as cksumHdr gives it, without the byte-order step of the other fields.
  std::memcpy(message.data() + headerStart + kRmlChecksumOffset, &checksum, 2);
  return KHV_OK;
}

// The previous hop written is `ownName`, not h.previousHop, and h.checksum is ignored: the field
// goes out as 0 for placeChecksum to fill in.
void putHeader(std::vector<unsigned char>& out, const RmlHeader& h, const std::string& ownName) {
  putU32(out, h.totalLength);
  putU16(out, h.headerLength);
  putU32(out, h.bodyLength);
  putU16(out, h.reserved);
  putU16(out, h.ttl);
  putU16(out, h.transportClass);
  putU16(out, h.securityLevel);
  putU16(out, 0);
  out.insert(out.end(), h.destination.begin(), h.destination.end());
  out.push_back(0);
  out.insert(out.end(), ownName.begin(), ownName.end());
  out.push_back(0);
}

// Splits at most `maxEntries` entries of at most `maxLength` characters off a '|' list.
std::vector<std::string> entriesOf(std::string_view list, std::size_t maxEntries,
                                   std::size_t maxLength) {
  // Empty entries are kept: "a|" gives "a" and "", and an empty list gives one empty entry. With a
  // non-zero entry limit the result therefore has a front(), which pickNearIP relies on.
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= list.size() && entries.size() < maxEntries) {
    const std::size_t end = std::min(list.find('|', start), list.size());
    entries.emplace_back(list.substr(start, std::min(end - start, maxLength)));
    start = end + 1;
  }
  return entries;
}

bool sameLead(std::string_view a, std::string_view b, std::size_t count) {
  return a.substr(0, count) == b.substr(0, count);
}

}  // namespace

// "x>y>z" gives "z"; a HostID that ends in '>' gives an empty name.
std::string transportHostNameOf(std::string_view hostId) {
  const std::size_t mark = hostId.rfind('>');
  return std::string(mark == std::string_view::npos ? hostId : hostId.substr(mark + 1));
}

bool isIntactRmlHeader(std::span<const unsigned char> bytes, const RmlHeader& header) {
  // The size test comes before the checksum, which reads headerLength bytes. The sum is made in 64
  // bits because in 32 a header of 32 and a body of 0xFFFFFFF0 would wrap round to 16.
  if (header.totalLength == 0 || header.headerLength > bytes.size() ||
      std::uint64_t{header.headerLength} + header.bodyLength != header.totalLength)
    return false;
  std::uint16_t sum = 0;
  return cksumHdr(bytes.data(), header.headerLength & ~1u, sum) == KHV_OK && sum == 0;
}

// The name is replaced as a whole through the atomic pointer, so threads writing headers need no
// lock and see either the old name or the new one. A failure leaves the old name in place.
int RmlHeaders::BQX_refreshRscHostID(const std::optional<std::string>& hostId) {
  if (!hostId || hostId->empty()) return recordFailure(KHV_ERROR);
  m_hostName.store(std::make_shared<const std::string>(transportHostNameOf(*hostId)));
  return KHV_OK;
}

// The pointer starts at an empty string, not null, so this works before the first
// BQX_refreshRscHostID.
std::string RmlHeaders::hostName() const { return *m_hostName.load(); }

int RmlHeaders::writeRMLHeader(std::uint32_t bodyLength, std::uint16_t transportClass,
                               std::uint16_t securityLevel, std::string_view destination,
                               std::vector<unsigned char>& out) const {
  // Read once, so that the length computed and the text written agree even if the name is
  // refreshed meanwhile.
  const std::string ownName = hostName();
  // Own name "aa" and destination "b" give 22 + 2 + 1 = 25; with a body of 100 the total is 125.
  const std::size_t headerLength = kRmlFixedLength + ownName.size() + destination.size();
  // Both texts together may take 65535 - 22 = 65513 characters, and header plus body must fit the
  // 32-bit total.
  if (headerLength > 0xFFFF || std::uint64_t{headerLength} + bodyLength > 0xFFFFFFFFu)
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  RmlHeader h;
  h.headerLength = static_cast<std::uint16_t>(headerLength);
  h.bodyLength = bodyLength;
  h.totalLength = static_cast<std::uint32_t>(headerLength + bodyLength);
  h.ttl = kRmlFirstTtl;
  h.transportClass = transportClass;
  h.securityLevel = securityLevel;
  h.destination = destination;
  // `out` may already hold bytes, so the checksum is placed relative to where this header starts.
  const std::size_t start = out.size();
  // Room for the body too, so the caller can append it without another allocation.
  out.reserve(start + headerLength + bodyLength);
  putHeader(out, h, ownName);
  return placeChecksum(out, start, h.headerLength);
}

// On an error `header` is reset to its defaults and `bodyOffset` is left as it was.
int RmlHeaders::readRMLHeader(std::span<const unsigned char> bytes, const std::string& hostId,
                              RmlHeader& header, std::size_t& bodyOffset) const {
  RmlHeader h;
  std::size_t consumed = 0;
  if (!readFields(bytes, h, consumed)) {
    info("[addition] KHVgetBufUint4() ERROR", __LINE__);
    header = RmlHeader{};
    return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
  }
  // A declared length beyond the two texts means further header bytes: texts ending at 25 with a
  // header length of 40 put the body at 40. A smaller declared length is not refused here, and the
  // body offset stays after the texts.
  if (h.headerLength > consumed) {
    if (h.headerLength > bytes.size()) {
      info("[addition] KHV_skipBuf() ERROR", __LINE__);
      header = RmlHeader{};
      return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
    }
    consumed = h.headerLength;
  }
  if (BQX_infoLogOpen()) info(headerLine("NORMAL: RML header", h, h.previousHop), __LINE__);
  // The comparison that may need name lookups stands last, so it runs only when the two text tests
  // pass.
  if (h.destination != hostId && h.previousHop.find('|') == std::string::npos &&
      isSameHostAddr(&hostId, &h.previousHop) == 0) {
    const std::string text = "[addition] KHV_ERR_E2E_TTL_EAT_SELF ERROR, Wrong E2EPublicKey's hostID: [" +
                             h.destination + "] from the agent: [" + h.previousHop + "]";
    info(text, __LINE__);
    // The error is put on the stack just to be printed and is cleared again, so the KHV_OK
    // returned below leaves no error behind.
    setInitialError(KHV_ERR_E2E_TTL_EAT_SELF, (text + ", " + khvHere()).c_str());
    printErrStack();
    clearErrStack();
  }
  header = std::move(h);
  bodyOffset = consumed;
  return KHV_OK;
}

// The work is done on a copy of the header and in a second buffer, so each error return leaves
// `message` as it was received.
int RmlHeaders::rewriteRMLHeader(std::vector<unsigned char>& message) const {
  RmlHeader h;
  std::size_t consumed = 0;
  if (!readFields(message, h, consumed)) {
    info("[addition] KHVgetBufUint4() ERROR", __LINE__);
    return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
  }
  const std::string ownName = hostName();
  // Tested before the subtraction below, which would turn 0 into 65535. The error stack is printed
  // and cleared, so the caller learns of the refusal from the return value.
  if (h.ttl == 0) {
    info("[addition] KHV_ERR_E2E_TTL_EAT_SELF self_hostID: " + ownName + ", remote_addr " +
             h.previousHop,
         __LINE__);
    recordFailure(KHV_ERR_E2E_TTL_EAT_SELF);
    printErrStack();
    clearErrStack();
    return KHV_ERR_E2E_TTL_EAT_SELF;
  }
  // The further header bytes (if any) and the body travel on unchanged after the new texts.
  if (h.headerLength < consumed || h.headerLength > message.size())
    return recordFailure(KHV_ERR_RSC_HDRFMT_ERROR);
  // Only the previous hop changes length: 25 bytes with "aa" become 30 with "router1". The
  // subtraction cannot go below 0, as the header was just found to be at least as long as its
  // texts.
  const std::uint64_t newHeaderLength = h.headerLength - h.previousHop.size() + ownName.size();
  if (newHeaderLength > 0xFFFF || newHeaderLength + h.bodyLength > 0xFFFFFFFFu)
    return recordFailure(KHV_ERR_RSC_HDRFMT_ERROR);
  RmlHeader next = h;
  next.headerLength = static_cast<std::uint16_t>(newHeaderLength);
  next.totalLength = static_cast<std::uint32_t>(newHeaderLength + h.bodyLength);
  next.ttl = static_cast<std::uint16_t>(h.ttl - 1);
  // A message starts at 32, so the first relay makes it 31 and skips this test with its possible
  // lookups; from the second relay (30) on it applies. A TTL of 0 still goes out and can be read,
  // but the next rewriteRMLHeader refuses it.
  if (next.ttl <= 30 && isSameHostAddr(&h.destination, &h.previousHop) == 1) next.ttl = 0;
  std::vector<unsigned char> rewritten;
  rewritten.reserve(message.size() + ownName.size());
  putHeader(rewritten, next, ownName);
  // Starts after both old texts, so any further header bytes are carried over ahead of the body
  // and count in the new checksum.
  rewritten.insert(rewritten.end(), message.begin() + static_cast<std::ptrdiff_t>(consumed),
                   message.end());
  if (const int result = placeChecksum(rewritten, 0, next.headerLength); result != KHV_OK)
    return result;
  message = std::move(rewritten);
  if (BQX_infoLogOpen()) info(headerLine("NORMAL: New RML header", next, h.previousHop), __LINE__);
  return KHV_OK;
}

std::optional<std::string> RmlHeaders::firstIpv4(const std::string& host) const {
  // An address written as the resolver would give it back needs no look-up (the message path
  // compares host ids of literal addresses on every message).
  in_addr literal{};
  char canonical[INET_ADDRSTRLEN];
  if (::inet_pton(AF_INET, host.c_str(), &literal) == 1 &&
      ::inet_ntop(AF_INET, &literal, canonical, sizeof canonical) && host == canonical)
    return host;
  // Taken after the literal test, so literal addresses do not wait for another thread's lookup.
  // The first IPv4 address in the resolver's order is used; other families are passed over.
  std::lock_guard guard(m_lookupLock);
  auto addresses = m_resolver.lookup(host, 0);
  if (!addresses) return std::nullopt;
  for (const auto& address : *addresses) {
    if (address.family() == platform::AddressFamily::Ipv4) return address.host();
  }
  return std::nullopt;
}

// A missing or empty list matches nothing and gives 0. A name stands for its first IPv4 address,
// so two names that share just a later address do not match.
int RmlHeaders::isSameHostAddr(const std::string* listA, const std::string* listB) const {
  if (!listA || !listB || listA->empty() || listB->empty()) return 0;
  const auto addressesOf = [&](const std::string& list) {
    // Bounds the number of lookups: what lies beyond the first 1023 characters or the tenth entry
    // is not compared, and longer entries are cut to 127.
    auto entries = entriesOf(std::string_view(list).substr(0, 1023), 10, 127);
    for (std::string& entry : entries) {
      entry = entry.substr(0, entry.find(':'));
      if (entry.empty()) continue;
      if (auto address = firstIpv4(entry)) entry = std::move(*address);
    }
    return entries;
  };
  const auto a = addressesOf(*listA);
  const auto b = addressesOf(*listB);
  for (const std::string& x : a) {
    if (x.empty()) continue;
    if (std::find(b.begin(), b.end(), x) != b.end()) return 1;
  }
  return 0;
}

std::optional<std::string> RmlHeaders::pickNearIP(const std::string* hostList,
                                                  const std::string* hostId) const {
  if (!hostList || hostList->find('|') == std::string::npos) {
    info("[addition] no multi-ip, no change host", __LINE__);
    return std::nullopt;
  }
  if (!hostId) {
    info("[addition1] self_hostID is NULL", __LINE__);
    return std::nullopt;
  }
  if (hostId->empty()) {
    info("[addition2] *self_hostID is NULL", __LINE__);
    return std::nullopt;
  }
  const std::string self = hostId->substr(0, 1023);
  // A HostID without a port gives no pick.
  const std::size_t colon = self.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = self.substr(0, colon);
  std::string own = self;
  // If the name does not resolve, `own` stays the HostID text and the comparisons below run on
  // that.
  if (BQX_isIPv4Address(host)) {
    info("[addition1] myip = [" + host + "] [" + self + "]", __LINE__);
  } else if (auto address = firstIpv4(host)) {
    own = *address + self.substr(colon);
    info("[addition2] myip = [" + *address + "] [" + host + "] [" + self + "]", __LINE__);
  } else {
    info("[addition3] myip = unknown [" + host + "] [" + self + "]", __LINE__);
  }
  info("[addition1] all remote_info: [" + *hostList + "]", __LINE__);
  // The entry returned comes from this split, so it is at most 31 characters long and keeps its
  // port if it has one.
  const auto entries = entriesOf(*hostList, 64, 31);
  // The first entry is compared without its dot and over at most 10 characters; the later ones
  // include the dot, so "1." does not match "10.". An entry without a dot is compared over 3
  // characters.
  const auto leadOf = [](const std::string& entry, bool withDot) -> std::size_t {
    const std::size_t dot = entry.find('.');
    if (dot == std::string::npos) return 3;
    return withDot ? dot + 1 : std::min<std::size_t>(dot, 10);
  };
  const std::size_t firstLead = leadOf(entries.front(), false);
  if (sameLead(entries.front(), own, firstLead)) {
    info("[addition1] first IP is similar to myip " + std::to_string(firstLead) + ",[" +
             entries.front() + "]",
         __LINE__);
    return std::nullopt;
  }
  // The first match in list order wins, even if a later entry shares more of the address.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const std::size_t lead = leadOf(entries[i], true);
    if (sameLead(entries[i], own, lead)) {
      info("[addition] found near IP " + std::to_string(lead) + "[" + entries[i] + "]", __LINE__);
      return entries[i];
    }
  }
  info("[addition] no change host", __LINE__);
  return std::nullopt;
}

bool RmlHeaders::mayClaim(const platform::nvsc::NVSC_PeerInfo& peer, std::string_view claimed) const {
  // Every entry counts: nothing of a long claim goes unchecked.
  std::vector<std::string> hosts;
  // Has no limits, unlike entriesOf. An empty host anywhere, as in "a||b" or an empty claim,
  // refuses the whole claim; this also keeps `hosts` from being empty, for which the all_of below
  // would be true.
  for (std::size_t start = 0; start <= claimed.size();) {
    const std::size_t end = std::min(claimed.find('|', start), claimed.size());
    const std::string_view entry = claimed.substr(start, end - start);
    std::string host(entry.substr(0, entry.find(':')));
    if (host.empty()) return false;
    hosts.push_back(std::move(host));
    start = end + 1;
  }
  // The sizes are compared first because this form of std::equal takes no end for the second text.
  // The casts are needed as tolower is undefined for negative char values.
  const auto sameText = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  // A host that does not resolve is compared as written.
  const auto addressOf = [&](const std::string& host) { return firstIpv4(host).value_or(host); };
  if (peer.tls && peer.verified) {
    return std::all_of(hosts.begin(), hosts.end(), [&](const std::string& host) {
      // The names are tried before the address, so a host the certificate names directly costs no
      // lookup.
      for (const std::string& name : peer.names)
        if (sameText(host, name)) return true;
      const std::string address = addressOf(host);
      return std::find(peer.names.begin(), peer.names.end(), address) != peer.names.end();
    });
  }
  // A connection has one source address, so a list of several addresses could not match it entry
  // by entry; one match is enough. A TLS peer that is not verified is judged here as well.
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const std::string& host) { return addressOf(host) == peer.host; });
}

}  // namespace vg::mgmt::router
