// The cleanup tool's pattern files: the chunk walk, the detection-name search, the version, the
// file checksum and the version ↔ extension conversion. Pure functions over bytes where they can
// be; every length read from a file is bounded by the area that holds it.
//
// File: chunks from offset 0 up to the appended signature (its length L is the last 4 bytes).
// Chunk header, 14 bytes LE: tag (4), items (2), unused (4), version (2), item size (2); then
// items × item size bytes of data. The chunk tagged kVersionChunkTag carries the version and,
// XOR-scrambled with kPatternXorKey, the entries: compression byte at 10 (0x81 the whole entry
// area raw-deflated, 1 each payload raw-deflated, else stored), the entry area's 16-bit size at
// 12 (inflated size when compressed whole), the area from 14. Entry: payload offset (word 0),
// inflated payload size (word 3), stored payload length (word 4), at least 10 bytes; payloads
// inflate to at most 0x7FFF bytes. A payload's detection list: its length at 20, items from 22:
// 0xF3 0xD3, a 17-byte name, a count k at item offset 20; 22 + 4k bytes per item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::rsx::detail {

inline constexpr std::uint32_t kVersionChunkTag = 0x1ABDE21A;
inline constexpr std::uint8_t kPatternXorKey = 0x6B;
inline constexpr std::size_t kChunkHeaderSize = 14;
inline constexpr std::size_t kMaxInflated = 0x7FFF;
inline constexpr std::size_t kMaxDetectionName = 17;

// The search's answers.
inline constexpr int kNameFound = 1;
inline constexpr int kNameNotFound = 0;
inline constexpr int kNameInvalidArgument = -1;
inline constexpr int kPatternFormatError = -2;
inline constexpr int kPatternInflateError = -3;

// Searches the detection lists of a whole pattern file's bytes for `name` (no case).
int findNameInPattern(std::span<const std::uint8_t> file, std::u16string_view name);
// The same over a file: -2 when it cannot be read.
int findNameInPatternFile(const std::filesystem::path& file, std::u16string_view name);

// The version of the first tagged chunk, walking headers from the start of the file.
enum class VersionRead { Found, NotFound, Missing, Unopenable, OtherError };
struct PatternVersion {
  VersionRead outcome = VersionRead::NotFound;
  WORD version = 0;
};
PatternVersion readPatternVersion(const std::filesystem::path& file);

// The reflected CRC-32 (0xEDB88320) without final inversion, continuing from `crc`.
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
// The checksum of a file from `offset`: the CRC above started at the byte count from the offset
// to the end; nothing when the file cannot be opened or the offset lies beyond its end.
std::optional<std::uint32_t> fileChecksum(const std::filesystem::path& file, std::uint64_t offset);

// 1 … 3599 → "001" … "Z99"; nothing outside that range.
std::optional<std::u16string> versionToExtension(DWORD version);
// "a05" → 1005; 0 when the text is not a letter or digit, two digits and its end.
DWORD extensionToVersion(std::u16string_view extension);

}  // namespace vg::rsx::detail
