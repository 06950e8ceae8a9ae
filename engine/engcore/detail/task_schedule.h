// When a scheduled task runs next, and the writer of a task's schedule and next run time.
#pragma once

#include <cstdint>

#include "common/task_records.h"
#include "platform/core/types.h"

namespace vg::engine {

// The next start of a schedule as the scheduler reads it: seconds since 1970 (UTC), low 32 bits.
// `now` is the current time in seconds. 0 when the schedule is off, its frequency unknown or the
// current time has no local calendar time; 0xFFFFFFFF when an hourly, daily or weekly time cannot
// be converted. Without `keep`, a last run recorded after `now` moves the reference past it.
//
// Calendar fields go through the C library's local time and its normalising inverse (mktime) with
// the time-zone settings refreshed first: the chosen fields replace those of the reference time,
// whose date, seconds and daylight-saving flag stay; a time not after the reference steps one
// hour, day or week in seconds, so across a daylight-saving change it lands an hour off the wall
// clock; a monthly day past the month's end rolls over into the next month.
DWORD nextPerformTime(const common::structTaskScheduleInfo& schedule, bool keep,
                      std::int64_t now);
// The same at the platform clock's current time.
DWORD nextPerformTime(const common::structTaskScheduleInfo& schedule, bool keep);

// The scheduler as the schedule writer sees it (installed by the scheduler when it starts; empty:
// not running).
struct TaskSchedulerLink {
  bool (*isRunning)() = nullptr;
  void (*wake)() = nullptr;  // sets the scheduler's auto-reset wake-up event
};
void setTaskSchedulerLink(const TaskSchedulerLink& link);

// Writes "ScheduleInfo" and, for a schedule that is on, "NextPerformTime" of the caller's task
// (owner checked). False when the task cannot be written, the time is 0, or the scheduler is not
// running (the values are written all the same; last error 1062). With `wake`, a running scheduler
// is woken to read the new times.
bool setTaskSchedule(const common::structTaskHeader& header,
                     const common::structTaskScheduleInfo& schedule, bool wake, bool keep);

// Every task whose schedule can be read gets its next time from now on (keep = true: runs missed
// meanwhile are not made up). False only when the task count cannot be read.
bool recomputeAllNextPerformTimes();

}  // namespace vg::engine
