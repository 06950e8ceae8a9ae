// The partition table of a disk (MBR with its extended chain, or GPT) as a drive layout block:
// DRIVE_LAYOUT_INFORMATION_EX with PARTITION_INFORMATION_EX entries in their published 64-bit
// layouts, in 4096 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/core/types.h"

namespace vg::engine::nvtapi {

inline constexpr std::size_t kDriveLayoutSize = 4096;
inline constexpr std::size_t kLayoutHeaderSize = 48;
inline constexpr std::size_t kPartitionEntrySize = 144;
inline constexpr std::size_t kMaxLayoutEntries =
    (kDriveLayoutSize - kLayoutHeaderSize) / kPartitionEntrySize;  // 28

inline constexpr DWORD kPartitionStyleMbr = 0;
inline constexpr DWORD kPartitionStyleGpt = 1;

// Offsets in a PARTITION_INFORMATION_EX entry.
namespace partition_entry {
inline constexpr std::size_t kStyle = 0;
inline constexpr std::size_t kStartingOffset = 8;
inline constexpr std::size_t kLength = 16;
inline constexpr std::size_t kNumber = 24;
inline constexpr std::size_t kMbrType = 32;
inline constexpr std::size_t kMbrBootIndicator = 33;
inline constexpr std::size_t kMbrRecognized = 34;
inline constexpr std::size_t kMbrHiddenSectors = 36;
inline constexpr std::size_t kGptType = 32;
inline constexpr std::size_t kGptId = 48;
inline constexpr std::size_t kGptAttributes = 64;
inline constexpr std::size_t kGptName = 72;  // 36 UTF-16 units
}  // namespace partition_entry

// Reads `count` sectors from `first` into `out` (count × sector size bytes): false on failure.
using SectorReader = std::function<bool(std::uint64_t first, DWORD count, BYTE* out)>;

// Fills `layout` from the disk's table: false (with `layout` zeroed) when sector 0 cannot be read
// or carries no table. Every reference inside the table is checked against the disk's size
// (`diskSectors`) and bounded: at most kMaxLayoutEntries entries, an extended chain of at most 128
// links that never loops, a GPT entry array of at most 1 MiB.
bool readPartitionTable(const SectorReader& read, DWORD sectorSize, std::uint64_t diskSectors,
                        std::span<BYTE, kDriveLayoutSize> layout);

}  // namespace vg::engine::nvtapi
