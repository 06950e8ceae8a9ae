// The communication driver's disk channel: the disk table (the mounted block devices and the disks
// behind them) and sector reads of a whole disk.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/device_handler.h"
#include "filterdriver/device_wire.h"
#include "platform/core/types.h"

namespace vg::filterdriver::comm {

// A block device as sysfs shows it: "/sys/dev/block/<major>:<minor>".
std::filesystem::path blockDeviceFolder(DWORD deviceId);
// The whole disk a block device lies on (itself for a disk); 0 when it is no block device.
DWORD wholeDiskOf(DWORD deviceId);
// The disk's logical sector size (512 when sysfs does not say).
DWORD sectorSizeOf(DWORD diskId);

// The disk table: one slot per mounted block device (in mount-table order, each device once, at
// most 26), the disk holding "/" and its sector size. `mountTable`: a mountinfo file.
DiskTableBlock readDiskTable(const std::filesystem::path& mountTable = "/proc/self/mountinfo");

// Request 90000: reads whole sectors of a disk into the block's buffer area. The status: 87 for
// a block whose counts disagree (byte count = sectors × sector size, the disk's own sector size,
// at most kMaxSectorRead bytes) or a device that is no whole disk; end of file for sectors
// beyond the disk or a read that came short (nothing is answered then); access denied without
// the rights to read the device.
//
// A session's disks stay open from its first read of each until the session ends: a disk's
// cached blocks last only while someone holds it open (its last close drops them), so a reader
// going through a file in parts reads from the cache and the system's read-ahead instead of
// from the device at each request. Thread-safe.
class DiskReads {
 public:
  DiskReads();
  ~DiskReads();
  DiskReads(const DiskReads&) = delete;
  DiskReads& operator=(const DiskReads&) = delete;

  DWORD read(const SessionKey& session, const WireRequest& request, WireReply& reply);
  void endSession(const SessionKey& session);

 private:
  struct OpenDisk;
  std::shared_ptr<OpenDisk> openDisk(const SessionKey& session, DWORD disk, DWORD sectorSize,
                                     DWORD& status);

  std::mutex m_mutex;
  std::map<SessionKey, std::map<DWORD, std::shared_ptr<OpenDisk>>> m_open;
};

}  // namespace vg::filterdriver::comm
