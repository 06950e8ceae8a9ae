// The vgsc program, run as a process against the supervisor and a test service program.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service/service_manager.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::tools {
namespace {

using VgscRun = testing::ProgramRun;

// Runs the built vgsc program once as a separate process. Service state has to survive between
// calls outside the tool, because each call is a new process.
VgscRun vgsc(const std::vector<std::string>& args) {
  return testing::runBuildProgram("vgsc", args);
}

// Tests look for fragments, so they do not depend on the lines around the one they check.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `vgsc query` (bounded) until the state word shows.
VgscRun queryUntil(const std::string& name, const std::string& state) {
  VgscRun run;
  // Sleeps up to 500 times for 20 ms, about ten seconds plus the time of the runs. On a timeout
  // the last run is returned as it is, so the caller's check fails with real output.
  for (int i = 0; i < 500; ++i) {
    run = vgsc({"query", name});
    if (has(run.out, state)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return run;
}

class VgscTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the supervisor is stopped while the host
  // root it was used with still exists.
  void TearDown() override { EXPECT_TRUE(platform::shutdownServiceSupervisor()); }

  // The program and log paths are quoted separately because either may contain spaces. The result
  // is a single vgsc argument that is itself a command line.
  std::string binPath() const {
    return "\"" + (testing::buildBinDir() / "vg_test_service").string() + "\" --log \"" +
           (m_root.path() / "svc.log").string() + "\"";
  }

  testing::TempHostRoot m_root;
};

TEST_F(VgscTest, CreatesStartsQueriesStopsAndDeletes) {
  // The dependency is named before VgscBase exists, so creation must accept a name that is not
  // installed yet. It is created next, before anything is started.
  VgscRun created = vgsc({"create", "VgscTest", "binPath=", binPath(), "start=", "auto",
                          "DisplayName=", "Vgsc Test", "depend=", "VgscBase"});
  EXPECT_EQ(created.exitCode, 0) << created.err;
  EXPECT_TRUE(has(created.out, "CreateService SUCCESS"));
  ASSERT_EQ(vgsc({"create", "VgscBase", "binPath=", binPath(), "type=", "own"}).exitCode, 0);

  // The name is given in lower case on purpose: lookup must ignore case.
  const VgscRun config = vgsc({"qc", "vgsctest"});
  EXPECT_EQ(config.exitCode, 0);
  EXPECT_TRUE(has(config.out, "START_TYPE         : 2  AUTO_START"));
  EXPECT_TRUE(has(config.out, "BINARY_PATH_NAME   : " + binPath()));
  EXPECT_TRUE(has(config.out, "DISPLAY_NAME       : Vgsc Test"));
  EXPECT_TRUE(has(config.out, "DEPENDENCIES       : VgscBase"));
  EXPECT_TRUE(has(vgsc({"getdisplayname", "VgscTest"}).out, "Name = Vgsc Test"));

  const VgscRun started = vgsc({"start", "VgscTest", "alpha"});
  EXPECT_EQ(started.exitCode, 0) << started.err;
  // The start may return while the service is still starting, so the running state is polled for
  // instead of being expected at once.
  EXPECT_TRUE(has(queryUntil("VgscTest", "RUNNING").out, "STATE              : 4  RUNNING"));
  // Nothing started VgscBase explicitly; it runs because starting VgscTest brought up its
  // dependency.
  EXPECT_TRUE(has(vgsc({"query", "VgscBase"}).out, "RUNNING"));
  const VgscRun all = vgsc({"query"});
  EXPECT_TRUE(has(all.out, "SERVICE_NAME: VgscBase") && has(all.out, "SERVICE_NAME: VgscTest"));
  EXPECT_TRUE(has(vgsc({"interrogate", "VgscTest"}).out, "RUNNING"));
  EXPECT_EQ(vgsc({"control", "VgscTest", "150"}).exitCode, 0);

  const VgscRun stopped = vgsc({"stop", "VgscTest"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_TRUE(has(queryUntil("VgscTest", "STOPPED").out, "WIN32_EXIT_CODE    : 0  (0x0)"));
  EXPECT_TRUE(
      has(vgsc({"config", "VgscTest", "start=", "disabled"}).out, "ChangeServiceConfig SUCCESS"));
  EXPECT_TRUE(has(vgsc({"qc", "VgscTest"}).out, "4  DISABLED"));

  EXPECT_TRUE(has(vgsc({"delete", "VgscTest"}).out, "DeleteService SUCCESS"));
  // Deletion is confirmed by a fresh lookup, which must fail with 1060 when the service is opened.
  const VgscRun gone = vgsc({"query", "VgscTest"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_TRUE(has(gone.err, "OpenService FAILED 1060"));
}

TEST_F(VgscTest, ReportsFailuresAndBadUsage) {
  ASSERT_EQ(vgsc({"create", "Twice", "binPath=", binPath()}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  // Exit code 1 goes with an error from the service manager and its number, and exit code 2 with a
  // command line the tool itself refused. Twice exists but was never started, so stopping it gives
  // 1062, and creating it again gives 1073. Leaving out binPath gets as far as the manager, which
  // answers 87.
  const Case cases[] = {
      {{"create", "Twice", "binPath=", binPath()}, 1, "CreateService FAILED 1073"},
      {{"stop", "Twice"}, 1, "ControlService FAILED 1062"},
      {{"start", "Missing"}, 1, "OpenService FAILED 1060"},
      {{"create", "NoPath"}, 1, "CreateService FAILED 87"},
      {{"\\\\elsewhere", "query"}, 1, "OpenSCManager FAILED 53"},
      {{"create", "Bad", "start=", "sometimes"}, 2, "bad value for start= sometimes"},
      {{"create", "Bad", "binPath"}, 2, "option= value"},
      {{"control", "Twice", "x"}, 2, "usage"},
      {{"frobnicate", "Twice"}, 2, "usage"},
      {{}, 2, "usage"},
  };
  for (const auto& c : cases) {
    const VgscRun run = vgsc(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.err;
    EXPECT_TRUE(has(run.err, c.err)) << run.err;
  }
}

}  // namespace
}  // namespace vg::tools
