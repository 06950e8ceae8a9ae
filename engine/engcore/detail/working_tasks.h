// The chain of running tasks that consoles list and stop, and the task event that tells them the
// chain changed.
#pragma once

#include <atomic>

#include "common/task_records.h"
#include "engine/engcore/eng_scan.h"
#include "platform/core/types.h"

namespace vg::engine {

inline constexpr DWORD kNoTaskItemYet = 0xFFFFFFFF;
inline constexpr DWORD kTaskItemStopAsked = 0;

// One run of a task, owned by its run thread. The item type and the scan are written by the run
// and by a stop request from another thread.
struct WorkingTask {
  DWORD startTime = 0;  // 0 for a start by hand
  common::structTaskHeader header{};
  std::atomic<DWORD> currentItemType{kNoTaskItemYet};
  std::atomic<ManualScanHandle> scan{0};

  // Moves to the next item unless a stop was asked; false once stopped.
  bool enterItem(DWORD type);
  bool stopAsked() const { return currentItemType.load() == kTaskItemStopAsked; }
};

// Puts the run at the head of the chain; false when it is there already.
bool addWorkingTask(WorkingTask& task);
// Takes the run out of the chain; false when it was not there.
bool removeWorkingTask(WorkingTask& task);
// Asks every running task to stop (the library's unload).
void stopAllWorkingTasks();
// Lets the clients waiting on the task event through.
void pulseTaskEvent();

}  // namespace vg::engine
