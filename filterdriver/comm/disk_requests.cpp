// The communication driver's disk channel.
// Linux calls: open, fstat and pread of the disk's device node, ioctl BLKGETSIZE64; sysfs and mountinfo
// are read as files.
#include "filterdriver/comm/disk_requests.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "filterdriver/comm/detail/block_words.h"
#include "filterdriver/comm/status_mapping.h"

namespace vg::filterdriver::comm {
namespace {

namespace db = disk_block;
using detail::outArea;
using detail::sectionAt;
using detail::wordAt;

std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// "<major>:<minor>" as a device number of the table.
DWORD parseDevice(const std::string& text) {
  unsigned major = 0, minor = 0;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> major >> colon >> minor) || colon != ':') return 0;
  return diskDeviceId(major, minor);
}

// The device node of a block device: /dev/<DEVNAME of its uevent>.
std::filesystem::path deviceNode(DWORD deviceId) {
  std::ifstream in(blockDeviceFolder(deviceId) / "uevent");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("DEVNAME=")) continue;
    const std::string name = line.substr(8);
    if (name.empty() || name.find("..") != std::string::npos) return {};
    return std::filesystem::path("/dev") / name;
  }
  return {};
}

}  // namespace

std::filesystem::path blockDeviceFolder(DWORD deviceId) {
  return "/sys/dev/block/" + std::to_string(deviceId >> 20) + ":" +
         std::to_string(deviceId & 0xFFFFFu);
}

DWORD wholeDiskOf(DWORD deviceId) {
  std::error_code ec;
  const auto folder = std::filesystem::canonical(blockDeviceFolder(deviceId), ec);
  if (ec || deviceId == 0) return 0;
  if (!std::filesystem::exists(folder / "partition", ec)) return deviceId;
  return parseDevice(firstLine(folder.parent_path() / "dev"));
}

DWORD sectorSizeOf(DWORD diskId) {
  const std::string text = firstLine(blockDeviceFolder(diskId) / "queue" / "logical_block_size");
  const unsigned long size = std::strtoul(text.c_str(), nullptr, 10);
  return size >= 512 && size <= 65536 ? static_cast<DWORD>(size) : 512;
}

DiskTableBlock readDiskTable(const std::filesystem::path& mountTable) {
  DiskTableBlock table{};
  table.size = kDiskBlockSize;
  table.code = kRequestDiskTable;
  std::ifstream in(mountTable);
  std::size_t slots = 0;
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point …
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
    const DWORD volume = parseDevice(device);
    if ((volume >> 20) == 0) continue;  // no block device behind it
    const DWORD disk = wholeDiskOf(volume);
    if (disk == 0) continue;
    if (mountPoint == "/" && table.bootDiskId == 0) {
      table.bootDiskId = disk;
      table.bootSectorSize = sectorSizeOf(disk);
    }
    bool listed = false;
    for (std::size_t i = 0; i < slots; ++i)
      listed = listed || table.drives[i].volumeDevice == volume;
    if (listed || slots == kDiskDriveSlots) continue;
    auto& entry = table.drives[slots];
    entry.letter = static_cast<BYTE>('A' + slots);
    entry.diskId = disk;
    entry.bytesPerSector = sectorSizeOf(disk);
    entry.volumeDevice = volume;
    ++slots;
  }
  return table;
}

struct DiskReads::OpenDisk {
  int descriptor = -1;
  bool direct = false;  // O_DIRECT: read from the device, past any cached copy
  DWORD sectorSize = 0;
  std::uint64_t bytes = 0;
  ~OpenDisk() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

namespace {

// Direct reads go through a buffer aligned for the device, one per serving thread.
constexpr std::size_t kDirectAlignment = 4096;

struct AlignedBuffer {
  std::byte* data = nullptr;
  std::size_t size = 0;
  ~AlignedBuffer() { std::free(data); }
  std::byte* reserve(std::size_t bytes) {
    if (bytes <= size) return data;
    std::free(data);
    size = (bytes + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
    data = static_cast<std::byte*>(std::aligned_alloc(kDirectAlignment, size));
    if (!data) size = 0;
    return data;
  }
};

}  // namespace

DiskReads::DiskReads() = default;
DiskReads::~DiskReads() = default;

void DiskReads::endSession(const SessionKey& session) {
  std::lock_guard lock(m_mutex);
  m_open.erase(session);
}

std::shared_ptr<DiskReads::OpenDisk> DiskReads::openDisk(const SessionKey& session, DWORD disk,
                                                         DWORD sectorSize, DWORD& status) {
  {
    std::lock_guard lock(m_mutex);
    auto sessionDisks = m_open.find(session);
    if (sessionDisks != m_open.end()) {
      auto found = sessionDisks->second.find(disk);
      if (found != sessionDisks->second.end()) {
        // Still the same device (a disk that went away and came back is opened anew).
        struct stat info {};
        const auto& open = found->second;
        if (open->sectorSize == sectorSize && ::fstat(open->descriptor, &info) == 0 &&
            S_ISBLK(info.st_mode) &&
            diskDeviceId(major(info.st_rdev), minor(info.st_rdev)) == disk)
          return open;
        sessionDisks->second.erase(found);
      }
    }
  }
  // Whole disks only, read in their own sector size.
  status = kStatusInvalidParameter;
  if (wholeDiskOf(disk) != disk || sectorSizeOf(disk) != sectorSize) return nullptr;
  const auto node = deviceNode(disk);
  if (node.empty()) return nullptr;
  auto open = std::make_shared<OpenDisk>();
  // A disk's cached blocks are not refreshed by what the file systems on its partitions write
  // (each block device has a cache of its own): read past the cache where the device allows it.
  open->descriptor = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_DIRECT);
  open->direct = open->descriptor >= 0;
  if (open->descriptor < 0 && errno == EINVAL)
    open->descriptor = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (open->descriptor < 0) {
    status = statusFromErrno(errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(open->descriptor, &info) != 0 || !S_ISBLK(info.st_mode) ||
      diskDeviceId(major(info.st_rdev), minor(info.st_rdev)) != disk)
    return nullptr;
  if (::ioctl(open->descriptor, BLKGETSIZE64, &open->bytes) != 0) {
    status = statusFromErrno(errno);
    return nullptr;
  }
  open->sectorSize = sectorSize;
  std::lock_guard lock(m_mutex);
  auto& disks = m_open[session];
  // A session keeps a disk table's worth of disks open at most.
  if (disks.size() >= kDiskDriveSlots) disks.erase(disks.begin());
  disks[disk] = open;
  return open;
}

DWORD DiskReads::read(const SessionKey& session, const WireRequest& request, WireReply& reply) {
  const auto& block = request.input;
  if (wordAt(block, db::kSize) != kDiskBlockSize) return kStatusInvalidParameter;
  const DWORD disk = wordAt(block, db::kDiskId);
  const std::uint64_t first = wordAt(block, db::kFirstSector);
  const DWORD bytes = wordAt(block, db::kByteCount);
  const DWORD sectorSize = wordAt(block, db::kBytesPerSector);
  const DWORD sectors = wordAt(block, db::kSectorCount);
  if (disk == 0 || bytes == 0 || bytes > kMaxSectorRead || sectorSize == 0 ||
      std::uint64_t{sectors} * sectorSize != bytes ||
      !outArea(sectionAt(request, db::kBuffer), bytes))
    return kStatusInvalidParameter;
  DWORD status = kStatusSuccess;
  const auto open = openDisk(session, disk, sectorSize, status);
  if (!open) return status;
  // Sectors beyond the disk: an error, never a buffer with what happened to be in it.
  if ((first + sectors) * sectorSize > open->bytes) return kStatusEndOfFile;
  const auto offset = static_cast<off_t>(first * sectorSize);
  WireSection area;
  area.slot = db::kBuffer;
  area.kind = PointerKind::BufferOut;
  area.length = bytes;
  area.data.resize(bytes);
  // Direct reads (whole sectors, as every request is) go through an aligned buffer; a device
  // without them has the cached copy of the pages holding the range dropped first (whole pages:
  // the system drops no part of one).
  thread_local AlignedBuffer aligned;
  const bool direct = open->direct && aligned.reserve(bytes);
  if (!open->direct) {
    const off_t page = static_cast<off_t>(kDirectAlignment);
    const off_t from = offset / page * page;
    const off_t to = (offset + static_cast<off_t>(bytes) + page - 1) / page * page;
    (void)::posix_fadvise(open->descriptor, from, to - from, POSIX_FADV_DONTNEED);
  }
  if (open->direct && !direct) return kStatusNoMemory;
  auto* data = direct ? reinterpret_cast<BYTE*>(aligned.data)
                      : reinterpret_cast<BYTE*>(area.data.data());
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t got = ::pread(open->descriptor, data + done, bytes - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      status = got < 0 ? statusFromErrno(errno) : kStatusEndOfFile;
      // A device that failed is opened anew next time.
      std::lock_guard lock(m_mutex);
      if (auto found = m_open.find(session); found != m_open.end()) found->second.erase(disk);
      return status;
    }
    done += static_cast<std::size_t>(got);
  }
  if (direct) std::memcpy(area.data.data(), aligned.data, bytes);
  reply.sections.push_back(std::move(area));
  return kStatusSuccess;
}

}  // namespace vg::filterdriver::comm
