// The housekeeping thread's scheduled update: a due schedule starts the update through its hook,
// and where no update is there to start, the trace says so and never that it started.
#include "infohub/garbage_collector.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "infohub/home_key.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/fake_data_manage.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using testing::TraceCapture;

constexpr const char* kStarted =
    "CGarbageCollector::DoAgentConnect Create CPatchWaveThread Success";

class GarbageCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = OpenHomeKey();
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(home->createSubkey(std::u16string_view(u"Profile\\PatchWave")).ok());
    structScheduleSetting hourly{};
    hourly.Enable = 1;
    hourly.Frequency = 0;
    hourly.Minute = 15;
    ASSERT_EQ(m_dataMan.Profile().SetPtWvSchedule(hourly), 0u);
  }

  // One due pass of the step with these hooks: the lines it traced.
  std::string DuePass(CGarbageCollector::Hooks hooks, const std::string& file) {
    TraceCapture capture(file);
    CGarbageCollector collector(nullptr, std::move(hooks));
    g_updateScheduleChanged = true;  // the step reads the stored schedule
    std::tm now{};
    now.tm_hour = 7;
    now.tm_min = 15;
    collector.ScheduledUpdate(now);
    return capture.Text();
  }

  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
};

TEST_F(GarbageCollectorTest, ADueUpdateIsReportedStartedOnlyWhenItStarted) {
  const std::string absent = DuePass({}, "absent.log");
  EXPECT_EQ(absent.find(kStarted), std::string::npos) << absent;
  EXPECT_NE(absent.find("CPatchWaveThread not available"), std::string::npos) << absent;

  int starts = 0;
  CGarbageCollector::Hooks refusing;
  refusing.startScheduledUpdate = [&starts] {
    ++starts;
    return DWORD{err::kNotEnoughMemory};
  };
  const std::string failed = DuePass(refusing, "failed.log");
  EXPECT_EQ(failed.find(kStarted), std::string::npos) << failed;
  EXPECT_NE(failed.find("Create CPatchWaveThread Failed [8]"), std::string::npos) << failed;

  CGarbageCollector::Hooks starting;
  starting.startScheduledUpdate = [&starts] {
    ++starts;
    return DWORD{0};
  };
  EXPECT_NE(DuePass(starting, "started.log").find(kStarted), std::string::npos);
  EXPECT_EQ(starts, 2);
}

}  // namespace
}  // namespace vg::infohub
