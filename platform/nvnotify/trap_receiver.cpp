// Trap receivers as the settings name them.
#include "platform/nvnotify/trap_receiver.h"

#include <charconv>

#include "platform/core/error.h"

namespace vg::nvnotify {
namespace {

// Splits a receiver text into host and port. parseTrapReceiver tells three shapes apart: a
// bracketed host, a text with exactly one colon, and a text that is all host. The first two hand
// the digits to parsePort, which takes a whole number from 1 to 65535.
Expected<WORD> parsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535) {
    return fail(err::kInvalidParameter);
  }
  return static_cast<WORD>(value);
}

}  // namespace

Expected<TrapReceiver> parseTrapReceiver(std::string_view text, WORD defaultPort) {
  TrapReceiver receiver;
  receiver.port = defaultPort;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return fail(err::kInvalidParameter);
    // For "[::1]:1620" close is 4, so the host is the 3 characters "::1" and rest is ":1620".
    receiver.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail(err::kInvalidParameter);
      auto port = parsePort(rest.substr(1));
      if (!port) return fail(port.code());
      receiver.port = *port;
    }
  } else if (const auto colon = text.find(':');
             colon != std::string_view::npos &&
             text.find(':', colon + 1) == std::string_view::npos) {
    receiver.host = std::string(text.substr(0, colon));
    auto port = parsePort(text.substr(colon + 1));
    if (!port) return fail(port.code());
    receiver.port = *port;
  } else {
    receiver.host = std::string(text);
  }
  // One check serves every shape: "", ":162" and "[]:162" all end here.
  if (receiver.host.empty()) return fail(err::kInvalidParameter);
  return receiver;
}

}  // namespace vg::nvnotify
