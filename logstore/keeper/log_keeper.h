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
// The record after a record key (in/out; 0 = from the oldest): 0 with the key of the record
// returned, or the log database's code (38 when no record follows the key) with the key unchanged.
// Infection copies (category 16) are skipped. Both records are zeroed whole before they are
// filled.

// The current management agent's record: UTF-16 texts, zero-padded.
struct ManagementLogRecord {
  char16_t time[32];          // local time "%Y-%m-%d %X"
  char16_t computerName[32];  // at most 31 characters
  char16_t productVersion[8];  // "5.80"
  vg::DWORD language;          // 1033
  std::int32_t zoneOffset;     // seconds, negative east of UTC
  vg::DWORD negativeBias;      // 1: standard or daylight time with a negative bias
  vg::DWORD level;             // LE
  vg::DWORD category;          // CA
  vg::DWORD eventCode;         // EV
  union {
    // Categories 1, 5 and 10.
    struct {
      vg::DWORD action;        // DA
      vg::DWORD actionResult;  // AR below 11, else 6
      vg::DWORD resultClass;   // 0 for AR below 11; else 5, 2, 4, 3 by AR, 0 above 18
      vg::DWORD resultCode;    // 0 for AR below 11, else AR
      char16_t virusName[24];
      char16_t engineVersion[16];  // at most 15 characters
      char16_t patternNumber[8];   // at most seven digits
      char16_t userName[32];
      char16_t folder[256];    // the path up to its last separator, or the whole path
      char16_t fileName[256];  // the path after its last separator, or the whole path
      char16_t remark[256];
    } infection;
    // Every other category: the full message, at most 511 characters.
    char16_t message[512];
  };
};
static_assert(sizeof(ManagementLogRecord) == 1880);
static_assert(offsetof(ManagementLogRecord, computerName) == 64);
static_assert(offsetof(ManagementLogRecord, productVersion) == 128);
static_assert(offsetof(ManagementLogRecord, language) == 144);
static_assert(offsetof(ManagementLogRecord, zoneOffset) == 148);
static_assert(offsetof(ManagementLogRecord, negativeBias) == 152);
static_assert(offsetof(ManagementLogRecord, level) == 156);
static_assert(offsetof(ManagementLogRecord, category) == 160);
static_assert(offsetof(ManagementLogRecord, eventCode) == 164);
static_assert(offsetof(ManagementLogRecord, infection.action) == 168);
static_assert(offsetof(ManagementLogRecord, infection.actionResult) == 172);
static_assert(offsetof(ManagementLogRecord, infection.resultClass) == 176);
static_assert(offsetof(ManagementLogRecord, infection.resultCode) == 180);
static_assert(offsetof(ManagementLogRecord, infection.virusName) == 184);
static_assert(offsetof(ManagementLogRecord, infection.engineVersion) == 232);
static_assert(offsetof(ManagementLogRecord, infection.patternNumber) == 264);
static_assert(offsetof(ManagementLogRecord, infection.userName) == 280);
static_assert(offsetof(ManagementLogRecord, infection.folder) == 344);
static_assert(offsetof(ManagementLogRecord, infection.fileName) == 856);
static_assert(offsetof(ManagementLogRecord, infection.remark) == 1368);
static_assert(offsetof(ManagementLogRecord, message) == 168);

// The older management console's record: UTF-8 texts, zero-terminated within their field; a
// virus name, folder or file name that would be empty reads "N/A".
#pragma pack(push, 1)
struct LegacyLogRecord {
  vg::WORD one;                // 1
  vg::WORD zero;               // 0
  vg::WORD localTime[6];       // year, month, day, hour, minute, second
  std::int32_t zoneHours;      // the zone offset in whole hours
  vg::WORD fixedDate[6];       // 1970, 1, 1, 0, 0, 0
  vg::WORD eighteen;           // 18
  char productVersion[22];     // "5.80"
  vg::WORD eventWord;          // 1 for categories 1 and 5, else EV
  vg::WORD level;              // LE
  vg::BYTE unused1[32];
  char noUsed1[12];            // "no used"
  char noUsed2[42];            // "no used"
  char default1[42];           // "DEFAULT"
  char default2[42];           // "DEFAULT"
  char computerName[42];
  vg::BYTE eventLowByte;       // categories 1 and 5: EV's low byte
  vg::BYTE unused2[21];
  vg::WORD fixed1360;          // 1360
  char userName[258];          // FU
  char userName2[258];         // FU again
  char virusName[42];          // VN, categories 1 and 5
  vg::WORD zero2;              // 0
  vg::WORD virusType;          // VT (categories 1 and 5), else 0
  vg::WORD cleanFlags;         // CL (categories 1 and 5), else 2
  vg::WORD action;             // DA (categories 1 and 5), else 0
  vg::WORD actionResult;       // AR (categories 1 and 5), else 0
  char fileName[258];
  char folder[258];
  vg::WORD viewLogFlag;        // category 5: 2; category 1: 1 for "(See view log)"; else 0
  vg::WORD io;                 // IO
  vg::WORD systemWord;         // (major version of the operating system + 3) × 1000
  char engineVersion[14];      // EI, else the scan engine's, else "0.000"
  char patternNumber[8];       // empty when PN is empty
  char message[770];           // full message, language 0
};
#pragma pack(pop)
static_assert(sizeof(LegacyLogRecord) == 2178);
static_assert(offsetof(LegacyLogRecord, localTime) == 4);
static_assert(offsetof(LegacyLogRecord, zoneHours) == 16);
static_assert(offsetof(LegacyLogRecord, fixedDate) == 20);
static_assert(offsetof(LegacyLogRecord, eighteen) == 32);
static_assert(offsetof(LegacyLogRecord, productVersion) == 34);
static_assert(offsetof(LegacyLogRecord, eventWord) == 56);
static_assert(offsetof(LegacyLogRecord, level) == 58);
static_assert(offsetof(LegacyLogRecord, noUsed1) == 92);
static_assert(offsetof(LegacyLogRecord, noUsed2) == 104);
static_assert(offsetof(LegacyLogRecord, default1) == 146);
static_assert(offsetof(LegacyLogRecord, default2) == 188);
static_assert(offsetof(LegacyLogRecord, computerName) == 230);
static_assert(offsetof(LegacyLogRecord, eventLowByte) == 272);
static_assert(offsetof(LegacyLogRecord, fixed1360) == 294);
static_assert(offsetof(LegacyLogRecord, userName) == 296);
static_assert(offsetof(LegacyLogRecord, userName2) == 554);
static_assert(offsetof(LegacyLogRecord, virusName) == 812);
static_assert(offsetof(LegacyLogRecord, zero2) == 854);
static_assert(offsetof(LegacyLogRecord, virusType) == 856);
static_assert(offsetof(LegacyLogRecord, cleanFlags) == 858);
static_assert(offsetof(LegacyLogRecord, action) == 860);
static_assert(offsetof(LegacyLogRecord, actionResult) == 862);
static_assert(offsetof(LegacyLogRecord, fileName) == 864);
static_assert(offsetof(LegacyLogRecord, folder) == 1122);
static_assert(offsetof(LegacyLogRecord, viewLogFlag) == 1380);
static_assert(offsetof(LegacyLogRecord, io) == 1382);
static_assert(offsetof(LegacyLogRecord, systemWord) == 1384);
static_assert(offsetof(LegacyLogRecord, engineVersion) == 1386);
static_assert(offsetof(LegacyLogRecord, patternNumber) == 1400);
static_assert(offsetof(LegacyLogRecord, message) == 1408);

// record: a LegacyLogRecord.
VG_EXTERN_C_EXPORT vg::DWORD LM_KZDQ_GetNextRecord(std::uint64_t* recordKey, void* record);
// record: a ManagementLogRecord.
VG_EXTERN_C_EXPORT vg::DWORD LM_OV2_GetNextLog(std::uint64_t* recordKey, void* record);
