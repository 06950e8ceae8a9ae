// Byte order and IPv4 address text helpers of the agent.
#pragma once

#include <bit>
#include <cstdint>

namespace vg::agent {

// Host to network order and back (the same swap in both directions).
constexpr std::uint32_t swapToNetwork32(std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) |
         (value >> 24);
}
constexpr std::uint16_t swapToNetwork16(std::uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

// Dotted IPv4 text to a host-order number: 0 for a null text, 0xFFFFFFFF for text that is not
// four numbers 0-255 joined by dots.
std::uint32_t EN_ipTextToNumber(const char* text);
// A host-order address as dotted text, cut to size - 1 characters. 0 when the buffer is null or
// smaller than 8, else 1.
int EN_ipNumberToText(std::uint32_t address, char* buffer, int size);

}  // namespace vg::agent
