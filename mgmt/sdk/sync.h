// Threads, mutexes, timed producer/consumer objects and events for the management stack.
// Every operation returns 0 or a KHV_ERR_* code and records failures in the thread's error stack.
// Time-outs are whole seconds: 0 or less times out at once, above 50000000 is an illegal parameter.
#pragma once

#include <cstdint>

#include "platform/core/export.h"

namespace vg::mgmt {

// A waitable object (mutex, semaphore or event); created by the init operations.
struct BQX_SyncObject;
using BQX_Handle = BQX_SyncObject*;
// A started thread; stays a valid value after the thread ended (never reused).
using BQX_ThreadHandle = std::uint64_t;

inline constexpr std::int32_t kMaxTimeoutSeconds = 50000000;

// A mutex with a time-out. owner and state are set by init and destroy only.
struct BQX_TimedMutex {
  BQX_Handle mutex;
  std::int32_t owner;
  std::int32_t state;
};

// A bounded producer/consumer object. In the reader variant `items` is an event that each
// producer commit pulses, for readers that each look for their own item.
struct BQX_TimedPv {
  std::int32_t maxCount;
  std::int32_t initCount;
  BQX_Handle mutex;
  BQX_Handle items;
  BQX_Handle freeSlots;
};

// Wait and wake-up: waiters release the mutex and wait; a wake-up reaches those waiting then.
struct BQX_Event {
  BQX_Handle mutex;
  BQX_Handle event;
};

extern "C" {
// Threads.
VG_EXPORT int BQX_thread_create(void (*function)(void*), void* argument, BQX_ThreadHandle* thread);
VG_EXPORT void BQX_thread_exit();
VG_EXPORT std::uint32_t BQX_thread_self();
// 1 while the thread runs, else 0.
VG_EXPORT int BQX_isThreadAlive(BQX_ThreadHandle thread);

// Mutexes: a mutex left by a thread that ended counts as taken by the next waiter.
VG_EXPORT int BQX_mutex_init(BQX_Handle* mutex);
VG_EXPORT int BQX_mutex_lock(BQX_Handle* mutex);
VG_EXPORT int BQX_mutex_unlock(BQX_Handle* mutex);
VG_EXPORT int BQX_mutex_destroy(BQX_Handle* mutex);
VG_EXPORT int BQX_timed_mutex_init(BQX_TimedMutex* mutex);
VG_EXPORT int BQX_timed_mutex_lock(BQX_TimedMutex* mutex, int timeoutSeconds);
VG_EXPORT int BQX_timed_mutex_unlock(BQX_TimedMutex* mutex);
VG_EXPORT int BQX_timed_mutex_destroy(BQX_TimedMutex* mutex);

// Producer/consumer objects. p_lock takes a free slot then the mutex; p_unlock commits an item,
// p2_unlock gives the slot back; v_lock takes an item then the mutex; v_unlock frees a slot,
// v2_unlock gives the item back.
VG_EXPORT int BQX_timed_pv_init(BQX_TimedPv* pv, int maxCount, int initCount);
VG_EXPORT int BQX_timed_pv_p_lock(BQX_TimedPv* pv, int timeoutSeconds);
VG_EXPORT int BQX_timed_pv_p_unlock(BQX_TimedPv* pv);
VG_EXPORT int BQX_timed_pv_p2_unlock(BQX_TimedPv* pv);
VG_EXPORT int BQX_timed_pv_v_lock(BQX_TimedPv* pv, int timeoutSeconds);
VG_EXPORT int BQX_timed_pv_v_unlock(BQX_TimedPv* pv);
VG_EXPORT int BQX_timed_pv_v2_unlock(BQX_TimedPv* pv);
VG_EXPORT int BQX_timed_pv_destroy(BQX_TimedPv* pv);

// Reader variant: rv_lock takes the mutex only; rv_unlock frees a slot; rv2_unlock releases the
// mutex and waits for the next producer commit (rp_unlock), without taking the mutex again.
VG_EXPORT int BQX_timed_pv_r_init(BQX_TimedPv* pv, int maxCount, int initCount);
VG_EXPORT int BQX_timed_pv_rp_lock(BQX_TimedPv* pv, int timeoutSeconds);
VG_EXPORT int BQX_timed_pv_rp_unlock(BQX_TimedPv* pv);
VG_EXPORT int BQX_timed_pv_rp2_unlock(BQX_TimedPv* pv);
VG_EXPORT int BQX_timed_pv_rv_lock(BQX_TimedPv* pv, int timeoutSeconds);
VG_EXPORT int BQX_timed_pv_rv_unlock(BQX_TimedPv* pv);
VG_EXPORT int BQX_timed_pv_rv2_unlock(BQX_TimedPv* pv, int timeoutSeconds);
VG_EXPORT int BQX_timed_pv_r_destroy(BQX_TimedPv* pv);

// Events. wait_unlock releases the mutex and waits; it does not take the mutex again.
VG_EXPORT int BQX_event_init(BQX_Event* event);
VG_EXPORT int BQX_event_lock(BQX_Event* event);
VG_EXPORT int BQX_event_wait_unlock(BQX_Event* event, int timeoutSeconds);
VG_EXPORT int BQX_event_wakeup_unlock(BQX_Event* event);
VG_EXPORT int BQX_event_destroy(BQX_Event* event);
}

}  // namespace vg::mgmt
