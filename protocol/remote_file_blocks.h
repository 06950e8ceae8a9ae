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

// Open requests: CMD_CREATE_FILE (540 bytes) and CMD_CREATE_FILE_EX (552).
struct RPCPARAM_OS_CreateFile {
  DWORD dwFile;  // reply: the handle word (1 on a Windows scan server), 0xFFFFFFFF on failure
  WCHAR szFileName[260];
  DWORD dwDesiredAccess;
  DWORD dwShareMode;
  DWORD dwCreationDisposition;
  DWORD dwFlagsAndAttributes;
};
static_assert(sizeof(RPCPARAM_OS_CreateFile) == 540);
static_assert(offsetof(RPCPARAM_OS_CreateFile, dwDesiredAccess) == 524);

struct RPCPARAM_OS_CreateFile_Ex {
  RPCPARAM_OS_CreateFile base;
  DWORD padding;
  std::uint64_t llFile;  // reply: the serving side's handle (all ones on failure)
};
static_assert(sizeof(RPCPARAM_OS_CreateFile_Ex) == 552);
static_assert(offsetof(RPCPARAM_OS_CreateFile_Ex, llFile) == 544);

// Read and write requests: the old set sends and answers the first 4104 bytes (CMD_READ_FILE,
// CMD_WRITE_FILE), the _Ex set all 4112 (CMD_READ_FILE_EX, CMD_WRITE_FILE_EX).
inline constexpr std::size_t kRemoteFileDataBytes = 4096;
struct RPCPARAM_OS_FileData {
  DWORD dwFile;  // old set: the handle from the open reply
  BYTE Data[kRemoteFileDataBytes];
  DWORD dwBytes;  // read: the bytes read (0 at the end); write: the bytes to write, then written
  std::uint64_t llFile;  // _Ex set: the handle from the open reply
};
static_assert(sizeof(RPCPARAM_OS_FileData) == 4112);
static_assert(offsetof(RPCPARAM_OS_FileData, dwBytes) == 4100);
static_assert(offsetof(RPCPARAM_OS_FileData, llFile) == 4104);
inline constexpr std::size_t kRemoteFileDataOldSize = 4104;

// One drive of the reply of CMD_GET_DRIVE_LIST.
struct RemoteDriveRecord {
  WCHAR wszRoot[20];
  DWORD dwType;  // 2 removable, 3 fixed, 4 network, 5 CD-ROM
};
static_assert(sizeof(RemoteDriveRecord) == 44);
#pragma pack(pop)

inline constexpr DWORD kRemoteFileAttributeFolder = 0x10;
inline constexpr DWORD kRemoteSearchFailed = 0xFFFFFFFF;
// The sizes the old set's requests carry: its blocks in the shape of the _Ex blocks, cut.
inline constexpr std::size_t kRemoteFindOldSendSize = 600;
inline constexpr std::size_t kRemoteCreateOldSendSize = 544;
// A path block (delete): WCHAR[260].
inline constexpr std::size_t kRemotePathChars = 260;

}  // namespace vg::protocol
