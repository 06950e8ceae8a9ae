// Request codes of the scan-server RPC (RpcFuncNum: group in the high 16 bits) and the records
// the client's composite transfers use.
#pragma once

#include <cstddef>

#include "platform/core/types.h"

namespace vg::rpc {

inline constexpr DWORD RPCFN_Ping = 0x0;
// Group keys of the request dispatchers, in registration order.
inline constexpr DWORD kGroupKeyLog = 0x10001;
inline constexpr DWORD kGroupKeyRemoteFile = 0x20001;
inline constexpr DWORD kGroupKeyEngine = 0x30001;
inline constexpr DWORD kGroupKeyOutbreak = 0x50001;
inline constexpr DWORD kGroupKeyAdministration = 0xA0000;
inline constexpr DWORD kGroupKeyEventBack = 0x1F0000;

inline constexpr DWORD RPCFN_LOG_GetNextRecord = 0x1000D;  // only its first 8 bytes are sent
inline constexpr DWORD RPCFN_OS_CreateFile = 0x20001;
inline constexpr DWORD RPCFN_OS_CloseHandle = 0x20002;
inline constexpr DWORD RPCFN_OS_ReadFile = 0x20003;
inline constexpr DWORD RPCFN_OS_WriteFile = 0x20004;
inline constexpr DWORD RPCFN_OS_DeleteFile = 0x20005;
inline constexpr DWORD RPCFN_OS_DownloadFile = 0x20006;           // composite
inline constexpr DWORD RPCFN_OS_DownloadAndDeleteFile = 0x20007;  // composite
inline constexpr DWORD RPCFN_OS_UploadFile = 0x20012;             // composite
inline constexpr DWORD RPCFN_ENG_ReadNextDetectableVirusInfos =
    0x3001B;  // only its first 40 bytes are sent
inline constexpr DWORD RPCFN_EVENTBACK_OnLine = 0x1F0017;
inline constexpr DWORD RPCFN_EVENTBACK_OffLine = 0x1F0016;

// The first u32 of the remote-file blocks holds the handle word. The scan server reads the
// 32-bit layout, which every client sends.
#pragma pack(push, 1)
struct RPCPARAM_OS_FilePair {
  WCHAR serverPath[kMaxPath];
  WCHAR localPath[kMaxPath];
};
static_assert(sizeof(RPCPARAM_OS_FilePair) == 1040);

struct RPCPARAM_OS_CreateFile {
  DWORD handle;  // out: 1 when the file was opened, 0xFFFFFFFF when not
  WCHAR fileName[kMaxPath];
  DWORD desiredAccess;
  DWORD shareMode;
  DWORD creationDisposition;
  DWORD flagsAndAttributes;
};
static_assert(sizeof(RPCPARAM_OS_CreateFile) == 540);
static_assert(offsetof(RPCPARAM_OS_CreateFile, desiredAccess) == 524);

struct RPCPARAM_OS_FileData {
  DWORD handle;
  BYTE data[4096];
  DWORD count;
};
static_assert(sizeof(RPCPARAM_OS_FileData) == 4104);
static_assert(offsetof(RPCPARAM_OS_FileData, count) == 4100);
#pragma pack(pop)

}  // namespace vg::rpc
