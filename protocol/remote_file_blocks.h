// The blocks of the remote-file commands (group 0xD000) as a console or tool sends and receives
// them: one layout for every build (little-endian, packed, handle words never pointer-sized).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"

namespace vg::protocol {

#pragma pack(push, 1)
// WIN32_FIND_DATAW as sent: in a find-first request its first bytes carry the search pattern
// (wide, zero-terminated) instead.
struct RemoteFindData {
  DWORD dwFileAttributes;
  DWORD ftCreationTime[2];
  DWORD ftLastAccessTime[2];
  DWORD ftLastWriteTime[2];
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[260];
  WCHAR cAlternateFileName[14];
};
static_assert(sizeof(RemoteFindData) == 592);
static_assert(offsetof(RemoteFindData, cFileName) == 44);

// Find requests of the old set (0xD003 to 0xD005, 0xD00D, 0xD00E).
struct RPCPARAM_OS_FindFile {
  DWORD dwFile;  // 1 while a search is open, 0xFFFFFFFF when the find-first failed
  RemoteFindData FindData;
};
static_assert(sizeof(RPCPARAM_OS_FindFile) == 596);

// Find requests of the _Ex set (0xD018 to 0xD01A).
struct RPCPARAM_OS_FindFile_Ex {
  RPCPARAM_OS_FindFile base;
  DWORD padding;
  std::uint64_t llFile;  // the serving side's search handle
};
static_assert(sizeof(RPCPARAM_OS_FindFile_Ex) == 608);
static_assert(offsetof(RPCPARAM_OS_FindFile_Ex, llFile) == 600);

// One drive of the reply of CMD_GET_DRIVE_LIST.
struct RemoteDriveRecord {
  WCHAR wszRoot[20];
  DWORD dwType;  // 2 removable, 3 fixed, 4 network, 5 CD-ROM
};
static_assert(sizeof(RemoteDriveRecord) == 44);
#pragma pack(pop)

inline constexpr DWORD kRemoteFileAttributeFolder = 0x10;
inline constexpr DWORD kRemoteSearchFailed = 0xFFFFFFFF;

}  // namespace vg::protocol
