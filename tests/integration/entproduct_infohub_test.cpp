// The plug-in's request channel and service state against the information server installed and
// started through the service manager, with the first two console ports held by other programs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "infohub/tests/discovery_support.h"
#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "nodelink/node_link.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_manager.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg {
namespace {

using entproduct::CCommandSender;
using entproduct::productRunState;

class EntProductInfoHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_bin);
    std::error_code linked;
    std::filesystem::create_hard_link(testing::buildBinDir() / "InfoHub", m_program, linked);
    if (linked) std::filesystem::copy_file(testing::buildBinDir() / "InfoHub", m_program);
    std::filesystem::create_symlink(testing::buildBinDir(), m_root.path() / "lib");
    std::filesystem::create_symlink(testing::buildBinDir() / "vgsvcd", m_bin / "vgsvcd");
    std::filesystem::copy_file(testing::buildBinDir() / "EvtText2.mc", m_bin / "EvtText2.mc");
    ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
    const int discovery = infohub::testing::FreeDiscoveryBase();
    ASSERT_NE(discovery, 0);
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstDiscoveryPort", std::to_string(discovery)},
             {"NodeLink", "BroadcastAddress", "127.0.0.1"},
             {"NodeLink", "FirstCallbackPort", std::to_string(testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(testing::freeTcpPort())}}) {
      ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), section, key, value));
    }
    // Two programs that take connections on the first console ports but speak no node link.
    for (int port : {5005, 5006}) {
      m_holders.push_back(std::make_unique<testing::ChildProgram>(
          "/usr/bin/socat",
          std::vector<std::string>{"TCP-LISTEN:" + std::to_string(port) +
                                       ",bind=127.0.0.1,reuseaddr,fork",
                                   "OPEN:/dev/null"}));
      ASSERT_TRUE(m_holders.back()->waitForTcpPort(static_cast<std::uint16_t>(port)));
    }
  }
  void TearDown() override { EXPECT_TRUE(platform::shutdownServiceSupervisor()); }

  int Run(const std::vector<std::string>& arguments, const std::string& input = {}) {
    testing::RunOptions options;
    options.input = input;
    return testing::runProgram(m_program, arguments, options).exitCode;
  }

  testing::TempHostRoot m_root;
  std::filesystem::path m_bin = m_root.path() / "bin";
  std::filesystem::path m_program = m_bin / "InfoHub";
  std::vector<std::unique_ptr<testing::ChildProgram>> m_holders;
};

TEST_F(EntProductInfoHubTest, FindsTheServerPastTheTakenPortsAndFollowsItsService) {
  ASSERT_EQ(Run({"--set-password"}, "secret\n"), 0);
  ASSERT_EQ(Run({"-INSTALL"}), 0);
  ASSERT_EQ(Run({"-start"}), 0);
  ASSERT_TRUE(testing::becomes([] { return DUDU_IsAgentListen("127.0.0.1", 5007, 1000) != 0; },
                               std::chrono::seconds(60)));

  // The state starts as running; the service manager confirms it.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  clock.advance(std::chrono::seconds(10));
  ASSERT_EQ(productRunState().status(), 0);

  CCommandSender sender;
  EXPECT_EQ(sender.port(), 5007);
  ASSERT_TRUE(sender.connected());
  char reply[1024];
  DWORD result = 99;
  EXPECT_TRUE(sender.IOCommand(nodelink::CMD_PING, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                               reply, sizeof reply, nullptr, 0, &result, true, false, 60000));
  EXPECT_EQ(result, 0u);

  // The service stops: the stored state answers for five seconds of the clock, then the
  // service manager's word turns it, and requests are refused without the network.
  ASSERT_EQ(Run({"-stop"}), 0);
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(productRunState().status(), 0);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(productRunState().status(), -1);
  EXPECT_FALSE(sender.IOCommand(nodelink::CMD_PING, 1, nullptr, nullptr, 0, nullptr, 0, nullptr,
                                0, reply, sizeof reply, nullptr, 0, &result, true, false, 60000));

  // Started again: the next query due sees it, and a request reconnects by itself.
  ASSERT_EQ(Run({"-start"}), 0);
  ASSERT_TRUE(testing::becomes([] { return DUDU_IsAgentListen("127.0.0.1", 5007, 1000) != 0; },
                               std::chrono::seconds(60)));
  clock.advance(std::chrono::seconds(6));
  EXPECT_EQ(productRunState().status(), 0);
  EXPECT_TRUE(sender.IOCommand(nodelink::CMD_PING, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                               reply, sizeof reply, nullptr, 0, &result, true, false, 60000));
  ASSERT_EQ(Run({"-stop"}), 0);
  EXPECT_EQ(Run({"-remove"}), 0);
}

}  // namespace
}  // namespace vg
