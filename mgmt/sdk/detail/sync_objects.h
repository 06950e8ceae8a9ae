// The waitable objects behind the thread and lock wrappers: a recursive mutex that notices an
// owner that ended, a counting semaphore and a pulsed manual-reset event. Waits use the
// platform clock, so tests drive time-outs with a test clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/core/clock.h"

namespace vg::mgmt::detail {

enum class WaitResult { Signalled, Abandoned, TimedOut };

// The deadline `seconds` from now on the platform clock.
platform::MonoTime deadlineAfterSeconds(std::int64_t seconds);
inline constexpr platform::MonoTime kNoDeadline = platform::MonoTime::max();

class SyncObject {
 public:
  virtual ~SyncObject() = default;
  // Threads blocked in a wait on this object right now (tests use it to order steps).
  std::size_t waiters() const;

 protected:
  // Waits on m_changed until ready() or the deadline; counts the waiter while it waits.
  template <typename Ready>
  bool waitUntil(std::unique_lock<std::mutex>& lock, platform::MonoTime deadline, Ready ready);

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_waiters = 0;
};

// Owned by one thread at a time, taken again by its owner without blocking (released as often
// as taken). When the owner ends while holding it, the next waiter gets it with Abandoned.
class MutexObject final : public SyncObject, public std::enable_shared_from_this<MutexObject> {
 public:
  WaitResult acquire(platform::MonoTime deadline);
  // False when the calling thread does not own the mutex.
  bool release();
  // Called for the mutexes a thread still held when it ended.
  void abandon(std::uint32_t owner);

 private:
  std::uint32_t m_owner = 0;
  unsigned m_depth = 0;
  bool m_abandoned = false;
};

class SemaphoreObject final : public SyncObject {
 public:
  SemaphoreObject(std::int32_t initial, std::int32_t maximum)
      : m_count(initial), m_maximum(maximum) {}
  WaitResult acquire(platform::MonoTime deadline);
  // False (nothing added) when the count would pass the maximum.
  bool release(std::int32_t count);
  std::int32_t count() const;

 private:
  std::int32_t m_count;
  std::int32_t m_maximum;
};

// A manual-reset event that is only ever pulsed: a pulse wakes the threads waiting at that
// moment and is not remembered. A waiter notes the generation before it lets go of the lock
// that guards its state, so a pulse between that release and the wait is not lost.
class EventObject final : public SyncObject {
 public:
  std::uint64_t generation() const;
  WaitResult waitForPulse(std::uint64_t seenGeneration, platform::MonoTime deadline);
  void pulse();

 private:
  std::uint64_t m_generation = 0;
};

}  // namespace vg::mgmt::detail

namespace vg::mgmt {

// What a BQX_Handle points at: one reference to a waitable object.
struct BQX_SyncObject {
  std::shared_ptr<detail::SyncObject> object;
};

}  // namespace vg::mgmt
