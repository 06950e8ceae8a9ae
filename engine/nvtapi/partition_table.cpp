// The partition-table reader: MBR (primary entries and the extended chain) and GPT.
#include "engine/nvtapi/partition_table.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace vg::engine::nvtapi {
namespace {

namespace pe = partition_entry;

// Four 16-byte entries from 446 end at 510, exactly where the two signature bytes begin.
constexpr std::size_t kMbrEntries = 446;
constexpr std::size_t kMaxExtendedLinks = 128;
// Bounds the buffer that readGpt sizes from the disk's own numbers; a table of 128 entries of 128
// bytes needs 16384 bytes.
constexpr std::size_t kMaxGptArrayBytes = 1u << 20;

// Copies byte by byte because table fields need not be aligned in the buffer. The offset is not
// checked: the caller must know that sizeof(T) bytes follow it.
template <typename T>
T get(const BYTE* bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof(value));
  return value;
}

template <typename T>
void put(BYTE* bytes, std::size_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof(value));
}

// These types are containers: readMbr looks for the chain inside them, and addMbrEntry lists them
// without a partition number.
bool extendedType(BYTE type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

// The size is tested first so that bytes 510 and 511 exist. The signature stays at 510 on larger
// sectors too, not at the sector's end.
bool hasBootSignature(const std::vector<BYTE>& sector) {
  return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Hands out the block's entries in order and counts them. It borrows the block and relies on
// readPartitionTable having zeroed it, since next() writes the style word and clears nothing.
class LayoutWriter {
 public:
  LayoutWriter(std::span<BYTE, kDriveLayoutSize> layout, DWORD sectorSize)
      : m_layout(layout), m_sectorSize(sectorSize) {}
  bool full() const { return m_count == kMaxLayoutEntries; }
  // The next entry (zeroed), or null when the block is full.
  BYTE* next(DWORD style) {
    if (full()) return nullptr;
    // Entry 2 starts at 48 + 2 × 144 = 336, and the last one (27) ends at 4080, inside the 4096
    // bytes.
    BYTE* entry = m_layout.data() + kLayoutHeaderSize + m_count * kPartitionEntrySize;
    ++m_count;
    put<DWORD>(entry, pe::kStyle, style);
    return entry;
  }
  // Must run after the last entry: until then the count in the block is still 0.
  void finish(DWORD style) {
    put<DWORD>(m_layout.data(), 0, style);
    put<DWORD>(m_layout.data(), 4, static_cast<DWORD>(m_count));
  }
  std::uint64_t bytes(std::uint64_t sectors) const { return sectors * m_sectorSize; }

 private:
  std::span<BYTE, kDriveLayoutSize> m_layout;
  DWORD m_sectorSize;
  std::size_t m_count = 0;
};

// `first` is relative, and to what depends on where the entry stands: the disk for a primary
// entry, the link for a logical partition, the extended partition for the next link.
struct MbrPartition {
  BYTE boot;
  BYTE type;
  std::uint64_t first;
  std::uint64_t sectors;
};

MbrPartition mbrPartition(const std::vector<BYTE>& sector, int index) {
  const BYTE* entry = sector.data() + kMbrEntries + 16 * index;
  return {entry[0], entry[4], get<DWORD>(entry, 8), get<DWORD>(entry, 12)};
}

// One MBR entry of the layout: recognized partitions are numbered in order.
void addMbrEntry(LayoutWriter& writer, const MbrPartition& partition, std::uint64_t base,
                 std::uint64_t diskSectors, DWORD& number) {
  // The slot is taken before the checks, so an unused primary entry still occupies its place and
  // the four primaries keep their positions.
  BYTE* entry = writer.next(kPartitionStyleMbr);
  if (!entry) return;
  // The size is compared with what is left behind `first`, not added to it, so nothing can wrap.
  // On a disk of 1000 sectors, a partition at 900 may have 100 sectors but not 101.
  const std::uint64_t first = base + partition.first;
  // An entry that does not lie on the disk stays empty.
  if (partition.type == 0 || partition.sectors == 0 || first >= diskSectors ||
      partition.sectors > diskSectors - first)
    return;
  put<std::uint64_t>(entry, pe::kStartingOffset, writer.bytes(first));
  put<std::uint64_t>(entry, pe::kLength, writer.bytes(partition.sectors));
  entry[pe::kMbrType] = partition.type;
  entry[pe::kMbrBootIndicator] = partition.boot == 0x80 ? 1 : 0;
  const bool recognized = !extendedType(partition.type);
  entry[pe::kMbrRecognized] = recognized ? 1 : 0;
  // Stays relative to the base, unlike the starting offset: a logical partition 63 sectors into
  // the link at 5000 starts at sector 5063 and has 63 hidden sectors.
  put<DWORD>(entry, pe::kMbrHiddenSectors, static_cast<DWORD>(partition.first));
  if (recognized) put<DWORD>(entry, pe::kNumber, ++number);
}

// Lists the four primary entries, then walks the extended chain. A broken or unreadable link ends
// the walk but not the call: what was found before it is kept.
bool readMbr(const SectorReader& read, const std::vector<BYTE>& first, DWORD sectorSize,
             std::uint64_t diskSectors, LayoutWriter& writer, BYTE* header) {
  put<DWORD>(header, 8, get<DWORD>(first.data(), 440));  // the disk signature
  DWORD number = 0;
  std::uint64_t extended = 0;
  for (int i = 0; i < 4; ++i) {
    const MbrPartition partition = mbrPartition(first, i);
    addMbrEntry(writer, partition, 0, diskSectors, number);
    // The first extended entry that starts on the disk is followed; a later one is listed but its
    // chain is not read.
    if (extendedType(partition.type) && extended == 0 && partition.first != 0 &&
        partition.first < diskSectors)
      extended = partition.first;
  }
  // The extended chain: each link holds one logical partition (relative to the link) and the
  // next link (relative to the extended partition).
  std::set<std::uint64_t> seen;
  std::vector<BYTE> sector(sectorSize);
  // 0 ends the chain. A link already in `seen` fails the insert, which stops a chain that points
  // back into itself.
  for (std::uint64_t link = extended; link != 0 && seen.size() < kMaxExtendedLinks &&
                                      !writer.full() && seen.insert(link).second;) {
    if (link >= diskSectors || !read(link, 1, sector.data()) || !hasBootSignature(sector)) break;
    addMbrEntry(writer, mbrPartition(sector, 0), link, diskSectors, number);
    const MbrPartition next = mbrPartition(sector, 1);
    // With the extended partition at 2048 and a relative start of 10000, the next link is sector
    // 12048, wherever the current link lies.
    link = extendedType(next.type) && next.first != 0 ? extended + next.first : 0;
  }
  writer.finish(kPartitionStyleMbr);
  return true;
}

// The checks come before the first write to the block. Entries that are unused or do not lie on
// the disk are passed over without taking a slot, unlike in the MBR form.
bool readGpt(const SectorReader& read, DWORD sectorSize, std::uint64_t diskSectors,
             LayoutWriter& writer, BYTE* header) {
  std::vector<BYTE> gpt(sectorSize);
  if (diskSectors < 2 || !read(1, 1, gpt.data()) || std::memcmp(gpt.data(), "EFI PART", 8) != 0)
    return false;
  const auto firstUsable = get<std::uint64_t>(gpt.data(), 40);
  const auto lastUsable = get<std::uint64_t>(gpt.data(), 48);
  const auto arrayStart = get<std::uint64_t>(gpt.data(), 72);
  const auto count = get<DWORD>(gpt.data(), 80);
  const auto entrySize = get<DWORD>(gpt.data(), 84);
  // At least 128 bytes are needed because the name copied below ends at 56 + 72 = 128. The product
  // is taken in 64 bits so that a huge count cannot wrap under the limit.
  if (entrySize < 128 || entrySize > 4096 || entrySize % 8 != 0 ||
      std::uint64_t{count} * entrySize > kMaxGptArrayBytes)
    return false;
  const std::uint64_t arrayBytes = std::uint64_t{count} * entrySize;
  // Rounded up to whole sectors: 129 entries of 128 bytes are 16512 bytes, so 33 sectors of 512.
  const std::uint64_t arraySectors = (arrayBytes + sectorSize - 1) / sectorSize;
  if (arrayStart < 2 || arrayStart >= diskSectors || arraySectors > diskSectors - arrayStart)
    return false;
  std::vector<BYTE> entries(arraySectors * sectorSize);
  if (arraySectors && !read(arrayStart, static_cast<DWORD>(arraySectors), entries.data()))
    return false;
  std::memcpy(header + 8, gpt.data() + 56, 16);  // the disk's GUID
  // A usable range that makes no sense leaves both fields 0 but does not reject the table. Both
  // ends are inclusive, hence the + 1: 34 to 100 is 67 sectors.
  if (firstUsable <= lastUsable && lastUsable < diskSectors) {
    put<std::uint64_t>(header, 24, writer.bytes(firstUsable));
    put<std::uint64_t>(header, 32, writer.bytes(lastUsable - firstUsable + 1));
  }
  // The table's own entry count, used or not; the number of entries listed is written by finish().
  put<DWORD>(header, 40, count);
  static constexpr BYTE kUnused[16] = {};
  for (DWORD i = 0; i < count && !writer.full(); ++i) {
    const BYTE* source = entries.data() + std::size_t{i} * entrySize;
    if (std::memcmp(source, kUnused, 16) == 0) continue;
    const auto first = get<std::uint64_t>(source, 32);
    const auto last = get<std::uint64_t>(source, 40);
    if (first > last || last >= diskSectors) continue;
    BYTE* entry = writer.next(kPartitionStyleGpt);
    put<std::uint64_t>(entry, pe::kStartingOffset, writer.bytes(first));
    put<std::uint64_t>(entry, pe::kLength, writer.bytes(last - first + 1));
    // The number is the position in the array, so gaps show: entries 0 and 2 in use become 1 and
    // 3.
    put<DWORD>(entry, pe::kNumber, i + 1);
    std::memcpy(entry + pe::kGptType, source, 16);
    std::memcpy(entry + pe::kGptId, source + 16, 16);
    std::memcpy(entry + pe::kGptAttributes, source + 48, 8);
    // 36 UTF-16 units fill the entry to its last byte (72 + 72 = 144), so a name of full length
    // has no terminator.
    std::memcpy(entry + pe::kGptName, source + 56, 72);
  }
  writer.finish(kPartitionStyleGpt);
  return true;
}

}  // namespace

// Both kinds of table begin with a signed sector 0, whose entry types decide which reader runs.
// The 512-byte minimum is what makes the readers' fixed offsets valid.
bool readPartitionTable(const SectorReader& read, DWORD sectorSize, std::uint64_t diskSectors,
                        std::span<BYTE, kDriveLayoutSize> layout) {
  std::fill(layout.begin(), layout.end(), BYTE{0});
  if (sectorSize < 512 || sectorSize > 65536 || diskSectors == 0) return false;
  std::vector<BYTE> first(sectorSize);
  if (!read(0, 1, first.data()) || !hasBootSignature(first)) return false;
  LayoutWriter writer(layout, sectorSize);
  bool protective = false;
  // One entry of type 0xEE is enough to choose GPT. If the GPT then fails its checks the call
  // fails; the entries of sector 0 are not used instead.
  for (int i = 0; i < 4; ++i) protective = protective || mbrPartition(first, i).type == 0xEE;
  const bool done = protective
                        ? readGpt(read, sectorSize, diskSectors, writer, layout.data())
                        : readMbr(read, first, sectorSize, diskSectors, writer, layout.data());
  if (!done) std::fill(layout.begin(), layout.end(), BYTE{0});
  return done;
}

}  // namespace vg::engine::nvtapi
