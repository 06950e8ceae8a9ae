// The communication driver's disk channel.
// Linux calls: open and pread of the disk's device node, ioctl BLKGETSIZE64; sysfs and mountinfo
// are read as files.
#include "filterdriver/comm/disk_requests.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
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

DWORD readDiskSectors(const WireRequest& request, WireReply& reply) {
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
  // Whole disks only, read in their own sector size.
  if (wholeDiskOf(disk) != disk || sectorSizeOf(disk) != sectorSize) return kStatusInvalidParameter;
  const auto node = deviceNode(disk);
  if (node.empty()) return kStatusInvalidParameter;
  const int descriptor = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return statusFromErrno(errno);
  std::uint64_t diskBytes = 0;
  DWORD status = kStatusSuccess;
  // Read straight into the reply's area.
  WireSection area;
  area.slot = db::kBuffer;
  area.kind = PointerKind::BufferOut;
  area.length = bytes;
  area.data.resize(bytes);
  auto* data = reinterpret_cast<BYTE*>(area.data.data());
  if (::ioctl(descriptor, BLKGETSIZE64, &diskBytes) != 0) {
    status = statusFromErrno(errno);
  } else if ((first + sectors) * sectorSize > diskBytes) {
    // Sectors beyond the disk: an error, never a buffer with what happened to be in it.
    status = kStatusEndOfFile;
  } else {
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t got = ::pread(descriptor, data + done, bytes - done,
                                  static_cast<off_t>(first * sectorSize + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        status = got < 0 ? statusFromErrno(errno) : kStatusEndOfFile;
        break;
      }
      done += static_cast<std::size_t>(got);
    }
  }
  ::close(descriptor);
  if (status != kStatusSuccess) return status;
  reply.sections.push_back(std::move(area));
  return kStatusSuccess;
}

}  // namespace vg::filterdriver::comm
