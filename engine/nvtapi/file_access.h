// File access through the communication driver: counterparts of the Windows file calls whose
// files the driver opens for the calling process. A file handle is a descriptor of the caller
// (handed over by the driver), closed with NVTAPI_CloseFile; -1 is none. Paths are native POSIX
// paths ("\\?\" may stand before them). Errors are left in the thread's last error.
#pragma once

#include <cstdint>

#include "platform/core/types.h"
#include "platform/os/file_find.h"

namespace vg::engine::nvtapi {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// The flags of the Windows create calls that the opens translate.
inline constexpr DWORD kFileShareRead = 0x1;
inline constexpr DWORD kFileShareWrite = 0x2;
inline constexpr DWORD kFileShareDelete = 0x4;
inline constexpr DWORD kFileFlagWriteThrough = 0x80000000u;
inline constexpr DWORD kFileFlagOverlapped = 0x40000000u;
inline constexpr DWORD kFileFlagNoBuffering = 0x20000000u;
inline constexpr DWORD kFileFlagRandomAccess = 0x10000000u;
inline constexpr DWORD kFileFlagSequentialScan = 0x08000000u;
inline constexpr DWORD kFileFlagDeleteOnClose = 0x04000000u;
inline constexpr DWORD kFileFlagBackupSemantics = 0x02000000u;
inline constexpr DWORD kFileFlagOpenReparsePoint = 0x00200000u;
inline constexpr DWORD kFileFlagOpenNoRecall = 0x00100000u;
inline constexpr DWORD kFileAttributeNormal = 0x80;
// The reserved word of a find record whose search went through the second form.
inline constexpr DWORD kSecondFormSearch = 0xA000000Cu;

// The driver's translation of a create call (what an open request carries).
struct NtOpenParameters {
  DWORD access = 0;
  DWORD disposition = 0;
  DWORD options = 0;
  DWORD attributes = 0;
};
// 87 for a disposition outside 1 to 5 or TRUNCATE_EXISTING without GENERIC_WRITE;
// `completeIfOplocked` adds FILE_COMPLETE_IF_OPLOCKED and FILE_READ_ATTRIBUTES (second and third
// form), else SYNCHRONIZE | FILE_READ_ATTRIBUTES are added.
DWORD ntOpenParameters(DWORD access, DWORD disposition, DWORD flagsAndAttributes, bool secondForm,
                       NtOpenParameters& out);

// The create forms: 10004 (an absolute path), 10003 (converted to its NT form), 10018 (as 10003;
// a read-only open in driver mode 2 takes a filter lock instead). The security and template
// arguments are accepted and not sent. The handle, or -1: 3 for a missing, empty or blank-led
// path, 87 for the arguments above, 80 when CREATE_NEW finds the file, 742 (the open was answered
// "oplock break in progress": its handle is closed), the driver's converted status.
FileHandle NVTAPI_CreateFile(const char16_t* path, DWORD access, DWORD share, const void* security,
                             DWORD disposition, DWORD flagsAndAttributes, FileHandle templateFile);
FileHandle NVTAPI_CreateFileNt(const char16_t* path, DWORD access, DWORD share,
                               const void* security, DWORD disposition, DWORD flagsAndAttributes,
                               FileHandle templateFile);
FileHandle NVTAPI_CreateFileEx(const char16_t* path, DWORD access, DWORD share,
                               const void* security, DWORD disposition, DWORD flagsAndAttributes,
                               FileHandle templateFile);
// Opens for reading while holding a filter lock (a read lease on a second open): the handle, or
// -1 with 300 when the lock is not granted. NVTAPI_CloseFile lets the lock go.
FileHandle OpenWithFilterOplock(const char16_t* path, DWORD access, DWORD share,
                                const void* security, DWORD disposition, DWORD flagsAndAttributes,
                                FileHandle templateFile);

// Reads 1 to 0x300000 bytes at the file position (87 otherwise, before any request).
BOOL NVTAPI_ReadFile(FileHandle file, void* buffer, DWORD count, DWORD* read, void* overlapped);
BOOL NVTAPI_ReadFileAlt(FileHandle file, void* buffer, DWORD count, DWORD* read, void* overlapped);
// Writes every byte (in requests of at most 0x300000 bytes); `written` may be null.
BOOL NVTAPI_WriteFile(FileHandle file, const void* buffer, DWORD count, DWORD* written,
                      void* overlapped);
BOOL NVTAPI_GetFileSizeEx(FileHandle file, std::int64_t* size);
// Moves the file position (method 0 from the start, 1 from the position, 2 from the end; 87
// for another); newPosition may be null.
BOOL NVTAPI_SetFilePointerEx(FileHandle file, DWORD distanceLow, LONG distanceHigh,
                             std::int64_t* newPosition, DWORD method);
// Information classes 4 (basic, 40 bytes), 5 (standard, 24), 14 (position, 8).
BOOL NVTAPI_QueryFileInformation(FileHandle file, void* buffer, DWORD length, DWORD infoClass);
BOOL NVTAPI_QueryFileInformationAlt(FileHandle file, void* buffer, DWORD length, DWORD infoClass);
BOOL NVTAPI_FileInformationRequest(FileHandle file, void* buffer, DWORD length, DWORD infoClass);
BOOL NVTAPI_DeleteFile(const char16_t* path);
BOOL NVTAPI_DeleteFileByName(const char16_t* path);
// Searches: the folder part (up to the last separator) and a mask ("*.*" and an empty one search
// for "*"). A search handle of the driver, or -1 (2 nothing matches, 3 no such folder).
FileHandle NVTAPI_FindFirstFile(const char16_t* pattern, platform::FindData* findData);
FileHandle NVTAPI_FindFirstFileAlt(const char16_t* pattern, platform::FindData* findData);
// 18 at the end.
BOOL NVTAPI_FindNextFile(FileHandle search, platform::FindData* findData);
BOOL NVTAPI_FindNextFileAlt(FileHandle search, platform::FindData* findData);
BOOL NVTAPI_FindClose(FileHandle search);
BOOL NVTAPI_CloseFile(FileHandle file);
// Zeroes the first min(size, 4096) bytes of the file.
BOOL NVTAPI_ZeroFileHead(const char16_t* path);

}  // namespace vg::engine::nvtapi
