// Fuzz target: any bytes read as a disk (512-byte sectors; the first byte picks a smaller disk
// size than the bytes give) make a layout whose entries all lie on the disk, or none.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/nvtapi/partition_table.h"

using namespace vg;
using namespace vg::engine::nvtapi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::vector<BYTE> disk(data + 1, data + size);
  const std::uint64_t bytesSectors = (disk.size() + 511) / 512;
  // The disk may claim more sectors than the bytes hold: reads past them fail.
  const std::uint64_t diskSectors = bytesSectors + data[0];
  const SectorReader read = [&](std::uint64_t first, DWORD count, BYTE* out) {
    if (first >= bytesSectors || count > bytesSectors - first) return false;
    std::memset(out, 0, std::size_t{count} * 512);
    const std::size_t from = first * 512;
    std::memcpy(out, disk.data() + from,
                std::min<std::size_t>(std::size_t{count} * 512, disk.size() - from));
    return true;
  };
  std::vector<BYTE> layout(kDriveLayoutSize);
  if (!readPartitionTable(read, 512, diskSectors,
                          std::span<BYTE, kDriveLayoutSize>(layout.data(), kDriveLayoutSize)))
    return 0;
  DWORD count = 0;
  std::memcpy(&count, layout.data() + 4, 4);
  if (count > kMaxLayoutEntries) std::abort();
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* entry = layout.data() + kLayoutHeaderSize + i * kPartitionEntrySize;
    std::uint64_t start = 0, length = 0;
    std::memcpy(&start, entry + partition_entry::kStartingOffset, 8);
    std::memcpy(&length, entry + partition_entry::kLength, 8);
    if (start > diskSectors * 512 || length > diskSectors * 512 - start) std::abort();
  }
  return 0;
}
