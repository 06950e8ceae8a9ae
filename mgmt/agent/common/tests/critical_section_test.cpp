// Critical sections: result codes, re-entry by the owner, exclusion of other threads.
#include "mgmt/agent/common/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vg::agent {
namespace {

TEST(CriticalSection, ResultCodesForMissingAndNullHolders) {
  EN_CriticalSection* none = nullptr;
  EXPECT_EQ(EN_csCreate(nullptr), kCsNullHolder);
  EXPECT_EQ(EN_csDestroy(nullptr), kCsNullHolder);
  EXPECT_EQ(EN_csDestroy(&none), kCsNone);
  EXPECT_EQ(EN_csEnter(&none), kCsNone);
  EXPECT_EQ(EN_csLeave(&none), kCsNone);
  EXPECT_EQ(EN_csEnter(nullptr), kCsNone);

  EN_CriticalSection* section = nullptr;
  ASSERT_EQ(EN_csCreate(&section), kCsOk);
  EXPECT_EQ(EN_csLeave(&section), kCsRaised);  // not inside
  ASSERT_EQ(EN_csEnter(&section), kCsOk);
  ASSERT_EQ(EN_csEnter(&section), kCsOk);  // the owner enters again
  EXPECT_EQ(EN_csDestroy(&section), kCsRaised);
  int otherLeave = -1;
  std::thread([&] { otherLeave = EN_csLeave(&section); }).join();
  EXPECT_EQ(otherLeave, kCsRaised);
  EXPECT_EQ(EN_csLeave(&section), kCsOk);
  EXPECT_EQ(EN_csLeave(&section), kCsOk);
  EXPECT_EQ(EN_csDestroy(&section), kCsOk);
  EXPECT_EQ(section, nullptr);
}

TEST(CriticalSection, GuardsExcludeOtherThreads) {
  EN_CriticalSection* section = nullptr;
  ASSERT_EQ(EN_csCreate(&section), kCsOk);
  int counter = 0;  // unsynchronised but for the section: the sanitizers see a missing exclusion
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CsGuard guard(&section);
        const int seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8000);
  { CsGuard none(nullptr); }  // a guard without a section does nothing
  EXPECT_EQ(EN_csDestroy(&section), kCsOk);
}

}  // namespace
}  // namespace vg::agent
