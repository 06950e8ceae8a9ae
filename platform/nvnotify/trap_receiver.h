// Trap receivers as the settings name them: "host", "host:port", "[ipv6]", "[ipv6]:port".
#pragma once

#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::nvnotify {

struct TrapReceiver {
  std::string host;  // a name or a numeric address, without brackets
  WORD port = 0;
};

// Splits a receiver text. A text with more than one ':' and no brackets is a bare IPv6 address.
// kInvalidParameter for an empty host, a port that is not 1 to 65535, or an unclosed bracket.
Expected<TrapReceiver> parseTrapReceiver(std::string_view text, WORD defaultPort);

}  // namespace vg::nvnotify
