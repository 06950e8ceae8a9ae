// The information server's housekeeping thread: idle handles and dead consoles every 35 s, the
// scheduled update and the scheduled backup of the stores when due.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <string_view>

#include "infohub/data/records.h"
#include "infohub/thread_base.h"

namespace vg::infohub {

// Set by the handlers that change the update schedule: the thread reads it again.
extern std::atomic<bool> g_updateScheduleChanged;

// Whether a schedule is due at `now` (local time), firing once per due minute: hourly on its
// minute, daily at its hour and minute, weekly and monthly at that time on its weekday or day of
// the month. `fired` remembers the firing until the minute (or the day's time) has passed; on
// another weekday or day of the month it is left alone. Off or unknown frequencies never fire.
bool IsScheduleDue(const structScheduleSetting& schedule, bool& fired, const std::tm& now);

class CGarbageCollector : public CBaseThread {
 public:
  struct Hooks {
    // True once after a console changed the backup schedule.
    std::function<bool()> backupScheduleChanged;
    // Starts the update duplication when the update schedule is due: 0, or the reason it did
    // not start. Empty until the scheduled update is built: the due schedule is then traced as
    // not available.
    std::function<DWORD()> startScheduledUpdate;
  };
  CGarbageCollector(std::shared_ptr<const platform::StopEvent> stopEvent, Hooks hooks);

  // Binds once to the scan server named by "GoodRpcServer" (no dead-flag test): the result, or
  // 0 when none is named.
  static DWORD TestGoodRpcServer();
  // Records the last scan server that answered a task-schedule request; an empty name writes
  // nothing.
  static void WriteGoodRpcServer(std::string_view serverName);

  // One pass of the loop's jobs after its wait (tests run it on their clock).
  void Housekeeping();
  // The scheduled-update step at `now` (local time): when the update schedule is due, starts the
  // update through its hook and traces the outcome.
  void ScheduledUpdate(const std::tm& now);

 protected:
  DWORD Run() override;

 private:
  void ReadSchedules();
  void ScheduledBackup(const std::tm& now);

  Hooks m_hooks;
  structScheduleSetting m_update{};
  structScheduleSetting m_backup{};
  bool m_updateFired = false;
  bool m_backupFired = false;
};

}  // namespace vg::infohub
