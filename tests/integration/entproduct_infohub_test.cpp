// The plug-in's request channel and service state against the information server installed and
// started through the service manager, with the first two console ports held by other programs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "nodelink/node_link.h"
#include "platform/core/clock.h"
#include "testing/child_program.h"
#include "testing/poll.h"
#include "tests/integration/installed_infohub.h"

namespace vg {
namespace {

using entproduct::CCommandSender;
using entproduct::productRunState;

class EntProductInfoHubTest : public testing::InstalledInfoHubTest {
 protected:
  void SetUp() override {
    InstalledInfoHubTest::SetUp();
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

  std::vector<std::unique_ptr<testing::ChildProgram>> m_holders;
};

TEST_F(EntProductInfoHubTest, FindsTheServerPastTheTakenPortsAndFollowsItsService) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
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
