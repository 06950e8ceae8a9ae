// What the first bytes of a new connection say about the opening side's choice: a TLS
// handshake, the plain marker, or something else. Pure.
#pragma once

#include <span>
#include <string_view>

namespace vg::platform::nvsc {

// Sent by an opening side that asks for a plain connection.
inline constexpr std::string_view kPlainMarker = "BQXPLAIN";
// The first byte of a TLS handshake record.
inline constexpr unsigned char kTlsHandshakeRecord = 0x16;

enum class NegotiationStart {
  NeedMore,  // nothing yet, or the marker's first bytes only
  Tls,       // a TLS handshake record begins
  Plain,     // the whole marker is there
  Foreign,   // anything else
};

// Judges the bytes received so far (from the first byte of the connection).
NegotiationStart classifyNegotiationStart(std::span<const unsigned char> received);

}  // namespace vg::platform::nvsc
