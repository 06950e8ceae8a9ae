// EngCore entry points of scheduled tasks: the task store (tasks, their items and schedules) and
// the next run times. Records are those of common/task_records.h and scan_records.h.
//
// Every export takes the caller's header first and names the task by its Name (1 to 47
// characters, no "\" or "/": 87 otherwise). Exports marked "owner" fail (last error 5) unless the
// stored header's Owner equals the caller's unit for unit. BOOL results leave the reason of a
// failure in the thread's last error: 0x20120100 a failed store step, 0x2012010E a task that
// exists, 0x2012011F a task that does not.
#pragma once

#include <cstddef>

#include "common/task_records.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::platform {
class SyncHandle;
}

namespace vg::engine {

// One running task as consoles list it (RPC 0x3011F): one frozen 208-byte layout.
struct structWorkingTaskItem {
  DWORD dwStartTime;  // when the scheduler started it (seconds since 1970, low 32 bits); 0: by hand
  common::structTaskHeader header;
  DWORD dwCurrentItemType;  // 0xFFFFFFFF before the first item; the item running; 0: stop asked
  DWORD hScan;  // the running scan-now item's scan handle (the live-handle id, 32 bits); 0: none
};
static_assert(sizeof(structWorkingTaskItem) == 208);
static_assert(offsetof(structWorkingTaskItem, header) == 4);
static_assert(offsetof(structWorkingTaskItem, dwCurrentItemType) == 200);
static_assert(offsetof(structWorkingTaskItem, hScan) == 204);

}  // namespace vg::engine

// ---- Tasks -----------------------------------------------------------------------------------
// Creates the task with its header and counts it in "Total".
VG_EXTERN_C_EXPORT vg::BOOL ENG_NewTask(const vg::common::structTaskHeader* header);
// (owner) Removes the task with everything below it and lowers "Total".
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteTask(const vg::common::structTaskHeader* header);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskListNumbers(vg::DWORD* count);
// The headers of the first `count` tasks; TRUE only when that many were read.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskList(vg::common::structTaskHeader* headers,
                                            vg::DWORD count);
// The header of the task started last (written by the performer).
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskLastPerformHeader(vg::common::structTaskHeader* header);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskStatisticResult();  // always FALSE (0)

// ---- Schedules ---------------------------------------------------------------------------------
// (owner) Clears the schedule's dwLastPerformTime, stores it and the next run time, and wakes the
// scheduler. FALSE (last error 1062) while the scheduler is not running; the values are stored.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetTaskSchedule(const vg::common::structTaskHeader* header,
                                                vg::common::structTaskScheduleInfo* schedule);
// (owner)
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskSchedule(const vg::common::structTaskHeader* header,
                                                vg::common::structTaskScheduleInfo* schedule);
// (owner) The stored next run time; 0 when there is none.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetTaskNextPerformTime(const vg::common::structTaskHeader* header);

// ---- Items (owner) -------------------------------------------------------------------------------
// A task holds at most one item of each kind; adding a kind it holds fails. Items run in the order
// they were added.
// The record's global part is replaced by the current global settings (zeros when unreadable).
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskSetRealTimeScanCfgItem(
    const vg::common::structTaskHeader* header, const vg::engine::STRUCT_RealTimeConfigInfo* record);
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskSetRealTimeScanCfgItemEx(
    const vg::common::structTaskHeader* header,
    const vg::engine::STRUCT_RealTimeConfigInfoEx* record);
// A null list, or one whose dwTotalLength is 0, is stored as the empty list.
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskScanNowItem(
    const vg::common::structTaskHeader* header,
    const vg::engine::STRUCT_NewVirusScanDirectorEx* record,
    const vg::engine::structTargetFolderList* targets);
// The same; the run-time limit goes to "ScanTimeInHour".
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskTimedScanNowItem(
    const vg::common::structTaskHeader* header,
    const vg::engine::STRUCT_NewTimedVirusScanDirector* record,
    const vg::engine::structTargetFolderList* targets);
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskVirusPatternUpdateItem(
    const vg::common::structTaskHeader* header, const vg::common::TaskUpdateItem* item);
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskPurgeLogItem(const vg::common::structTaskHeader* header,
                                                    const vg::common::TaskLogRange* range);
// The file name is cut to 251 characters and gets ".CSV" when it has no ".".
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskExportLogItem(const vg::common::structTaskHeader* header,
                                                     const vg::common::TaskLogRange* range,
                                                     const vg::WCHAR* fileName);
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskPrintLogItem(const vg::common::structTaskHeader* header,
                                                    const vg::common::TaskLogRange* range,
                                                    const vg::common::PrintLogListInfo* print);
// wsFullPathName gets ".CSV" when it has no "." (cut so that it fits).
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddTaskRunStatisticItem(
    const vg::common::structTaskHeader* header,
    const vg::common::structOutputTaskRunStatisticInfo* record);

// Readers copy the stored records; older record forms come back upgraded (the store keeps them).
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskSetRealTimeScanCfgItem(
    const vg::common::structTaskHeader* header, vg::engine::STRUCT_RealTimeConfigInfo* record);
// A record stored in the 1640-byte form leaves the last 68 bytes as the caller had them.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskSetRealTimeScanCfgItemEx(
    const vg::common::structTaskHeader* header, vg::engine::STRUCT_RealTimeConfigInfoEx* record);
// targets may be null (no list read); listCapacity in bytes.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskScanNowItem(const vg::common::structTaskHeader* header,
                                                   vg::engine::STRUCT_NewVirusScanDirectorEx* record,
                                                   vg::engine::structTargetFolderList* targets,
                                                   vg::DWORD listCapacity);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskTimedScanNowItem(
    const vg::common::structTaskHeader* header,
    vg::engine::STRUCT_NewTimedVirusScanDirector* record,
    vg::engine::structTargetFolderList* targets, vg::DWORD listCapacity);
// The folder list's size in bytes (8 for the empty list).
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskScanNowTargetFolderListSize(
    const vg::common::structTaskHeader* header, vg::DWORD* size);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskVirusPatternUpdateItem(
    const vg::common::structTaskHeader* header, vg::common::TaskUpdateItem* item);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskPurgeLogItem(const vg::common::structTaskHeader* header,
                                                    vg::common::TaskLogRange* range);
// fileName: 256 characters.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskExportLogItem(const vg::common::structTaskHeader* header,
                                                     vg::common::TaskLogRange* range,
                                                     vg::WCHAR* fileName);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskPrintLogItem(const vg::common::structTaskHeader* header,
                                                    vg::common::TaskLogRange* range,
                                                    vg::common::PrintLogListInfo* print);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskRunStatisticItem(
    const vg::common::structTaskHeader* header,
    vg::common::structOutputTaskRunStatisticInfo* record);

// Deletes the items whose type shares a bit with the mask; TRUE when at least one went.
VG_EXTERN_C_EXPORT vg::BOOL ENG_DeleteTaskItems(const vg::common::structTaskHeader* header,
                                                vg::DWORD mask);
// The type of the index-th item (from 1), in run order.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskItemType(const vg::common::structTaskHeader* header,
                                                vg::DWORD index, vg::DWORD* type);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTaskItemTypeListMask(const vg::common::structTaskHeader* header,
                                                        vg::DWORD* mask);

// ---- Running tasks ---------------------------------------------------------------------------------
// The task the scheduler waits for (all zeros before its first choice); FALSE while the scheduler
// does not run.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNextScheduleTaskHeader(vg::common::structTaskHeader* header);
// Runs the task now on a thread of its own and records the start as its last run (the next
// scheduled time is counted from it). FALSE only when the run could not be started.
VG_EXTERN_C_EXPORT vg::BOOL ENG_PerformTask(const vg::common::structTaskHeader* header);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetTotalWorkingTaskNumber(vg::DWORD* count);
// The running tasks, newest first. *count is the capacity in records; TRUE only when every running
// task fits, and *count becomes the number copied; else FALSE and *count is left as it was.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetWorkingTaskList(vg::engine::structWorkingTaskItem* items,
                                                   vg::DWORD* count);
// Stops the newest running task of this Name and Owner (letter case ignored): no item starts after
// the one running, and a running scan ends at once. Last error 0x2012011F when no task runs at
// all, 0x20120100 when none matches.
VG_EXTERN_C_EXPORT vg::BOOL ENG_StopWorkingTask(const vg::common::structTaskHeader* header);
// The manual-reset event pulsed whenever a running task starts an item or ends (owned by the
// library; the same handle on every call).
VG_EXTERN_C_EXPORT const vg::platform::SyncHandle* ENG_GetTaskEventHandle();
