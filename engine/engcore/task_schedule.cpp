// Next run times of scheduled tasks.
// C library calls: tzset, localtime_r, mktime (the zone is read again for every computation).
#include "engine/engcore/detail/task_schedule.h"

#include <time.h>

#include <chrono>
#include <mutex>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/task_store.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"

namespace vg::engine {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 604800;
// Unlike 0, which setTaskSchedule rejects as "no next time", this value passes its check and is
// stored as the next time.
constexpr DWORD kConversionFailed = 0xFFFFFFFF;
// mktime fails only for times it cannot represent; more months will not help after this many.
constexpr int kMaxMonthSteps = 24;
constexpr DWORD kSchedulerNotRunning = 1062;

std::mutex g_linkMutex;
TaskSchedulerLink g_link;

// Keeps the low 32 bits, the form in which times are stored and compared: -1 becomes 0xFFFFFFFF.
DWORD low32(std::int64_t t) {
  return static_cast<DWORD>(static_cast<std::uint64_t>(t));
}

}  // namespace

// Works in local time and returns the first match after `now`, or 0 when the schedule is off or
// its frequency is unknown. tm_sec is not set, so the result carries the seconds of `now`.
DWORD nextPerformTime(const common::structTaskScheduleInfo& schedule, bool keep,
                      std::int64_t now) {
  if (schedule.bScheduled == 0) return 0;
  if (!keep) {
    const std::int64_t last = static_cast<std::int32_t>(schedule.dwLastPerformTime);
    // The scheduler's reference can run ahead of the clock, so a last start later than `now` moves
    // the base past it: last 1000 and now 990 count from 1001. Values above 0x7FFFFFFF turn
    // negative and have no effect.
    if (last > std::int64_t{low32(now)}) now = last + 1;
  }
  ::tzset();
  const time_t reference = static_cast<time_t>(now);
  struct tm cal {};
  if (::localtime_r(&reference, &cal) == nullptr) {
    engineTraceError("!!! Current time setting has problem!!!");
    return 0;
  }
  std::int64_t t = 0;
  switch (schedule.wFrequency) {
    case common::ZQ41_FREQUENCY_HOURLY: {
      cal.tm_min = schedule.wMinute;
      t = ::mktime(&cal);
      if (t == -1) return kConversionFailed;
      // With wMinute 15, a `now` of 10:20:30 gives 10:15:30, which has passed, so the result is
      // 11:15:30. An equal time also moves on.
      if (low32(t) <= low32(now)) t += kHour;
      break;
    }
    case common::ZQ41_FREQUENCY_DAILY: {
      cal.tm_hour = schedule.wHour;
      cal.tm_min = schedule.wMinute;
      t = ::mktime(&cal);
      if (t == -1) return kConversionFailed;
      if (low32(t) <= low32(now)) t += kDay;
      break;
    }
    case common::ZQ41_FREQUENCY_WEEK: {
      // Taken before mktime, which rewrites tm_wday.
      const int weekDay = cal.tm_wday;
      cal.tm_hour = schedule.wHour;
      cal.tm_min = schedule.wMinute;
      t = ::mktime(&cal);
      if (t == -1) return kConversionFailed;
      // From Wednesday (3), wWeekDay 5 adds two days; wWeekDay 1 goes back two, and the added week
      // then makes it five days ahead.
      t += (std::int64_t{schedule.wWeekDay} - weekDay) * kDay;
      if (t <= now) t += kWeek;
      break;
    }
    case common::ZQ41_FREQUENCY_MONTH: {
      cal.tm_mday = schedule.wDay;
      cal.tm_hour = schedule.wHour;
      cal.tm_min = schedule.wMinute;
      t = ::mktime(&cal);  // normalises cal as well
      if (t != -1 && t > now) break;
      // Reached when this month's time has passed or cannot be converted. It stops at the first
      // month mktime accepts; the 15th of December, once passed, becomes the 15th of January of
      // the next year.
      for (int step = 0;; ++step) {
        if (step == kMaxMonthSteps) return 0;
        if (cal.tm_mon >= 11) {
          cal.tm_mon = 0;
          ++cal.tm_year;
        } else {
          ++cal.tm_mon;
        }
        t = ::mktime(&cal);
        if (t != -1) break;
      }
      break;
    }
    default:
      return 0;
  }
  return low32(t);
}

DWORD nextPerformTime(const common::structTaskScheduleInfo& schedule, bool keep) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      platform::clock().now().time_since_epoch());
  return nextPerformTime(schedule, keep, now.count());
}

void setTaskSchedulerLink(const TaskSchedulerLink& link) {
  std::lock_guard lock(g_linkMutex);
  g_link = link;
}

// The schedule is written first and stays stored if a later step fails. With no scheduler running,
// both values are stored and the call still returns false.
bool setTaskSchedule(const common::structTaskHeader& header,
                     const common::structTaskScheduleInfo& schedule, bool wake, bool keep) {
  engineTrace("> _SetTaskSchedule, pTaskHeader[%p], pTaskScheduleInfo[%p]",
              static_cast<const void*>(&header), static_cast<const void*>(&schedule));
  auto finish = [](bool success) {
    engineTrace("< _SetTaskSchedule, bSuccess[%x]", success ? 1 : 0);
    return success;
  };
  auto task = openOwnedTask(header);
  if (!task) {
    setLastError(task.code());
    return finish(false);
  }
  const auto* bytes = reinterpret_cast<const BYTE*>(&schedule);
  if (Status written = task->setBinary(common::kTaskScheduleValue,
                                       std::span<const BYTE>(bytes, sizeof(schedule)));
      !written) {
    setLastError(written.code());
    return finish(false);
  }
  // The old next time stays in the store; chooseTask skips the task because bScheduled is 0.
  if (schedule.bScheduled == 0) return finish(true);
  const DWORD next = nextPerformTime(schedule, keep);
  if (next == 0) {
    setLastError(kErrorTaskFailed);
    return finish(false);
  }
  if (Status written = task->setDword(common::kTaskNextPerformTimeValue, next); !written) {
    setLastError(written.code());
    return finish(false);
  }
  TaskSchedulerLink link;
  {
    // Copied so that the callbacks run without this lock. isRunning takes g_controlMutex, and
    // taskInitial holds that one while it takes g_linkMutex, so calling under the lock could
    // deadlock.
    std::lock_guard lock(g_linkMutex);
    link = g_link;
  }
  if (link.isRunning == nullptr || !link.isRunning()) {
    setLastError(kSchedulerNotRunning);
    return finish(false);
  }
  // Woken only after both values are stored, so that the scheduler's next read finds them.
  if (wake && link.wake != nullptr) link.wake();
  return finish(true);
}

// Passes keep as true, so times count from the clock alone. A task that fails does not change the
// result.
bool recomputeAllNextPerformTimes() {
  DWORD count = 0;
  if (!taskCount(count)) return false;
  for (const auto& header : allTaskHeaders()) {
    common::structTaskScheduleInfo schedule{};
    if (readTaskSchedule(header, schedule)) (void)setTaskSchedule(header, schedule, false, true);
  }
  return true;
}

}  // namespace vg::engine
