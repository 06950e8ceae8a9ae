// The information server's default tasks: full copies (header, schedule, items) of the tasks that
// every scan server added to a domain receives, kept below HomeKey\DefaultTask\Task in the scan
// servers' task-store layout (common/task_store.h).
//
// Plain functions without a lock (each is a short sequence of registry calls): true on success,
// else false with the reason as the thread's last error (common::kTaskStoreFailed when the store
// cannot be opened, kTaskStoreTaskExists, kTaskStoreTaskNotFound, 0x20120401 for a name that
// cannot be a key name or an item of the wrong size, or the registry's code).
#pragma once

#include <span>
#include <vector>

#include "infohub/data/records.h"
#include "platform/core/types.h"

namespace vg::infohub {

// True for a task or profile name that may become a key name: not empty, and without "\", "/"
// or "..".
bool IsSafeTaskName(std::u16string_view name);

BOOL AG_NewTask(const structTaskHeader& header);
BOOL AG_DeleteTask(const structTaskHeader& header);
BOOL AG_GetTaskListNumbers(DWORD* count);
// The headers of the first headers.size() tasks; true only when all were read.
BOOL AG_GetTaskList(std::span<structTaskHeader> headers);
BOOL AG_SetTaskSchedule(const structTaskHeader& header, const structTaskScheduleInfo& schedule);
BOOL AG_GetTaskSchedule(const structTaskHeader& header, structTaskScheduleInfo* schedule);
// The item mask at a 1-based position.
BOOL AG_GetTaskItemType(const structTaskHeader& header, DWORD position, DWORD* mask);
// True when "HadBeenSet" is missing or 0; writes 1 in every case.
BOOL AG_CheckHadBeenSet();

// Item adders: one item of each kind per task (a second one fails and the first stays).
BOOL AG_AddTaskSetRealTimeScanCfgItem(const structTaskHeader& header, std::span<const BYTE> item);
BOOL AG_AddTaskSetRealTimeScanCfgItemEx(const structTaskHeader& header,
                                        std::span<const BYTE> item);
// Every scan-now item is stored in the 1692-byte timed form: a 1688-byte scan-now record gets
// the run time 0 (a 1684-byte one is widened first). An empty folder list stores the empty list.
BOOL AG_AddTaskScanNowItemEx(const structTaskHeader& header, std::span<const BYTE> item,
                             std::span<const BYTE> folderList);
BOOL AG_AddTaskTimedScanNowItem(const structTaskHeader& header, std::span<const BYTE> item,
                                std::span<const BYTE> folderList);
BOOL AG_AddTaskVirusPatternUpdateItem(const structTaskHeader& header, std::span<const BYTE> item);
BOOL AG_AddTaskPurgeLogItem(const structTaskHeader& header, std::span<const BYTE> item);
// The file name (wide, up to its terminator) gets ".CSV" when it has no '.'; a name that does not
// fit 256 characters with its terminator then is refused with 0x20120401.
BOOL AG_AddTaskExportLogItem(const structTaskHeader& header, std::span<const BYTE> item,
                             std::span<const BYTE> fileName);
BOOL AG_AddTaskPrintLogItem(const structTaskHeader& header, std::span<const BYTE> item,
                            std::span<const BYTE> printSettings);
// ".CSV" is appended to the record's file name when it has no '.'.
BOOL AG_AddTaskRunStatisticItem(const structTaskHeader& header, std::span<const BYTE> item);

// Item readers: the record in the current size (older forms widened in the copy), zero-filled
// past what was stored.
BOOL AG_GetTaskSetRealTimeScanCfgItemEx(const structTaskHeader& header,
                                        std::span<BYTE, common::kRealTimeItemExSize> item);
// The timed scan-now record and its folder list (the stored list whole, the empty list when none).
BOOL AG_GetTaskTimedScanNowItem(const structTaskHeader& header,
                                std::span<BYTE, common::kTimedScanNowItemSize> item,
                                std::vector<BYTE>* folderList);
BOOL AG_GetTaskVirusPatternUpdateItem(const structTaskHeader& header,
                                      std::span<BYTE, common::kPatternUpdateItemSize> item);
BOOL AG_GetTaskPurgeLogItem(const structTaskHeader& header,
                            std::span<BYTE, common::kLogRangeItemSize> item);
// The name into a field of 260 characters.
BOOL AG_GetTaskExportLogItem(const structTaskHeader& header,
                             std::span<BYTE, common::kLogRangeItemSize> item,
                             std::span<BYTE, 520> fileName);
BOOL AG_GetTaskPrintLogItem(const structTaskHeader& header,
                            std::span<BYTE, common::kLogRangeItemSize> item,
                            std::span<BYTE, common::kPrintSettingsSize> printSettings);
BOOL AG_GetTaskRunStatisticItem(const structTaskHeader& header,
                                std::span<BYTE, common::kRunStatisticItemSize> item);

// The record of a task's statistics item: byte offsets of the file name and the two words.
inline constexpr std::size_t kStatisticFileNameOffset = 1544;
inline constexpr std::size_t kStatisticFileNameChars = 261;

}  // namespace vg::infohub
