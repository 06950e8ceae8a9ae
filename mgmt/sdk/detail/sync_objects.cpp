// The waitable objects: recursive mutex with owner-death detection, semaphore, pulsed event.
#include "mgmt/sdk/detail/sync_objects.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/os/process.h"

namespace vg::mgmt::detail {
namespace {

// Provides a recursive mutex, a counting semaphore and a pulsed event on top of one shared wait
// routine. Each acquire or wait takes m_lock and passes waitUntil a condition on the object's
// state; whoever changes that state does so under m_lock and then wakes the waiters. Mutexes are
// also recorded in a per-thread list, whose destructor abandons those still held when the thread
// ends.
std::uint32_t currentThreadId() {
  return static_cast<std::uint32_t>(platform::currentThreadId());
}

// The mutexes the calling thread owns; whatever is left at thread end is abandoned.
struct HeldMutexes {
  // Shared ownership keeps a mutex alive while a thread holds it, even if its other owners let go.
  std::vector<std::shared_ptr<MutexObject>> held;
  ~HeldMutexes() {
    const std::uint32_t self = currentThreadId();
    for (auto& mutex : held) mutex->abandon(self);
  }
};

thread_local HeldMutexes t_held;

}  // namespace

platform::MonoTime deadlineAfterSeconds(std::int64_t seconds) {
  return platform::clock().monotonic() + std::chrono::seconds(seconds);
}

std::size_t SyncObject::waiters() const {
  std::lock_guard guard(m_lock);
  return m_waiters;
}

template <typename Ready>
bool SyncObject::waitUntil(std::unique_lock<std::mutex>& lock, platform::MonoTime deadline,
                           Ready ready) {
  // Tested before the deadline, so a free object is obtained even when the deadline has passed.
  if (ready()) return true;
  ++m_waiters;
  bool done = false;
  if (deadline == kNoDeadline) {
    m_changed.wait(lock, ready);
    done = true;
  } else {
    // The last ready() catches a change that arrived just as time ran out. The lock is held again
    // by then, so the answer still holds when the caller acts on it.
    done = platform::clock().waitUntil(deadline, [&](platform::Nanos budget) {
      return m_changed.wait_for(lock, budget, ready);
    }) || ready();
  }
  --m_waiters;
  return done;
}

WaitResult MutexObject::acquire(platform::MonoTime deadline) {
  const std::uint32_t self = currentThreadId();
  std::unique_lock lock(m_lock);
  // Re-entry only deepens the count; t_held keeps a single entry per mutex.
  if (m_owner == self && m_depth > 0) {
    ++m_depth;
    return WaitResult::Signalled;
  }
  if (!waitUntil(lock, deadline, [&] { return m_depth == 0; })) return WaitResult::TimedOut;
  m_owner = self;
  m_depth = 1;
  // Reading clears the flag, so only the first owner after an abandonment is told.
  const bool abandoned = std::exchange(m_abandoned, false);
  lock.unlock();
  t_held.held.push_back(shared_from_this());
  return abandoned ? WaitResult::Abandoned : WaitResult::Signalled;
}

bool MutexObject::release() {
  std::unique_lock lock(m_lock);
  if (m_depth == 0 || m_owner != currentThreadId()) return false;
  // Inner releases keep ownership: after two acquires, the first release leaves a depth of 1.
  if (--m_depth > 0) return true;
  m_owner = 0;
  lock.unlock();
  m_changed.notify_all();
  auto& held = t_held.held;
  const auto found = std::find_if(held.begin(), held.end(),
                                  [this](const auto& mutex) { return mutex.get() == this; });
  // May drop the last reference and destroy this object, so it comes after the unlock and the
  // notify, and no member is touched afterwards.
  if (found != held.end()) held.erase(found);
  return true;
}

void MutexObject::abandon(std::uint32_t owner) {
  {
    std::lock_guard guard(m_lock);
    if (m_depth == 0 || m_owner != owner) return;
    // Drops all nested levels at once, since the owner cannot release them any more.
    m_depth = 0;
    m_owner = 0;
    m_abandoned = true;
  }
  m_changed.notify_all();
}

WaitResult SemaphoreObject::acquire(platform::MonoTime deadline) {
  std::unique_lock lock(m_lock);
  if (!waitUntil(lock, deadline, [&] { return m_count > 0; })) return WaitResult::TimedOut;
  --m_count;
  return WaitResult::Signalled;
}

bool SemaphoreObject::release(std::int32_t count) {
  {
    std::lock_guard guard(m_lock);
    // All or nothing: with a maximum of 10, releasing 3 works only while m_count is at most 7.
    // Subtracting avoids overflow in m_count + count.
    if (count <= 0 || m_count > m_maximum - count) return false;
    m_count += count;
  }
  // Wakes all waiters, as several units may have been added; those that find none left wait again.
  m_changed.notify_all();
  return true;
}

std::int32_t SemaphoreObject::count() const {
  std::lock_guard guard(m_lock);
  return m_count;
}

std::uint64_t EventObject::generation() const {
  std::lock_guard guard(m_lock);
  return m_generation;
}

WaitResult EventObject::waitForPulse(std::uint64_t seenGeneration, platform::MonoTime deadline) {
  std::unique_lock lock(m_lock);
  // The caller reads generation() before it waits. If it saw 4 and a pulse makes it 5 before this
  // call, the wait returns at once and the pulse is not lost.
  return waitUntil(lock, deadline, [&] { return m_generation != seenGeneration; })
             ? WaitResult::Signalled
             : WaitResult::TimedOut;
}

void EventObject::pulse() {
  {
    std::lock_guard guard(m_lock);
    // Leaves no signalled state behind: a caller that reads the generation after this waits for
    // the next pulse.
    ++m_generation;
  }
  m_changed.notify_all();
}

}  // namespace vg::mgmt::detail
