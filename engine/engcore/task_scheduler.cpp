// The task scheduler's thread, the runs of tasks, and ENG_PerformTask and
// ENG_GetNextScheduleTaskHeader.
#include "engine/engcore/detail/task_scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/manual_scan.h"
#include "engine/engcore/detail/task_performer.h"
#include "engine/engcore/detail/task_schedule.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/detail/working_tasks.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/thread.h"

namespace vg::engine {
namespace {

using common::structTaskHeader;
using common::structTaskScheduleInfo;

// The scheduler looks again at least this often while a task is due, and drops a start that would
// be later than the grace.
constexpr DWORD kTickSeconds = 60;
constexpr DWORD kLateStartGraceSeconds = 180;
// How long the unload waits for the runs of tasks to end after they were asked to stop.
constexpr std::chrono::milliseconds kRunStopWait{30000};

struct Control {
  std::mutex wakeMutex;
  std::condition_variable wakeChanged;
  bool wakeSet = false;  // an auto-reset event: a wait takes it
  std::atomic<bool> stop{false};

  std::mutex nextMutex;
  structTaskHeader nextHeader{};
  structTaskScheduleInfo nextSchedule{};
  DWORD nextIndex = 0xFFFFFFFF;

  platform::WorkerThread thread;

  void wake() {
    std::lock_guard lock(wakeMutex);
    wakeSet = true;
    wakeChanged.notify_all();
  }
  // True when woken within `timeoutMs` of clock time (kInfinite: no limit).
  bool waitForWake(DWORD timeoutMs) {
    std::unique_lock lock(wakeMutex);
    const bool woken = platform::clock().waitFor(lock, wakeChanged, timeoutMs, [&] { return wakeSet; });
    wakeSet = false;
    return woken;
  }
};

std::mutex g_controlMutex;
std::shared_ptr<Control> g_control;

std::shared_ptr<Control> control() {
  std::lock_guard lock(g_controlMutex);
  return g_control;
}

struct Runs {
  std::mutex mutex;
  std::vector<platform::WorkerThread> threads;
};

Runs& runs() {
  static Runs* all = new Runs;
  return *all;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

// A chosen task, as the scheduler read it.
struct Choice {
  structTaskHeader header{};
  structTaskScheduleInfo schedule{};
  DWORD index = 0;
  DWORD distance = 0xFFFFFFFF;
};

// The task due next at reference time `reference`: smallest distance first, ties keep list order.
std::optional<Choice> chooseTask(const std::vector<TaskTiming>& tasks, std::int64_t reference) {
  const DWORD low = static_cast<DWORD>(reference);
  std::optional<Choice> best;
  for (DWORD i = 0; i < tasks.size(); ++i) {
    const TaskTiming& task = tasks[i];
    if (task.nextPerformTime < low || !task.scheduleRead) continue;
    if (task.schedule.bScheduled == 0 || task.schedule.dwLastPerformTime == low) continue;
    const DWORD distance = task.nextPerformTime - low;
    if (!best || distance < best->distance) best = Choice{task.header, task.schedule, i, distance};
  }
  return best;
}

// Records `reference` as the chosen task's last start, so the next time is counted from it and a
// pass at the same reference skips it, then starts its run. Recorded first: whoever sees the run
// (its start or end events, the working list) finds the schedule already moved on.
void startChosen(Choice& chosen, std::int64_t reference) {
  engineTrace("  TaskScheduleThreadProc: Perform task %s in %d", chosen.header.Name,
              static_cast<int>(reference));
  chosen.schedule.dwLastPerformTime = static_cast<DWORD>(reference);
  (void)setTaskSchedule(chosen.header, chosen.schedule, false, false);
  (void)startTaskRun(chosen.header, static_cast<DWORD>(nowSeconds()));
}

// The stored tasks in list order with their schedules and next times; false when the count cannot
// be read or is 0.
bool readTasks(std::vector<TaskTiming>& tasks) {
  DWORD count = 0;
  if (!taskCount(count) || count == 0) return false;
  tasks = taskTimings(count);
  return !tasks.empty();
}

void schedulerThread(const std::shared_ptr<Control>& self) {
  Control& control = *self;
  (void)recomputeAllNextPerformTimes();
  {
    std::lock_guard lock(control.wakeMutex);
    control.wakeSet = false;
  }
  std::int64_t reference = 0;
  bool sameTimeAsBefore = false;
  auto ending = [&] { return control.stop.load() || libraryUnloading(); };
  while (!ending()) {
    std::optional<Choice> chosen;
    if (std::vector<TaskTiming> tasks; readTasks(tasks)) {
      if (!sameTimeAsBefore) {
        const std::int64_t old = reference;
        reference = nowSeconds();
        if (reference == old) reference = old + 1;
      }
      chosen = chooseTask(tasks, reference);
      if (chosen) {
        std::lock_guard lock(control.nextMutex);
        control.nextHeader = chosen->header;
        control.nextSchedule = chosen->schedule;
        control.nextIndex = chosen->index;
      }
    }
    if (ending()) break;
    if (!chosen) {
      if (sameTimeAsBefore) {
        sameTimeAsBefore = false;
        continue;
      }
      (void)control.waitForWake(kInfinite);
      continue;
    }
    if (chosen->distance != 0) {
      const DWORD waitSeconds = std::min(chosen->distance, kTickSeconds);
      if (control.waitForWake(waitSeconds * 1000)) {
        sameTimeAsBefore = false;  // a schedule changed: choose again
        continue;
      }
      if (ending()) break;
      const DWORD due = storedNextPerformTime(chosen->header);
      if (chosen->distance > kTickSeconds) {
        // The minute's tick: start only what is due now and not too late.
        const std::int64_t now = nowSeconds();
        if (now < due || now >= std::int64_t{due} + kLateStartGraceSeconds) {
          if (now >= std::int64_t{due} + kLateStartGraceSeconds)
            engineTrace("  TaskScheduleThreadProc: start of %s missed", chosen->header.Name);
          sameTimeAsBefore = false;
          continue;
        }
      }
      reference = due;
    }
    startChosen(*chosen, reference);
    sameTimeAsBefore = true;
  }
  if (libraryUnloading()) engineTrace(" TaskScheduleThreadProc: stop EngCore : %d", 1);
}

bool schedulerRunning() { return control() != nullptr; }

void wakeScheduler() {
  if (auto running = control()) running->wake();
}

// Joins the runs that have ended.
void reapRuns() {
  std::vector<platform::WorkerThread> ended;
  {
    auto& all = runs();
    std::lock_guard lock(all.mutex);
    auto it = std::partition(all.threads.begin(), all.threads.end(),
                             [](const platform::WorkerThread& t) { return !t.finished(); });
    std::move(it, all.threads.end(), std::back_inserter(ended));
    all.threads.erase(it, all.threads.end());
  }
  for (auto& thread : ended) (void)thread.joinWithin(kRunStopWait);
}

}  // namespace

std::optional<common::structTaskHeader> chooseDueTask(std::int64_t reference) {
  std::vector<TaskTiming> tasks;
  if (!readTasks(tasks)) return std::nullopt;
  const auto chosen = chooseTask(tasks, reference);
  if (!chosen) return std::nullopt;
  return chosen->header;
}

bool taskInitial() {
  std::lock_guard lock(g_controlMutex);
  if (g_control) return false;
  auto made = std::make_shared<Control>();
  try {
    made->thread = platform::WorkerThread([made](const platform::StopEvent&) { schedulerThread(made); });
  } catch (const std::system_error&) {
    engineTraceError("TaskInitial: the scheduler thread could not start");
    return false;
  }
  g_control = made;
  setTaskSchedulerLink({&schedulerRunning, &wakeScheduler});
  return true;
}

bool taskDeinitial() {
  std::shared_ptr<Control> stopping;
  {
    std::lock_guard lock(g_controlMutex);
    stopping = std::move(g_control);
  }
  if (stopping) {
    setTaskSchedulerLink({});
    stopping->stop = true;
    stopping->wake();
    // The thread reads its control block until it returns: join before it is freed.
    (void)stopping->thread.joinWithin(kRunStopWait);
  }
  // Runs started by hand end too, scheduler or not: their threads run the library's code.
  stopAllWorkingTasks();
  (void)waitForTaskRuns(kRunStopWait);
  return stopping != nullptr;
}

bool startTaskRun(const common::structTaskHeader& header, DWORD startTime) {
  reapRuns();
  try {
    platform::WorkerThread thread([header, startTime](const platform::StopEvent&) {
      performTaskThread(header, startTime);
    });
    auto& all = runs();
    std::lock_guard lock(all.mutex);
    all.threads.push_back(std::move(thread));
  } catch (const std::exception&) {
    setLastError(err::kNotEnoughMemory);
    return false;
  }
  return true;
}

bool waitForTaskRuns(std::chrono::milliseconds realTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  for (;;) {
    std::vector<platform::WorkerThread> waiting;
    {
      auto& all = runs();
      std::lock_guard lock(all.mutex);
      waiting.swap(all.threads);
    }
    if (waiting.empty()) return true;
    for (auto& thread : waiting) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (!thread.joinWithin(std::max(left, std::chrono::milliseconds(0)))) return false;
    }
  }
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

BOOL ENG_GetNextScheduleTaskHeader(common::structTaskHeader* header) {
  auto running = control();
  if (!running || header == nullptr) {
    engineTraceError("< ENG_GetNextScheduleTaskHeader, Not Success ");
    setLastError(running ? err::kInvalidParameter : kErrorTaskFailed);
    return kFalse;
  }
  std::lock_guard lock(running->nextMutex);
  *header = running->nextHeader;
  return kTrue;
}

BOOL ENG_PerformTask(const common::structTaskHeader* header) {
  if (header == nullptr) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  if (!startTaskRun(*header, 0)) return kFalse;
  common::structTaskScheduleInfo schedule{};
  if (readTaskSchedule(*header, schedule)) {
    schedule.dwLastPerformTime = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(
                                                        platform::clock().now().time_since_epoch())
                                                        .count());
    (void)setTaskSchedule(*header, schedule, false, false);
  }
  setLastError(err::kSuccess);
  return kTrue;
}
