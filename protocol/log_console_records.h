// Request and reply blocks of the console's log commands (event and infection searches, batches,
// purges, statistics). The log entries inside them are the log keeper's own record forms, carried
// unchanged. Header-only; every layout is part of the wire format (little-endian, all bytes not
// named zero).
#pragma once

#include <cstddef>
#include <cstdint>

#include "logstore/keeper/log_keeper.h"
#include "platform/core/types.h"
#include "protocol/scan_console_records.h"

namespace vg::protocol {

// The 16-bit category mask of log queries: one or more bits per category.
using LogCategoryMask = WORD;
inline constexpr LogCategoryMask kLogCategoryVirus = 0x0011;
inline constexpr LogCategoryMask kLogCategoryScanSummary = 0x0002;
inline constexpr LogCategoryMask kLogCategoryUpdate = 0x0004;
inline constexpr LogCategoryMask kLogCategorySystem = 0x0008;
inline constexpr LogCategoryMask kLogCategoryTask = 0x0020;
inline constexpr LogCategoryMask kLogCategoryAlert = 0x0040;
inline constexpr LogCategoryMask kLogCategorySubmit = 0x0080;
inline constexpr LogCategoryMask kLogCategorySpyware = 0x0200;
// The infection records of a query over infections.
inline constexpr LogCategoryMask kLogCategoryInfections = 0x8000;
inline constexpr WORD kLogAllLevels = 0xFFFF;

// Time bounds of "all dates".
inline constexpr DWORD kLogTimeFirst = 0;
inline constexpr DWORD kLogTimeLast = 0x7FFFFFFF;

// Results that end a search and still carry records.
inline constexpr DWORD kLogSearchEndFile = 38;     // ERROR_HANDLE_EOF: the search stays open
inline constexpr DWORD kLogSearchEndNoMore = 259;  // ERROR_NO_MORE_ITEMS
inline constexpr DWORD kLogSearchEndMore = 131;    // ERROR_NEGATIVE_SEEK, the older form

inline constexpr std::size_t kLogBatchRecords = 30;

// The key of one log entry: sequence number, then time (seconds since 1970 UTC).
struct LogRecordKey {
  DWORD dwSequence;
  DWORD dwTime;
};
static_assert(sizeof(LogRecordKey) == 8);
static_assert(offsetof(LogRecordKey, dwTime) == 4);

// The first request and reply of a search: the reply puts the search handle at 0 and the newest
// matching entry over the request fields from 8.
template <typename Request, typename Record>
struct LogSearchBlockOf {
  DWORD hSearch;
  DWORD dwUnused;
  union {
    Request request;
    Record record;
  };
};

// A batch of up to 30 older entries of a search.
template <typename Record>
struct LogBatchBlockOf {
  DWORD hSearch;
  DWORD dwCount;
  Record records[kLogBatchRecords];
};

struct LogSearchRequest {
  DWORD dwStartTime;
  DWORD dwEndTime;
  WORD wLevelMask;
  LogCategoryMask wCategoryMask;
  DWORD dwLanguage;
};

// In and out of CMD_FIND_LAST_EVENT_LOG.
using LogSearchBlock = LogSearchBlockOf<LogSearchRequest, LogEventRecord>;
static_assert(sizeof(LogSearchBlock) == 160);
static_assert(offsetof(LogSearchBlock, request.dwStartTime) == 8);
static_assert(offsetof(LogSearchBlock, request.dwEndTime) == 12);
static_assert(offsetof(LogSearchBlock, request.wLevelMask) == 16);
static_assert(offsetof(LogSearchBlock, request.wCategoryMask) == 18);
static_assert(offsetof(LogSearchBlock, request.dwLanguage) == 20);
static_assert(offsetof(LogSearchBlock, record) == 8);

// The reply of CMD_FIND_PREV_30_EVENTLOG.
using LogBatchBlock = LogBatchBlockOf<LogEventRecord>;
static_assert(sizeof(LogBatchBlock) == 4568);
static_assert(offsetof(LogBatchBlock, dwCount) == 4);
static_assert(offsetof(LogBatchBlock, records) == 8);

// The request of CMD_PURGE_EVENT_LOG.
struct LogPurgeBlock {
  DWORD dwStartTime;
  DWORD dwEndTime;
  WORD wLevelMask;
  LogCategoryMask wCategoryMask;  // the query's mask and 0x7FFF
  DWORD dwReserved;               // 0xFFFFFFFF
};
static_assert(sizeof(LogPurgeBlock) == 16);
static_assert(offsetof(LogPurgeBlock, wCategoryMask) == 10);
static_assert(offsetof(LogPurgeBlock, dwReserved) == 12);

struct InfectionSearchRequest {
  DWORD dwStartTime;
  DWORD dwEndTime;
  ScanKindMask wScanKind;
  WORD wZero;
  DWORD dwLanguage;
};

// In and out of CMD_GET_FIRST_INFECTION_LOG (and the reply of CMD_GET_NEXT_INFECTION_LOG).
using InfectionSearchBlock = LogSearchBlockOf<InfectionSearchRequest, LogInfectionRecord>;
static_assert(sizeof(InfectionSearchBlock) == 752);
static_assert(offsetof(InfectionSearchBlock, request.dwStartTime) == 8);
static_assert(offsetof(InfectionSearchBlock, request.dwEndTime) == 12);
static_assert(offsetof(InfectionSearchBlock, request.wScanKind) == 16);
static_assert(offsetof(InfectionSearchBlock, request.dwLanguage) == 20);
static_assert(offsetof(InfectionSearchBlock, record) == 8);

// The reply of CMD_FIND_NEXT_30_INFECTIONLOG.
using InfectionBatchBlock = LogBatchBlockOf<LogInfectionRecord>;
static_assert(sizeof(InfectionBatchBlock) == 22328);
static_assert(offsetof(InfectionBatchBlock, records) == 8);

// In and out of CMD_GET_TIME_OF_INVERSE_nTH_RECORD; the answer is the time at 0.
struct InverseNthTimeBlock {
  DWORD dwTime;
  DWORD dwStartTime;
  DWORD dwEndTime;
  WORD wLevelMask;
  LogCategoryMask wCategory;  // kLogCategoryInfections
  ScanKindMask wScanKind;
  WORD wZero;
  DWORD dwCount;
};
static_assert(sizeof(InverseNthTimeBlock) == 24);
static_assert(offsetof(InverseNthTimeBlock, wLevelMask) == 12);
static_assert(offsetof(InverseNthTimeBlock, wCategory) == 14);
static_assert(offsetof(InverseNthTimeBlock, wScanKind) == 16);
static_assert(offsetof(InverseNthTimeBlock, dwCount) == 20);

// The request of CMD_PURGE_INFECTION_LOG.
struct InfectionPurgeBlock {
  DWORD dwStartTime;
  DWORD dwEndTime;
  WORD wLevelMask;
  LogCategoryMask wCategory;  // kLogCategoryInfections
  ScanKindMask wScanKind;
  WORD wZero;
};
static_assert(sizeof(InfectionPurgeBlock) == 16);
static_assert(offsetof(InfectionPurgeBlock, wCategory) == 10);
static_assert(offsetof(InfectionPurgeBlock, wScanKind) == 12);

// In and out of CMD_GET_STATISTICS_DATA: a zeroed LogStatistics, the period and the level mask;
// the reply fills the statistics.
struct StatisticsRequestBlock {
  LogStatistics statistics;
  DWORD dwStartTime;
  DWORD dwEndTime;
  WORD wLevelMask;
  WORD wPadding;
};
static_assert(sizeof(StatisticsRequestBlock) == 1752);
static_assert(offsetof(StatisticsRequestBlock, dwStartTime) == 1740);
static_assert(offsetof(StatisticsRequestBlock, dwEndTime) == 1744);
static_assert(offsetof(StatisticsRequestBlock, wLevelMask) == 1748);

// What CMD_TAKE_ACTIOIN_ON_A_FILE does with an infected file.
enum FileActionCode : DWORD {
  kFileActionDelete = 1,
  kFileActionClean = 2,
  kFileActionRename = 4,
  kFileActionMove = 5,  // to the quarantine directory
  kFileActionDeleteBackup = 32,
};

// Request and reply of CMD_TAKE_ACTIOIN_ON_A_FILE: the file, the second path (in the request
// only for deleting the backup copy; in the reply the file's new path after a rename or move),
// the action and the log record the file belongs to.
struct FileActionBlock {
  WCHAR szPath[260];
  WCHAR szSecondPath[260];
  DWORD dwActionCode;
  DWORD dwReserved;
  LogRecordKey key;
};
static_assert(sizeof(FileActionBlock) == 1056);
static_assert(offsetof(FileActionBlock, szSecondPath) == 520);
static_assert(offsetof(FileActionBlock, dwActionCode) == 1040);
static_assert(offsetof(FileActionBlock, key) == 1048);

// Request of CMD_MOVE_LOCAL_FILE: a file on the scan server's disk and where it goes.
struct LocalMoveBlock {
  WCHAR szSource[260];
  WCHAR szTarget[260];
};
static_assert(sizeof(LocalMoveBlock) == 1040);

// Request of CMD_SEND_EMAIL: a mail the scan server sends, optionally with a file of its disk
// attached. Texts UTF-16LE, zero-terminated, the rest of each field zero.
struct SendMailRecord {
  WCHAR szServer[49];
  WCHAR szSubject[33];
  WCHAR szFrom[49];
  WCHAR szTo[261];
  WCHAR szBody[512];
  DWORD dwReserved;
  DWORD bAttach;  // 1: attach szAttachment
  WCHAR szAttachment[262];
};
static_assert(sizeof(SendMailRecord) == 2340);
static_assert(offsetof(SendMailRecord, szSubject) == 98);
static_assert(offsetof(SendMailRecord, szFrom) == 164);
static_assert(offsetof(SendMailRecord, szTo) == 262);
static_assert(offsetof(SendMailRecord, szBody) == 784);
static_assert(offsetof(SendMailRecord, dwReserved) == 1808);
static_assert(offsetof(SendMailRecord, bAttach) == 1812);
static_assert(offsetof(SendMailRecord, szAttachment) == 1816);

}  // namespace vg::protocol
