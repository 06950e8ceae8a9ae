// The 64-bit record key and its 16-digit table form.
#include "logstore/keeper/record_key.h"

namespace vg::logstore {

// Converts record keys between a 64-bit number and hexadecimal text, most significant digit first,
// so that what recordKeyText writes reads back as the same key.
std::uint64_t recordKeyFromText(std::string_view text) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < text.size() && i < 16 && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned digit = (c >= '0' && c <= '9') ? c - '0' : c - 55u;
    key = key * 16 + (digit & 0xFFFFFFFFu);
  }
  return key;
}

std::string recordKeyText(std::uint64_t key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(16, '0');
  // Fills from the right, lowest four bits first: key 26 becomes fourteen zeros followed by "1A".
  for (int i = 15; i >= 0; --i, key >>= 4) text[static_cast<std::size_t>(i)] = kDigits[key & 0xF];
  return text;
}

}  // namespace vg::logstore
