// The chain of running tasks and the task event, with their ENG_ exports.
#include "engine/engcore/detail/working_tasks.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/sync/named_objects.h"

namespace vg::engine {
namespace {

// The pointers are borrowed: each task must stay alive until removeWorkingTask has taken it out.
// The mutex guards the list, and every walk holds it to the end.
struct Chain {
  std::mutex mutex;
  std::vector<WorkingTask*> tasks;  // newest first
};

Chain& chain() {
  static Chain* all = new Chain;  // lives as long as the library's code
  return *all;
}

std::mutex g_eventMutex;
// Made on first use and kept: clients may hold the handle for as long as the library is loaded.
std::unique_ptr<platform::NamedEvent> g_taskEvent;

// Bounds each text by its array size and ignores case, so "Admin" and "admin" name the same
// running task here.
bool sameText(const WCHAR* a, const WCHAR* b, std::size_t size) {
  return platform::compareNoCase(platform::fieldText(std::span<const char16_t>(a, size)),
                                 platform::fieldText(std::span<const char16_t>(b, size))) == 0;
}

void terminateScanOf(WorkingTask& task) {
  // Loads the handle once, so the value tested is the value passed on. Zero means there is no scan
  // to end.
  if (const ManualScanHandle scan = task.scan.load(); scan != 0) {
    (void)ENG_TerminateManualScan(scan);
  }
}

}  // namespace

// Moves the task to its next item unless a stop was asked for. The exchange succeeds only if the
// type is still the one just read; a plain store could overwrite a stop that arrived in between. A
// failed exchange reloads the value, and the loop checks it again.
bool WorkingTask::enterItem(DWORD type) {
  DWORD current = currentItemType.load();
  do {
    if (current == kTaskItemStopAsked) return false;
  } while (!currentItemType.compare_exchange_weak(current, type));
  return true;
}

bool addWorkingTask(WorkingTask& task) {
  auto& all = chain();
  std::lock_guard lock(all.mutex);
  if (std::find(all.tasks.begin(), all.tasks.end(), &task) != all.tasks.end()) return false;
  all.tasks.insert(all.tasks.begin(), &task);
  return true;
}

// Once this returns, no walk of the chain can still reach the task, because each one holds the
// same mutex.
bool removeWorkingTask(WorkingTask& task) {
  auto& all = chain();
  std::lock_guard lock(all.mutex);
  const auto it = std::find(all.tasks.begin(), all.tasks.end(), &task);
  if (it == all.tasks.end()) return false;
  all.tasks.erase(it);
  return true;
}

void stopAllWorkingTasks() {
  auto& all = chain();
  std::lock_guard lock(all.mutex);
  for (WorkingTask* task : all.tasks) {
    // The mark goes in before the scan is ended, so a task that wakes from its scan finds it in
    // enterItem and starts no further item. Tasks stay in the chain until they are removed.
    task->currentItemType = kTaskItemStopAsked;
    terminateScanOf(*task);
  }
}

void pulseTaskEvent() {
  std::lock_guard lock(g_eventMutex);
  // With no event made yet, no client can be waiting on one, so there is nothing to pulse.
  if (g_taskEvent) (void)g_taskEvent->pulse();
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

BOOL ENG_GetTotalWorkingTaskNumber(DWORD* count) {
  if (count == nullptr) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  auto& all = chain();
  std::lock_guard lock(all.mutex);
  *count = static_cast<DWORD>(all.tasks.size());
  engineTrace(" ENG_GetTotalWorkingTaskNumber, *pdwNumber[%d]", *count);
  return kTrue;
}

BOOL ENG_GetWorkingTaskList(structWorkingTaskItem* items, DWORD* count) {
  // A null list is accepted only with a count of 0. That call succeeds when the chain is empty and
  // otherwise reports a buffer that is too small.
  if (count == nullptr || (items == nullptr && *count != 0)) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  auto& all = chain();
  std::lock_guard lock(all.mutex);
  // Checked before any copying: with 3 tasks and room for 2, the call fails and leaves both the
  // items and the count untouched.
  if (all.tasks.size() > *count) {
    setLastError(err::kInsufficientBuffer);
    return kFalse;
  }
  DWORD copied = 0;
  for (const WorkingTask* task : all.tasks) {
    structWorkingTaskItem& item = items[copied++];
    item = {};
    item.dwStartTime = task->startTime;
    item.header = task->header;
    item.dwCurrentItemType = task->currentItemType.load();
    item.hScan = static_cast<DWORD>(task->scan.load());
  }
  *count = copied;
  return kTrue;
}

BOOL ENG_StopWorkingTask(const common::structTaskHeader* header) {
  if (header == nullptr) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  auto& all = chain();
  std::lock_guard lock(all.mutex);
  // An empty chain and a chain without a match give different errors: kErrorTaskMissing here,
  // kErrorTaskFailed after the loop.
  if (all.tasks.empty()) {
    setLastError(kErrorTaskMissing);
    return kFalse;
  }
  for (WorkingTask* task : all.tasks) {
    if (!sameText(task->header.Name, header->Name, std::size(header->Name)) ||
        !sameText(task->header.Owner, header->Owner, std::size(header->Owner)))
      continue;
    task->currentItemType = kTaskItemStopAsked;
    terminateScanOf(*task);
    // Stops at the first match, which is the one added last because the chain runs newest first.
    return kTrue;
  }
  setLastError(kErrorTaskFailed);
  return kFalse;
}

const platform::SyncHandle* ENG_GetTaskEventHandle() {
  std::lock_guard lock(g_eventMutex);
  if (!g_taskEvent) {
    auto event = platform::NamedEvent::create("", platform::ResetMode::Manual);
    // A failure leaves g_taskEvent empty, so the next call tries again. After a success, every
    // call returns the same pointer, which the library owns and callers must not delete.
    if (!event) {
      setLastError(event.code());
      return nullptr;
    }
    g_taskEvent = std::make_unique<platform::NamedEvent>(std::move(*event));
  }
  return g_taskEvent.get();
}
