// The search list: unknown handles, the idle check that closes untouched searches, and its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "logstore/keeper/search_list.h"
#include "platform/core/clock.h"

namespace vg::logstore {
namespace {

std::atomic<int> g_closed{0};
void countClose(LogSearchHandle* search) {
  ++g_closed;
  *search = nullptr;
}
LogSearchHandle fakeSearch(std::uintptr_t n) {
  return reinterpret_cast<LogSearchHandle>(n);
}
DWORD okStep(LogKeeperSearch&) {
  return 0;
}

class SearchListTest : public ::testing::Test {
 protected:
  void SetUp() override { g_closed = 0; }
  std::shared_ptr<SearchList> m_shared = std::make_shared<SearchList>(countClose);
  SearchList& m_list = *m_shared;
};

TEST_F(SearchListTest, UnknownHandlesGiveInvalidHandleAndCloseNothing) {
  LmSearchHandle handle = m_list.add(fakeSearch(1), 1033);
  EXPECT_EQ(m_list.step(reinterpret_cast<LmSearchHandle>(&m_list), okStep), err::kInvalidHandle);
  EXPECT_FALSE(m_list.close(nullptr));
  EXPECT_TRUE(m_list.close(handle));
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(m_list.step(handle, okStep), err::kInvalidHandle);  // closed handles are gone
  EXPECT_FALSE(m_list.close(handle));
}

TEST_F(SearchListTest, ASearchUntouchedForAWholeCheckPeriodIsClosedButStaysListed) {
  LmSearchHandle idle = m_list.add(fakeSearch(1), 0);
  LmSearchHandle busy = m_list.add(fakeSearch(2), 0);
  m_list.idleCheck();  // both were made since the last check
  EXPECT_EQ(m_list.step(busy, okStep), 0u);
  m_list.idleCheck();
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(m_list.step(idle, okStep), kSearchClosedForIdleness);
  EXPECT_EQ(m_list.step(busy, okStep), 0u);
  EXPECT_EQ(m_list.size(), 2u);
  EXPECT_TRUE(m_list.close(idle));
  EXPECT_EQ(g_closed, 1);  // its database search was already closed
}

TEST_F(SearchListTest, StepsRunWithTheSearchsLanguageAndCountCalls) {
  LmSearchHandle handle = m_list.add(fakeSearch(1), 1041);
  DWORD seenLanguage = 0;
  DWORD seenCalls = 0;
  EXPECT_EQ(m_list.step(handle,
                        [&](LogKeeperSearch& s) {
                          seenLanguage = s.language;
                          seenCalls = s.calls;
                          return DWORD{38};
                        }),
            38u);
  EXPECT_EQ(seenLanguage, 1041u);
  EXPECT_EQ(seenCalls, 2u);
}

// The thread's checks on the clock are shown through the library (keeper_search_test.cpp), where
// the test drives the clock: this binary holds a log keeper of its own, whose idle thread would
// wait on a clock installed here too.
TEST_F(SearchListTest, IdleThreadClosesEverythingAtStop) {
  LmSearchHandle handle = m_list.add(fakeSearch(1), 0);
  {
    IdleSearchCloser closer(m_shared, kIdleCheckPeriodMs);
    EXPECT_TRUE(closer.running());
    closer.stop();
    EXPECT_FALSE(closer.running());
  }
  EXPECT_EQ(m_list.size(), 0u);
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(m_list.step(handle, okStep), err::kInvalidHandle);
}

// Closes that take a while: they wait until the test lets them go.
std::mutex g_gateMutex;
std::condition_variable g_gateChanged;
bool g_closing = false;
bool g_letGo = false;
void slowClose(LogSearchHandle* search) {
  std::unique_lock lock(g_gateMutex);
  g_closing = true;
  g_gateChanged.notify_all();
  g_gateChanged.wait(lock, [] { return g_letGo; });
  *search = nullptr;
}

TEST(IdleSearchCloserTest, StopWaitsForTheLastClosesWhateverTheClock) {
  // Never destroyed: the idle thread of this binary's own log keeper may still be in a wait on it
  // when the test ends.
  static platform::ScaledClock& fast = *new platform::ScaledClock(1000);
  platform::ScopedClock scoped(fast);
  auto list = std::make_shared<SearchList>(slowClose);
  list->add(fakeSearch(1), 0);
  IdleSearchCloser closer(list, kIdleCheckPeriodMs);
  auto stopped = std::async(std::launch::async, [&] { closer.stop(); });
  {
    std::unique_lock lock(g_gateMutex);
    ASSERT_TRUE(g_gateChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_closing; }));
  }
  // 30 s of this clock pass in 30 ms: the stop still waits for the close in progress.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  {
    std::lock_guard lock(g_gateMutex);
    g_letGo = true;
  }
  g_gateChanged.notify_all();
  stopped.get();
  EXPECT_FALSE(closer.running());
  EXPECT_EQ(list->size(), 0u);
}

}  // namespace
}  // namespace vg::logstore
