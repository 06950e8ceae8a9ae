// Request codes of the scan-server RPC (RpcFuncNum: group in the high 16 bits) and the records
// the client's composite transfers use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"
#include "protocol/remote_file_blocks.h"

namespace vg::rpc {

inline constexpr DWORD RPCFN_Ping = 0x0;
// Group keys of the request dispatchers, in registration order.
inline constexpr DWORD kGroupKeyLog = 0x10001;
inline constexpr DWORD kGroupKeyRemoteFile = 0x20001;
inline constexpr DWORD kGroupKeyEngine = 0x30001;
inline constexpr DWORD kGroupKeyOutbreak = 0x50001;
inline constexpr DWORD kGroupKeyAdministration = 0xA0000;
inline constexpr DWORD kGroupKeyEventBack = 0x1F0000;

inline constexpr DWORD RPCFN_LOG_FindFirstEventLog = 0x10001;
inline constexpr DWORD RPCFN_LOG_FindNextEventLog = 0x10002;
inline constexpr DWORD RPCFN_LOG_FindFirstInfectionLog = 0x10003;
inline constexpr DWORD RPCFN_LOG_FindNextInfectionLog = 0x10004;
inline constexpr DWORD RPCFN_LOG_CloseFindLog = 0x10005;
inline constexpr DWORD RPCFN_LOG_GetEventRecord = 0x10006;
inline constexpr DWORD RPCFN_LOG_GetInfectionRecord = 0x10007;
inline constexpr DWORD RPCFN_LOG_DeleteTheRecord = 0x10008;
inline constexpr DWORD RPCFN_LOG_DeleteAllRecord = 0x10009;
inline constexpr DWORD RPCFN_LOG_ExportLogFile = 0x1000B;
inline constexpr DWORD RPCFN_LOG_GetLogCount = 0x1000C;
inline constexpr DWORD RPCFN_LOG_GetNextRecord = 0x1000D;  // only its first 8 bytes are sent
inline constexpr DWORD RPCFN_LOG_GetStatisticsData = 0x1000E;
inline constexpr DWORD RPCFN_LOG_FindNextEventLogBatch = 0x10010;
inline constexpr DWORD RPCFN_LOG_FindNextInfectionLogBatch = 0x10011;
inline constexpr DWORD RPCFN_LOG_GetTimeOfNthRecord = 0x10012;
inline constexpr DWORD RPCFN_LOG_FindLastEventLog = 0x10013;
inline constexpr DWORD RPCFN_LOG_FindPrevEventLogBatch = 0x10014;
inline constexpr DWORD RPCFN_LOG_GetTimeOfInverseNthRecord = 0x10015;
inline constexpr DWORD RPCFN_LOG_OV2_GetNextLog = 0x10016;
inline constexpr DWORD RPCFN_OS_CreateFile = 0x20001;
inline constexpr DWORD RPCFN_OS_CloseHandle = 0x20002;
inline constexpr DWORD RPCFN_OS_ReadFile = 0x20003;
inline constexpr DWORD RPCFN_OS_WriteFile = 0x20004;
inline constexpr DWORD RPCFN_OS_DeleteFile = 0x20005;
inline constexpr DWORD RPCFN_OS_DownloadFile = 0x20006;           // composite
inline constexpr DWORD RPCFN_OS_DownloadAndDeleteFile = 0x20007;  // composite
inline constexpr DWORD RPCFN_OS_UploadFile = 0x20012;             // composite
inline constexpr DWORD RPCFN_OS_FindFirstFile = 0x20008;
inline constexpr DWORD RPCFN_OS_FindNextFile = 0x20009;
inline constexpr DWORD RPCFN_OS_FindClose = 0x2000A;
inline constexpr DWORD RPCFN_OS_GetLogicalDriveStrings = 0x2000B;
inline constexpr DWORD RPCFN_OS_GetDriveType = 0x2000C;
inline constexpr DWORD RPCFN_OS_CopyFileWithSecurity = 0x2000D;
inline constexpr DWORD RPCFN_OS_GetDriveCount = 0x2000E;
inline constexpr DWORD RPCFN_OS_GetDriveList = 0x2000F;
inline constexpr DWORD RPCFN_OS_FindFirstFolder = 0x20010;
inline constexpr DWORD RPCFN_OS_FindNextFolder = 0x20011;
inline constexpr DWORD RPCFN_OS_GetSystemDefaultLangID = 0x20013;
inline constexpr DWORD RPCFN_OS_CreateFile_Ex = 0x20014;
inline constexpr DWORD RPCFN_OS_CloseHandle_Ex = 0x20015;
inline constexpr DWORD RPCFN_OS_ReadFile_Ex = 0x20016;
inline constexpr DWORD RPCFN_OS_WriteFile_Ex = 0x20017;
inline constexpr DWORD RPCFN_OS_FindFirstFile_Ex = 0x20018;
inline constexpr DWORD RPCFN_OS_FindNextFile_Ex = 0x20019;
inline constexpr DWORD RPCFN_OS_FindClose_Ex = 0x2001A;
inline constexpr DWORD RPCFN_ENG_ReadNextDetectableVirusInfos =
    0x3001B;  // only its first 40 bytes are sent
inline constexpr DWORD RPCFN_SetComputerName = 0xA0030;
// Group 0x1F, the event-backs: rpc/event_back_records.h.

// The open, read and write blocks are protocol/remote_file_blocks.h's: the scan server reads their
// 32-bit layout, which every client sends, with the handle word first.
using protocol::RPCPARAM_OS_CreateFile;
using protocol::RPCPARAM_OS_FileData;
inline constexpr DWORD kFileDataBytes = protocol::kRemoteFileDataBytes;
// The old set's read and write block: the first bytes of RPCPARAM_OS_FileData, up to its count.
inline constexpr DWORD kFileDataOldBytes = protocol::kRemoteFileDataOldSize;

#pragma pack(push, 1)
struct RPCPARAM_OS_FilePair {
  WCHAR serverPath[kMaxPath];
  WCHAR localPath[kMaxPath];
};
static_assert(sizeof(RPCPARAM_OS_FilePair) == 1040);

#pragma pack(pop)

}  // namespace vg::rpc
