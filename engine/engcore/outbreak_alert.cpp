// The outbreak count: detections in a window, watched by one thread per engine library.
#include "engine/engcore/detail/outbreak_alert.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "engine/engcore/detail/engine_trace.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "platform/sync/named_objects.h"

namespace vg::engine {
namespace {

// Counts detections in a sliding window of hours and raises an alert when their number reaches the
// threshold. Callers push detections and wake the watcher thread, which drops the expired ones,
// compares the count, sends through performOutbreakAlert and then empties the list. g_mutex guards
// the pointer to the current counter, while the counter's own locks guard its list and its record
// of passes. Starting again while a count runs only changes the window and threshold; stopping
// detaches the counter and joins the thread before freeing it.
constexpr DWORD kWakeMillis = 5000;

// Shared by the callers and the watcher thread, which holds a plain pointer to it, so it must
// outlive the thread. The atomics let a new window or threshold arrive without the list lock.
struct OutbreakCounter {
  platform::NamedEvent wake;  // auto-reset: every detection and the stop
  std::atomic<bool> stop{false};
  std::atomic<DWORD> hours{1};
  std::atomic<DWORD> threshold{1};
  // Set while an alert is being sent; addOutbreakAlertItem refuses detections during that time.
  std::atomic<bool> sending{false};
  std::mutex lock;                           // guards `detections` and `added`
  std::deque<OutbreakDetection> detections;  // newest first
  std::uint64_t added = 0;                   // detections counted so far
  std::thread thread;
  // What the last pass saw (tests).
  std::mutex passLock;
  std::condition_variable passed;
  // The last passes: how many detections had been added when each looked, and how many it saw.
  std::deque<std::pair<std::uint64_t, DWORD>> seen;
};

std::mutex g_mutex;
std::unique_ptr<OutbreakCounter> g_counter;  // guarded by g_mutex

DWORD nowSeconds() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch())
          .count());
}

std::u16string thisComputer() {
  auto name = platform::computerName();
  if (!name) return {};
  return std::u16string(platform::utf16Prefix(platform::toUtf16(*name), 48));
}

// Makes a pass after each wake-up or after five seconds without one, so old detections expire and
// changed settings take effect even when nothing new is found.
void watch(OutbreakCounter* counter) {
  while (!counter->stop.load()) {
    (void)platform::waitOne(counter->wake, kWakeMillis);
    // Checked again after the wait, so a stop does not lead to one more pass and possibly an
    // alert.
    if (counter->stop.load()) break;
    // For a window of 2 hours at second 100000 the cut is 92800; a detection made exactly at 92800
    // is kept, since only earlier ones are erased.
    const DWORD cut = nowSeconds() - counter->hours.load() * 3600u;
    std::vector<OutbreakDetection> snapshot;
    DWORD count = 0;
    std::uint64_t added = 0;
    {
      std::lock_guard lock(counter->lock);
      // Read under the same lock as the count, so the pair recorded below describes one moment,
      // before any clearing.
      added = counter->added;
      std::erase_if(counter->detections,
                    [cut](const OutbreakDetection& d) { return d.time < cut; });
      count = static_cast<DWORD>(counter->detections.size());
      // With a threshold of 50, 49 detections send nothing and the 50th does. The threshold is at
      // least 1, so an alert that is due has a non-empty snapshot, which the test below relies on.
      if (count >= counter->threshold.load()) {
        snapshot.assign(counter->detections.begin(), counter->detections.end());
      }
    }
    if (!snapshot.empty()) {
      counter->sending.store(true);
      OutbreakAlertEvent event;
      event.hours = counter->hours.load();
      event.threshold = counter->threshold.load();
      event.computerName = thisComputer();
      event.virusName = chooseOutbreakVirus(snapshot);
      if (!performOutbreakAlert(event))
        engineTraceError("PerformOutbreakAlert failed [%x]", lastError());
      {
        std::lock_guard lock(counter->lock);
        // Cleared even when sending failed, so the next alert needs a full threshold of new
        // detections.
        counter->detections.clear();
      }
      counter->sending.store(false);
    }
    {
      // Recorded after the sending, so whoever sees this pass knows that its alert has already
      // been attempted. Only the latest 256 passes are kept.
      std::lock_guard lock(counter->passLock);
      counter->seen.emplace_back(added, count);
      if (counter->seen.size() > 256) counter->seen.pop_front();
    }
    counter->passed.notify_all();
  }
}

}  // namespace

// Picks the most frequent name. On equal counts the name whose latest detection is older wins,
// then the one first met further down the list. For B at 10, A at 9, A at 8 and B at 7, both count
// 2 and A wins because 9 is before 10. An empty list gives an empty name.
std::u16string chooseOutbreakVirus(const std::vector<OutbreakDetection>& detections) {
  struct Tally {
    DWORD count = 0;
    DWORD latest = 0;
    std::size_t firstSeen = 0;
  };
  std::map<std::u16string, Tally> tallies;
  for (std::size_t i = 0; i < detections.size(); ++i) {
    auto [it, added] = tallies.try_emplace(detections[i].name);
    if (added) it->second.firstSeen = i;
    ++it->second.count;
    it->second.latest = std::max(it->second.latest, detections[i].time);
  }
  const std::pair<const std::u16string, Tally>* best = nullptr;
  for (const auto& entry : tallies) {
    if (!best || entry.second.count > best->second.count ||
        (entry.second.count == best->second.count &&
         (entry.second.latest < best->second.latest ||
          (entry.second.latest == best->second.latest &&
           entry.second.firstSeen > best->second.firstSeen)))) {
      best = &entry;
    }
  }
  return best ? best->first : std::u16string();
}

// Expands the template in one pass, so a "%" inside an inserted name is not expanded again. A
// piece that does not fit the limit ends the message whole rather than being cut.
std::u16string expandOutbreakMessage(std::u16string_view text, const OutbreakAlertEvent& event) {
  std::u16string out;
  auto fits = [&](std::size_t more) { return out.size() + more <= kOutbreakMessageMaxChars; };
  for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    const char16_t c = text[i];
    if (c == u'%') {
      if (i + 1 >= text.size() || text[i + 1] == 0) return out;  // a "%" at the end
      const char16_t letter = text[i + 1];
      // A "%" before a non-letter is copied as it is: with a threshold of 50, "%%n" becomes "%50".
      const bool isLetter =
          (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
      if (isLetter) {
        std::u16string value;
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "%N" and "%n" mean the
        // same.
        switch (letter | 0x20) {
          case u'h':
            value = platform::toUtf16(std::to_string(static_cast<int>(event.hours)));
            break;
          case u'n':
            value = platform::toUtf16(std::to_string(static_cast<int>(event.threshold)));
            break;
          case u's':
            value = event.computerName;
            break;
          case u'v':
            value = event.virusName;
            break;
          default:
            return out;  // another letter ends the message
        }
        if (!fits(value.size())) return out;
        out += value;
        ++i;
        continue;
      }
    } else if (c == u'\\' && i + 1 < text.size() && (text[i + 1] == u'n' || text[i + 1] == u'N')) {
      if (!fits(2)) return out;
      out += u"\r\n";
      ++i;
      continue;
    }
    if (!fits(1)) return out;
    out += c;
  }
  return out;
}

// Returns true only when this call started a watcher; updating a running count returns false.
bool startOutbreakAlert() {
  structOutbreakAlertInfo info;
  bool ok = false;
  if (readOutbreakSettings(info)) {
    DWORD hours = info.dwHours;
    DWORD threshold = info.dwNumberOfViruses;
    // A zero in either setting replaces both: 24 hours with a threshold of 0 becomes 1 and 1.
    if (hours == 0 || threshold == 0) hours = threshold = 1;
    std::lock_guard lock(g_mutex);
    if (g_counter) {
      // A running count keeps its detections and takes the new window.
      g_counter->hours.store(hours);
      g_counter->threshold.store(threshold);
    } else if (auto wake = platform::NamedEvent::create("", platform::ResetMode::Auto)) {
      auto counter = std::make_unique<OutbreakCounter>();
      counter->wake = std::move(*wake);
      counter->hours.store(hours);
      counter->threshold.store(threshold);
      try {
        // The thread gets the object's address, which stays the same when the pointer moves into
        // g_counter. If the thread cannot start, the counter is freed and g_counter stays empty.
        counter->thread = std::thread(watch, counter.get());
        g_counter = std::move(counter);
        ok = true;
      } catch (const std::system_error&) {
        engineTraceError("StartOutbreakAlert: the watcher does not start");
      }
    }
  }
  engineTrace("< StartOutbreakAlert:fSuccess[%x]", ok ? 1 : 0);
  return ok;
}

bool stopOutbreakAlert() {
  std::unique_ptr<OutbreakCounter> counter;
  {
    std::lock_guard lock(g_mutex);
    // Taken out under the lock but joined outside it, so other callers are not blocked while the
    // watcher finishes an alert; they simply find no count running.
    counter = std::move(g_counter);
  }
  if (!counter) return false;
  // Must be set before the wake, so that the woken watcher sees it.
  counter->stop.store(true);
  (void)counter->wake.set();
  // The watcher uses the count until it returns: it is freed only after the join.
  if (counter->thread.joinable()) counter->thread.join();
  return true;
}

bool addOutbreakAlertItem(std::u16string_view virusName) {
  // Held to the end, so that stopOutbreakAlert cannot take the counter away and free it in the
  // middle of the insertion.
  std::lock_guard lock(g_mutex);
  if (!g_counter || g_counter->sending.load()) return false;
  {
    std::lock_guard listLock(g_counter->lock);
    g_counter->detections.push_front(
        {std::u16string(platform::utf16Prefix(virusName, kOutbreakNameChars)), nowSeconds()});
    ++g_counter->added;
  }
  (void)g_counter->wake.set();
  return true;
}

// Waits for a pass that looked after every detection added so far and saw exactly this count.
// After three detections within the window, a count of 3 matches a pass recorded as 3 added, 3
// seen. g_mutex is held throughout, so adding, starting and stopping block until this returns.
bool waitForOutbreakPass(DWORD count, std::chrono::milliseconds realTimeout) {
  std::lock_guard lock(g_mutex);
  if (!g_counter) return false;
  std::uint64_t added = 0;
  {
    std::lock_guard listLock(g_counter->lock);
    added = g_counter->added;
  }
  std::unique_lock passLock(g_counter->passLock);
  return g_counter->passed.wait_for(passLock, realTimeout, [&] {
    return std::any_of(g_counter->seen.begin(), g_counter->seen.end(), [&](const auto& pass) {
      return pass.first >= added && pass.second == count;
    });
  });
}

bool outbreakCountRunning() {
  std::lock_guard lock(g_mutex);
  return g_counter != nullptr;
}

}  // namespace vg::engine
