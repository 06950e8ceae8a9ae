// Bytes as the lower-case hexadecimal text that command lines and peers take.
#pragma once

#include <string>
#include <string_view>

namespace vg::testing {

inline std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace vg::testing
