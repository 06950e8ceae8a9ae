// The fixed values of the value cipher's format: one choice for the whole system.
#pragma once

#include <array>
#include <cstdint>

namespace vg::common::detail {

// Every deliverable must read every other deliverable's values, so these never change.
// Key block start value, seen as four little-endian 16-bit words.
inline constexpr std::array<std::uint8_t, 8> kKeyStartValue = {0x4B, 0x19, 0xE2, 0x7D,
                                                               0x93, 0x36, 0xA8, 0x5F};
// Start of the running word of the key mixing, and the mask XORed into it at every step.
inline constexpr std::uint16_t kRunningWordStart = 0x2C6B;
inline constexpr std::uint16_t kRunningWordMask = 0x9E37;
// Start value of a block text's check word (the check word of an empty value).
inline constexpr std::uint32_t kCheckWordSeed = 0x5A3C96E1;

// The built-in key strings; a site may replace them in the product configuration file.
inline constexpr const char* kDefaultFirstKeyString = "Cobalt5820419Moss";
inline constexpr const char* kDefaultSecondKeyString = "Lantern8305942QZ";

}  // namespace vg::common::detail
