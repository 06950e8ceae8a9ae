// The crash filter: a process that crashes leaves its line in the trace file and still dies of
// its signal.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/os/paths.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

TEST(CrashFilterTest, TheLineIsWrittenAndTheSignalStillEndsTheProcess) {
  vg::testing::TempHostRoot root;
  const auto run = vg::testing::runBuildProgram("console_crash_child", {});
  EXPECT_EQ(run.exitCode, 128 + SIGSEGV);
  EXPECT_NE(run.err.find("Exception!!! Code(b), Addr("), std::string::npos) << run.err;
  std::ifstream trace(platform::logDir() / "trace.log");
  std::stringstream text;
  text << trace.rdbuf();
  EXPECT_NE(text.str().find("Exception!!! Code(b), Addr("), std::string::npos);
}

}  // namespace
}  // namespace vg::console
