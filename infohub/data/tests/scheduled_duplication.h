// Test support: the update source and an hourly duplication stored in the profile store, and the
// housekeeping's scheduled pass, whose hook starts the scheduled duplication.
#pragma once

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "infohub/data/data_manager.h"
#include "infohub/data/patch_wave_thread.h"
#include "infohub/garbage_collector.h"
#include "platform/os/thread.h"

namespace vg::infohub::testing {

// Stores `source` as the update source and a duplication every hour at `minute`: 0, or the
// first store's error.
inline DWORD StoreHourlyDuplication(CProfileManage& profiles, const std::string& source,
                                    WORD minute) {
  structPtWvProfile profile{};
  std::memcpy(profile.Bytes, source.data(), std::min(source.size(), sizeof(profile.Bytes) - 1));
  if (const DWORD stored = profiles.SetPtWvProfile(&profile); stored != 0) return stored;
  structScheduleSetting hourly{};
  hourly.Enable = 1;
  hourly.Minute = minute;
  return profiles.SetPtWvSchedule(hourly);
}

// The housekeeping's pass at `hour`:`minute`; a due schedule starts the scheduled duplication,
// which ends with `stop`.
inline void RunScheduledPass(const std::shared_ptr<platform::StopEvent>& stop, int hour,
                             int minute) {
  CGarbageCollector::Hooks hooks;
  hooks.startScheduledUpdate = [stop] { return StartScheduledDuplication(stop); };
  CGarbageCollector collector(stop, std::move(hooks));
  g_updateScheduleChanged = true;
  std::tm now{};
  now.tm_hour = hour;
  now.tm_min = minute;
  collector.ScheduledUpdate(now);
}

}  // namespace vg::infohub::testing
