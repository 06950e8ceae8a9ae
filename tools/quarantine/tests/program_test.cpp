// The tool as a program: its crash filter leaves the console's line and the signal still ends
// it; a second start while a console or tool runs hands "show" to it and ends at once.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>

#include "console/app/single_instance.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::quarantine {
namespace {

TEST(QuarantineProgramTest, ACrashLeavesItsLineAndEndsTheProcess) {
  vg::testing::TempHostRoot root;
  const auto run = vg::testing::runBuildProgram("quarantine_crash_child", {});
  EXPECT_EQ(run.exitCode, 128 + SIGSEGV);
  EXPECT_NE(run.err.find("Exception!!! Code(b), Addr("), std::string::npos) << run.err;
}

TEST(QuarantineProgramTest, ASecondStartHandsShowToTheRunningOneAndEnds) {
  vg::testing::TempHostRoot root;
  std::atomic<int> shows{0};
  console::SingleInstance first(console::SingleInstance::defaultFolder(),
                                [&](console::InstanceRequest request) {
                                  shows += request == console::InstanceRequest::Show;
                                  return true;
                                });
  ASSERT_EQ(first.PreventSecondInstance(), kTrue);
  vg::testing::ChildProgram tool("Quarantine", {}, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(tool.process().wait(30000), 0u);
  EXPECT_EQ(tool.process().exitCode().valueOr(99), 0u);
  EXPECT_EQ(shows.load(), 1);
}

}  // namespace
}  // namespace vg::quarantine
