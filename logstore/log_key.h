// The log record key: 16 hex digits, seconds since 1970 then a sequence number in that second.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vg::logstore {

// `digits` upper-case hex digits of the value's low bits, written from the right; a value of 0 or
// less writes all zeros.
std::string hexDigits(std::int64_t value, int digits);
// Reads hex digits the table's way: "0".."9" are 0..9, any other character is its code - 55.
std::uint64_t readHexDigits(std::string_view text);

// The time part (digits 1 to 8) and the sequence part (digits 9 to 16) of a key.
inline std::int64_t keyTime(std::string_view key) {
  return static_cast<std::int64_t>(readHexDigits(key.substr(0, 8)));
}
inline std::uint32_t keySequence(std::string_view key) {
  return static_cast<std::uint32_t>(readHexDigits(key.substr(8, 8)));
}

// Seconds since 1970 as a key time: a negative reading becomes 0x7FFFFFFF.
std::int64_t keySeconds(std::int64_t secondsSince1970);

}  // namespace vg::logstore
