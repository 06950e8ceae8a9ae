// The entity tree's guard and the event-back queue.
#include "mgmt/agent/entproduct/tree_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "platform/core/clock.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"

namespace vg::entproduct {
namespace {

// The record starts zeroed, so a short name is terminated. A name that fills the field, 52 bytes,
// is copied without a terminator, which the queue test relies on.
nodelink::structServerName server(const std::string& name) {
  nodelink::structServerName record{};
  std::strncpy(record.szServerName, name.c_str(), sizeof record.szServerName);
  record.ServerType = 0;
  return record;
}

class TreeGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_guard.create());
    // A manual-reset event stays set until it is reset, so one set() is seen by several waits in a
    // row.
    auto stop = platform::NamedEvent::create("GuardTestStop", platform::ResetMode::Manual, false);
    ASSERT_TRUE(stop);
    m_stop = std::move(*stop);
    // The guard is given the member's address, so this comes after the move; the local event is
    // gone when SetUp returns.
    m_guard.setStopEvent(&m_stop);
  }

  vg::testing::TempHostRoot m_root;
  EntityTreeGuard m_guard;
  platform::NamedEvent m_stop;
};

// Despite their two names, WaitToRead and WaitToWrite take the same exclusive hold, so even a
// second reader waits. The arguments are seconds.
TEST_F(TreeGuardTest, IsHeldByOneThreadAtATimeReadersAndWritersAlike) {
  ASSERT_TRUE(m_guard.WaitToRead(5));
  // Another thread's reader waits for the release.
  auto other = std::async(std::launch::async, [&] {
    const bool held = m_guard.WaitToRead(30);
    // The hold belongs to the thread that took it, so it must be released here and not by the
    // thread that collects the future.
    if (held) m_guard.Release();
    return held;
  });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  m_guard.Release();
  EXPECT_TRUE(other.get());
  // The guard is free again; a thread that does not hold it releases nothing.
  auto stray = std::async(std::launch::async, [&] { m_guard.Release(); });
  stray.get();
  // The guard can still be taken and released after the stray release, so that call did not upset
  // its state.
  ASSERT_TRUE(m_guard.WaitToWrite(1));
  m_guard.Release();
}

TEST_F(TreeGuardTest, ZeroSecondsWaitsTenSeconds) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  ASSERT_TRUE(m_guard.WaitToWrite(5));
  auto waiter = std::async(std::launch::async, [&] { return m_guard.WaitToRead(0); });
  // The count is read after the waiter was started. A further look proves that it is waiting by
  // the manual clock before time is moved.
  const auto looks = clock.looks();
  ASSERT_TRUE(clock.waitForLooks(looks + 1, std::chrono::seconds(10)));
  clock.advance(std::chrono::milliseconds(9999));
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  // 9999 ms were not enough; 2 more make 10001 ms, just past the ten seconds.
  clock.advance(std::chrono::milliseconds(2));
  // This thread holds the guard throughout, so the waiter can end only by its time out.
  EXPECT_FALSE(waiter.get());
  m_guard.Release();
}

TEST_F(TreeGuardTest, AWaitThatSucceedsWhileStoppingGivesUpAndLeavesTheGuardFree) {
  ASSERT_TRUE(m_stop.set());
  EXPECT_FALSE(m_guard.WaitToRead(1));
  EXPECT_FALSE(m_guard.WaitToWrite(1));
  // The stop is withdrawn first, or the wait below would be refused for that reason and prove
  // nothing about the guard.
  ASSERT_TRUE(m_stop.reset());
  // Had a failed wait kept the mutex, this thread's next take would still succeed (it owns it),
  // so ask from another thread.
  auto other = std::async(std::launch::async, [&] {
    const bool held = m_guard.WaitToWrite(1);
    if (held) m_guard.Release();
    return held;
  });
  EXPECT_TRUE(other.get());
}

// Only the newest entry is compared, without regard to case. "ALPHA" right after "Alpha" is
// dropped, but "alpha" after "Beta" is taken although "Alpha" still waits at the front. Entries
// keep the spelling they came with.
TEST(LogEventBackQueueTest, DropsARepeatOfTheNewestOnlyAndHoldsThirtyOne) {
  vg::testing::TempHostRoot root;
  LogEventBackQueue queue;
  EXPECT_FALSE(queue.TakeFront());
  EXPECT_TRUE(queue.Add_Item(server("Alpha")));
  EXPECT_FALSE(queue.Add_Item(server("ALPHA")));
  EXPECT_TRUE(queue.Add_Item(server("Beta")));
  EXPECT_TRUE(queue.Add_Item(server("alpha")));
  EXPECT_EQ(queue.Size(), 3u);
  for (const char* expected : {"Alpha", "Beta", "alpha"}) {
    auto front = queue.TakeFront();
    ASSERT_TRUE(front);
    EXPECT_EQ(serverNameOf(*front), expected);
  }
  EXPECT_FALSE(queue.TakeFront());

  // The 32 names all differ, so the missing one is due to the limit and not to the check for
  // repeats.
  for (int i = 0; i < 32; ++i) (void)queue.Add_Item(server("NS" + std::to_string(i)));
  EXPECT_EQ(queue.Size(), 31u);
  // A full 52-byte name without terminator is read whole.
  queue.Clear();
  const std::string longName(52, 'N');
  EXPECT_TRUE(queue.Add_Item(server(longName)));
  // The comparison must cover all 52 bytes and stop there, since neither name has a terminator.
  EXPECT_FALSE(queue.Add_Item(server(std::string(52, 'n'))));
  EXPECT_EQ(serverNameOf(*queue.TakeFront()), longName);
}

}  // namespace
}  // namespace vg::entproduct
