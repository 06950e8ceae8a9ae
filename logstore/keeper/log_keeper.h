// The log keeper's entry points: writing events and infections, searches, record forms, export
// and statistics over the shared log of a scan server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/export.h"
#include "platform/core/types.h"

// ---- Record forms
// --------------------------------------------------------------------------------- Callers show or
// send these as they are (RPC payloads): fixed little-endian layouts. Narrow texts are UTF-8 (the
// "ANSI" code page), cut at a character boundary and zero-terminated within their field. Every form
// is zeroed whole before it is filled, padding and the bytes after each terminator included, so no
// stale bytes of the caller's buffer travel with it.

// One event of a search.
struct LogEventRecord {
  std::uint64_t recordKey;  // time × 2^32 + sequence
  vg::WORD eventCode;       // EV
  char categoryText[64];    // message CA of the event-message catalogue
  char userName[42];        // FU
  char computerName[32];    // this computer's name
  vg::WORD level;           // LE: 100, 200, 300 (0 for severity 0)
  vg::WORD reserved;        // always 0
};
static_assert(sizeof(LogEventRecord) == 152);
static_assert(offsetof(LogEventRecord, eventCode) == 8);
static_assert(offsetof(LogEventRecord, categoryText) == 10);
static_assert(offsetof(LogEventRecord, userName) == 74);
static_assert(offsetof(LogEventRecord, computerName) == 116);
static_assert(offsetof(LogEventRecord, level) == 148);
static_assert(offsetof(LogEventRecord, reserved) == 150);

// One event with its level text and full message.
struct LogEventRecordEx {
  LogEventRecord event;
  char levelText[64];  // message LE
  char message[768];   // the event's full message with its inserts
};
static_assert(sizeof(LogEventRecordEx) == 984);
static_assert(offsetof(LogEventRecordEx, levelText) == 152);
static_assert(offsetof(LogEventRecordEx, message) == 216);

// One infection of an infection search. The user name comes before the virus name.
struct LogInfectionRecord {
  std::uint64_t recordKey;
  vg::WORD eventCode;          // EV: 101..106
  char userName[42];           // FU
  char virusName[40];          // VN
  char actionResultText[128];  // message AR + 20
  char filePath[520];          // FP
  vg::WORD level;              // LE
  vg::WORD reserved;           // always 0
};
static_assert(sizeof(LogInfectionRecord) == 744);
static_assert(offsetof(LogInfectionRecord, eventCode) == 8);
static_assert(offsetof(LogInfectionRecord, userName) == 10);
static_assert(offsetof(LogInfectionRecord, virusName) == 52);
static_assert(offsetof(LogInfectionRecord, actionResultText) == 92);
static_assert(offsetof(LogInfectionRecord, filePath) == 220);
static_assert(offsetof(LogInfectionRecord, level) == 740);
static_assert(offsetof(LogInfectionRecord, reserved) == 742);

// One infection with its UTF-16 texts and codes.
struct LogInfectionRecordEx {
  LogInfectionRecord infection;
  char16_t filePathWide[260];  // FP unchanged
  char16_t remarkWide[260];    // RM unchanged
  char remark[520];            // RM
  vg::WORD virusType;          // VT
  vg::WORD cleanFlags;         // CL
  vg::WORD action;             // DA
  vg::WORD actionResult;       // AR
};
static_assert(sizeof(LogInfectionRecordEx) == 2312);
static_assert(offsetof(LogInfectionRecordEx, filePathWide) == 744);
static_assert(offsetof(LogInfectionRecordEx, remarkWide) == 1264);
static_assert(offsetof(LogInfectionRecordEx, remark) == 1784);
static_assert(offsetof(LogInfectionRecordEx, virusType) == 2304);
static_assert(offsetof(LogInfectionRecordEx, cleanFlags) == 2306);
static_assert(offsetof(LogInfectionRecordEx, action) == 2308);
static_assert(offsetof(LogInfectionRecordEx, actionResult) == 2310);

struct LogStatisticsVirus {
  char16_t name[40];
  vg::DWORD count;
};
static_assert(sizeof(LogStatisticsVirus) == 84);

struct LogStatisticsUser {
  char16_t name[42];
  vg::DWORD count;
};
static_assert(sizeof(LogStatisticsUser) == 88);

// Infection statistics of a period; all zero when nothing matched.
struct LogStatistics {
  vg::DWORD userCount;                // distinct user names
  vg::DWORD fileCount;                // distinct file paths
  vg::DWORD virusCount;               // distinct virus names
  LogStatisticsVirus topViruses[10];  // highest count first; unused entries zero
  LogStatisticsUser topUsers[10];
  vg::DWORD virusCountClZero;  // distinct virus names with at least one record of CL 0
  vg::DWORD fileCountClZero;   // distinct file paths with at least one record of CL 0
};
static_assert(sizeof(LogStatistics) == 1740);
static_assert(offsetof(LogStatistics, topViruses) == 12);
static_assert(offsetof(LogStatistics, topUsers) == 852);
static_assert(offsetof(LogStatistics, virusCountClZero) == 1732);
static_assert(offsetof(LogStatistics, fileCountClZero) == 1736);

// A search of the log keeper; valid until LM_CloseFindLog.
typedef struct LogKeeperSearch* LmSearchHandle;

// ---- Writing
// 0 when the library loaded whole (the loader of platform/os/module.h asks it); kDllInitFailed
// (1114) when the new-infection event could not be made or the message catalogue EvtText2 is
// missing. The library then refuses its load, and every LM_ entry point fails with that code
// (nothing is written, searches give no handle) for a program that links it directly.
VG_EXTERN_C_EXPORT vg::DWORD VgLibraryInitStatus();

// -------------------------------------------------------------------------------------- Texts are
// UTF-16 (null = absent); sid is a security identifier or null (the process's user). Result: 0; the
// log's or the event log's error; 0xFFFFFFFF when both failed.
VG_EXTERN_C_EXPORT vg::DWORD LM_AddEventRecord(vg::DWORD eventId, const void* sid,
                                               const char16_t* text1, const char16_t* text2,
                                               const char16_t* text3, const char16_t* text4,
                                               vg::BOOL addToEventLog);
VG_EXTERN_C_EXPORT vg::DWORD LM_AddEventRecordEx(vg::DWORD eventId, const void* sid,
                                                 vg::WORD ioWord, const char16_t* engineVersion,
                                                 const char16_t* patternVersion,
                                                 const char16_t* text1, const char16_t* text2,
                                                 const char16_t* text3, const char16_t* text4,
                                                 vg::BOOL addToEventLog);
VG_EXTERN_C_EXPORT vg::DWORD LM_AddInfectionRecord(vg::DWORD eventId, const void* sid,
                                                   const char16_t* virusName, vg::WORD virusType,
                                                   vg::WORD clWord, vg::WORD action,
                                                   vg::WORD actionResult, const char16_t* filePath,
                                                   const char16_t* remark, vg::BOOL addToEventLog);
VG_EXTERN_C_EXPORT vg::DWORD LM_AddInfectionRecordEx(
    vg::DWORD eventId, const void* sid, const char16_t* virusName, vg::WORD virusType,
    vg::WORD clWord, vg::WORD ioWord, const char16_t* engineVersion, const char16_t* patternVersion,
    vg::WORD action, vg::WORD actionResult, const char16_t* filePath, const char16_t* remark,
    vg::BOOL addToEventLog);
// versionText: "/#ENGINE:<engine>/#PATTERN:<pattern>/#".
VG_EXTERN_C_EXPORT vg::DWORD LM_AddInfectionRecordEx_(
    vg::DWORD eventId, const void* sid, const char16_t* virusName, vg::WORD virusType,
    vg::WORD clWord, vg::WORD action, vg::WORD actionResult, const char16_t* filePath,
    const char16_t* remark, vg::BOOL addToEventLog, const char16_t* userName,
    const char16_t* versionText);
VG_EXTERN_C_EXPORT vg::DWORD LM_AddInfectionRecordEx_2(
    vg::DWORD eventId, const void* sid, const char16_t* virusName, vg::WORD virusType,
    vg::WORD clWord, vg::WORD action, vg::WORD actionResult, const char16_t* filePath,
    const char16_t* remark, vg::BOOL addToEventLog, const char16_t* userName,
    const char16_t* versionText, const char16_t* infectionSource);

// ---- Searches
// ------------------------------------------------------------------------------------- Times are
// seconds since 1970 (inclusive); masks as the log database's. A null handle leaves the reason in
// the thread's last error. Steps answer 0, 38 (end), 131 (start), 259 (outside the range), 6 (not a
// search of this process) or 1460 (closed after a minute or two of idleness; the handle must still
// be closed).
VG_EXTERN_C_EXPORT LmSearchHandle LM_FindFirstEventLog(LogEventRecord* out, std::int64_t fromTime,
                                                       std::int64_t toTime, vg::WORD levelMask,
                                                       vg::WORD categoryMask, vg::DWORD language);
VG_EXTERN_C_EXPORT LmSearchHandle LM_FindLastEventLog(LogEventRecord* out, std::int64_t fromTime,
                                                      std::int64_t toTime, vg::WORD levelMask,
                                                      vg::WORD categoryMask, vg::DWORD language);
VG_EXTERN_C_EXPORT LmSearchHandle LM_FindFirstEventRecord(LogEventRecordEx* out,
                                                          std::int64_t fromTime,
                                                          std::int64_t toTime, vg::WORD levelMask,
                                                          vg::WORD categoryMask,
                                                          vg::DWORD language);
// An empty result returns the handle with last error 38 (close it).
VG_EXTERN_C_EXPORT LmSearchHandle LM_FindFirstInfectionLog(LogInfectionRecord* out,
                                                           std::int64_t fromTime,
                                                           std::int64_t toTime, vg::WORD eventMask,
                                                           vg::DWORD language);
VG_EXTERN_C_EXPORT vg::DWORD LM_FindNextEventLog(LmSearchHandle search, LogEventRecord* out);
VG_EXTERN_C_EXPORT vg::DWORD LM_FindPrevEventLog(LmSearchHandle search, LogEventRecord* out);
VG_EXTERN_C_EXPORT vg::DWORD LM_FindNextEventRecord(LmSearchHandle search, LogEventRecordEx* out);
VG_EXTERN_C_EXPORT vg::DWORD LM_FindNextInfectionLog(LmSearchHandle search,
                                                     LogInfectionRecord* out);
VG_EXTERN_C_EXPORT void LM_CloseFindLog(LmSearchHandle* search);

// ---- Single records, counts and positions
// --------------------------------------------------------- The record key is read from the first 8
// bytes of the caller's record.
VG_EXTERN_C_EXPORT vg::DWORD LM_GetEventRecord(LogEventRecordEx* record, vg::DWORD language);
VG_EXTERN_C_EXPORT vg::DWORD LM_GetInfectionRecord(LogInfectionRecordEx* record,
                                                   vg::DWORD language);
VG_EXTERN_C_EXPORT vg::DWORD LM_ModifyInfectionRecord(std::uint64_t recordKey, vg::WORD level,
                                                      vg::WORD action, vg::WORD actionResult,
                                                      const char16_t* remark);
VG_EXTERN_C_EXPORT void LM_DeleteTheRecord(std::uint64_t recordKey);
VG_EXTERN_C_EXPORT void LM_DeleteAllRecord(std::int64_t fromTime, std::int64_t toTime,
                                           vg::WORD levelMask, vg::WORD categoryMask,
                                           vg::WORD eventMask);
VG_EXTERN_C_EXPORT vg::DWORD LM_GetLogCount(std::int64_t fromTime, std::int64_t toTime,
                                            vg::WORD levelMask, vg::WORD categoryMask,
                                            vg::WORD eventMask);
VG_EXTERN_C_EXPORT std::int64_t LM_GetTimeOfNthRecord(std::int64_t fromTime, std::int64_t toTime,
                                                      vg::WORD levelMask, vg::WORD categoryMask,
                                                      vg::WORD eventMask, std::int64_t n);
VG_EXTERN_C_EXPORT std::int64_t LM_GetTimeOfInverseNthRecord(std::int64_t fromTime,
                                                             std::int64_t toTime,
                                                             vg::WORD levelMask,
                                                             vg::WORD categoryMask,
                                                             vg::WORD eventMask, std::int64_t n);
VG_EXTERN_C_EXPORT vg::BOOL LM_IsVirusFound();
// text: at least 128 UTF-16 characters.
VG_EXTERN_C_EXPORT vg::DWORD LM_GetInfectionActionResult4Notify(char16_t* text,
                                                                vg::WORD actionResult);

// ---- Export and statistics
// ------------------------------------------------------------------------ fileName: 260 UTF-16
// characters; receives the temporary file's path. 38 when nothing matched (no file is made). The
// caller deletes the file.
VG_EXTERN_C_EXPORT vg::DWORD LM_ExportLogFile(char16_t* fileName, std::int64_t fromTime,
                                              std::int64_t toTime, vg::WORD levelMask,
                                              vg::WORD categoryMask, vg::DWORD language);
VG_EXTERN_C_EXPORT vg::DWORD LM_GetStatisticsData(LogStatistics* out, std::int64_t fromTime,
                                                  std::int64_t toTime, vg::WORD eventMask);

// ---- Feeds of the central-management products
// The record after a record key (in/out): the legacy feed's 2178-byte record, the management
// agent's 1880-byte record. 0, or 38 when no record follows the key. Not exported yet: the
// scan server's RPC log group answers 127 for them until the feeds are built.
VG_EXTERN_C_EXPORT vg::DWORD LM_KZDQ_GetNextRecord(std::uint64_t* recordKey, void* record);
VG_EXTERN_C_EXPORT vg::DWORD LM_OV2_GetNextLog(std::uint64_t* recordKey, void* record);
