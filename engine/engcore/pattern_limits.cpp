// The pattern out-of-date limits ("VirusPatternOOD", "SpywarePatternOOD" of the engine key).
#include "engine/engcore/detail/component_versions.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/pattern_watch.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_alerts.h"
#include "platform/core/error.h"

using namespace vg;
using namespace vg::engine;

namespace {

// Stores the limit and then wakes the watch. The order matters: the watch thread reads the limit
// back through readOutOfDateDays when it wakes, so a signal sent before the write could make it
// judge the pattern by the old number of days.
BOOL setLimit(WatchedPattern pattern, DWORD days, const char* name) {
  engineTrace("> %s, dwDays[%x]", name, days);
  bool ok = false;
  if (auto key = openEngineKey()) {
    const auto written = key->setDword(
        pattern == WatchedPattern::Virus ? u"VirusPatternOOD" : u"SpywarePatternOOD", days);
    ok = written.ok();
    if (!ok) setLastError(written.code());
  }
  // A failed write leaves the stored limit as it was, so the watch is not woken. A limit of 0 is
  // stored like any other, and the watch raises no alert for it.
  if (ok) notifyPatternOODChange(pattern);
  engineTrace("< %s, bSuccess[%x]", name, ok ? 1 : 0);
  return ok ? kTrue : kFalse;
}

BOOL getLimit(WatchedPattern pattern, DWORD* days) {
  if (!days) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  // The value is written straight into the caller's variable by readOutOfDateDays.
  return readOutOfDateDays(pattern, *days) ? kTrue : kFalse;
}

}  // namespace

BOOL ENG_SetVirusPatternOutOfDateDays(DWORD days) {
  return setLimit(WatchedPattern::Virus, days, "_SetVirusPatternOutOfDateDays");
}
BOOL ENG_SetSPYPatternOutOfDateDays(DWORD days) {
  return setLimit(WatchedPattern::Spyware, days, "_SetSPYPatternOutOfDateDays");
}
BOOL ENG_GetVirusPatternOutOfDateDays(DWORD* days) {
  return getLimit(WatchedPattern::Virus, days);
}
BOOL ENG_GetSPYPatternOutOfDateDays(DWORD* days) {
  return getLimit(WatchedPattern::Spyware, days);
}
