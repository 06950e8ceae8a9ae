// Threads, mutexes, producer/consumer objects and events, with time-outs on a manual clock.
#include "mgmt/sdk/sync.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "mgmt/sdk/detail/sync_objects.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"

namespace vg::mgmt {
namespace {

using namespace std::chrono_literals;

// Drives the C-style locking calls from real threads while time moves only when a test advances
// the manual clock. A blocking test starts a thread, spins until the object inside the handle
// reports that thread as a waiter, and only then advances time or signals. That order makes the
// outcomes independent of scheduling. Semaphore counts read straight from the objects show whether
// slots and items were taken, committed or given back.
detail::SyncObject& objectOf(BQX_Handle handle) {
  return *handle->object;
}

// The reference cast throws std::bad_cast for an object that is not a semaphore, so pass only the
// freeSlots or items handle.
std::int32_t countOf(BQX_Handle handle) {
  return dynamic_cast<detail::SemaphoreObject&>(objectOf(handle)).count();
}

// Spins (without sleeping) until `count` threads wait on the object.
void awaitWaiters(BQX_Handle handle, std::size_t count) {
  while (objectOf(handle).waiters() < count) std::this_thread::yield();
}

// Clearing the error stack before and after each test keeps one test's recorded errors out of the
// next.
class SyncTest : public ::testing::Test {
 protected:
  SyncTest() : m_scope(m_clock) {}
  void SetUp() override { clearErrStack(); }
  void TearDown() override { clearErrStack(); }

  platform::ManualClock m_clock;
  // Declared after the clock it refers to, so it is built after the clock and destroyed before it.
  platform::ScopedClock m_scope;
};

TEST_F(SyncTest, TimeOutRulesOfTimedWaits) {
  BQX_TimedMutex mutex{};
  ASSERT_EQ(BQX_timed_mutex_init(&mutex), 0);
  EXPECT_EQ(mutex.state, 1);
  struct Case {
    int timeout;
    int expected;
  };
  // The mutex is free here, yet 0 and -5 still report a time-out: a time-out that is not positive
  // fails without taking it. 50000001 is refused as an argument, while 50000000 is accepted below.
  for (const Case c : {Case{0, KHV_ERR_TIMEOUT}, Case{-5, KHV_ERR_TIMEOUT},
                       Case{50000001, KHV_ERR_ILLEGAL_PARAM}}) {
    clearErrStack();
    EXPECT_EQ(BQX_timed_mutex_lock(&mutex, c.timeout), c.expected) << c.timeout;
    EXPECT_EQ(getTopErrorCode(), c.expected) << c.timeout;
  }
  ASSERT_EQ(BQX_timed_mutex_lock(&mutex, 50000000), 0);  // free: taken at once
  ASSERT_EQ(BQX_timed_mutex_unlock(&mutex), 0);
  EXPECT_EQ(BQX_timed_mutex_lock(nullptr, 1), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(BQX_timed_mutex_destroy(&mutex), 0);
}

TEST_F(SyncTest, TimedMutexWaitsTheWholeTimeOutOfTheClock) {
  BQX_TimedMutex mutex{};
  ASSERT_EQ(BQX_timed_mutex_init(&mutex), 0);
  ASSERT_EQ(BQX_timed_mutex_lock(&mutex, 1), 0);
  // 1 stands for a wait that has not returned; success would store 0.
  std::atomic<int> result{1};
  std::thread waiter([&] { result = BQX_timed_mutex_lock(&mutex, 5); });
  awaitWaiters(mutex.mutex, 1);
  m_clock.advance(4s);
  // Gives the waiter a chance to return wrongly after 4 of its 5 seconds. The further 2 seconds
  // bring the clock to 6, past the limit.
  for (int i = 0; i < 20; ++i) std::this_thread::yield();
  EXPECT_EQ(result.load(), 1);
  m_clock.advance(2s);
  waiter.join();
  EXPECT_EQ(result.load(), KHV_ERR_TIMEOUT);
  EXPECT_EQ(BQX_timed_mutex_unlock(&mutex), 0);
  EXPECT_EQ(BQX_timed_mutex_destroy(&mutex), 0);
}

TEST_F(SyncTest, MutexIsRecursiveOwnedAndTakenOverWhenItsOwnerEnds) {
  BQX_Handle mutex = nullptr;
  ASSERT_EQ(BQX_mutex_init(&mutex), 0);
  ASSERT_EQ(BQX_mutex_lock(&mutex), 0);
  // The second lock by the same thread succeeds at once but must be paid back: two unlocks free
  // the mutex, and a third fails.
  ASSERT_EQ(BQX_mutex_lock(&mutex), 0);
  std::thread stranger([&] { EXPECT_EQ(BQX_mutex_unlock(&mutex), KHV_ERR_MUTEX_UNLOCK); });
  stranger.join();
  ASSERT_EQ(BQX_mutex_unlock(&mutex), 0);
  ASSERT_EQ(BQX_mutex_unlock(&mutex), 0);
  EXPECT_EQ(BQX_mutex_unlock(&mutex), KHV_ERR_MUTEX_UNLOCK);

  std::thread leaver([&] { ASSERT_EQ(BQX_mutex_lock(&mutex), 0); });  // ends holding it
  leaver.join();
  // The lock succeeds although its last owner never unlocked, and a single unlock then releases
  // it.
  EXPECT_EQ(BQX_mutex_lock(&mutex), 0);
  EXPECT_EQ(BQX_mutex_unlock(&mutex), 0);
  EXPECT_EQ(BQX_mutex_destroy(&mutex), 0);
  EXPECT_EQ(mutex, nullptr);
  // Destroy has set the handle to null, and locking through a null handle reports an error.
  EXPECT_EQ(BQX_mutex_lock(&mutex), KHV_ERR_MUTEX_LOCK);
}

TEST_F(SyncTest, ProducerConsumerCountsAndArguments) {
  BQX_TimedPv pv{};
  struct Bad {
    int maximum;
    int initial;
  };
  // Refused in turn: a maximum of 0, a negative initial count, and 4 initial items where only 3
  // fit.
  for (const Bad bad : {Bad{0, 0}, Bad{3, -1}, Bad{3, 4}}) {
    EXPECT_EQ(BQX_timed_pv_init(&pv, bad.maximum, bad.initial), KHV_ERR_ILLEGAL_PARAM);
  }
  ASSERT_EQ(BQX_timed_pv_init(&pv, 3, 1), 0);
  // The free slots start as maximum minus initial, 3 - 1 = 2. Whenever no call is between lock and
  // unlock, free slots and items add up to 3.
  EXPECT_EQ(countOf(pv.freeSlots), 2);
  EXPECT_EQ(countOf(pv.items), 1);

  ASSERT_EQ(BQX_timed_pv_p_lock(&pv, 1), 0);  // produce, commit
  ASSERT_EQ(BQX_timed_pv_p_unlock(&pv), 0);
  ASSERT_EQ(BQX_timed_pv_p_lock(&pv, 1), 0);  // produce, abort
  ASSERT_EQ(BQX_timed_pv_p2_unlock(&pv), 0);
  // The committed produce moved one slot to the items, from 2 and 1 to 1 and 2. The aborted one
  // returned its slot and changed neither count.
  EXPECT_EQ(countOf(pv.freeSlots), 1);
  EXPECT_EQ(countOf(pv.items), 2);
  ASSERT_EQ(BQX_timed_pv_v_lock(&pv, 1), 0);  // consume, give back
  ASSERT_EQ(BQX_timed_pv_v2_unlock(&pv), 0);
  ASSERT_EQ(BQX_timed_pv_v_lock(&pv, 1), 0);  // consume, commit
  ASSERT_EQ(BQX_timed_pv_v_unlock(&pv), 0);
  EXPECT_EQ(countOf(pv.freeSlots), 2);
  EXPECT_EQ(countOf(pv.items), 1);
  EXPECT_EQ(BQX_timed_pv_p_unlock(&pv), KHV_ERR_PV_UNLOCK);  // mutex not held
  EXPECT_EQ(BQX_timed_pv_destroy(&pv), 0);
  EXPECT_EQ(pv.maxCount, 0);
  EXPECT_EQ(pv.initCount, 0);
}

// The slot arrives only after the whole time-out (in whole seconds) has passed: it goes back.
TEST_F(SyncTest, ProducerGivesBackASlotThatCameTooLate) {
  // Starts at 0.9 s into a second, so that a step of 200 ms reaches 1.1 s. Counted in whole
  // seconds that is a full second, enough to use up the producer's time-out of 1.
  m_clock.setNow(platform::WallTime(std::chrono::seconds(1700000000)) + 900ms);
  BQX_TimedPv pv{};
  ASSERT_EQ(BQX_timed_pv_init(&pv, 1, 1), 0);  // full
  std::atomic<int> result{1};
  std::thread producer([&] { result = BQX_timed_pv_p_lock(&pv, 1); });
  awaitWaiters(pv.freeSlots, 1);
  m_clock.advance(200ms);  // the wall clock passes a whole second
  // Must follow the clock step: the slot freed here has to reach the producer when its time is
  // already up. The consumer's own time-out starts after the step, so it does not expire.
  ASSERT_EQ(BQX_timed_pv_v_lock(&pv, 1), 0);
  ASSERT_EQ(BQX_timed_pv_v_unlock(&pv), 0);
  producer.join();
  EXPECT_EQ(result.load(), KHV_ERR_TIMEOUT);
  EXPECT_EQ(countOf(pv.freeSlots), 1);
  EXPECT_EQ(BQX_timed_pv_destroy(&pv), 0);
}

TEST_F(SyncTest, EventWakesCurrentWaitersOnlyAndLeavesTheMutexFree) {
  BQX_Event event{};
  ASSERT_EQ(BQX_event_init(&event), 0);
  ASSERT_EQ(BQX_event_lock(&event), 0);
  EXPECT_EQ(BQX_event_wait_unlock(&event, 0), KHV_ERR_TIMEOUT);
  EXPECT_EQ(BQX_mutex_unlock(&event.mutex), KHV_ERR_MUTEX_UNLOCK);  // released even on time-out 0

  std::atomic<int> woken{1};
  std::thread waiter([&] {
    ASSERT_EQ(BQX_event_lock(&event), 0);
    woken = BQX_event_wait_unlock(&event, 30);
  });
  // The wakeup reaches only threads already waiting. Without this the pulse could come first, and
  // the waiter would hang, as nothing moves the clock in this test.
  awaitWaiters(event.event, 1);
  ASSERT_EQ(BQX_event_lock(&event), 0);
  EXPECT_EQ(BQX_event_wakeup_unlock(&event), 0);
  waiter.join();
  EXPECT_EQ(woken.load(), 0);
  EXPECT_EQ(BQX_event_destroy(&event), 0);
}

TEST_F(SyncTest, PulseIsNotRememberedForLaterWaiters) {
  BQX_Event event{};
  ASSERT_EQ(BQX_event_init(&event), 0);
  ASSERT_EQ(BQX_event_lock(&event), 0);
  // Nobody waits yet, so this pulse is lost. The later waiter times out once the clock has moved
  // by exactly its 3 seconds.
  ASSERT_EQ(BQX_event_wakeup_unlock(&event), 0);
  std::atomic<int> result{1};
  std::thread waiter([&] {
    ASSERT_EQ(BQX_event_lock(&event), 0);
    result = BQX_event_wait_unlock(&event, 3);
  });
  awaitWaiters(event.event, 1);
  m_clock.advance(3s);
  waiter.join();
  EXPECT_EQ(result.load(), KHV_ERR_TIMEOUT);
  EXPECT_EQ(BQX_event_destroy(&event), 0);
}

TEST_F(SyncTest, ReaderWaitsForTheNextProducerCommit) {
  BQX_TimedPv pv{};
  ASSERT_EQ(BQX_timed_pv_r_init(&pv, 2, 0), 0);
  std::atomic<int> result{1};
  // The reader gets the lock although there are no items, then waits in the unlock call until a
  // producer commits.
  std::thread reader([&] {
    ASSERT_EQ(BQX_timed_pv_rv_lock(&pv, 5), 0);
    result = BQX_timed_pv_rv2_unlock(&pv, 5);  // nothing for it yet
  });
  awaitWaiters(pv.items, 1);
  ASSERT_EQ(BQX_timed_pv_rp_lock(&pv, 5), 0);
  ASSERT_EQ(BQX_timed_pv_rp_unlock(&pv), 0);
  reader.join();
  EXPECT_EQ(result.load(), 0);
  // The reader's wake-up did not consume the item, so it can still be taken here; that brings the
  // free slots from 1 back to 2.
  ASSERT_EQ(BQX_timed_pv_rv_lock(&pv, 5), 0);  // takes the item
  ASSERT_EQ(BQX_timed_pv_rv_unlock(&pv), 0);
  EXPECT_EQ(countOf(pv.freeSlots), 2);
  EXPECT_EQ(BQX_timed_pv_r_destroy(&pv), 0);
}

// Keeps the thread running until the test sets the flag, so the check that it is alive cannot race
// with its end.
void runUntilReleased(void* argument) {
  auto* release = static_cast<std::atomic<bool>*>(argument);
  while (!release->load()) std::this_thread::yield();
}

// Sets the flag before exiting, which proves that the body ran.
void exitEarly(void* argument) {
  static_cast<std::atomic<bool>*>(argument)->store(true);
  BQX_thread_exit();
}

TEST_F(SyncTest, ThreadHandleAnswersUntilTheThreadEnds) {
  EXPECT_EQ(BQX_thread_create(nullptr, nullptr, nullptr), KHV_ERR_ILLEGAL_PARAM);
  std::atomic<bool> release{false};
  BQX_ThreadHandle thread = 0;
  ASSERT_EQ(BQX_thread_create(&runUntilReleased, &release, &thread), 0);
  EXPECT_EQ(BQX_isThreadAlive(thread), 1);
  // The flag is a local of the test, so the loop below waits for the thread to end before the test
  // can return.
  release = true;
  while (BQX_isThreadAlive(thread)) std::this_thread::yield();

  std::atomic<bool> exited{false};
  ASSERT_EQ(BQX_thread_create(&exitEarly, &exited, &thread), 0);
  while (BQX_isThreadAlive(thread)) std::this_thread::yield();
  EXPECT_TRUE(exited.load());
  EXPECT_NE(BQX_thread_self(), 0u);
}

}  // namespace
}  // namespace vg::mgmt
