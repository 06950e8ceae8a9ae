// The pattern out-of-date watch.
#include "engine/engcore/detail/pattern_watch.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engcore/detail/alert_calls.h"
#include "engine/engcore/detail/component_versions.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/iot/iot.h"
#include "platform/core/clock.h"
#include "platform/sync/named_objects.h"

namespace vg::engine {
namespace {

constexpr std::int64_t kDaySeconds = 86400;
constexpr DWORD kNoUserIoWord = 4;

class DefaultDateSource final : public PatternDateSource {
 public:
  std::optional<PatternDate> virusPatternDate() override {
    filterdriver::IotPatternInfo info{};
    if (!IOT_GetPatternInfo(0, &info) || info.releaseYear == 0) return std::nullopt;
    return PatternDate{info.releaseYear, info.releaseMonth, info.releaseDay};
  }
  std::optional<PatternDate> spywarePatternDate() override { return getSpyDateTime(); }
};

// The watch's state, shared by the thread, the limit setters and the stop.
struct PatternWatch {
  std::atomic<bool> stop{false};
  std::mutex endLock;
  std::condition_variable endChanged;
  bool ended = false;  // guarded by endLock
  platform::NamedEvent events[2];
  std::shared_ptr<PatternDateSource> source;
  std::thread thread;
};

std::mutex g_mutex;
std::unique_ptr<PatternWatch> g_watch;  // guarded by g_mutex
std::shared_ptr<PatternDateSource> g_source;

// One pattern's part of the watch.
struct Slot {
  WatchedPattern pattern;
  bool check = true;                      // look at it in the next pass
  std::optional<platform::MonoTime> due;  // when to look again unless something wakes the watch
  std::chrono::seconds wait{0};           // the wait the last look at its date chose
};

// Logs and alerts an out-of-date pattern.
void raiseOutOfDate(WatchedPattern pattern, DWORD days) {
  const auto calls = alertCalls();
  const bool virus = pattern == WatchedPattern::Virus;
  const std::u16string text = platform::toUtf16(std::to_string(days));
  const DWORD eventId = virus ? kEventVirusPatternOutOfDate : kEventSpywarePatternOutOfDate;
  if (calls.addEventRecordEx) {
    const DWORD category = virus ? kCategoryPatternOutOfDate : kCategorySpywarePatternOutOfDate;
    const DWORD logged =
        calls.addEventRecordEx(eventId, nullptr, kNoUserIoWord, u"", u"", text.c_str(), nullptr,
                               nullptr, nullptr, needNotifyEventLog(category) ? 1 : 0);
    if (logged != 0) engineTraceError("PatternOOD: LM_AddEventRecordEx [%x]", logged);
  } else {
    missingAlertCall("LM_AddEventRecordEx");
  }
  const auto alert = virus ? calls.virusPatternOutOfDate : calls.spywarePatternOutOfDate;
  if (alert) {
    alert(&days);
  } else {
    missingAlertCall(virus ? "NTF_VirusPatternOutOfDate" : "NTF_SPYPatternOutOfDate");
  }
}

// Looks at one pattern: alerts when it is past its limit and sets when to look again. False when
// the local time cannot be had (the watch then ends).
bool evaluate(Slot& slot, const PatternDate& date) {
  DWORD limit = 0;
  if (!readOutOfDateDays(slot.pattern, limit)) limit = 0;
  auto& clock = platform::clock();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  const time_t nowT = static_cast<time_t>(now);
  struct tm local {};
  if (!::localtime_r(&nowT, &local)) {
    engineTraceError("!!! PatternOOD_CountingThreadProc, will Quit. Time setting is wrong!!!");
    return false;
  }
  struct tm release = local;
  release.tm_year = date.yearSince1900;
  release.tm_mon = date.month - 1;
  release.tm_mday = date.day;
  release.tm_hour = release.tm_min = release.tm_sec = 0;
  release.tm_isdst = -1;
  const time_t releaseT = ::mktime(&release);
  std::int64_t wait = kDaySeconds;
  if (releaseT != static_cast<time_t>(-1)) {
    const std::int64_t expiry =
        static_cast<std::int64_t>(releaseT) + std::int64_t{limit} * kDaySeconds;
    const std::int64_t remaining = expiry - now;
    if (remaining > 0) {
      wait = std::min(remaining, kDaySeconds);
    } else if (limit != 0) {
      raiseOutOfDate(slot.pattern, static_cast<DWORD>((now - expiry) / kDaySeconds));
    }
  }
  slot.wait = std::chrono::seconds(wait);
  slot.due = clock.monotonic() + slot.wait;
  return true;
}

void watchThread(PatternWatch* watch) {
  auto& clock = platform::clock();
  Slot slots[2] = {{WatchedPattern::Virus}, {WatchedPattern::Spyware}};
  bool anyCheck = false;
  for (;;) {
    for (Slot& slot : slots) {
      if (!slot.check) continue;
      const auto date = slot.pattern == WatchedPattern::Virus ? watch->source->virusPatternDate()
                                                              : watch->source->spywarePatternDate();
      if (!date) {
        // Looked at again when something wakes the watch; a look that was due keeps the wait
        // chosen last, so that the watch does not look again at once, and again.
        if (slot.due && *slot.due <= clock.monotonic()) slot.due = clock.monotonic() + slot.wait;
        continue;
      }
      slot.check = false;
      if (!evaluate(slot, *date)) return;
      anyCheck = true;
    }
    if (!anyCheck) {
      engineTraceError("PatternOOD_CountingThreadProc: no pattern date; the watch ends");
      return;
    }
    // The nearest look that is due.
    DWORD waitMs = kInfinite;
    const auto now = clock.monotonic();
    for (const Slot& slot : slots) {
      if (!slot.due) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*slot.due - now);
      waitMs = std::min<DWORD>(waitMs, static_cast<DWORD>(std::max<std::int64_t>(0, left.count())));
    }
    const DWORD woken = platform::waitAny({&watch->events[0], &watch->events[1]}, waitMs);
    if (woken == platform::kWaitObject0 || woken == platform::kWaitObject0 + 1) {
      slots[woken - platform::kWaitObject0].check = true;
    } else {
      // A pattern is looked at again only when its own day (or expiry) has come, so that neither
      // alerts more often than once a day because the other's look came first.
      (void)watch->events[0].reset();
      (void)watch->events[1].reset();
      const auto at = clock.monotonic();
      bool any = false;
      for (Slot& slot : slots) {
        if (slot.due && *slot.due <= at) slot.check = any = true;
      }
      if (!any) {
        for (Slot& slot : slots) slot.check = true;
      }
    }
    if (watch->stop.load()) return;
  }
}

}  // namespace

void setPatternDateSource(std::shared_ptr<PatternDateSource> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

bool initPatternOOD() {
  std::lock_guard lock(g_mutex);
  if (g_watch) return true;
  auto watch = std::make_unique<PatternWatch>();
  for (auto& event : watch->events) {
    auto created = platform::NamedEvent::create("", platform::ResetMode::Auto);
    if (!created) {
      engineTraceError("! InitPatternOOD() Can not CreateEvent()!");
      return false;
    }
    event = std::move(*created);
  }
  watch->source = g_source ? g_source : std::make_shared<DefaultDateSource>();
  try {
    watch->thread = std::thread([w = watch.get()] {
      watchThread(w);
      {
        std::lock_guard lock(w->endLock);
        w->ended = true;
      }
      w->endChanged.notify_all();
    });
  } catch (const std::system_error&) {
    engineTraceError("! InitPatternOOD() Can not CreateThread()!");
    return false;
  }
  g_watch = std::move(watch);
  return true;
}

void deinitPatternOOD() {
  std::unique_ptr<PatternWatch> watch;
  {
    std::lock_guard lock(g_mutex);
    watch = std::move(g_watch);
  }
  if (!watch) return;
  watch->stop.store(true);
  (void)watch->events[0].set();
  (void)watch->events[1].set();
  // The thread reads the block until it returns: it is freed only after the join.
  if (watch->thread.joinable()) watch->thread.join();
}

void notifyPatternOODChange(WatchedPattern pattern) {
  std::lock_guard lock(g_mutex);
  if (g_watch) (void)g_watch->events[static_cast<int>(pattern)].set();
}

bool waitForPatternWatchEnd(std::chrono::milliseconds realTimeout) {
  std::lock_guard lock(g_mutex);
  if (!g_watch) return true;
  std::unique_lock endLock(g_watch->endLock);
  return g_watch->endChanged.wait_for(endLock, realTimeout, [&] { return g_watch->ended; });
}

}  // namespace vg::engine
