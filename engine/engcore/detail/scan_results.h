// What the engine does with one scan result: the code tables between the driver's, the engine's
// and the log's action codes, the infection record in the log, the administrator alert, boot-sector
// detections, and the log events of files that could not be scanned.
#pragma once

#include <string>

#include "engine/engcore/detail/scan_report.h"
#include "engine/iot/iot.h"
#include "platform/core/types.h"

namespace vg::engine {

// Infection event ids.
inline constexpr DWORD kEventVirusRealTime = 0xC0010065;
inline constexpr DWORD kEventVirusManual = 0xC0010066;
inline constexpr DWORD kEventVirusTask = 0xC0010067;
inline constexpr DWORD kEventSpywareRealTime = 0xC00A0068;
inline constexpr DWORD kEventSpywareManual = 0xC00A0069;
inline constexpr DWORD kEventSpywareTask = 0xC00A006A;
inline constexpr DWORD kEventArchiveRealTime = 0x80050065;
inline constexpr DWORD kEventArchiveManual = 0x80050066;
inline constexpr DWORD kEventArchiveTask = 0x80050067;
// Other events of the scan paths.
inline constexpr DWORD kEventDeniedWrite = 0x800400CD;
inline constexpr DWORD kEventFileNotOpened = 0xC00400CC;
inline constexpr DWORD kEventExtractTooLargeRealTime = 0x800400D3;
inline constexpr DWORD kEventExtractTooLargeManual = 0x800400D4;
inline constexpr DWORD kEventExtractCountManual = 0x800400DC;
inline constexpr DWORD kEventExtractRatioManual = 0x800400DD;
inline constexpr DWORD kEventExtractCountRealTime = 0x800400DE;
inline constexpr DWORD kEventExtractRatioRealTime = 0x800400DF;

// Scan kinds of alerts.
inline constexpr DWORD kScanKindRealTime = 1;
inline constexpr DWORD kScanKindManual = 2;
inline constexpr DWORD kScanKindTask = 3;

// Alert categories (bits) that decide the system event-log copy of a record.
inline constexpr DWORD kCategoryVirus = 1;
inline constexpr DWORD kCategoryDeniedWrite = 2;
inline constexpr DWORD kCategorySpyware = 1024;

// The virus name of records and alerts when the driver gave none.
inline constexpr char16_t kSeeViewLog[] = u"(See view log)";

// Driver action code → engine action: 1→4, 2→5, 3→2, 4→1, else 3 (pass).
DWORD convertKernelAction(DWORD driverAction);
// Engine action → log action: 1→2, 2→1, 4→4, 5→3, else 5.
WORD convertActionToLogDefine(DWORD engineAction);
// Log result of an action: clean 1/6, delete 2/7, move 3/8, rename 4/9, else 5/10.
WORD logActionResult(DWORD engineAction, bool success);
// Log result of the action after a failed clean: delete 12/16, rename 13/17, move 14/18,
// else 11/15.
WORD logSecondActionResult(DWORD engineAction, bool success);
// The log result of a file report (the second action's when a clean failed).
WORD reportLogActionResult(const ScanReport& report);

// Engine settings of the result paths (read at every use, created with their default).
bool writeFileNotOpenLog();          // "WriteFileNotOpenLog", default 0
bool writeFileExtractTooLargeLog();  // "WriteFileExtractTooLargeLog", default 1

// The user name of a report (48 characters at most; the service's user without one).
std::u16string reportUserName(const ScanReport& report);

// Whether the driver knows the detection as spyware (a failed query: not spyware).
bool isSpywareDetection(IotContext context, const char16_t* virusName);
// Whether one of the detection's minor types is "SystemClean".
bool isSystemCleanDetection(IotContext context, const char16_t* virusName);

// The infection row of a file report or a boot report (exactly one given), with its category-16 copy.
// Returns the log keeper's result (0 = written).
DWORD addInfectionRecord(const ScanReport* file, const filterdriver::IotBootVirus* boot,
                         DWORD eventId, const platform::Sid& sid, BOOL addToEventLog,
                         WORD bootResult);
// The alert of a detection (virus or spyware by event id) and its outbreak count. Returns the
// alert library's result.
BOOL virusInfectionEvent(const ScanReport* file, const filterdriver::IotBootVirus* boot,
                         const std::u16string& userName, DWORD eventId, DWORD scanKind,
                         DWORD bootAction, DWORD bootResult);
// A boot-sector detection: a clean attempt when asked, its record and (unless noAlert) its alert.
BOOL bootVirusFound(const platform::Sid& sid, const filterdriver::IotBootVirus& boot, bool clean,
                    IotContext context, bool realTime, bool task, bool noAlert);

// Logs the events of a file the driver could not scan (negative iStatus) for a real-time or a
// manual report. Returns the mapped driver error.
DWORD logScanError(const ScanReport& report, IotContext context, bool realTime);

// Runs the generic clean of the damage-cleanup engine for a "SystemClean" detection when the
// cleanup engine is there; true when it took the detection over.
bool runGenericClean(const ScanReport& report, IotContext context, const std::u16string& userName,
                     DWORD eventId, DWORD scanKind);

}  // namespace vg::engine
