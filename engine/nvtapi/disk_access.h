// Disks below the file system through the communication driver: the disks behind the drive slots
// of the driver's disk table, sector reads, the boot sector, partition layouts, and a file's
// content read from the disk sectors that its extents name. A disk is named by its identifier in
// the table (its device number). Errors are left in the thread's last error.
#pragma once

#include <cstdint>

#include "engine/nvtapi/file_access.h"
#include "engine/nvtapi/partition_table.h"
#include "platform/core/types.h"

namespace vg::engine::nvtapi {

// DISK_GEOMETRY.
struct DiskGeometry {
  std::int64_t cylinders = 0;
  DWORD mediaType = 0;  // 12 fixed, 11 removable
  DWORD tracksPerCylinder = 0;
  DWORD sectorsPerTrack = 0;
  DWORD bytesPerSector = 0;
};
static_assert(sizeof(DiskGeometry) == 24);

// The disks of the table, each once however many slots it backs (one shared position: one
// enumeration at a time per process). 1 with the disk, or 0: 87 null outputs (First) or a
// position below 0 (Next), 13 no (further) disk.
BOOL NVTAPI_FindFirstDisk(DWORD* diskId, DiskGeometry* geometry, std::int64_t* length,
                          BOOL* isBootDisk);
BOOL NVTAPI_FindNextDisk(DWORD* diskId, DiskGeometry* geometry, std::int64_t* length,
                         BOOL* isBootDisk);
// Reads whole sectors: offset and length on the disk's sector boundaries (87 otherwise, before
// any request), at most 2 MiB per request (longer reads take several). 1 with *read = length.
BOOL NVTAPI_ReadDiskSectors(DWORD diskId, DWORD offsetLow, DWORD offsetHigh, void* buffer,
                            DWORD length, DWORD* read);
// Sector 0 of the disk holding "/": size 0 with `read` gives the sector size and 122.
BOOL NVTAPI_ReadBootSector(void* buffer, DWORD size, DWORD* read);
// The disk's partition layout in a 4096-byte block (freed with NVTAPI_FreeDriveLayout), or null.
BYTE* NVTAPI_GetDriveLayout(DWORD diskId);
void NVTAPI_FreeDriveLayout(BYTE* layout);
// The partitions of a layout that count (start, length, number and the recognized byte set),
// walked within its partition count (one shared position).
BOOL NVTAPI_FirstPartition(const BYTE* layout, const BYTE** entry);
BOOL NVTAPI_NextPartition(const BYTE* layout, const BYTE** entry);
// The file's position and the index of its drive slot in the disk table.
BOOL NVTAPI_GetFileVolumeIndex(FileHandle file, std::int64_t* position, DWORD* driveIndex);
// Reads `size` bytes at the file position from the disk sectors of the file's extents, or, where
// that cannot be done (no slot, another file system, a volume over several devices, extents that
// are not plain data on the disk: encoded, inline, unwritten, delayed or holes; a failed sector
// read), through the driver's ordinary reads. The file position moves past what was read.
BOOL NVTAPI_ReadFileRaw(FileHandle file, void* buffer, DWORD size, DWORD* read, void* overlapped);

}  // namespace vg::engine::nvtapi
