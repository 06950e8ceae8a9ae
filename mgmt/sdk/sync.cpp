// Threads, mutexes, producer/consumer objects and events over the waitable objects.
#include "mgmt/sdk/sync.h"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <unordered_set>

#include "mgmt/sdk/detail/sync_objects.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/error.h"
#include "platform/os/process.h"

namespace vg::mgmt {
namespace {

using detail::EventObject;
using detail::MutexObject;
using detail::SemaphoreObject;
using detail::WaitResult;

// ---- threads ----

struct ThreadRegistry {
  // Guards `live` only; ids are drawn from the atomic counter without it.
  std::mutex lock;
  // Holds an id from just before its thread is started until the thread's LiveThread is destroyed,
  // or until the start fails.
  std::unordered_set<BQX_ThreadHandle> live;
  // Starts at 1 because LiveThread takes 0 as "no id". It only counts up, and a failed start uses
  // up its id as well.
  std::atomic<BQX_ThreadHandle> nextId{1};
};

// Built on first use, which the language makes safe against two threads arriving together, and
// never deleted.
ThreadRegistry& threads() {
  static ThreadRegistry* registry =
      new ThreadRegistry();  // threads may end after static destruction
  return *registry;
}

// Takes the thread out of the live set when it ends, by return or by BQX_thread_exit.
struct LiveThread {
  // Stays 0 until threadMain sets it; with 0 the destructor leaves the registry alone.
  BQX_ThreadHandle id = 0;
  ~LiveThread() {
    if (id == 0) return;
    std::lock_guard guard(threads().lock);
    threads().live.erase(id);
  }
};
// Being thread-local, it is destroyed on either way out of the thread. A clean-up statement after
// the call in threadMain would be skipped by pthread_exit.
thread_local LiveThread t_liveThread;

// Carries the call through the single pointer that pthread_create passes on. BQX_thread_create
// allocates it; threadMain owns it once the thread has started, and the creator keeps it if the
// start fails.
struct ThreadStart {
  void (*function)(void*);
  void* argument;
  BQX_ThreadHandle id;
};

void* threadMain(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  t_liveThread.id = start->id;
  // The fields are copied out so that the block can be freed before the function runs. The
  // function may run for long or leave through BQX_thread_exit, and neither then holds on to the
  // block.
  const auto function = start->function;
  void* const argument = start->argument;
  start.reset();
  function(argument);
  return nullptr;
}

// ---- handles ----

template <typename Object, typename... Args>
BQX_Handle makeHandle(Args... args) {
  // The callers are C entry points, so running out of memory is turned into a null handle, which
  // they report as kNotEnoughMemory, instead of an exception.
  try {
    auto* handle = new BQX_SyncObject();
    handle->object = std::make_shared<Object>(args...);
    return handle;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Gives null both for a null handle and for a handle to another kind of object, such as a
// semaphore where a mutex is wanted; callers treat the two alike. The pointer is borrowed from the
// handle, so the handle must not be closed while it is in use.
template <typename Object>
Object* objectOf(BQX_Handle handle) {
  return handle ? dynamic_cast<Object*>(handle->object.get()) : nullptr;
}

// Accepts null, so failed inits and destroys can pass any mix of made and missing handles. Setting
// the handle to null is what lets a second destroy report an error instead of deleting twice.
void closeHandle(BQX_Handle& handle) {
  delete handle;
  handle = nullptr;
}

// Rules 1 and 2 of every timed wait.
int checkTimeout(int timeoutSeconds) {
  // The limit itself is allowed: 50000000 passes, 50000001 is an illegal parameter.
  if (timeoutSeconds > kMaxTimeoutSeconds) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // A time-out of 0 is not a try-lock: it fails here even when the object is free.
  if (timeoutSeconds <= 0) return recordFailure(KHV_ERR_TIMEOUT);
  return KHV_OK;
}

// Fractions are cut off, so a difference of two readings counts second boundaries crossed: from
// 10.9 to 11.1 is 1, from 10.1 to 10.9 is 0.
std::int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

// `failure` is the caller's code for a bad handle; running out of time is KHV_ERR_TIMEOUT for
// every caller.
int lockMutex(BQX_Handle handle, platform::MonoTime deadline, int failure) {
  MutexObject* mutex = objectOf<MutexObject>(handle);
  if (!mutex) return recordSystemFailure(failure, err::kInvalidHandle);
  // A mutex whose owner ended is taken all the same: refusing it would leave it owned for ever.
  if (mutex->acquire(deadline) == WaitResult::TimedOut) return recordFailure(KHV_ERR_TIMEOUT);
  return KHV_OK;
}

// False covers a bad handle as well as a refused release, so callers report kNotOwner for both.
bool releaseMutex(BQX_Handle handle) {
  MutexObject* mutex = objectOf<MutexObject>(handle);
  return mutex && mutex->release();
}

// As with releaseMutex, a bad handle and a refused release look the same to the caller.
bool releaseSemaphore(BQX_Handle handle) {
  SemaphoreObject* semaphore = objectOf<SemaphoreObject>(handle);
  return semaphore && semaphore->release(1);
}

// Releases the mutex and then adds one to the semaphore; fails when either fails.
int releaseBoth(BQX_Handle mutex, BQX_Handle semaphore, int failure) {
  // The mutex goes first because a thread woken by the semaphore wants the mutex next. Both
  // releases are carried out before either result is tested, so a refused mutex release does not
  // hold back the semaphore; if both fail, only the mutex failure is recorded.
  const bool mutexReleased = releaseMutex(mutex);
  const bool semaphoreReleased = releaseSemaphore(semaphore);
  if (!mutexReleased) return recordSystemFailure(failure, err::kNotOwner);
  if (!semaphoreReleased) return recordSystemFailure(failure, err::kTooManyPosts);
  return KHV_OK;
}

// Takes `first` (a slot or an item) and then the mutex within one time-out of whole seconds.
int twoStageLock(BQX_TimedPv* pv, BQX_Handle firstHandle, int timeoutSeconds) {
  // The count is taken before the mutex on purpose. A producer that waited for a slot while
  // holding the mutex would keep out the consumer that has to lock it to free one.
  if (const int result = checkTimeout(timeoutSeconds); result != KHV_OK) return result;
  SemaphoreObject* first = objectOf<SemaphoreObject>(firstHandle);
  if (!first) return recordSystemFailure(KHV_ERR_PV_LOCK, err::kInvalidHandle);
  const std::int64_t started = wallSeconds();
  if (first->acquire(detail::deadlineAfterSeconds(timeoutSeconds)) == WaitResult::TimedOut) {
    return recordFailure(KHV_ERR_TIMEOUT);
  }
  // Both waits share one budget: with a time-out of 10, a slot obtained 4 seconds after the start
  // leaves 6 for the mutex.
  const std::int64_t rest = timeoutSeconds - (wallSeconds() - started);
  if (rest <= 0) {
    // The unit already taken must go back, or the semaphore would stay one short for good.
    first->release(1);
    return recordFailure(KHV_ERR_TIMEOUT);
  }
  const int result = lockMutex(pv->mutex, detail::deadlineAfterSeconds(rest), KHV_ERR_PV_LOCK);
  // Same hand-back when the mutex could not be taken, so a failed call leaves the counts as they
  // were.
  if (result != KHV_OK) first->release(1);
  return result;
}

// Releases the mutex and waits for the next pulse of the event.
int releaseAndWait(BQX_Handle mutex, BQX_Handle eventHandle, int timeoutSeconds,
                   int unlockFailure) {
  // Returns up to the release leave the mutex held, so after an illegal time-out or a bad event
  // handle the caller still has to unlock. From the release on, including on KHV_ERR_TIMEOUT, the
  // mutex is no longer held.
  if (timeoutSeconds > kMaxTimeoutSeconds) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  EventObject* event = objectOf<EventObject>(eventHandle);
  if (!event) return recordSystemFailure(unlockFailure, err::kInvalidHandle);
  // Read while the caller still holds the mutex. A waker that gets in right after the release then
  // pulses past this number; read later, it could already include that pulse, and the wait would
  // look for another one.
  const std::uint64_t seen = event->generation();
  if (!releaseMutex(mutex)) return recordSystemFailure(unlockFailure, err::kNotOwner);
  // Tested after the release, unlike in checkTimeout: a call with 0 still unlocks and then reports
  // the time-out.
  if (timeoutSeconds <= 0) return recordFailure(KHV_ERR_TIMEOUT);
  if (event->waitForPulse(seen, detail::deadlineAfterSeconds(timeoutSeconds)) ==
      WaitResult::TimedOut) {
    return recordFailure(KHV_ERR_TIMEOUT);
  }
  return KHV_OK;
}

// Releases the mutex and pulses the event, after letting waiting threads run.
int releaseAndPulse(BQX_Handle mutex, BQX_Handle eventHandle, int failure) {
  std::this_thread::yield();
  // Released before the pulse, so that woken threads can take the mutex straight away.
  const bool released = releaseMutex(mutex);
  EventObject* event = objectOf<EventObject>(eventHandle);
  // The pulse is sent even if the release was refused; the error is reported afterwards.
  if (event) event->pulse();
  if (!released) return recordSystemFailure(failure, err::kNotOwner);
  if (!event) return recordSystemFailure(failure, err::kInvalidHandle);
  return KHV_OK;
}

// Shared by both variants. Handles already in `pv` are overwritten, not closed, so an object in
// use must be destroyed before it is set up again.
int initPv(BQX_TimedPv* pv, int maxCount, int initCount, bool readerVariant) {
  if (!pv || maxCount <= 0 || initCount < 0 || initCount > maxCount)
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  pv->maxCount = maxCount;
  pv->initCount = initCount;
  pv->mutex = makeHandle<MutexObject>();
  // The reader variant has an event here, which carries no count; its initCount only lowers the
  // number of free slots.
  pv->items =
      readerVariant ? makeHandle<EventObject>() : makeHandle<SemaphoreObject>(initCount, maxCount);
  // Items and free slots together make up maxCount: with maxCount 10 and initCount 3 there are 3
  // items and 7 slots. The range check above keeps both start values between 0 and maxCount.
  pv->freeSlots = makeHandle<SemaphoreObject>(maxCount - initCount, maxCount);
  // All or nothing: if one object is missing the others are closed too, and all three handles end
  // up null.
  if (!pv->mutex || !pv->items || !pv->freeSlots) {
    closeHandle(pv->mutex);
    closeHandle(pv->items);
    closeHandle(pv->freeSlots);
    return recordSystemFailure(KHV_ERR_PV_INIT, err::kNotEnoughMemory);
  }
  return KHV_OK;
}

int destroyPv(BQX_TimedPv* pv) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Worked out before the handles are closed, since closing sets them to null. A partly built
  // object is still cleaned up, but the call returns KHV_ERR_PV_DESTROY, as does a second destroy.
  const bool complete = pv->mutex && pv->items && pv->freeSlots;
  closeHandle(pv->mutex);
  closeHandle(pv->items);
  closeHandle(pv->freeSlots);
  pv->maxCount = 0;
  pv->initCount = 0;
  if (!complete) return recordSystemFailure(KHV_ERR_PV_DESTROY, err::kInvalidHandle);
  return KHV_OK;
}

}  // namespace

extern "C" {

VG_EXPORT int BQX_thread_create(void (*function)(void*), void* argument, BQX_ThreadHandle* thread) {
  if (!function) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  ThreadRegistry& registry = threads();
  const BQX_ThreadHandle id = registry.nextId++;
  auto* start = new (std::nothrow) ThreadStart{function, argument, id};
  if (!start) return recordSystemFailure(KHV_ERR_RES_UNAVAILABLE, err::kNotEnoughMemory);
  {
    std::lock_guard guard(registry.lock);
    // Registered before the thread exists. A short thread could otherwise end, and erase its id,
    // before the insert, and the id would then count as alive for ever.
    registry.live.insert(id);
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Detached, so nobody has to join it; BQX_isThreadAlive is the way to learn that it has ended.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t native;
  const int started = pthread_create(&native, &attributes, &threadMain, start);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    // threadMain never ran, so the block is still owned here and no LiveThread will remove the id.
    delete start;
    std::lock_guard guard(registry.lock);
    registry.live.erase(id);
    // pthread_create returns its error number and does not set errno, hence `started` is
    // converted.
    return recordSystemFailure(KHV_ERR_RES_UNAVAILABLE, err::fromErrno(started));
  }
  // The output is optional. It is written after the start, so the new thread may already be
  // running, or be done, before the caller's variable is set; it must not rely on reading its id
  // there.
  if (thread) *thread = id;
  return KHV_OK;
}

VG_EXPORT void BQX_thread_exit() {
  pthread_exit(nullptr);
}

// This is the platform's thread id cut to 32 bits, not the handle from BQX_thread_create, so it is
// no use as an argument to BQX_isThreadAlive.
VG_EXPORT std::uint32_t BQX_thread_self() {
  return static_cast<std::uint32_t>(platform::currentThreadId());
}

VG_EXPORT int BQX_isThreadAlive(BQX_ThreadHandle thread) {
  std::lock_guard guard(threads().lock);
  // An id that was never issued gives 0, just like one whose thread has ended.
  return threads().live.count(thread) ? 1 : 0;
}

VG_EXPORT int BQX_mutex_init(BQX_Handle* mutex) {
  if (!mutex) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  *mutex = makeHandle<MutexObject>();
  // On failure the caller's handle is left null, which the other mutex calls report as an error.
  if (!*mutex) return recordSystemFailure(KHV_ERR_MUTEX_INIT, err::kNotEnoughMemory);
  return KHV_OK;
}

VG_EXPORT int BQX_mutex_lock(BQX_Handle* mutex) {
  if (!mutex) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return lockMutex(*mutex, detail::kNoDeadline, KHV_ERR_MUTEX_LOCK);
}

VG_EXPORT int BQX_mutex_unlock(BQX_Handle* mutex) {
  if (!mutex) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (!releaseMutex(*mutex)) return recordSystemFailure(KHV_ERR_MUTEX_UNLOCK, err::kNotOwner);
  return KHV_OK;
}

VG_EXPORT int BQX_mutex_destroy(BQX_Handle* mutex) {
  if (!mutex) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Reached by a second destroy, because the first one set the handle to null.
  if (!*mutex) return recordSystemFailure(KHV_ERR_MUTEX_DESTROY, err::kInvalidHandle);
  closeHandle(*mutex);
  return KHV_OK;
}

VG_EXPORT int BQX_timed_mutex_init(BQX_TimedMutex* mutex) {
  if (!mutex) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Set before the mutex is created, so they hold these values even when the init fails.
  mutex->owner = 0;
  mutex->state = 1;
  return BQX_mutex_init(&mutex->mutex);
}

VG_EXPORT int BQX_timed_mutex_lock(BQX_TimedMutex* mutex, int timeoutSeconds) {
  if (!mutex) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Comes before the handle is looked at, so a time-out of 0 gives KHV_ERR_TIMEOUT even for a
  // destroyed mutex.
  if (const int result = checkTimeout(timeoutSeconds); result != KHV_OK) return result;
  return lockMutex(mutex->mutex, detail::deadlineAfterSeconds(timeoutSeconds), KHV_ERR_MUTEX_LOCK);
}

VG_EXPORT int BQX_timed_mutex_unlock(BQX_TimedMutex* mutex) {
  if (!mutex) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return BQX_mutex_unlock(&mutex->mutex);
}

VG_EXPORT int BQX_timed_mutex_destroy(BQX_TimedMutex* mutex) {
  if (!mutex) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  mutex->owner = 0;
  mutex->state = 1;
  return BQX_mutex_destroy(&mutex->mutex);
}

VG_EXPORT int BQX_timed_pv_init(BQX_TimedPv* pv, int maxCount, int initCount) {
  return initPv(pv, maxCount, initCount, false);
}

// With maxCount 2 and initCount 0, two producers get through; a third waits until a slot is given
// back or its time runs out.
VG_EXPORT int BQX_timed_pv_p_lock(BQX_TimedPv* pv, int timeoutSeconds) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return twoStageLock(pv, pv->freeSlots, timeoutSeconds);
}

// Turns the slot taken by p_lock into an item: freeSlots stays one lower and items goes up by one.
VG_EXPORT int BQX_timed_pv_p_unlock(BQX_TimedPv* pv) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return releaseBoth(pv->mutex, pv->items, KHV_ERR_PV_UNLOCK);
}

// For a producer that stored nothing: the slot returns to freeSlots and no consumer is woken.
VG_EXPORT int BQX_timed_pv_p2_unlock(BQX_TimedPv* pv) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return releaseBoth(pv->mutex, pv->freeSlots, KHV_ERR_PV_UNLOCK);
}

// Not for the reader variant: `items` is an event there, so the semaphore lookup fails with
// KHV_ERR_PV_LOCK.
VG_EXPORT int BQX_timed_pv_v_lock(BQX_TimedPv* pv, int timeoutSeconds) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return twoStageLock(pv, pv->items, timeoutSeconds);
}

VG_EXPORT int BQX_timed_pv_v_unlock(BQX_TimedPv* pv) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return releaseBoth(pv->mutex, pv->freeSlots, KHV_ERR_PV_UNLOCK);
}

// For a consumer that left the item in place; the item can be taken again at once.
VG_EXPORT int BQX_timed_pv_v2_unlock(BQX_TimedPv* pv) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return releaseBoth(pv->mutex, pv->items, KHV_ERR_PV_UNLOCK);
}

VG_EXPORT int BQX_timed_pv_destroy(BQX_TimedPv* pv) {
  return destroyPv(pv);
}

VG_EXPORT int BQX_timed_pv_r_init(BQX_TimedPv* pv, int maxCount, int initCount) {
  return initPv(pv, maxCount, initCount, true);
}

VG_EXPORT int BQX_timed_pv_rp_lock(BQX_TimedPv* pv, int timeoutSeconds) {
  std::this_thread::yield();
  return BQX_timed_pv_p_lock(pv, timeoutSeconds);
}

// The pulse announces the item but counts nothing. The slot from rp_lock stays taken until a
// reader calls rv_unlock.
VG_EXPORT int BQX_timed_pv_rp_unlock(BQX_TimedPv* pv) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return releaseAndPulse(pv->mutex, pv->items, KHV_ERR_PV_UNLOCK);
}

VG_EXPORT int BQX_timed_pv_rp2_unlock(BQX_TimedPv* pv) {
  return BQX_timed_pv_p2_unlock(pv);
}

// Holding the mutex says nothing about whether an item is there. The reader looks for itself, then
// calls rv_unlock if it removed one or rv2_unlock to wait for more.
VG_EXPORT int BQX_timed_pv_rv_lock(BQX_TimedPv* pv, int timeoutSeconds) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (const int result = checkTimeout(timeoutSeconds); result != KHV_OK) return result;
  return lockMutex(pv->mutex, detail::deadlineAfterSeconds(timeoutSeconds), KHV_ERR_PV_LOCK);
}

// The slot given back is the one a producer took in rp_lock, so this belongs after removing
// exactly one item.
VG_EXPORT int BQX_timed_pv_rv_unlock(BQX_TimedPv* pv) {
  return BQX_timed_pv_v_unlock(pv);
}

// After KHV_OK the reader must call rv_lock and look again: the pulse means that something was
// committed, not that it was this reader's item.
VG_EXPORT int BQX_timed_pv_rv2_unlock(BQX_TimedPv* pv, int timeoutSeconds) {
  if (!pv) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return releaseAndWait(pv->mutex, pv->items, timeoutSeconds, KHV_ERR_PV_UNLOCK);
}

VG_EXPORT int BQX_timed_pv_r_destroy(BQX_TimedPv* pv) {
  return destroyPv(pv);
}

VG_EXPORT int BQX_event_init(BQX_Event* event) {
  if (!event) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  event->mutex = makeHandle<MutexObject>();
  event->event = makeHandle<EventObject>();
  // Either object alone is of no use, so a partial init is undone and both handles are left null.
  if (!event->mutex || !event->event) {
    closeHandle(event->mutex);
    closeHandle(event->event);
    return recordSystemFailure(KHV_ERR_EVENT_INIT, err::kNotEnoughMemory);
  }
  return KHV_OK;
}

VG_EXPORT int BQX_event_lock(BQX_Event* event) {
  if (!event) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return lockMutex(event->mutex, detail::kNoDeadline, KHV_ERR_EVENT_LOCK);
}

// Call with the mutex held from BQX_event_lock; a release that is refused ends the call before any
// waiting.
VG_EXPORT int BQX_event_wait_unlock(BQX_Event* event, int timeoutSeconds) {
  if (!event) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return releaseAndWait(event->mutex, event->event, timeoutSeconds, KHV_ERR_EVENT_UNLOCK);
}

// The state that waiters check should be changed between BQX_event_lock and this call, so that
// they find it once they lock again.
VG_EXPORT int BQX_event_wakeup_unlock(BQX_Event* event) {
  if (!event) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return releaseAndPulse(event->mutex, event->event, KHV_ERR_EVENT_UNLOCK);
}

VG_EXPORT int BQX_event_destroy(BQX_Event* event) {
  if (!event) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Tested before closing, as in destroyPv; a half-built event is closed but still reported as
  // KHV_ERR_EVENT_DESTROY.
  const bool complete = event->mutex && event->event;
  closeHandle(event->mutex);
  closeHandle(event->event);
  if (!complete) return recordSystemFailure(KHV_ERR_EVENT_DESTROY, err::kInvalidHandle);
  return KHV_OK;
}

}  // extern "C"

}  // namespace vg::mgmt
