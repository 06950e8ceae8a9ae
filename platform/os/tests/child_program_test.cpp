// The test helper that runs a program of the build until it listens, and ends it.
#include "testing/child_program.h"

#include <csignal>

#include <gtest/gtest.h>

#include "platform/os/socket.h"
#include "testing/host_root.h"

namespace vg::testing {
namespace {

TEST(ChildProgramTest, WaitsForATcpListenerAndStopsIt) {
  const std::uint16_t port = freeTcpPort();
  ASSERT_NE(port, 0);
  ChildProgram program("vg_test_child", {"listen-tcp", std::to_string(port)});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForTcpPort(port));
  auto client = platform::Socket::connectTo("127.0.0.1", port, 5000);
  EXPECT_TRUE(client.ok());
  EXPECT_EQ(program.stop().value_or(0), 128u + SIGTERM);
  EXPECT_FALSE(program.started());
}

TEST(ChildProgramTest, WaitsForALocalSocketWithItsEnvironment) {
  TempHostRoot root;
  const auto path = root.path() / "child.sock";
  // The child sees the host root of the test.
  ChildProgram check("vg_test_child", {"check-env", "VIGILOR_ROOT", root.path().string()});
  ASSERT_TRUE(check.started());
  EXPECT_EQ(check.process().wait(kInfinite), 0u);
  EXPECT_EQ(check.process().exitCode().valueOr(1), 0u);

  ChildProgram program("vg_test_child", {"listen-local", path.string()}, {{"VG_EXTRA", "1"}});
  EXPECT_TRUE(program.waitForLocalSocket(path));
}

TEST(ChildProgramTest, GivesUpWhenTheProgramEnds) {
  ChildProgram program("vg_test_child", {"exit", "3"});
  EXPECT_FALSE(program.waitForTcpPort(freeTcpPort(), 60000));  // returns once the child ended
  EXPECT_EQ(program.stop().value_or(0), 3u);
}

}  // namespace
}  // namespace vg::testing
