// When each component was last updated: the Engine key's update-time values.
#pragma once

#include "updater/status_records.h"

namespace vg::updater {

// Writes, with one "now" (seconds since 1970 UTC, low 32 bits), the time of every component the
// results mark as new, in this order: "EngineUpdateTime", "PatternUpdateTime", "Rpe32UpdateTime",
// "Rpe64UpdateTime", "QenUpdateTime", "RptUpdateTime" with "rptversion", "SpyUpdateTime" with
// "spywareversion". Nothing when the key does not open; failed writes are not reported.
void WriteUpdateTimes(const UpdateResults& results);

}  // namespace vg::updater
