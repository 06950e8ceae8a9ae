// EngCore entry points of the loaded patterns and of single-file scans: pattern versions, the list
// of detections the patterns know, driver scan contexts for single files, the engine's default
// extension list and the outbreak-prevention deny-write settings.
//
// A pattern version number V reads as major V / 100000, minor (V / 100) mod 1000 and build
// V mod 100; at most 9999999 is handed out. Any thread may call these.
#pragma once

#include <cstdint>

#include "engine/engcore/scan_records.h"
#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::engine {
// A scan context of the filter driver (as in eng_core.h); kNoDriverContext (-1) is none.
using DriverContext = std::uint64_t;
inline constexpr DriverContext kNoDriverContext = ~DriverContext{0};
// A detection list being read (ENG_OpenDetectableVirusesList); opaque.
struct DetectableVirusesList;
// Called on a worker thread with each scan report of a context (the record from its kind field
// on) and the context's user value.
using EngScanCallback = void (*)(void* report, void* userValue);
// Characters ENG_GetLPTPatternVersion may write, terminator included.
inline constexpr std::size_t kPatternVersionTextChars = 64;
}  // namespace vg::engine

// V of the loaded virus pattern, read under the pattern mutex "NameOfMutexForPatternOperation"
// (waits at most 20 s); 0 when the mutex does not exist, is held that long, or the driver fails.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetCurrentPatternVersionNew();
// The loaded virus pattern's file number (16 bits); 0 on failure. Takes no mutex.
VG_EXTERN_C_EXPORT vg::WORD ENG_GetCurrentPatternVersion();
// The spyware pattern's version text; FALSE when it has none.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetSPYPatternVersion(vg::WCHAR* text);
// V as text into `text` (kPatternVersionTextChars): "%d" up to 1000, else "12.345.67"; returns
// the characters written.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetLPTPatternVersion(vg::WCHAR* text);

// The detections the loaded patterns know. Entries are numbered from 0 per list, and the numbers
// go on across reads (reading from the first again does not restart them). Null on failure.
VG_EXTERN_C_EXPORT vg::engine::DetectableVirusesList* ENG_OpenDetectableVirusesList();
VG_EXTERN_C_EXPORT vg::BOOL ENG_CloseDetectableVirusesList(vg::engine::DetectableVirusesList* list);
// Entries copied (at most `capacity`); 0 for a list that is not open.
VG_EXTERN_C_EXPORT vg::DWORD ENG_ReadFromFirstDetectableVirusInfos(
    vg::engine::DetectableVirusesList* list, vg::engine::structDetectableVirusInfo* entries,
    vg::DWORD capacity);
VG_EXTERN_C_EXPORT vg::DWORD ENG_ReadNextDetectableVirusInfos(
    vg::engine::DetectableVirusesList* list, vg::engine::structDetectableVirusInfo* entries,
    vg::DWORD capacity);

// Driver scan contexts for single files (the filer module's scans): kNoDriverContext on failure.
VG_EXTERN_C_EXPORT vg::engine::DriverContext ENG_InitializeManualScanContext(
    vg::engine::EngScanCallback callback, void* userValue);
// The driver's result (0 clean, above 0 a detection) once the file's reports were handed to the
// context's callback and it returned (at most 30 s), so what the callback records for the file is
// there when the scan returns; -1 on failure. ENG_StopScanAFile makes a pending scan return.
VG_EXTERN_C_EXPORT int ENG_ScanAFile(vg::engine::DriverContext context, const vg::WCHAR* path);
VG_EXTERN_C_EXPORT int ENG_ScanAFileEx(vg::engine::DriverContext context, const vg::WCHAR* path,
                                       vg::BYTE flag);
VG_EXTERN_C_EXPORT vg::BOOL ENG_StopScanAFile(vg::engine::DriverContext context);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeInitializeManualScanContext(vg::engine::DriverContext context);
// The library code of a driver result.
VG_EXTERN_C_EXPORT vg::DWORD ENG_MapQorbeErrorToLibError(int driverCode);
// A context's extraction limits (bytes, files, ratio); 0xFFFFFFFF on failure.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetExtractFileSizeLimit(vg::engine::DriverContext context);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetExtractFileCountLimit(vg::engine::DriverContext context);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetExtractFileRatioLimit(vg::engine::DriverContext context);

// The engine's default extension list, "." between extensions. *size: the buffer in characters.
// 0, or 0xF01D when *size is below 3 (the buffer untouched), or the driver's error. A list longer
// than the buffer is cut to it.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetEngineDefaultExtList(vg::WCHAR* buffer, vg::DWORD* size);
// The outbreak-prevention policy's deny-write settings by kind (1 to 6); FALSE for another kind.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetLdxDenyWrite(vg::DWORD kind, const vg::WCHAR* text);
// Connectivity test: n + 2.
VG_EXTERN_C_EXPORT int ENG_Test(int n);
