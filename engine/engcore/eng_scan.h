// EngCore entry points of scanning: real-time scanning (start, stop, status) and manual scans
// (start, progress, pause, resume, end).
//
// Handles of scans and folders are 64-bit numbers the library hands out (0: none); every entry
// point checks a handle against the library's list of live handles, so a stale or made-up handle
// fails with 0x20120116 and never reaches freed memory.
#pragma once

#include <cstdint>

#include "engine/engcore/scan_records.h"
#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::platform {
class SyncHandle;
}

namespace vg::engine {

using ManualScanHandle = std::uint64_t;
using ManualScanFolderHandle = std::uint64_t;

// The library's codes of this part.
inline constexpr DWORD kErrorScanNoMemory = 0x20120115;
inline constexpr DWORD kErrorScanBadHandle = 0x20120116;  // also: the scan thread did not start
inline constexpr DWORD kErrorAlreadyInitialised = 0x20120117;

// Real-time status: when scanning was last started (seconds since 1970, UTC, low 32 bits) and
// the infections reported since.
struct structRealTimeScanStatus {
  DWORD dwStartTime;
  DWORD dwVirusCount;
};
static_assert(sizeof(structRealTimeScanStatus) == 8);

// The counters of one folder of a manual scan. The library writes them from its threads while the
// folder runs (each word by one thread); a caller reads them at any time.
struct ScanAFolderCounters {
  std::uint64_t hScanThread;  // the library's: the scan woken by this folder's ends (0: none)
  BOOL bCountingDone;         // the counting walk is complete
  DWORD dwFilesToScan;        // files the counting walk selected
  DWORD dwFilesScanned;       // files handed to the driver
  DWORD dwVirusFound;
  DWORD dwFilesNotScanned;    // files the driver could not open or read
  DWORD dwSpywareFound;
};
static_assert(sizeof(ScanAFolderCounters) == 32);

}  // namespace vg::engine

// ---- Real-time scanning -------------------------------------------------------------------------
// Opens the driver with the home folder's patterns (removing a pattern file the driver refuses
// and retrying), pushes the stored real-time settings and starts scanning when they enable it.
// 0x20120117 when already done. Called by the library's start-up.
VG_EXTERN_C_EXPORT vg::BOOL ENG_InitialRealTimeScan();
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeinitialRealTimeScan();
// Suspends real-time scanning; FALSE when it was not running (nothing logged).
VG_EXTERN_C_EXPORT vg::BOOL ENG_StopRealTimeScan();
// Resumes it; FALSE (and event 0xC002000B) when not initialised, already running or refused.
VG_EXTERN_C_EXPORT vg::BOOL ENG_ReStartRealTimeScan();
// The same, taking the damage-cleanup switch from the record.
VG_EXTERN_C_EXPORT vg::BOOL ENG_ReStartRealTimeScanEx(vg::engine::STRUCT_RealTimeConfigInfoEx record);
VG_EXTERN_C_EXPORT vg::BOOL ENG_ReadRealTimeScanStatus(vg::engine::structRealTimeScanStatus* status);
// TRUE unless the engine key's "DisableSpywareDetection" is nonzero.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetSpywareFlagSetting();

// ---- Manual scans --------------------------------------------------------------------------------
// Starts a scan of the target folders (or the stored list) with the record (or the stored one):
// boot sectors first on the caller's thread, then one folder thread and one counting thread per
// target. 0 on failure, with the reason in the thread's last error.
VG_EXTERN_C_EXPORT vg::engine::ManualScanHandle ENG_NewManualScan(
    const vg::engine::STRUCT_NewVirusScanDirectorEx* record, vg::BOOL useStoredSettings,
    const vg::engine::structTargetFolderList* targets, vg::BOOL useStoredTargets);
// The same with a run-time limit (seconds, looked at once a minute; 0: none) and the task flag (a
// task scan logs no start and end events and uses the task's event ids).
VG_EXTERN_C_EXPORT vg::engine::ManualScanHandle ENG_TimedNewManualScan(
    const vg::engine::STRUCT_NewTimedVirusScanDirector* record, vg::BOOL useStoredSettings,
    const vg::engine::structTargetFolderList* targets, vg::BOOL useStoredTargets,
    vg::BOOL taskPerform);
// One folder on its own, counting into `counters` (the caller's, alive until the folder has
// ended). 0 on failure.
VG_EXTERN_C_EXPORT vg::engine::ManualScanFolderHandle ENG_NewManualScanAFolder(
    const vg::WCHAR* folder, vg::BOOL scanSubFolders,
    const vg::engine::STRUCT_NewVirusScanDirectorEx* record, vg::BOOL useStoredSettings,
    vg::engine::ScanAFolderCounters* counters);

// The sums over a scan's folders; processor time of the machine at the call.
VG_EXTERN_C_EXPORT vg::BOOL ENG_ReadManualScanStatus(vg::engine::ManualScanHandle scan,
                                                     vg::engine::structVirusScanStatus* status);
VG_EXTERN_C_EXPORT vg::BOOL ENG_StopManualScan(vg::engine::ManualScanHandle scan);
VG_EXTERN_C_EXPORT vg::BOOL ENG_ResumeManualScan(vg::engine::ManualScanHandle scan);
VG_EXTERN_C_EXPORT vg::BOOL ENG_TerminateManualScan(vg::engine::ManualScanHandle scan);
// 0, or the last error of the last scan that could not be ended.
VG_EXTERN_C_EXPORT vg::DWORD ENG_TerminateAllManualScan();
// The scan's manual-reset event (pulsed at each folder or count end, set at the end), or, for 0,
// the engine-wide real-time event. Owned by the library; stays valid while the library is loaded,
// also after the scan has ended. Null for an unknown scan.
VG_EXTERN_C_EXPORT const vg::platform::SyncHandle* ENG_GetEventHandle(
    vg::engine::ManualScanHandle scan);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetTotalManualScanHandleItemsNumber();
// Copies up to `capacity` handles, newest first; returns how many.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetManualScanHandleItems(vg::engine::ManualScanHandle* handles,
                                                          vg::DWORD capacity);
VG_EXTERN_C_EXPORT vg::BOOL ENG_StopManualScanAFolder(vg::engine::ManualScanFolderHandle folder);
VG_EXTERN_C_EXPORT vg::BOOL ENG_ResumeManualScanAFolder(vg::engine::ManualScanFolderHandle folder);
// Returns once the folder has ended and been released.
VG_EXTERN_C_EXPORT vg::BOOL ENG_TerminateManualScanAFolder(
    vg::engine::ManualScanFolderHandle folder);

// Engine settings of the walk: skip the backup / move folder of the record.
VG_EXTERN_C_EXPORT vg::DWORD ENG_SetDontScanBackupFolder(vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD ENG_SetDontScanMovedFolder(vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetDontScanBackupFolder();
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetDontScanMovedFolder();
