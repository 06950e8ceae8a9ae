// The checksum that protects one section of an INI file (the outbreak-prevention policy file),
// its setting, and a small reader that maps a key's value to a row of a name table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/core/types.h"

namespace vg::entproduct {

// Results of the section checksum and the value table.
inline constexpr int kIniChecksumDone = 1;
inline constexpr int kIniSectionEmpty = -1001;
inline constexpr int kIniSectionTooLarge = -1002;
inline constexpr int kIniChecksumWriteFailed = -1003;
inline constexpr int kIniChecksumMismatch = -1004;
inline constexpr int kIniValueNotInTable = -1005;

// The mask and multiplier that mix the byte sum. Whoever verifies a file must use the pair its
// writer used: the scan-server side reads the same setting, REG_DWORD values
// "PolicyChecksumMask" and "PolicyChecksumMultiplier" (low 16 bits) under the product's home key,
// with these defaults when a value is missing or not a REG_DWORD.
struct IniChecksumKeys {
  std::uint16_t mask = 0x5AC3;
  std::uint16_t multiplier = 0x2F1B;
};
inline constexpr const char* kChecksumMaskValue = "PolicyChecksumMask";
inline constexpr const char* kChecksumMultiplierValue = "PolicyChecksumMultiplier";
IniChecksumKeys iniChecksumKeysSetting();

// The checksum of a section's lines: every byte of every "key=value" line (as signed 8-bit
// values) except lines that begin with `checksumKey` (compared without regard to case), summed
// into 16 bits, then exclusive-or'ed with the mask and multiplied by the multiplier (low 16 bits).
std::uint16_t iniSectionChecksumOf(std::span<const std::string_view> lines,
                                   std::string_view checksumKey, IniChecksumKeys keys);

// Writes the section's checksum as "%04d" under `checksumKey`: kIniChecksumDone, kIniSectionEmpty
// (empty or missing section), kIniSectionTooLarge (the section is over 30720 bytes) or
// kIniChecksumWriteFailed.
int writeIniSectionChecksum(const std::filesystem::path& file, std::string_view section,
                            std::string_view checksumKey, IniChecksumKeys keys);
// kIniChecksumDone when the stored value's low 16 bits (0 when missing) equal the checksum,
// kIniChecksumMismatch when not, kIniSectionEmpty and kIniSectionTooLarge as above.
int verifyIniSectionChecksum(const std::filesystem::path& file, std::string_view section,
                             std::string_view checksumKey, IniChecksumKeys keys);

// The index (from 0) of the first table row whose name equals the key's value without regard to case;
// an empty name matches any value. The table ends with its last row (no end marker needed).
// kIniValueNotInTable when the key is missing or empty or no row matches.
int iniValueTable(const std::filesystem::path& file, std::string_view section,
                  std::string_view key, std::span<const std::string_view> table);

}  // namespace vg::entproduct
