// Disks through the communication driver: enumeration, sector reads, the boot sector, layouts,
// and raw file reads.
// Linux calls: fstat, fstatfs, lseek and ioctl FS_IOC_FIEMAP on the caller's descriptor; sysfs
// read as files.
#include "engine/nvtapi/disk_access.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/nvtapi/nvtapi.h"
#include "filterdriver/comm/comm_protocol.h"
#include "platform/core/error.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;
using filterdriver::PointerKind;
namespace db = disk_block;

constexpr DWORD kErrorInvalidData = 13;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorNotEnoughMemory = 8;
// File systems whose extents map straight to the volume's bytes.
constexpr long kExt4Magic = 0xEF53;
constexpr long kFatMagic = 0x4d44;
constexpr long kXfsMagic = 0x58465342;
// Extents whose bytes are not the file's bytes at the place named.
constexpr std::uint32_t kNotPlainData = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                                        FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_ENCRYPTED |
                                        FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE |
                                        FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;
// Extents asked for in one call. A more fragmented span takes several rounds, each starting where
// the last one stopped.
constexpr DWORD kFiemapBatch = 64;

// The slot last described, shared by the whole process, so only one enumeration can run at a time.
// -1 means that none was started, and kDiskDriveSlots that the last one ran to its end.
std::atomic<int> g_diskPosition{-1};
std::atomic<DWORD> g_partitionPosition{0};

// The id holds the major number above bit 20 and the minor number in the low 20 bits: 0x00800001
// gives /sys/dev/block/8:1.
std::filesystem::path sysfsFolder(DWORD deviceId) {
  return "/sys/dev/block/" + std::to_string(deviceId >> 20) + ":" +
         std::to_string(deviceId & 0xFFFFFu);
}

// A number file of sysfs (false when missing).
bool sysfsNumber(const std::filesystem::path& file, std::uint64_t& value) {
  std::ifstream in(file);
  return static_cast<bool>(in >> value);
}

// Id 0 marks an empty slot and never matches. The result points into the table passed in, so it
// lives only as long as the caller's copy. A disk with several slots gives its first one.
const DiskDriveEntry* entryOfDisk(const DiskTableBlock& table, DWORD diskId) {
  for (const auto& entry : table.drives) {
    if (entry.diskId == diskId && diskId != 0) return &entry;
  }
  return nullptr;
}

// One sector read request: 1, or 0 with the send's or the status's error.
bool sendSectorRead(DWORD diskId, std::uint64_t firstSector, BYTE* buffer, DWORD bytes,
                    DWORD sectorSize) {
  const auto device = channelDevice();
  if (!device) {
    setLastError(err::kNotReady);
    return false;
  }
  // With 512-byte sectors this puts the limit for the first sector at 2 TiB.
  if (firstSector > 0xFFFFFFFFu) {
    // The block carries the low 32 bits of the sector number only.
    setLastError(err::kInvalidParameter);
    return false;
  }
  BYTE block[kDiskBlockSize] = {};
  auto set = [&](DWORD offset, DWORD value) { std::memcpy(block + offset, &value, 4); };
  set(db::kSize, kDiskBlockSize);
  set(db::kCode, kRequestReadSectors);
  set(db::kDiskId, diskId);
  block[db::kOne] = 1;
  set(db::kFirstSector, static_cast<DWORD>(firstSector));
  set(db::kByteCount, bytes);
  set(db::kBytesPerSector, sectorSize);
  set(db::kSectorCount, bytes / sectorSize);
  // The sectors arrive straight in the caller's buffer, which must hold `bytes` bytes. The block
  // itself brings back only the status.
  const RequestArea areas[] = {{db::kBuffer, buffer, bytes, PointerKind::BufferOut}};
  DWORD returned = 0;
  if (!SendDriverRequest(device.get(), kDiskChannel, block, sizeof(block), &returned, areas))
    return false;
  DWORD status = 0;
  std::memcpy(&status, block + db::kStatus, 4);
  if (status != kStatusSuccess) {
    setLastError(NtStatusToWin32Error(status));
    return false;
  }
  return true;
}

// Sectors read in requests of at most kMaxSectorRead bytes.
bool readSectors(DWORD diskId, std::uint64_t firstSector, BYTE* buffer, std::uint64_t bytes,
                 DWORD sectorSize) {
  // Rounded down to whole sectors, so that each request starts on a sector border: a limit of
  // 10000 bytes with 4096-byte sectors would give 8192. The sector size must be neither 0 nor
  // above the limit; with a chunk of 0 the loop would not advance.
  const std::uint64_t chunk = kMaxSectorRead / sectorSize * sectorSize;
  for (std::uint64_t done = 0; done < bytes;) {
    const auto part = static_cast<DWORD>(std::min(chunk, bytes - done));
    // The division is exact, because each part before the last is a multiple of the sector size.
    // After a failure the parts already read stay in the buffer.
    if (!sendSectorRead(diskId, firstSector + done / sectorSize, buffer + done, part, sectorSize))
      return false;
    done += part;
  }
  return true;
}

// Fills the caller's results from one slot and makes it the current position. The position moves
// only on success, so a disk whose size cannot be read does not advance the enumeration.
BOOL describeDisk(int index, const DiskTableBlock& table, DWORD* diskId, DiskGeometry* geometry,
                  std::int64_t* length, BOOL* isBootDisk) {
  const DiskDriveEntry& entry = table.drives[index];
  // sysfs counts in units of 512 bytes whatever the disk's real sector size: 2097152 means 1 GiB
  // on a 4096-byte-sector disk too.
  std::uint64_t sectors512 = 0;
  if (!sysfsNumber(sysfsFolder(entry.diskId) / "size", sectors512)) {
    setLastError(err::kFileNotFound);
    return 0;
  }
  // Without a readable file this stays 0, and the disk is reported with media type 12.
  std::uint64_t removable = 0;
  (void)sysfsNumber(sysfsFolder(entry.diskId) / "removable", removable);
  const DWORD sectorSize = entry.bytesPerSector ? entry.bytesPerSector : 512;
  const std::uint64_t bytes = sectors512 * 512;
  *geometry = {};
  // Heads and sectors are fixed numbers, and the cylinders are worked out to fit. The division
  // rounds down: 1 GiB with 512-byte sectors gives 1073741824 / 8225280 = 130 cylinders, a little
  // less than the disk. `length` has the exact size.
  geometry->tracksPerCylinder = 255;
  geometry->sectorsPerTrack = 63;
  geometry->bytesPerSector = sectorSize;
  geometry->mediaType = removable ? 11 : 12;
  geometry->cylinders = static_cast<std::int64_t>(bytes / (255ull * 63 * sectorSize));
  if (length) *length = static_cast<std::int64_t>(bytes);
  *diskId = entry.diskId;
  *isBootDisk = entry.diskId == table.bootDiskId ? 1 : 0;
  g_diskPosition = index;
  setLastError(0);
  return 1;
}

// All four fields must be non-zero for an entry to count. They are copied out because the layout
// is a plain byte array.
bool countsAsPartition(const BYTE* entry) {
  std::uint64_t start = 0, length = 0;
  DWORD number = 0;
  std::memcpy(&start, entry + partition_entry::kStartingOffset, 8);
  std::memcpy(&length, entry + partition_entry::kLength, 8);
  std::memcpy(&number, entry + partition_entry::kNumber, 4);
  return start != 0 && length != 0 && number != 0 && entry[partition_entry::kMbrRecognized] != 0;
}

// Looks for the next entry that counts, from index `from` on. The entry handed out points into the
// caller's layout. At the end the position is left alone, so asking again for the next partition
// of the same layout gives the same answer.
BOOL walkPartitions(const BYTE* layout, const BYTE** entry, DWORD from) {
  if (!layout || !entry) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  DWORD count = 0;
  std::memcpy(&count, layout + 4, 4);
  // The count comes from the layout's own bytes; the cap keeps the walk inside the entries a
  // layout can hold.
  count = std::min<DWORD>(count, kMaxLayoutEntries);
  for (DWORD i = from; i < count; ++i) {
    const BYTE* candidate = layout + kLayoutHeaderSize + std::size_t{i} * kPartitionEntrySize;
    if (!countsAsPartition(candidate)) continue;
    g_partitionPosition = i;
    *entry = candidate;
    setLastError(0);
    return 1;
  }
  setLastError(err::kNoMoreItems);
  return 0;
}

// The slot of the file's volume, or -1.
int slotOfFile(int descriptor, const DiskTableBlock& table) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return -1;
  // st_dev names the device that holds the file system, so it is compared with the slot's volume
  // and not with its disk.
  const DWORD volume = diskDeviceId(major(info.st_dev), minor(info.st_dev));
  for (std::size_t i = 0; i < kDiskDriveSlots; ++i) {
    if (table.drives[i].diskId != 0 && table.drives[i].volumeDevice == volume)
      return static_cast<int>(i);
  }
  return -1;
}

// The raw way: the span [start, start + bytes) of the file from the disk into `work`. 0 or the
// error that sends the read to the fall-back.
DWORD readSpanFromDisk(int descriptor, const DiskDriveEntry& entry, std::uint64_t start,
                       std::uint64_t bytes, std::uint64_t fileSize, BYTE* work) {
  struct statfs fileSystem {};
  if (::fstatfs(descriptor, &fileSystem) != 0) return err::fromErrno(errno);
  const long type = static_cast<long>(fileSystem.f_type);
  if (type != kExt4Magic && type != kFatMagic && type != kXfsMagic) return err::kNotSupported;
  const DWORD sectorSize = entry.bytesPerSector;
  if (sectorSize == 0) return err::kInvalidParameter;
  // One device under the volume (no device-mapper or RAID set), at a known place on its disk.
  const auto volume = sysfsFolder(entry.volumeDevice);
  std::error_code ec;
  if (std::filesystem::exists(volume / "slaves", ec) &&
      !std::filesystem::is_empty(volume / "slaves", ec))
    return err::kNotSupported;
  // A volume that is a whole disk has no `start` file and keeps 0. A missing size ends the raw
  // way, because the bounds check further down needs it.
  std::uint64_t volumeSectors = 0, partitionStart = 0;
  if (!sysfsNumber(volume / "size", volumeSectors)) return err::kNotSupported;
  (void)sysfsNumber(volume / "start", partitionStart);
  const std::uint64_t volumeBytes = volumeSectors * 512;
  const std::uint64_t volumeStart = partitionStart * 512;

  std::vector<BYTE> request(sizeof(fiemap) + kFiemapBatch * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(request.data());
  // `current` is the next file offset to read. `end` is rounded up to a sector and can lie behind
  // the end of the file, which is why the loops test the file size as well.
  std::uint64_t current = start;
  const std::uint64_t end = start + bytes;
  bool first = true;
  while (current < end && current < fileSize) {
    // The ioctl writes its answer into the same block, so each round starts from a cleared one.
    std::fill(request.begin(), request.end(), BYTE{0});
    map->fm_start = current;
    map->fm_length = end - current;
    // Has the file's unwritten data flushed before the mapping, since the sectors are read past
    // the page cache.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kFiemapBatch;
    if (::ioctl(descriptor, FS_IOC_FIEMAP, map) != 0) return err::fromErrno(errno);
    // No extent at all means there is nothing to read at the start; none after some parts were
    // read means the mapping does not cover the span.
    if (map->fm_mapped_extents == 0) return first ? err::kHandleEof : err::kInvalidData;
    for (DWORD i = 0; i < map->fm_mapped_extents && current < end && current < fileSize; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      // A hole before the extent has no sectors to read.
      if (extent.fe_logical > current) return err::kInvalidData;
      if (extent.fe_flags & kNotPlainData) return err::kNotSupported;
      const std::uint64_t extentEnd = extent.fe_logical + extent.fe_length;
      if (extentEnd <= current) continue;
      // An extent may begin before the wanted byte. With logical 8192 at physical 1048576 and
      // `current` at 12288, the read starts at 1052672.
      const std::uint64_t physical = extent.fe_physical + (current - extent.fe_logical);
      const std::uint64_t partBytes = std::min(extentEnd, end) - current;
      // The driver reads whole sectors only, so a part that starts or ends inside one goes to the
      // fall-back.
      if (physical % sectorSize != 0 || partBytes % sectorSize != 0) return err::kNotSupported;
      // An extent that ends beyond its volume is an error, never a read of other bytes.
      if (physical > volumeBytes || partBytes > volumeBytes - physical) return err::kInvalidData;
      // Extent addresses count from the volume's start, the request's sectors from the disk's. A
      // partition at sector 2048 and physical byte 1052672 give (1048576 + 1052672) / 512 = sector
      // 4104. A failure that left no error still returns a non-zero code, because 0 would read as
      // success.
      if (!readSectors(entry.diskId, (volumeStart + physical) / sectorSize,
                       work + (current - start), partBytes, sectorSize))
        return lastError() ? lastError() : err::kGenFailure;
      current += partBytes;
      first = false;
    }
  }
  // Also reached when the file ended before the span did. The caller must not hand out what lies
  // behind the file's end.
  return 0;
}

// The ordinary way: the span through the driver's reads, in parts the read request takes.
BOOL fallbackRead(FileHandle file, BYTE* buffer, DWORD size, DWORD* read, std::int64_t position,
                  std::int64_t fileSize, DWORD unit) {
  // Widens the request to whole units. Position 1000, size 100 and unit 512 give offset 488, a
  // span of 512 * (587 / 512 + 1) = 1024 bytes and a start at 512. `size` must not be 0, which the
  // caller has checked.
  const std::uint64_t offset = static_cast<std::uint64_t>(position) % unit;
  const std::uint64_t spanBytes = unit * ((offset + size - 1) / unit + 1);
  std::vector<BYTE> work;
  try {
    work.assign(spanBytes, 0);
  } catch (const std::bad_alloc&) {
    setLastError(kErrorNotEnoughMemory);
    return 0;
  }
  const std::int64_t start = position - static_cast<std::int64_t>(offset);
  // Puts the file position back where the caller had it and keeps the error of the failed step,
  // which the seek could otherwise replace.
  auto restore = [&] {
    const DWORD error = lastError();
    (void)NVTAPI_SetFilePointerEx(file, static_cast<DWORD>(position),
                                  static_cast<LONG>(position >> 32), nullptr, 0);
    setLastError(error);
    return BOOL{0};
  };
  if (!NVTAPI_SetFilePointerEx(file, static_cast<DWORD>(start), static_cast<LONG>(start >> 32),
                               nullptr, 0))
    return restore();
  // A multiple of the unit, so that full-sized reads keep the position on a unit border.
  const DWORD chunk = kMaxFileTransfer / unit * unit;
  std::uint64_t got = 0;
  while (got < spanBytes) {
    DWORD part = 0;
    if (!NVTAPI_ReadFile(file, work.data() + got,
                         static_cast<DWORD>(std::min<std::uint64_t>(chunk, spanBytes - got)), &part,
                         nullptr))
      return restore();
    // The widened span can reach past the end of the file, so a read of 0 bytes ends the loop and
    // is no error.
    if (part == 0) break;
    got += part;
  }
  // Limits the result to the file's own bytes: 100 asked for with 30 left gives 30.
  const std::int64_t left = std::max<std::int64_t>(0, fileSize - position);
  const DWORD copied = static_cast<DWORD>(std::min<std::int64_t>(size, left));
  std::memcpy(buffer, work.data() + offset, copied);
  *read = copied;
  // The position moves past what was read, as after a read from the disk.
  const std::int64_t after = position + copied;
  (void)NVTAPI_SetFilePointerEx(file, static_cast<DWORD>(after), static_cast<LONG>(after >> 32),
                                nullptr, 0);
  setLastError(0);
  return 1;
}

}  // namespace

// Answers from the table stored at start-up, without a request to the driver. `length` may be
// null, the other results may not.
BOOL NVTAPI_FindFirstDisk(DWORD* diskId, DiskGeometry* geometry, std::int64_t* length,
                          BOOL* isBootDisk) {
  if (!diskId || !geometry || !isBootDisk) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const DiskTableBlock table = diskTable();
  for (int i = 0; i < static_cast<int>(kDiskDriveSlots); ++i) {
    if (table.drives[i].diskId != 0)
      return describeDisk(i, table, diskId, geometry, length, isBootDisk);
  }
  setLastError(kErrorInvalidData);
  return 0;
}

BOOL NVTAPI_FindNextDisk(DWORD* diskId, DiskGeometry* geometry, std::int64_t* length,
                         BOOL* isBootDisk) {
  const int position = g_diskPosition.load();
  if (position < 0 || !diskId || !geometry || !isBootDisk) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const DiskTableBlock table = diskTable();
  // A disk can fill several slots, so a slot is passed over when any slot before it names the same
  // disk. With slots A, B, A, C the calls give A, B and C.
  for (int i = position + 1; i < static_cast<int>(kDiskDriveSlots); ++i) {
    const DWORD id = table.drives[i].diskId;
    if (id == 0) continue;
    bool earlier = false;
    for (int j = 0; j < i && !earlier; ++j) earlier = table.drives[j].diskId == id;
    if (!earlier) return describeDisk(i, table, diskId, geometry, length, isBootDisk);
  }
  // Placed behind the last slot, so further calls end the same way until NVTAPI_FindFirstDisk
  // starts over.
  g_diskPosition = static_cast<int>(kDiskDriveSlots);
  setLastError(kErrorInvalidData);
  return 0;
}

BOOL NVTAPI_ReadDiskSectors(DWORD diskId, DWORD offsetLow, DWORD offsetHigh, void* buffer,
                            DWORD length, DWORD* read) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  const DiskTableBlock table = diskTable();
  const DiskDriveEntry* entry = entryOfDisk(table, diskId);
  // A sector size of 0 is refused here rather than taken as 512, because the checks and the
  // request below divide by it.
  if (!buffer || length == 0 || !read || !entry || entry->bytesPerSector == 0) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const DWORD sectorSize = entry->bytesPerSector;
  // The offset is in bytes and comes in two halves: high 1 and low 0 mean 4 GiB, which is sector
  // 8388608 with 512-byte sectors.
  const std::uint64_t offset = (std::uint64_t{offsetHigh} << 32) | offsetLow;
  if (offset % sectorSize != 0 || length % sectorSize != 0) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  if (!readSectors(diskId, offset / sectorSize, static_cast<BYTE*>(buffer), length, sectorSize))
    return 0;
  *read = length;
  setLastError(0);
  return 1;
}

BOOL NVTAPI_ReadBootSector(void* buffer, DWORD size, DWORD* read) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  const DiskTableBlock table = diskTable();
  // Size 0 asks for the size needed. The call fails with the insufficient-buffer error but fills
  // `read`, and `buffer` may be null.
  if (size == 0 && read) {
    *read = table.bootSectorSize;
    setLastError(kErrorInsufficientBuffer);
    return 0;
  }
  if (!read || !buffer || table.bootDiskId == 0 || table.bootSectorSize == 0) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  // The driver delivers whole sectors, so the sector goes to a block of its own first. A smaller
  // caller buffer gets the front of it, and a larger one gets one sector and no more.
  std::vector<BYTE> sector(table.bootSectorSize, 0);
  if (!sendSectorRead(table.bootDiskId, 0, sector.data(), table.bootSectorSize,
                      table.bootSectorSize))
    return 0;
  const DWORD copied = std::min(size, table.bootSectorSize);
  std::memcpy(buffer, sector.data(), copied);
  *read = copied;
  setLastError(0);
  return 1;
}

// Reads the partition table from the disk and returns it as a new array. The caller owns it and
// gives it back through NVTAPI_FreeDriveLayout.
BYTE* NVTAPI_GetDriveLayout(DWORD diskId) {
  if (diskId == 0) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  const DiskTableBlock table = diskTable();
  const DiskDriveEntry* entry = entryOfDisk(table, diskId);
  if (!entry) {
    setLastError(kErrorInvalidData);
    return nullptr;
  }
  std::uint64_t sectors512 = 0;
  if (!sysfsNumber(sysfsFolder(diskId) / "size", sectors512)) {
    setLastError(err::kInvalidHandle);
    return nullptr;
  }
  const DWORD sectorSize = entry->bytesPerSector ? entry->bytesPerSector : 512;
  // A failed allocation becomes an error code instead of an exception leaving the interface.
  auto* layout = new (std::nothrow) BYTE[kDriveLayoutSize];
  if (!layout) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  // The reader can only answer yes or no, so the error of a failed read is kept here. If it is
  // still 0 after a failure, the sectors were readable but gave no layout.
  DWORD readError = 0;
  const SectorReader reader = [&](std::uint64_t first, DWORD count, BYTE* out) {
    const bool ok = readSectors(diskId, first, out, std::uint64_t{count} * sectorSize, sectorSize);
    if (!ok) readError = lastError();
    return ok;
  };
  // The disk's length is converted to its own sectors: 2097152 units of 512 bytes are 262144
  // sectors of 4096.
  if (!readPartitionTable(reader, sectorSize, sectors512 * 512 / sectorSize,
                          std::span<BYTE, kDriveLayoutSize>(layout, kDriveLayoutSize))) {
    delete[] layout;
    setLastError(readError ? readError : kErrorInvalidData);
    return nullptr;
  }
  setLastError(0);
  return layout;
}

// Ends the life of the entries that the partition walk handed out, since they point into this
// array. Null is accepted.
void NVTAPI_FreeDriveLayout(BYTE* layout) {
  delete[] layout;
}

BOOL NVTAPI_FirstPartition(const BYTE* layout, const BYTE** entry) {
  return walkPartitions(layout, entry, 0);
}

// Goes on behind the entry returned last. That position is a bare index not tied to a layout, so
// pass the same layout as to NVTAPI_FirstPartition.
BOOL NVTAPI_NextPartition(const BYTE* layout, const BYTE** entry) {
  return walkPartitions(layout, entry, g_partitionPosition.load() + 1);
}

BOOL NVTAPI_GetFileVolumeIndex(FileHandle file, std::int64_t* position, DWORD* driveIndex) {
  if (file == kNoFile || file < 0) {
    setLastError(err::kInvalidHandle);
    return 0;
  }
  if (!position || !driveIndex) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const int descriptor = static_cast<int>(file);
  // A seek by 0 only reports the position. It fails on descriptors without one, such as pipes.
  const off_t where = ::lseek(descriptor, 0, SEEK_CUR);
  if (where < 0) {
    setLastError(err::fromErrno(errno));
    return 0;
  }
  // Both results are written only after the slot is found. NVTAPI_ReadFileRaw relies on this: its
  // position stays -1 after a failure, and it then asks for the position itself.
  const int slot = slotOfFile(descriptor, diskTable());
  if (slot < 0) {
    setLastError(err::kFileNotFound);
    return 0;
  }
  *position = where;
  *driveIndex = static_cast<DWORD>(slot);
  setLastError(0);
  return 1;
}

// Reads at the file's current position and moves it on, as an ordinary read does. The sectors are
// fetched from the disk where the extents allow it, otherwise the read goes through the driver's
// file reads. The last argument is not used.
BOOL NVTAPI_ReadFileRaw(FileHandle file, void* buffer, DWORD size, DWORD* read, void*) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  if (file == kNoFile || file < 0) {
    setLastError(err::kInvalidHandle);
    return 0;
  }
  if (size == 0 || !buffer || !read) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  *read = 0;
  const int descriptor = static_cast<int>(file);
  const DiskTableBlock table = diskTable();
  // -1 here and for the size, and 0 for the unit, mean not yet known. The fall-back fills in
  // whatever the raw way did not reach.
  std::int64_t position = -1;
  std::int64_t fileSize = -1;
  DWORD unit = 0;
  DWORD error = 0;
  // The raw way, as far as it goes; any failure leaves `error` and falls back. The handle is this
  // process's own descriptor of the file the driver opened (one open file for both), so its
  // attributes, size and position are read from it here rather than asked of the driver: a raw
  // read then costs one sector request per run of an extent.
  do {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
      error = err::fromErrno(errno);
      break;
    }
    int flags = 0;
    // A file system that does not answer this ioctl counts as having neither flag.
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_COMPR_FL | FS_ENCRYPT_FL))) {
      // Compressed or encrypted (attributes 0x4800): the disk holds other bytes.
      error = err::kNotSupported;
      break;
    }
    fileSize = info.st_size;
    DWORD slot = 0;
    if (!NVTAPI_GetFileVolumeIndex(file, &position, &slot)) {
      error = lastError();
      break;
    }
    // At or behind the end the read succeeds with 0 bytes.
    if (position >= fileSize) {
      setLastError(0);
      return 1;
    }
    if (slot >= kDiskDriveSlots) {
      error = err::kInvalidParameter;
      break;
    }
    const DiskDriveEntry& entry = table.drives[slot];
    if (entry.diskId == 0) {
      error = err::kInvalidParameter;
      break;
    }
    // The raw way needs the disk's real sector size and takes no default. Only the fall-back makes
    // do with 512.
    unit = entry.bytesPerSector;
    if (unit == 0) {
      error = err::kInvalidParameter;
      break;
    }
    const auto offset = static_cast<std::uint64_t>(position) % unit;
    const std::uint64_t start = static_cast<std::uint64_t>(position) - offset;
    // Rounds up to whole sectors. Position 1000 and size 100 with 512-byte sectors give offset 488
    // and 512 * (1099 / 512) = 1024 bytes. Position 1024 and size 512 give exactly 512, which is
    // then read directly.
    const std::uint64_t spanBytes =
        std::max<std::uint64_t>(unit, std::uint64_t{unit} * ((offset + size + unit - 1) / unit));
    const DWORD copied = static_cast<DWORD>(std::min<std::int64_t>(size, fileSize - position));
    // A span that is the caller's buffer itself is read straight into it.
    const bool direct = offset == 0 && spanBytes == size;
    std::vector<BYTE> work;
    if (!direct) {
      try {
        work.assign(spanBytes, 0);
      } catch (const std::bad_alloc&) {
        error = kErrorNotEnoughMemory;
        break;
      }
    }
    BYTE* span = direct ? static_cast<BYTE*>(buffer) : work.data();
    // In the direct case a failure part-way leaves some bytes in the caller's buffer while `read`
    // is still 0.
    error = readSpanFromDisk(descriptor, entry, start, spanBytes,
                             static_cast<std::uint64_t>(fileSize), span);
    if (error != 0) break;
    if (direct) {
      // The disk's bytes behind the end of the file are not the file's.
      std::memset(span + copied, 0, size - copied);
    } else {
      std::memcpy(buffer, span + offset, copied);
    }
    *read = copied;
    // Reading sectors does not move the file's position, so it is advanced here; otherwise the
    // next call would return the same bytes again.
    if (::lseek(descriptor, position + copied, SEEK_SET) < 0) {
      error = err::fromErrno(errno);
      break;
    }
    setLastError(0);
    return 1;
  } while (false);
  (void)error;
  // The fall-back: the same span through the driver's ordinary reads.
  if (position < 0) {
    // Needed when the raw way ended before it had the position, for example on a compressed file
    // or one whose volume has no slot.
    const off_t where = ::lseek(descriptor, 0, SEEK_CUR);
    if (where < 0) {
      setLastError(err::fromErrno(errno));
      return 0;
    }
    position = where;
  }
  // Here the unit only decides how the ordinary reads are aligned.
  if (unit == 0) unit = 512;
  // The size is still unknown when the file's attributes could not be read or its flags ruled the
  // raw way out.
  if (fileSize < 0 && !NVTAPI_GetFileSizeEx(file, &fileSize)) return 0;
  if (position >= fileSize) {
    setLastError(0);
    return 1;
  }
  return fallbackRead(file, static_cast<BYTE*>(buffer), size, read, position, fileSize, unit);
}

}  // namespace vg::engine::nvtapi
