// The INI section checksum, its key setting and the value-table reader.
#include "mgmt/agent/entproduct/ini_checksum.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"

namespace vg::entproduct {
namespace {

// The section is read into buffers of these sizes in turn; one that does not fit the last is
// refused.
constexpr std::size_t kSectionBufferSizes[] = {10240, 20480, 30720};

// The section's "key=value" lines, or a checksum result code.
int readSectionLines(const std::filesystem::path& file, std::string_view section,
                     std::vector<std::string>& lines) {
  // A larger buffer is tried only when the section was cut. An empty section returns at once, and
  // filling even the last buffer falls out of the loop as kIniSectionTooLarge.
  for (const std::size_t size : kSectionBufferSizes) {
    std::vector<char> buffer(size);
    const DWORD length = platform::ini::getSection(file, section, buffer);
    if (length == 0) return kIniSectionEmpty;
    // A cut read shows as a length two below the buffer size, so 10238 in the first buffer leads
    // to a second read with 20480.
    if (length == size - 2) continue;  // cut: try the larger buffer
    lines.clear();
    // The lines lie one after another, each closed by a zero character. The string constructor
    // stops at that zero and the extra 1 steps over it: for "A=1" and "B=22" with length 9, `at`
    // goes 0, 4, 9.
    for (std::size_t at = 0; at < length;) {
      const std::string line(buffer.data() + at);
      at += line.size() + 1;
      lines.push_back(line);
    }
    return kIniChecksumDone;
  }
  return kIniSectionTooLarge;
}

int sectionChecksum(const std::filesystem::path& file, std::string_view section,
                    std::string_view checksumKey, IniChecksumKeys keys, std::uint16_t& checksum) {
  std::vector<std::string> lines;
  if (const int result = readSectionLines(file, section, lines); result != kIniChecksumDone)
    return result;
  // The views point into the strings of `lines`, which must stay alive and unchanged until the sum
  // is done.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  checksum = iniSectionChecksumOf(views, checksumKey, keys);
  return kIniChecksumDone;
}

}  // namespace

IniChecksumKeys iniChecksumKeysSetting() {
  // Starts from the defaults, and each registry value replaces its own half, so one missing value
  // does not disturb the other.
  IniChecksumKeys keys;
  platform::RegistryKey home;
  if (DUDU_OpenHomeKey(common::kHomeKeyHome, &home) != 0) return keys;
  if (const auto mask = home.dwordValue(std::string_view(kChecksumMaskValue)))
    keys.mask = static_cast<std::uint16_t>(*mask);
  if (const auto multiplier = home.dwordValue(std::string_view(kChecksumMultiplierValue)))
    keys.multiplier = static_cast<std::uint16_t>(*multiplier);
  return keys;
}

std::uint16_t iniSectionChecksumOf(std::span<const std::string_view> lines,
                                   std::string_view checksumKey, IniChecksumKeys keys) {
  std::uint16_t sum = 0;
  for (const std::string_view line : lines) {
    // The stored checksum's own line is left out, otherwise writing the result would change the
    // input of the next calculation.
    if (line.size() >= checksumKey.size() &&
        platform::equalsNoCase(line.substr(0, checksumKey.size()), checksumKey))
      continue;
    // The cast to a signed byte fixes the result whether or not the platform's char is signed:
    // byte 0xE9 adds -23, not 233.
    for (const char byte : line)
      sum = static_cast<std::uint16_t>(sum + static_cast<std::int8_t>(byte));
  }
  // With the default keys, the single line "A=1" sums to 175 (0x00AF), the mask turns that into
  // 0x5A6C, and the product's low 16 bits are 0x5D64.
  return static_cast<std::uint16_t>((sum ^ keys.mask) * keys.multiplier);
}

int writeIniSectionChecksum(const std::filesystem::path& file, std::string_view section,
                            std::string_view checksumKey, IniChecksumKeys keys) {
  std::uint16_t checksum = 0;
  if (const int result = sectionChecksum(file, section, checksumKey, keys, checksum);
      result != kIniChecksumDone)
    return result;
  // Four digits are a minimum, not a limit: 7 becomes "0007" and 65535 needs five digits, which
  // still fit with the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "%04d", static_cast<int>(checksum));
  if (!platform::ini::writeString(file, section, checksumKey, std::string_view(text)))
    return kIniChecksumWriteFailed;
  return kIniChecksumDone;
}

int verifyIniSectionChecksum(const std::filesystem::path& file, std::string_view section,
                             std::string_view checksumKey, IniChecksumKeys keys) {
  std::uint16_t checksum = 0;
  if (const int result = sectionChecksum(file, section, checksumKey, keys, checksum);
      result != kIniChecksumDone)
    return result;
  const int stored = platform::ini::readInt(file, section, checksumKey, 0);
  return static_cast<std::uint16_t>(stored) == checksum ? kIniChecksumDone : kIniChecksumMismatch;
}

int iniValueTable(const std::filesystem::path& file, std::string_view section,
                  std::string_view key, std::span<const std::string_view> table) {
  const std::string value = platform::ini::readString(file, section, key, "");
  // Tested before the loop, because an empty row name would otherwise accept a missing value. With
  // rows "Full", "Partial", "", the value "partial" gives 1, "Other" gives 2 and no value gives
  // kIniValueNotInTable.
  if (value.empty()) return kIniValueNotInTable;
  for (std::size_t row = 0; row < table.size(); ++row)
    if (table[row].empty() || platform::equalsNoCase(table[row], value))
      return static_cast<int>(row);
  return kIniValueNotInTable;
}

}  // namespace vg::entproduct
