// The Engine key's update times: one "now" for every component the results mark as new, the
// template and spyware versions beside their times, nothing for what did not change.
#include "updater/update_times.h"

#include <gtest/gtest.h>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::updater {
namespace {

TEST(UpdateTimesTest, EveryNewComponentGetsTheSameNow) {
  testing::TempHostRoot root;
  // 2^32 + 1000 seconds after 1970: the low 32 bits are stored.
  platform::ManualClock clock(platform::WallTime(std::chrono::seconds((1LL << 32) + 1000)));
  platform::ScopedClock scoped(clock);
  UpdateResults results{};
  results.virusPattern = 112400;
  results.cleanupTemplate = 1301;
  results.spywarePattern = 106;
  WriteUpdateTimes(results);

  platform::RegistryKey key;
  ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyEngine, &key), 0u);
  const auto value = [&](const char* name) { return key.dwordValue(std::string_view(name)); };
  for (const char* name : {"PatternUpdateTime", "RptUpdateTime", "SpyUpdateTime"}) {
    ASSERT_TRUE(value(name)) << name;
    EXPECT_EQ(*value(name), 1000u) << name;
  }
  EXPECT_EQ(*value("rptversion"), 1301u);
  EXPECT_EQ(*value("spywareversion"), 106u);
  for (const char* name :
       {"EngineUpdateTime", "Rpe32UpdateTime", "Rpe64UpdateTime", "QenUpdateTime"})
    EXPECT_FALSE(value(name)) << name << " did not change";
}

}  // namespace
}  // namespace vg::updater
