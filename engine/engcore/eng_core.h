// EngCore: the engine library's entry points. This part: the scan settings (store and push into
// the filter driver), the exclusion, deny-write and disabled-signature lists, and local file
// operations; the alerts (eng_alerts.h) and the patterns and single-file scans (eng_pattern.h).
//
// Records are those of engine/engcore/scan_records.h. Wide text is UTF-16 (WCHAR). BOOL results
// leave the reason of a failure in the thread's last error (vg::lastError()); DWORD results are 0
// or an error code. Every entry point may be called from any thread.
#pragma once

#include <cstdint>

#include "engine/engcore/eng_alerts.h"
#include "engine/engcore/eng_pattern.h"
#include "engine/engcore/eng_scan.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/export.h"
#include "platform/core/types.h"
#include "platform/os/file_find.h"

namespace vg::engine {

// A scan context of the filter driver; 0 is the driver-wide (real-time) context.
using DriverContext = std::uint64_t;

// A listing handle of ENG_FindFirstFile: the system's or the driver's, as the engine setting
// "FindFileWithWinAPI" chose for this process; kInvalidFindHandle on failure.
using FindHandle = vg::platform::FindHandle;
inline constexpr FindHandle kInvalidFindHandle = vg::platform::kInvalidFindHandle;
using FindData = vg::platform::FindData;  // the 592-byte find data record

// Buffer sizes of the list readers, in characters (terminator included).
inline constexpr std::size_t kExceptionItemChars = 256;
inline constexpr std::size_t kDeniedWriteExtensionChars = 257;
// One entry of the active action list (the driver's remedy set).
inline constexpr std::size_t kActiveActionEntryBytes = 32;

}  // namespace vg::engine

// ---- Start-up and shutdown -----------------------------------------------------------------------
// Called by the scan service right after loading the library: opens the filter driver with the
// patterns and real-time scanning, then starts the task scheduler, replays the exclusion lists,
// and starts the outbreak count and the pattern watch. 0, or why the engine cannot run (nothing
// after the driver was started then; the caller unloads the library).
VG_EXTERN_C_EXPORT vg::DWORD ENG_LibraryStart();
// Called right before unloading: logs and alerts the unload, ends every manual scan and task run,
// closes the driver and stops the background threads, waiting for them all.
VG_EXTERN_C_EXPORT void ENG_LibraryStop();

// ---- Scan settings store ------------------------------------------------------------------------
// Readers fill defaults on first use and upgrade older record forms in place. Writers compare byte
// for byte first: an unchanged record is neither written nor announced.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetManualScanConfigInfo(
    vg::engine::STRUCT_NewVirusScanDirectorEx* record);
// Stores the record when it differs, and always tells the filer module.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetManualScanConfigInfo(
    const vg::engine::STRUCT_NewVirusScanDirectorEx* record);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetManualScanActionConfigInfo(vg::engine::structActionInfo* actions);
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetManualScanActionConfigInfo(
    const vg::engine::structActionInfo* actions);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetRealTimeScanConfigInfo(
    vg::engine::STRUCT_RealTimeConfigInfoEx* record);
// Stores the record (only its first 1640 bytes when the enhanced part lacks its signature), logs
// the change, and applies it: real-time scanning is stopped and started again only when it is
// switched off or on; the settings are pushed into the driver either way.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetRealTimeScanConfigInfo(
    const vg::engine::STRUCT_RealTimeConfigInfoEx* record);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetRealTimeScanActionConfigInfo(
    vg::engine::structActionInfo* actions);
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetRealTimeScanActionConfigInfo(
    const vg::engine::structActionInfo* actions);
// The common part is read from the real-time record and written into both records.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetScanGlobalConfigInfo(vg::engine::structGlobalInfo* global);
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetScanGlobalConfigInfo(const vg::engine::structGlobalInfo* global);
// *size: the stored list's dwTotalLength (0 and last error 0x2012010B when none is stored).
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetManualScanTargetFolderListSize(vg::DWORD* size);
// Copies the stored list; fails without writing when `size` is below the stored length.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetManualScanTargetFolderList(
    vg::engine::structTargetFolderList* list, vg::DWORD size);
// 87 when dwTotalLength is not 8 + 528 × dwTotalTargetFolderItems.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetManualScanTargetFolderList(
    const vg::engine::structTargetFolderList* list);
// Start of the last manual scan, seconds since 1970 (UTC), low 32 bits.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetLastScanTime(vg::DWORD* time);

// ---- Settings pushed into the filter driver ---------------------------------------------------
// Pushes a manual record into a driver scan context (the filer module's contexts, or 0).
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetManualScanConfigInfoToKernel(
    vg::engine::DriverContext context, const vg::engine::STRUCT_NewVirusScanDirectorEx* record);
// The driver's remedy set list (actions chosen by virus type): its size, then the list. 0 or the
// last error; 87 for a null pointer or a buffer under 32 bytes.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetRemedySetListSize(vg::DWORD* size);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetRemedySetList(void* buffer, vg::DWORD size);
// The same list as the actions the engine applies, in entries of kActiveActionEntryBytes: their
// number (0 and the last error when the driver has none), then the entries (the buffer in bytes;
// 87 for a null buffer or one under one entry, 122 for one under the list). 0 or the last error.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetActiveActionListSize(vg::DWORD* count);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetActiveActionList(void* buffer, vg::DWORD size);

// ---- Exclusion and deny-write lists -------------------------------------------------------------
// Entries are kept as given (compared exactly, case included) and the whole list is pushed into
// the driver after every change. Adding an entry already there succeeds and changes nothing;
// deleting from an empty list or an entry that is not there fails. Readers take an index counted
// from 1 and a buffer of kExceptionItemChars characters.
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddVirusScanExceptionFolder(const vg::WCHAR* folder);
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddVirusScanExceptionFile(const vg::WCHAR* file);
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddVirusScanExceptionExtension(const vg::WCHAR* extension);
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddNotAllowToWriteFolder(const vg::WCHAR* folder);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetVirusScanExceptionFolder(vg::DWORD index, vg::WCHAR* buffer);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetVirusScanExceptionFile(vg::DWORD index, vg::WCHAR* buffer);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetVirusScanExceptionExtension(vg::DWORD index, vg::WCHAR* buffer);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotAllowToWriteFolder(vg::DWORD index, vg::WCHAR* buffer);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteVirusScanExceptionFolder(const vg::WCHAR* folder);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteVirusScanExceptionFile(const vg::WCHAR* file);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteVirusScanExceptionExtension(const vg::WCHAR* extension);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteNotAllowToWriteFolder(const vg::WCHAR* folder);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteAllVirusScanExceptionFolder();
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteAllVirusScanExceptionFile();
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteAllVirusScanExceptionExtension();
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteAllNotAllowToWriteFolder();
// The extensions denied in the deny-write folders: every one (all != 0, sent as "*") or the
// text given (at most 256 characters). The result is the driver request's.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotAllowToWriteExtList(vg::DWORD all,
                                                          const vg::WCHAR* extensions);
// buffer: kDeniedWriteExtensionChars characters. Fails unless both values are stored.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotAllowToWriteExtList(vg::DWORD* all, vg::WCHAR* buffer);
// Re-enables the signatures disabled before, disables these, and stores them.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetExceptionVirusPatternList(
    const vg::engine::structDetectableVirusInfo* items, vg::DWORD count);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetExceptionVirusPatternListNumber(vg::DWORD* count);
// Fails when `capacity` (items) is below the stored count.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetExceptionVirusPatternList(
    vg::engine::structDetectableVirusInfo* items, vg::DWORD capacity);

// ---- Local files --------------------------------------------------------------------------------
// Listings through the driver, or through the system when the engine setting "FindFileWithWinAPI"
// is nonzero (read once per process). Paths are absolute; they reach the driver in canonical form.
VG_EXTERN_C_EXPORT vg::engine::FindHandle ENG_FindFirstFile(const vg::WCHAR* pattern,
                                                            vg::engine::FindData* data);
VG_EXTERN_C_EXPORT vg::BOOL ENG_FindNextFile(vg::engine::FindHandle handle,
                                             vg::engine::FindData* data);
VG_EXTERN_C_EXPORT vg::BOOL ENG_FindClose(vg::engine::FindHandle handle);
// Through the driver; a null or relative path fails with the driver client's 0xF02B.
VG_EXTERN_C_EXPORT vg::BOOL ENG_MoveLocalFile(const vg::WCHAR* source, const vg::WCHAR* target);
VG_EXTERN_C_EXPORT vg::BOOL ENG_CopyLocalFile(const vg::WCHAR* source, const vg::WCHAR* target);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteLocalFile(const vg::WCHAR* path);

// ---- Actions on infected files ------------------------------------------------------------------
// Acts on a file a scan logged (action 1 delete, 2 clean, 4 rename, 5 move; 32 deletes the backup a
// clean left): through the driver, then through the driver's second request, then — on a server
// with the storage vendor's checker service — itself, under that vendor's account when one is
// stored. `newPath` (260 characters) receives where the file went. With a record key (either word
// nonzero) the infection row is updated with the outcome and `newPath` as its remark.
// Refused with 87, nothing done: a path that is not absolute or has "." or ".." parts, and a key
// whose row names another file. The file itself is acted on, never the target of a link.
VG_EXTERN_C_EXPORT vg::BOOL ENG_TakeActioinOnAFile(const vg::WCHAR* path, vg::WCHAR* newPath,
                                                   vg::DWORD action, vg::DWORD recordKeyLow,
                                                   vg::DWORD recordKeyHigh);
