// IPv4 address text helpers.
#include "mgmt/agent/common/byte_order.h"

#include <cstdio>

namespace vg::agent {

// Reads one dotted part per pass and gives up at the first character that does not fit, so spaces,
// signs, empty parts and trailing text are refused.
std::uint32_t EN_ipTextToNumber(const char* text) {
  if (!text) return 0;
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t address = 0;
  const char* c = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *c++ != '.') return kNone;
    if (*c < '0' || *c > '9') return kNone;
    unsigned value = 0;
    int digits = 0;
    while (*c >= '0' && *c <= '9') {
      value = value * 10 + static_cast<unsigned>(*c++ - '0');
      // Checked after each digit, so value cannot overflow, and "0001" fails on its fourth digit.
      if (++digits > 3 || value > 255) return kNone;
    }
    address = (address << 8) | value;
  }
  return *c == 0 ? address : kNone;
}

int EN_ipNumberToText(std::uint32_t address, char* buffer, int size) {
  if (!buffer || size < 8) return 0;
  std::snprintf(buffer, static_cast<std::size_t>(size), "%u.%u.%u.%u", (address >> 24) & 0xFF,
                (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
  return 1;
}

}  // namespace vg::agent
