// Scheduled tasks as the task stores keep them: the records and the registry names that a scan
// server's engine and the information server's default-task copy share byte for byte.
//
// Layout of a store (below its "Task" key): one key per task, named by the header's Name, with
// "Header" (structTaskHeader), "ScheduleInfo" (structTaskScheduleInfo), "NextPerformTime" (scan
// servers only), "TotalNumber" (DWORD) and "Order" (the item types as DWORDs, in the order they
// were added = the order they run); one key per item, "T_%X" of its type, holding "Data1" and,
// for the kinds that have one, "Data2". The store's "Total" counts the tasks. Integers are
// little-endian; text is UTF-16LE.
#pragma once

#include <cstddef>
#include <string>

#include "platform/core/types.h"

namespace vg::common {

// The task header: its Name is also the task's key name.
struct structTaskHeader {
  WCHAR Name[48];   // at most 47 characters and a terminator
  WCHAR Owner[48];  // the console user who owns the task; compared unit for unit
  DWORD OptionFlag;  // carried unchanged (the information server's option flag: 0 = default task)
};
static_assert(sizeof(structTaskHeader) == 196);
static_assert(offsetof(structTaskHeader, Owner) == 96);
static_assert(offsetof(structTaskHeader, OptionFlag) == 192);

inline constexpr std::size_t kMaxTaskNameChars = 47;

// Frequencies of a schedule.
inline constexpr WORD ZQ41_FREQUENCY_HOURLY = 0;
inline constexpr WORD ZQ41_FREQUENCY_DAILY = 1;
inline constexpr WORD ZQ41_FREQUENCY_WEEK = 2;
inline constexpr WORD ZQ41_FREQUENCY_MONTH = 3;

// A task's schedule. Times are seconds since 1970-01-01 UTC, low 32 bits.
struct structTaskScheduleInfo {
  DWORD bScheduled;  // 0: the task runs only when started by hand
  WORD wFrequency;   // ZQ41_FREQUENCY_*
  WORD wWeekDay;     // weekly: 0 = Sunday … 6 = Saturday
  WORD wDay;         // monthly: 1 … 31
  WORD wHour;        // 0 … 23 (daily, weekly, monthly)
  WORD wMinute;      // 0 … 59
  WORD wReserved;    // carried unchanged
  DWORD dwLastPerformTime;  // start of the last run; 0 = never
};
static_assert(sizeof(structTaskScheduleInfo) == 20);
static_assert(offsetof(structTaskScheduleInfo, wFrequency) == 4);
static_assert(offsetof(structTaskScheduleInfo, wWeekDay) == 6);
static_assert(offsetof(structTaskScheduleInfo, wDay) == 8);
static_assert(offsetof(structTaskScheduleInfo, wHour) == 10);
static_assert(offsetof(structTaskScheduleInfo, wMinute) == 12);
static_assert(offsetof(structTaskScheduleInfo, wReserved) == 14);
static_assert(offsetof(structTaskScheduleInfo, dwLastPerformTime) == 16);

// Item kinds (one bit each; a task holds at most one item of each kind). Data1 / Data2:
inline constexpr DWORD ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG = 1;  // real-time record (1640 or 1708)
inline constexpr DWORD ZQ41_TASK_ITEM_TYPE_SCAN_NOW = 2;  // scan record (1688) / folder list
inline constexpr DWORD ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE = 4;  // TaskUpdateItem
inline constexpr DWORD ZQ41_TASK_ITEM_TYPE_PURGE_LOG = 8;             // TaskLogRange
inline constexpr DWORD ZQ41_TASK_ITEM_TYPE_EXPORT_LOG = 16;  // TaskLogRange / CSV file name
inline constexpr DWORD ZQ41_TASK_ITEM_TYPE_PRINT_LOG = 32;   // TaskLogRange / PrintLogListInfo
inline constexpr DWORD ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC = 64;  // structOutputTaskRunStatisticInfo
inline constexpr DWORD kAllTaskItemTypes = 0x7F;

// The log records of a purge, export or print item.
struct TaskLogRange {
  DWORD dwFromDaysAgo;  // the records of the last so many days; 0 = all
  DWORD dwLogMask;      // low 16 bits: the category mask of the log search
};
static_assert(sizeof(TaskLogRange) == 8);

// A pattern-update item: which components to update; the rest belongs to its writers.
struct TaskUpdateItem {
  DWORD dwUpdateOption;
  BYTE Reserved[880];
};
static_assert(sizeof(TaskUpdateItem) == 884);

// The printer record of the alert settings (1390 bytes; its device name lies at 356) and the list
// layout (420 bytes), handed whole to the alert library's list printing.
struct PrintLogListInfo {
  BYTE structConfigurePrintJobs[1390];
  BYTE Reserved[2];
  BYTE ListPrintLayout[420];
};
static_assert(sizeof(PrintLogListInfo) == 1812);
static_assert(offsetof(PrintLogListInfo, ListPrintLayout) == 1392);
inline constexpr std::size_t kPrinterDeviceOffset = 356;

// A statistics item: the report's captions (48 units each, with terminator), its period and its
// output (a CSV file relative to the home folder, or the printer).
struct structOutputTaskRunStatisticInfo {
  WCHAR PageTitleString[48];
  WCHAR AttributeNameString[48];
  WCHAR ReportValueString[48];
  WCHAR ServerString[48];
  WCHAR PeriodString[48];
  WCHAR AllDatesString[48];
  BYTE Reserved[288];
  WCHAR NumberOfInfectedUsersString[48];
  WCHAR NumberOfInfectedFilesString[48];
  WCHAR NumberOfVirusesString[48];
  WCHAR Top10VirusName[48];
  WCHAR Top10InfectedUserName[48];
  WCHAR NumberOfNonCleanableViruses[48];
  WCHAR NumberOfNonCleanableInfectedFiles[48];
  DWORD dwFromDaysAgo;  // 0 = all dates
  DWORD bOutputToFile;  // nonzero: CSV file; 0: print
  WCHAR wsFullPathName[261];
  BYTE structConfigurePrintJobs[1390];
};
static_assert(sizeof(structOutputTaskRunStatisticInfo) == 3456);
static_assert(offsetof(structOutputTaskRunStatisticInfo, Reserved) == 576);
static_assert(offsetof(structOutputTaskRunStatisticInfo, NumberOfInfectedUsersString) == 864);
static_assert(offsetof(structOutputTaskRunStatisticInfo, NumberOfNonCleanableInfectedFiles) ==
              1440);
static_assert(offsetof(structOutputTaskRunStatisticInfo, dwFromDaysAgo) == 1536);
static_assert(offsetof(structOutputTaskRunStatisticInfo, bOutputToFile) == 1540);
static_assert(offsetof(structOutputTaskRunStatisticInfo, wsFullPathName) == 1544);
static_assert(offsetof(structOutputTaskRunStatisticInfo, structConfigurePrintJobs) == 2066);

// The empty folder list of a scan-now item without targets: {dwTotalLength 8, no folders}.
inline constexpr DWORD kEmptyTaskFolderListBytes = 8;
// One folder entry of a scan-now item's list.
inline constexpr DWORD kTaskFolderEntryBytes = 528;

// Registry names of a task store.
inline constexpr char16_t kTaskKeyName[] = u"Task";
inline constexpr char16_t kTaskTotalValue[] = u"Total";
inline constexpr char16_t kTaskHeaderValue[] = u"Header";
inline constexpr char16_t kTaskScheduleValue[] = u"ScheduleInfo";
inline constexpr char16_t kTaskNextPerformTimeValue[] = u"NextPerformTime";
inline constexpr char16_t kTaskItemCountValue[] = u"TotalNumber";
inline constexpr char16_t kTaskOrderValue[] = u"Order";
inline constexpr char16_t kTaskData1Value[] = u"Data1";
inline constexpr char16_t kTaskData2Value[] = u"Data2";
inline constexpr char16_t kTaskScanTimeValue[] = u"ScanTimeInHour";  // T_2: seconds
inline constexpr char16_t kTaskLastPerformTimeValue[] = u"LastPerformTime";
inline constexpr char16_t kTaskLastPerformHeaderValue[] = u"LastPerformTaskHeader";

// The key name of an item: "T_" and the type in upper-case hexadecimal ("T_1", "T_10", "T_40").
inline std::u16string taskItemKeyName(DWORD type) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string digits;
  do {
    digits.insert(digits.begin(), kDigits[type & 0xF]);
    type >>= 4;
  } while (type != 0);
  return u"T_" + digits;
}

}  // namespace vg::common
