// The control channel's place and its number texts.
#include "engine/rsx/detail/control_pipe.h"

#include "platform/os/paths.h"

namespace vg::rsx::detail {

// Gives the channel's path and converts its numbers to and from text: encodeNumber turns 12 into
// the bytes 31 00 32 00 00 00, and decodeNumber reads digits until the first other unit.
std::filesystem::path controlPipePath() { return platform::runDir() / "pipes" / kControlPipeName; }

std::string encodeNumber(DWORD value) {
  const std::string digits = std::to_string(value);
  std::string bytes;
  for (const char digit : digits) {
    bytes += digit;
    bytes += '\0';
  }
  bytes.append(2, '\0');
  return bytes;
}

std::optional<DWORD> decodeNumber(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit < u'0' || unit > u'9') break;
    value = value * 10 + (unit - u'0');
    // Checked after each digit, so the 64-bit sum cannot wrap however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<DWORD>(value);
}

}  // namespace vg::rsx::detail
