// The real, scaled and manual clocks and the waits built on them.
#include "platform/core/clock.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace vg::platform {
namespace {

// The real clock is never destroyed: threads that still run while the process exits (a detached
// worker, a leaked service) may look at the time after static objects are gone.
union ImmortalSystemClock {
  SystemClock clock;
  constexpr ImmortalSystemClock() : clock() {}
  // Left empty so that the union never destroys its member, which keeps the clock usable during
  // process exit.
  ~ImmortalSystemClock() {}
};
// Initialised at compile time, so static initialisers in other files can already ask for the time.
constinit ImmortalSystemClock g_systemClock;
std::atomic<Clock*> g_clock{&g_systemClock.clock};

constexpr Nanos kManualSlice = std::chrono::milliseconds(1);

}  // namespace

Clock& clock() {
  return *g_clock.load(std::memory_order_acquire);
}

void setClock(Clock* replacement) {
  // The release store pairs with the acquire load in clock(), so a thread that sees the new
  // pointer also sees the finished clock object.
  g_clock.store(replacement ? replacement : &g_systemClock.clock, std::memory_order_release);
}

void Clock::sleepFor(Nanos duration) const {
  const MonoTime deadline = monotonic() + duration;
  waitUntil(deadline, [](Nanos budget) {
    std::this_thread::sleep_for(budget);
    // Never reports success, so only the deadline ends the sleep; a short slice just leads to
    // another round.
    return false;
  });
}

bool Clock::waitUntil(MonoTime deadline, const std::function<bool(Nanos)>& waitOnce) const {
  for (;;) {
    if (monotonic() >= deadline) return false;
    // The remainder can reach zero or below after the check above, or round to zero when scaled:
    // 500 ns at factor 1000 gives 0. The floor of 1 microsecond avoids spinning on empty waits.
    const Nanos budget = std::max(realSlice(deadline), Nanos(1000));
    if (waitOnce(budget)) return true;
  }
}

MonoTime Clock::deadlineAfter(DWORD timeoutMs) const {
  if (timeoutMs == kInfinite) return MonoTime::max();
  return monotonic() + Millis(timeoutMs);
}

bool Clock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    DWORD timeoutMs, const std::function<bool()>& pred) const {
  // The caller must hold the lock, since pred runs under it here and after each wake-up.
  if (pred()) return true;
  if (timeoutMs == kInfinite) {
    cv.wait(lock, pred);
    return true;
  }
  // With a timeout of 0 the wait is never entered, and pred gets its last look after the deadline.
  return waitUntil(deadlineAfter(timeoutMs),
                   [&](Nanos budget) { return cv.wait_for(lock, budget, pred); }) ||
         pred();
}

WallTime SystemClock::now() const {
  return std::chrono::system_clock::now();
}
MonoTime SystemClock::monotonic() const {
  return std::chrono::steady_clock::now();
}
Nanos SystemClock::realSlice(MonoTime deadline) const {
  // An endless wait is cut into one-hour slices, and waitUntil simply goes round again.
  if (deadline == MonoTime::max()) return std::chrono::hours(1);
  return deadline - monotonic();
}

ScaledClock::ScaledClock(double factor, WallTime start)
    : m_factor(factor), m_wallStart(start), m_realStart(std::chrono::steady_clock::now()) {}

Nanos ScaledClock::elapsed() const {
  const auto real = std::chrono::steady_clock::now() - m_realStart;
  // At factor 1000, 30 ms of real time count as 30 s.
  return Nanos(static_cast<Nanos::rep>(static_cast<double>(Nanos(real).count()) * m_factor));
}

WallTime ScaledClock::now() const {
  return m_wallStart + std::chrono::duration_cast<WallTime::duration>(elapsed());
}
MonoTime ScaledClock::monotonic() const {
  return m_realStart + elapsed();
}
Nanos ScaledClock::realSlice(MonoTime deadline) const {
  if (deadline == MonoTime::max()) return std::chrono::hours(1);
  const auto remaining = deadline - monotonic();
  // The inverse of elapsed(): 30 s still to go become a real wait of 30 ms.
  return Nanos(static_cast<Nanos::rep>(static_cast<double>(Nanos(remaining).count()) / m_factor));
}

ManualClock::ManualClock(WallTime start)
    : m_wall(start), m_mono(std::chrono::steady_clock::now()) {}

WallTime ManualClock::now() const {
  std::lock_guard lock(m_mutex);
  return m_wall;
}
MonoTime ManualClock::monotonic() const {
  std::lock_guard lock(m_mutex);
  return m_mono;
}
Nanos ManualClock::realSlice(MonoTime) const {
  {
    std::lock_guard lock(m_mutex);
    ++m_looks;
  }
  m_looked.notify_all();
  // The deadline is ignored because the test may move the time at any moment.
  return kManualSlice;
}

std::uint64_t ManualClock::looks() const {
  std::lock_guard lock(m_mutex);
  return m_looks;
}

bool ManualClock::waitForLooks(std::uint64_t count, Nanos realTimeout) const {
  std::unique_lock lock(m_mutex);
  return m_looked.wait_for(lock, realTimeout, [&] { return m_looks >= count; });
}

void ManualClock::advance(Nanos by) {
  std::lock_guard lock(m_mutex);
  m_wall += std::chrono::duration_cast<WallTime::duration>(by);
  m_mono += by;
}

void ManualClock::setNow(WallTime wall) {
  std::lock_guard lock(m_mutex);
  // Only the wall time jumps; deadlines use the monotonic time and do not move.
  m_wall = wall;
}

}  // namespace vg::platform
