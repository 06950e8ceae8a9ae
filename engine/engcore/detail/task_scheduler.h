// The task scheduler: one thread that starts the stored tasks at their times, and the runs of
// tasks, each on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/task_records.h"
#include "platform/core/types.h"

namespace vg::engine {

// Starts the scheduler thread and installs it as the schedule writers' scheduler. False when it
// runs already or its thread could not start.
bool taskInitial();
// Wakes the scheduler with its stop and joins its thread before its state is freed, then asks the
// running tasks (also those started by hand) to stop and waits for their threads (bounded by real
// time). False when no scheduler ran.
bool taskDeinitial();

// One pass of the scheduler's choice over the stored tasks at reference time `reference` (seconds):
// the task due next, smallest distance first and ties in list order; nothing when none is due or
// the list cannot be read. Every task's header, schedule and next time is read.
std::optional<common::structTaskHeader> chooseDueTask(std::int64_t reference);

// Starts one run of a task on a thread of its own; startTime 0 for a start by hand. False when the
// thread could not be made.
bool startTaskRun(const common::structTaskHeader& header, DWORD startTime);

// Waits at most `realTimeout` until no run thread is left (true); for the unload and for tests.
bool waitForTaskRuns(std::chrono::milliseconds realTimeout);

}  // namespace vg::engine
