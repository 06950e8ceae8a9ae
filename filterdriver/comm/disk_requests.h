// The communication driver's disk channel: the disk table (the mounted block devices and the disks
// behind them) and sector reads of a whole disk.
#pragma once

#include <filesystem>
#include <string>

#include "filterdriver/comm/comm_protocol.h"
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
DWORD readDiskSectors(const WireRequest& request, WireReply& reply);

}  // namespace vg::filterdriver::comm
