// Recursive critical sections with an owner check on leave.
#include "mgmt/agent/common/critical_section.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace vg::agent {

// The mutex guards only owner and depth and is held briefly; a thread counts as inside while depth
// is above zero, not while it holds the mutex. The owner has meaning only when depth is above
// zero.
struct EN_CriticalSection {
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;
  int depth = 0;
};

int EN_csCreate(EN_CriticalSection** holder) {
  if (!holder) return kCsNullHolder;
  auto* section = new (std::nothrow) EN_CriticalSection();
  if (!section) return kCsNoMemory;
  *holder = section;
  return kCsOk;
}

int EN_csDestroy(EN_CriticalSection** holder) {
  if (!holder) return kCsNullHolder;
  EN_CriticalSection* section = *holder;
  if (!section) return kCsNone;
  {
    // The inner block releases the mutex before the section is deleted; otherwise the guard would
    // unlock a destroyed mutex.
    std::lock_guard guard(section->mutex);
    if (section->depth != 0) return kCsRaised;
  }
  delete section;
  *holder = nullptr;
  return kCsOk;
}

int EN_csEnter(EN_CriticalSection** holder) {
  if (!holder || !*holder) return kCsNone;
  EN_CriticalSection& section = **holder;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(section.mutex);
  // The owner only goes one level deeper here; without this branch it would wait below for itself
  // to leave.
  if (section.depth > 0 && section.owner == self) {
    ++section.depth;
    return kCsOk;
  }
  // Waiting gives up the mutex so the owner can get in to leave. The condition is tested again on
  // each wake-up, since another thread may have entered first.
  section.released.wait(guard, [&] { return section.depth == 0; });
  section.owner = self;
  section.depth = 1;
  return kCsOk;
}

int EN_csLeave(EN_CriticalSection** holder) {
  if (!holder || !*holder) return kCsNone;
  EN_CriticalSection& section = **holder;
  std::unique_lock guard(section.mutex);
  if (section.depth == 0 || section.owner != std::this_thread::get_id()) return kCsRaised;
  // Only the outermost leave frees the section: after two enters, the first leave takes depth from
  // 2 to 1 and wakes nobody.
  if (--section.depth == 0) {
    section.owner = {};
    guard.unlock();
    section.released.notify_one();
  }
  return kCsOk;
}

CsGuard::CsGuard(EN_CriticalSection** holder)
    : m_holder(holder), m_entered(EN_csEnter(holder) == kCsOk) {}

CsGuard::~CsGuard() {
  // Gives back just the one level this guard took, so it must be destroyed on the thread that
  // constructed it.
  if (m_entered) EN_csLeave(m_holder);
}

}  // namespace vg::agent
