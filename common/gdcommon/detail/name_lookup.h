// Host names and IPv4 addresses for the pairing-key and address helpers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::common::detail {

// The four bytes of a dotted IPv4 text ("a.b.c.d", each part 0..255); nullopt for anything else.
std::optional<std::array<BYTE, 4>> parseDottedIpv4(std::string_view text);
// "%u.%u.%u.%u".
std::string dottedText(const std::array<BYTE, 4>& address);

// The first IPv4 address of a host name (this computer's own name gives its interfaces'
// addresses, outer ones first). Winsock codes on failure.
Expected<std::array<BYTE, 4>> firstAddressOf(std::string_view host);
// The host name of an address. Winsock codes on failure.
Expected<std::string> hostNameOf(const std::array<BYTE, 4>& address);

// A dotted address becomes its host name up to the first dot; a name becomes its first address
// as dotted text. 0 or the Winsock error.
DWORD convertIpAndName(std::string& result, std::string_view name);

}  // namespace vg::common::detail
