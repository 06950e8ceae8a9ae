// The accepting side's reading of a connection's first bytes.
#include "platform/nvsc/negotiation_start.h"

#include <algorithm>

namespace vg::platform::nvsc {

// Judges a connection by its first byte, then by the plain marker: "BQX" needs more, "BQXPLAIN" is
// plain, "BQY" is foreign.
NegotiationStart classifyNegotiationStart(std::span<const unsigned char> received) {
  if (received.empty()) return NegotiationStart::NeedMore;
  if (received[0] == kTlsHandshakeRecord) return NegotiationStart::Tls;
  // Taking the shorter length keeps the comparison inside both texts; bytes after the marker are
  // not looked at.
  const std::size_t compared = std::min(received.size(), kPlainMarker.size());
  if (!std::equal(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(compared),
                  kPlainMarker.begin()))
    return NegotiationStart::Foreign;
  return compared == kPlainMarker.size() ? NegotiationStart::Plain : NegotiationStart::NeedMore;
}

}  // namespace vg::platform::nvsc
