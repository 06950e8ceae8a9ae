// ProdLib's request channel: the information server's service state gates every request, asked
// again at most every 5 s; and the entity base's answers.
#include "mgmt/agent2/prodlib/command_sender.h"

#include <gtest/gtest.h>

#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "mgmt/agent2/prodlib/prodlib_entity.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::prodlib {
namespace {

constexpr DWORD kPing = 0x6001;

// Starting or stopping a service returns before the new state is reached, so the state is polled.
// A timeout is recorded without ending the test, which lets the cleanup at its end still run.
void waitForState(const platform::Service& service, DWORD state) {
  EXPECT_TRUE(vg::testing::becomes(
      [&] {
        // A query that fails counts as "not there yet" and is tried again until the time is up.
        auto status = service.queryStatus();
        return status && status->currentState == state;
      },
      std::chrono::seconds(10)))
      << "the service did not reach state " << state;
}

TEST(ProdLibCommandSenderTest, TheServiceStateGatesEveryRequest) {
  vg::testing::TempHostRoot root;
  auto manager = platform::ServiceManager::open();
  ASSERT_TRUE(manager);
  platform::ServiceConfig config;
  // The path is quoted because a service's command line is split at blanks, and the build folder's
  // name may contain one.
  config.binaryPathName =
      platform::toUtf16("\"" + (vg::testing::buildBinDir() / "vg_test_service").string() + "\"");
  auto service = manager->createService(u"InfoHub", config);
  ASSERT_TRUE(service);
  // Time moves only when the test advances it, so the steps of 4 s and 2 s below fall exactly on
  // either side of the 5 s limit.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  clock.advance(std::chrono::hours(1));
  entproduct::ServiceRunState state;
  entproduct::testing::ScriptedPeer peer;
  state.set(false);

  ProdLibCommandSender sender(peer.port(), state);
  DWORD result = 0;
  EXPECT_FALSE(sender.IOCommand(kPing, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                nullptr, 0, &result, true, false, 5000));
  EXPECT_EQ(result, kResultServiceNotActive);
  // The gate stands before the connection: a refused request leaves nothing at the peer.
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(state.queries(), 1u);

  // Started again: within 5 s of that question the request still fails, after them it goes.
  ASSERT_TRUE(service->start());
  waitForState(*service, platform::kServiceRunning);
  clock.advance(std::chrono::seconds(4));
  // Cleared so that the next check sees the refusal written again and not the value left by the
  // first request.
  result = 0;
  EXPECT_FALSE(sender.IOCommand(kPing, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                nullptr, 0, &result, true, false, 5000));
  EXPECT_EQ(result, kResultServiceNotActive);
  EXPECT_TRUE(peer.requests().empty());
  // Now 4 + 2 = 6 s have passed since the first question, so the next request asks again and finds
  // the service running.
  clock.advance(std::chrono::seconds(2));
  peer.reply(entproduct::testing::ScriptedPeer::package(kPing, 0, 1, ""));
  EXPECT_TRUE(sender.IOCommand(kPing, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr, 0, &result, true, false, 5000));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(peer.requests().size(), 1u);
  // Three requests cost two questions: the second request was refused on the remembered answer.
  EXPECT_EQ(state.queries(), 2u);

  // The order matters: the service is stopped and seen to be stopped, then the state's handles are
  // closed, and the supervisor is shut down last.
  ASSERT_TRUE(service->control(platform::kServiceControlStop));
  waitForState(*service, platform::kServiceStopped);
  state.closeHandles();
  EXPECT_TRUE(platform::shutdownServiceSupervisor());
}

TEST(ProdLibEntityTest, BaseOperationsTraceAndAnswerDone) {
  ProdLibEntity entity;  // as a domain, which overrides none of the command operations
  // The base's answers are not uniform: the three update operations give 0, while the scan,
  // realtime and beacon operations give 1.
  EXPECT_EQ(entity.DoScanNowCmd(u"p"), 1);
  EXPECT_EQ(entity.DoStopScanNowCmd(u"p"), 1);
  EXPECT_EQ(entity.DoUpdatePatternCmd(u"p"), 0);
  EXPECT_EQ(entity.DoUpdateEngineCmd(u"p"), 0);
  EXPECT_EQ(entity.DoUpdateProductCmd(u"p"), 0);
  EXPECT_EQ(entity.DoStartRealtimeScanCmd(u"p"), 1);
  EXPECT_EQ(entity.DoStopRealtimeScanCmd(u"p"), 1);
  EXPECT_EQ(entity.DoStartBeaconCmd(u"p"), 1);
  EXPECT_EQ(entity.DoStopBeaconCmd(u"p"), 1);
  // Starts with a letter, so the check proves that the base writes an empty name instead of
  // leaving the buffer alone.
  char16_t name[4] = {u'x', 0};
  entity.GetEntityName(name, 4);
  EXPECT_EQ(name[0], 0);
  entity.SetEntityGuid("0F0E0D0C-0B0A-4908-8706-050403020100");
  // An empty GUID is accepted and clears the one set before.
  entity.SetEntityGuid("");
  EXPECT_EQ(entity.EntityGuid(), "");
}

}  // namespace
}  // namespace vg::prodlib
