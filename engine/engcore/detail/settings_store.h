// The scan settings store under the engine key: the manual and real-time records (defaults on
// first use, upgrades of older forms), the process-wide real-time cache, the change notices, the
// target folder list, the last scan time and the engine's temporary folder.
#pragma once

#include <optional>
#include <string>

#include "engine/engcore/scan_records.h"
#include "platform/core/expected.h"
#include "platform/registry/registry.h"

namespace vg::engine {

// Who changed the real-time settings: it picks the logged event.
inline constexpr DWORD kConfigOriginRequest = 1;  // the console, or defaults written on first use
inline constexpr DWORD kConfigOriginTask = 3;     // a scheduled task item
// 1 → 0x80070035, 2 → 0x80070036, any other → 0x80070037.
DWORD configChangeEventId(DWORD origin);

// Alert categories of the engine's notices (bits of the alert library's category mask).
inline constexpr DWORD kCategoryServiceLoad = 4;
inline constexpr DWORD kCategoryConfigChange = 8;
inline constexpr DWORD kCategoryPatternOutOfDate = 16;
inline constexpr DWORD kCategorySpywarePatternOutOfDate = 512;
// The alert channel that copies events into the system event log.
inline constexpr DWORD kChannelEventLog = 0x20;

// Last error of ENG_GetManualScanTargetFolderListSize when nothing is stored.
inline constexpr DWORD kNoTargetFolderList = 0x2012010B;

// The engine key (HomeKey type 1), created when missing.
Expected<platform::RegistryKey> openEngineKey();
// The product's home folder; nothing when it is not known.
std::optional<std::u16string> homeFolder();

// Reads the manual record: defaults stored when missing, the 1684-byte form upgraded and written
// back, the enhanced part taken from "ManualScanEnhCfg". False when the key cannot be opened or
// a needed store fails.
bool readManualRecord(STRUCT_NewVirusScanDirectorEx& record);
// Stores the record unless it equals the stored one (compare = true); tells the filer module in
// every case.
bool storeManualRecord(const STRUCT_NewVirusScanDirectorEx& record, bool compare);

// Reads the real-time record through the cache (filled from the store on first use, with
// defaults and upgrades as for the manual record).
bool readRealTimeRecord(STRUCT_RealTimeConfigInfoEx& record);
// Stores the record unless it equals the current one (compare = true): "RealTimeScanCfg", and
// "RealTimeScanEnhCfg" only when the enhanced part carries its signature; then the change notice
// with the origin, and the cache takes what was stored.
bool storeRealTimeRecord(const STRUCT_RealTimeConfigInfoEx& record, DWORD origin, bool compare);

// The cache: replaced whole, or two of its switches read. Each copy is one locked step.
void replaceRealTimeCache(const STRUCT_RealTimeConfigInfoEx& record);
struct RealTimeSwitches {
  BOOL enable = 0;  // bEnableRealTimeScan
  BOOL rpe = 0;     // bEnableRPE
};
RealTimeSwitches realTimeCacheSwitches();
// The cache lives as long as the process; a new host root (tests) starts it again.
void resetRealTimeCache();

// Writes "LastScanTime": the low 32 bits of the current time in seconds since 1970 (UTC).
bool updateLastScanTime();

// The engine's temporary folder: "TempFolder" of section OPTION of VGNSOPT.DAT in the home folder
// as given (not created), else <home>/Temp (created when missing). Nothing when the home folder is
// unknown.
std::optional<std::u16string> engineTempPath();

// Whether an event of the category is also copied into the system event log: the alert channels
// include kChannelEventLog and the alert categories the category.
bool needNotifyEventLog(DWORD category);

}  // namespace vg::engine
