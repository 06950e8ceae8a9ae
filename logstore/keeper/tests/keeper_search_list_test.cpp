// The search list: unknown handles, the idle check that closes untouched searches, and its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
  SearchList m_list{countClose};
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

TEST_F(SearchListTest, IdleThreadChecksEveryPeriodAndClosesEverythingAtStop) {
  platform::ScaledClock fast(1000);
  platform::ScopedClock scoped(fast);
  LmSearchHandle handle = m_list.add(fakeSearch(1), 0);
  {
    IdleSearchCloser closer(m_list, kIdleCheckPeriodMs);
    EXPECT_TRUE(closer.running());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (closer.checks() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(closer.checks(), 2u);
    EXPECT_EQ(m_list.step(handle, okStep), kSearchClosedForIdleness);
    closer.stop();
    EXPECT_FALSE(closer.running());
  }
  EXPECT_EQ(m_list.size(), 0u);
  EXPECT_EQ(g_closed, 1);
}

}  // namespace
}  // namespace vg::logstore
