// Manual and scaled clocks drive the system's long waits in short real time.
#include "platform/core/clock.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vg::platform {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, ManualClockTimesOutOnlyWhenAdvanced) {
  constexpr auto kBound = 60s;  // real time, for a loaded machine
  ManualClock manual;
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    result = manual.waitFor(lock, cv, 30000, [] { return false; }) ? 1 : 0;
  });
  // Once the waiter has looked, its deadline is set: 30 s from the clock's start.
  ASSERT_TRUE(manual.waitForLooks(1, kBound));
  manual.advance(29s);
  // Two more looks: at least one whole look at the advanced clock.
  EXPECT_TRUE(manual.waitForLooks(manual.looks() + 2, kBound));
  EXPECT_EQ(result.load(), -1);  // still 1 s before its deadline
  manual.advance(2s);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(ClockTest, WaitReturnsAsSoonAsPredicateHolds) {
  ManualClock manual;
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::thread setter([&] {
    std::lock_guard lock(mutex);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(manual.waitFor(lock, cv, kInfinite, [&] { return ready; }));
  lock.unlock();
  setter.join();
}

TEST(ClockTest, ScaledClockRunsLongWaitsFast) {
  ScaledClock fast(10000.0);
  const auto realStart = std::chrono::steady_clock::now();
  const MonoTime logicalStart = fast.monotonic();
  fast.sleepFor(180s);  // 18 ms of real time
  EXPECT_GE(fast.monotonic() - logicalStart, 180s);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 5s);
}

TEST(ClockTest, ScopedClockReplacesTheProcessClock) {
  ManualClock manual(WallTime{} + 1000h);
  {
    ScopedClock scope(manual);
    EXPECT_EQ(clock().now(), WallTime{} + 1000h);
  }
  EXPECT_NE(clock().now(), WallTime{} + 1000h);
}

}  // namespace
}  // namespace vg::platform
