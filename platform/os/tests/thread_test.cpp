// Stop events and worker threads: cooperative stop, shared events, bounded joins on the test clock.
#include "platform/os/thread.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/core/clock.h"

namespace vg::platform {
namespace {

using namespace std::chrono_literals;

TEST(StopEventTest, StaysSetUntilReset) {
  ManualClock manual;
  ScopedClock scope(manual);
  StopEvent event;
  EXPECT_FALSE(event.isSet());
  EXPECT_FALSE(event.waitFor(0));
  event.set();
  EXPECT_TRUE(event.waitFor(0));
  EXPECT_TRUE(event.waitFor(kInfinite));  // a manual-reset event wakes every waiter
  event.reset();
  EXPECT_FALSE(event.isSet());

  std::atomic<int> result{-1};
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    result = event.waitFor(10000) ? 1 : 0;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(result.load(), -1);  // no logical time has passed
  // The waiter may have taken its deadline late on a loaded machine: keep time moving until it
  // ends.
  for (int i = 0; i < 5000 && result.load() == -1; ++i) {
    manual.advance(11s);
    std::this_thread::sleep_for(1ms);
  }
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(WorkerThreadTest, StopsCooperativelyAndJoins) {
  std::atomic<int> rounds{0};
  WorkerThread worker([&](const StopEvent& stop) {
    while (!stop.waitFor(1)) ++rounds;
  });
  EXPECT_FALSE(worker.finished());
  worker.requestStop();
  EXPECT_TRUE(worker.join(kInfinite));
  EXPECT_TRUE(worker.finished());
  EXPECT_FALSE(worker.joinable());
  EXPECT_TRUE(worker.join(0));  // joining again is harmless
}

TEST(WorkerThreadTest, OneEventStopsSeveralWorkers) {
  auto stop = std::make_shared<StopEvent>();
  std::atomic<int> ended{0};
  auto body = [&](const StopEvent& event) {
    event.waitFor(kInfinite);
    ++ended;
  };
  WorkerThread first(body, stop);
  WorkerThread second(body, stop);
  stop->set();
  EXPECT_TRUE(first.join(kInfinite));
  EXPECT_TRUE(second.join(kInfinite));
  EXPECT_EQ(ended.load(), 2);
}

TEST(WorkerThreadTest, JoinGivesUpOnAThreadThatDoesNotEnd) {
  ScaledClock fast(1000.0);
  ScopedClock scope(fast);
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  {
    WorkerThread stubborn([&](const StopEvent&) {
      while (!release) std::this_thread::sleep_for(1ms);  // ignores the stop event
      ended = true;
    });
    stubborn.requestStop();
    EXPECT_FALSE(stubborn.join(10000));  // 10 ms of real time
    EXPECT_FALSE(stubborn.joinable());
  }  // the object is gone; the detached thread keeps its own state
  release = true;
  while (!ended) std::this_thread::sleep_for(1ms);
}

TEST(WorkerThreadTest, DestructionStopsTheThread) {
  std::atomic<bool> sawStop{false};
  {
    WorkerThread worker([&](const StopEvent& stop) {
      stop.waitFor(kInfinite);
      sawStop = true;
    });
  }
  EXPECT_TRUE(sawStop.load());
}

}  // namespace
}  // namespace vg::platform
