// The injectable clock: every "now", sleep, period and timed wait goes through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/core/types.h"

namespace vg::platform {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;
using Nanos = std::chrono::nanoseconds;

// A source of time. Logical durations (the 30 s, 180 s, 24 h of the system's waits) are given
// to the clock; a test clock may map them to far shorter real waits. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock time (calendar dates, record times).
  virtual WallTime now() const = 0;
  // Monotonic time for deadlines and intervals.
  virtual MonoTime monotonic() const = 0;
  // The longest real wait that may be spent before `deadline` is looked at again.
  // A real clock returns the whole remainder; a test clock a scaled or short slice.
  virtual Nanos realSlice(MonoTime deadline) const = 0;

  // Sleeps for a logical duration.
  void sleepFor(Nanos duration) const;

  // Calls waitOnce(realBudget) until it returns true (returns true) or the clock passes the
  // deadline (returns false). waitOnce blocks at most realBudget of real time.
  bool waitUntil(MonoTime deadline, const std::function<bool(Nanos realBudget)>& waitOnce) const;

  // Waits on cv until pred() holds (true) or `timeout` of logical time passed (false).
  // timeoutMs == kInfinite waits for ever.
  bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD timeoutMs,
               const std::function<bool()>& pred) const;

  // The deadline `timeoutMs` from now; kInfinite gives MonoTime::max().
  MonoTime deadlineAfter(DWORD timeoutMs) const;
};

// The process-wide clock. Defaults to the real clock.
Clock& clock();
// Replaces the process-wide clock (tests); nullptr restores the real clock. Not owned.
void setClock(Clock* clock);

// The real clock.
class SystemClock final : public Clock {
 public:
  WallTime now() const override;
  MonoTime monotonic() const override;
  Nanos realSlice(MonoTime deadline) const override;
};

// Time runs `factor` times faster than real time: a 30 s wait takes 30 ms at factor 1000.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double factor, WallTime start = std::chrono::system_clock::now());
  WallTime now() const override;
  MonoTime monotonic() const override;
  Nanos realSlice(MonoTime deadline) const override;

 private:
  Nanos elapsed() const;
  double m_factor;
  WallTime m_wallStart;
  std::chrono::steady_clock::time_point m_realStart;
};

// Time stands still until the test advances it. Waiters look at it every millisecond of real time.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = std::chrono::system_clock::now());
  WallTime now() const override;
  MonoTime monotonic() const override;
  Nanos realSlice(MonoTime deadline) const override;

  void advance(Nanos by);
  void setNow(WallTime wall);

  // How many times a timed wait has looked at this clock and found its deadline ahead. A waiter
  // has taken its deadline once the count grew after it started; a test waits for that before it
  // advances the clock, so that a waiter that started late is never left behind.
  std::uint64_t looks() const;
  // Waits at most `realTimeout` of real time until looks() reaches `count`.
  bool waitForLooks(std::uint64_t count, Nanos realTimeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_looked;
  mutable std::uint64_t m_looks = 0;
  WallTime m_wall;
  MonoTime m_mono;
};

// Installs a clock for the life of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { setClock(&clock); }
  ~ScopedClock() { setClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace vg::platform
