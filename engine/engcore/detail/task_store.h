// The scan server's task store under the engine key's "Task": tasks (header, schedule, next run,
// ordered items) as common/task_records.h lays them out. The ENG_ task exports, the scheduler and
// the task performer all go through these calls.
//
// Every call opens, reads or writes and closes its keys within the call; callers on any thread.
// A task's "TotalNumber" and "Order" are written and read together (one registry step), so a
// reader never sees them from different moments. Boolean calls leave the reason of a failure in
// the thread's last error.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/task_records.h"
#include "platform/core/expected.h"
#include "platform/registry/registry.h"

namespace vg::engine {

using common::structTaskHeader;
using common::structTaskScheduleInfo;

// The store's codes.
inline constexpr DWORD kErrorTaskFailed = 0x20120100;
inline constexpr DWORD kErrorTaskExists = 0x2012010E;
inline constexpr DWORD kErrorTaskMissing = 0x2012011F;

// A header's Name is usable as a key name: 1 to 47 characters (terminated within the field),
// neither "\" nor "/". 87 otherwise.
Status checkTaskName(const structTaskHeader& header);

// The "Task" key (created when missing).
Expected<platform::RegistryKey> openTaskRoot();
// The task's key: 87 for a bad name, 2 when missing.
Expected<platform::RegistryKey> openTaskKey(const structTaskHeader& header);
// The stored "Header" (a shorter value is zero-padded; a longer one gives 234).
Expected<structTaskHeader> readStoredHeader(const platform::RegistryKey& task);
// The task's key when its stored Owner equals the caller's unit for unit (5 when not).
Expected<platform::RegistryKey> openOwnedTask(const structTaskHeader& caller);

// "TotalNumber" and "Order" of a task: the item types in the order they run. 2 without
// "TotalNumber"; kErrorTaskFailed when "Order" does not hold exactly TotalNumber words.
Expected<std::vector<DWORD>> readItemOrder(const platform::RegistryKey& task);

// ---- Tasks
bool newTask(const structTaskHeader& header);
bool deleteTask(const structTaskHeader& header);
bool taskCount(DWORD& count);  // "Total"
// Headers of the first headers.size() tasks in the store's order; true only when that many were
// read (the ENG_GetTaskList rule).
bool taskList(std::span<structTaskHeader> headers);
// Every task's header that can be read, in the store's order.
std::vector<structTaskHeader> allTaskHeaders();
// The first `count` tasks in the store's order with what the scheduler weighs, each task's key
// opened once (its stored header is its own, so no owner check is needed). Tasks whose header
// cannot be read are left out.
struct TaskTiming {
  structTaskHeader header{};
  structTaskScheduleInfo schedule{};
  bool scheduleRead = false;
  DWORD nextPerformTime = 0;  // 0 when not stored
};
std::vector<TaskTiming> taskTimings(DWORD count);

// ---- Items
// Adds an item: fails when the task's owner differs or the kind is already there; a failed write
// removes the item key it created.
bool addTaskItem(const structTaskHeader& header, DWORD type, std::span<const BYTE> data1,
                 std::optional<std::span<const BYTE>> data2);
// An item's records as stored (owner checked first); 2 when the task has no item of the kind.
struct StoredTaskItem {
  std::vector<BYTE> data1;
  std::vector<BYTE> data2;  // read only when asked for
};
Expected<StoredTaskItem> readTaskItem(const structTaskHeader& header, DWORD type, bool withData2);
// An item's key (owner checked first); 2 when missing.
Expected<platform::RegistryKey> openTaskItem(const structTaskHeader& header, DWORD type);
// Deletes the items whose type shares a bit with the mask; true when at least one went.
bool deleteTaskItems(const structTaskHeader& header, DWORD mask);
bool taskItemType(const structTaskHeader& header, DWORD index, DWORD& type);  // index from 1
bool taskItemTypeMask(const structTaskHeader& header, DWORD& mask);

// Test seam of the item writes: the next "Data2" write of addTaskItem fails with `code` (0: none).
void failNextTaskItemWrite(DWORD code);

// ---- Schedules
bool readTaskSchedule(const structTaskHeader& header, structTaskScheduleInfo& schedule);
// The stored "NextPerformTime"; 0 when the task, its header or the value is missing or the owner
// differs.
DWORD storedNextPerformTime(const structTaskHeader& header);
// "LastPerformTaskHeader" of the Task key.
bool lastPerformHeader(structTaskHeader& header);
// The performer's record of a task start: "LastPerformTime" and "LastPerformTaskHeader" together.
bool writeLastPerformRecord(const structTaskHeader& header, DWORD startTime);

}  // namespace vg::engine
