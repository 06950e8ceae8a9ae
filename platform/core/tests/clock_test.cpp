// Manual and scaled clocks drive the system's long waits in short real time.
#include "platform/core/clock.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vg::platform {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, ManualClockTimesOutOnlyWhenAdvanced) {
  ManualClock manual;
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    result = manual.waitFor(lock, cv, 30000, [] { return false; }) ? 1 : 0;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);  // 30 s of logical time have not passed
  manual.advance(29s);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(result.load(), -1);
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
