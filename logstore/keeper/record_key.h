// The 64-bit record key (time × 2^32 + sequence) and its 16-digit table form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vg::logstore {

// Reads up to 16 key characters: "0".."9" are 0..9, any other character its code − 55 (so "A".."F"
// give 10..15), stopping at a zero.
std::uint64_t recordKeyFromText(std::string_view text);
// 16 upper-case hexadecimal digits.
std::string recordKeyText(std::uint64_t key);
// The record's time: the key's high 32 bits.
constexpr std::int64_t recordKeyTime(std::uint64_t key) {
  return static_cast<std::int64_t>(key >> 32);
}

}  // namespace vg::logstore
