// A task as the console keeps it (the entry the task views and the task wizard share) and the
// task records of the information server's replies that only the console reads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/task_records.h"
#include "engine/engcore/eng_task.h"
#include "engine/engcore/scan_records.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::console {

using common::structTaskHeader;
using common::structTaskScheduleInfo;
using engine::structWorkingTaskItem;

// One task: its header, its item kinds in run order, its target servers and its schedule.
struct TaskEntry {
  structTaskHeader header{};
  std::vector<DWORD> itemKinds;
  std::vector<nodelink::structServerName> targets;
  structTaskScheduleInfo schedule{};
};

// The state of a task row.
enum TaskRunState : LONG { kTaskPending = 0, kTaskRunning = 1, kTaskNotAvailable = 2 };

// A row of the existing-tasks view: the entry and what the loader learnt of it.
struct TaskRow : TaskEntry {
  LONG state = kTaskPending;
  // The next run from the servers, shifted to the console's clock so that local formatting
  // shows the server's wall clock; 0 = none.
  DWORD nextRun = 0;
  // The next run as the server said it (seconds since 1970 UTC) and that server's bias: shown in
  // the server's wall clock also when a daylight-saving change lies between now and then.
  DWORD nextRunUtc = 0;
  LONG nextRunBias = 0;
  std::string contents;  // the "Task Contents" text, at most 63 characters
  int id = 0;            // names the row between the loader and the view (from 1)
};

// The reply of CMD_GET_TASK_NextPerformTime: the header, then the next run (seconds since 1970).
struct TaskNextRunReply {
  structTaskHeader header;
  DWORD dwNextPerformTime;
};
static_assert(sizeof(TaskNextRunReply) == 200);
static_assert(offsetof(TaskNextRunReply, dwNextPerformTime) == 196);

// One entry per target in the replies of CMD_PERFORM_TASK and CMD_STOP_WORKING_TASK.
struct TaskTargetResult {
  char szServerName[52];
  DWORD dwResult;
};
static_assert(sizeof(TaskTargetResult) == 56);

// The head of CMD_GET_WORKING_TASK_LIST's reply: the number of records that follow.
inline constexpr std::size_t kWorkingTaskListHead = sizeof(DWORD);

// A folder list of a scan-now item: its length in bytes and its folder count, then the folders.
struct TaskFolderListHead {
  DWORD dwTotalLength;
  DWORD dwCount;
};
static_assert(sizeof(TaskFolderListHead) == 8);
// One folder of the list: the path (260 characters are read), the include-subfolders flag.
using TaskFolderRecord = engine::structTargetFolderItem;

// The record size of each item kind as its get command answers it (0 for an unknown kind): the
// real-time record, the timed scan-now record, the update item, the log range (with the export
// file name or the print settings after it) and the statistics item.
inline std::size_t taskItemRecordSize(DWORD kind) {
  switch (kind) {
    case common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG: return sizeof(engine::STRUCT_RealTimeConfigInfoEx);
    case common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW: return sizeof(engine::STRUCT_NewTimedVirusScanDirector);
    case common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE: return sizeof(common::TaskUpdateItem);
    case common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG: return sizeof(common::TaskLogRange);
    case common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG: return sizeof(common::TaskLogRange) + 520;
    case common::ZQ41_TASK_ITEM_TYPE_PRINT_LOG:
      return sizeof(common::TaskLogRange) + sizeof(common::PrintLogListInfo);
    case common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC: return sizeof(common::structOutputTaskRunStatisticInfo);
    default: return 0;
  }
}

// The results that are no failure.
inline constexpr DWORD kTaskAlreadyExists = 0x2012010E;  // the server already has the task
inline constexpr DWORD kTaskNotRunning = 0x2012011F;     // the task does not run there

// The largest item kind a task holds.
inline constexpr DWORD kLastTaskItemKind = common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC;

// Reads the header's name and owner as the rows show them: the 48th character forced to 0.
inline void terminateHeader(structTaskHeader& header) {
  header.Name[47] = 0;
  header.Owner[47] = 0;
}

}  // namespace vg::console
