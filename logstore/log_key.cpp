// The log record key's hex text.
#include "logstore/log_key.h"

namespace vg::logstore {

// Converts numbers to and from the fixed-width hex text of record keys. Leading zeros and
// upper-case digits make keys sort as text in the order of their numbers.
std::string hexDigits(std::int64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  if (value <= 0) return text;
  auto rest = static_cast<std::uint64_t>(value);
  for (int i = digits - 1; i >= 0 && rest != 0; --i, rest >>= 4) {
    text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[rest & 0xF];
  }
  return text;
}

std::uint64_t readHexDigits(std::string_view text) {
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : static_cast<unsigned char>(c) - 55;
    // 'A' has code 65 and gives 10, so "1A" reads as 1 * 16 + 10 = 26.
    value = (value << 4) + static_cast<std::uint64_t>(static_cast<std::int64_t>(digit));
  }
  return value;
}

std::int64_t keySeconds(std::int64_t secondsSince1970) {
  return secondsSince1970 < 0 ? 0x7FFFFFFF : secondsSince1970;
}

}  // namespace vg::logstore
