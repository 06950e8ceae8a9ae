// The bridge's settings, start, threads and clean-up.
#include <gtest/gtest.h>

#include <fstream>

#include "filer/bridge.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "filer/tests/filer_test_support.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/poll.h"

namespace vg::filer::testing {
namespace {

// A value below the range is raised to 10 and one above it is cut to 180, so a stored 0 still
// means a wait.
TEST(FilerSettings, InitWaitIsKeptBetweenTenAndOneHundredEighty) {
  EXPECT_EQ(clampInitWait(0), 10u);
  EXPECT_EQ(clampInitWait(30), 30u);
  EXPECT_EQ(clampInitWait(1000), 180u);
}

// The floor is twice the processors plus two, and it is also the default: 4 processors give 10. A
// 7-mode count is capped at 64 unless the floor is higher. If both counts together exceed 1024
// they are scaled down in proportion, so 802 and 802 for 400 processors become 512 each.
TEST(FilerSettings, ScanThreadCounts) {
  struct Case {
    unsigned processors;
    std::optional<DWORD> seven, cluster;
    LONG expectSeven, expectCluster;
  };
  const Case cases[] = {
      {4, std::nullopt, std::nullopt, 10, 10},
      {4, 100, std::nullopt, 64, 10},
      {4, 0xFFFFFFFF, 20, 64, 20},  // compared unsigned: the cap, not a negative count
      {299, 600, 600, 512, 512},    // 600 + 600 scaled to 1024
      {400, std::nullopt, 5, 512, 512},
      {1, 3, 40, 4, 40},
  };
  for (const auto& c : cases) {
    const ThreadCounts counts = scanThreadCounts(c.processors, c.seven, c.cluster);
    EXPECT_EQ(counts.sevenMode, c.expectSeven) << c.processors;
    EXPECT_EQ(counts.clusterMode, c.expectCluster) << c.processors;
  }
  // A stored 0 is raised to the floor of 602. The sum of 1204 must come down to exactly 1024, with
  // no thread lost to rounding.
  const ThreadCounts odd = scanThreadCounts(300, 0, 0);  // 602 + 602
  EXPECT_EQ(odd.sevenMode + odd.clusterMode, 1024);
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts",
                                           std::to_string(wire::kScanRequestPort),
                                           std::to_string(vg::testing::freeTcpPort())));
    // Opening the filers key also creates it, so tests can store settings before the bridge reads
    // them.
    m_filers = *openFilersKey();
  }
  void TearDown() override {
    // Also runs after tests that cleaned up themselves, which is fine because a second clean-up
    // does nothing.
    m_bridge.cleanup();
  }
  vg::testing::TempHostRoot m_root;
  TableResolver m_resolver;
  platform::ScopedResolver m_scoped{m_resolver};
  platform::RegistryKey m_filers;
  Bridge m_bridge;
};

TEST_F(BridgeTest, InitReadsItsSettingsStartsItsThreadsAndRunsOnce) {
  m_bridge.setProcessorCount([] { return 4u; });
  m_bridge.setNotification(1);
  ASSERT_TRUE(m_filers.setDword(u"NotifyUserOfVirusInfection", 0));
  ASSERT_TRUE(m_filers.setDword(u"ScanThreadsNumber", 100));
  ASSERT_EQ(m_bridge.init(), 1u);
  // The stored 100 is cut to the cap of 64, while cluster mode has no stored value and gets 4 * 2
  // + 2 = 10.
  EXPECT_EQ(m_bridge.threadCounts().sevenMode, 64);
  EXPECT_EQ(m_bridge.threadCounts().clusterMode, 10);
  // Three threads run besides the scan threads.
  EXPECT_EQ(m_bridge.runningThreads(), 64u + 10u + 3u);
  EXPECT_EQ(m_bridge.scanTimeoutMs(), 24000u);
  // The default time-out is stored in seconds but kept in milliseconds, hence 24 here and 24000
  // above.
  EXPECT_EQ(*m_filers.dwordValue(u"ScanFilerTimeOut"), 24u);
  EXPECT_EQ(*m_filers.dwordValue(u"ScanTimeOutLog"), 0u);
  EXPECT_EQ(m_bridge.notifyUser(), 0u);  // the stored 0 wins over the earlier notice
  EXPECT_FALSE(m_filers.dwordValue(u"ScanThreadsNumberForCMode"));  // not written
  EXPECT_TRUE(rpcServerRunning());

  // A different stored count would show up in threadCounts if init read its settings again.
  ASSERT_TRUE(m_filers.setDword(u"ScanThreadsNumber", 4));
  EXPECT_EQ(m_bridge.init(), 1u);  // the second call changes nothing
  EXPECT_EQ(m_bridge.threadCounts().sevenMode, 64);

  m_bridge.cleanup();
  EXPECT_EQ(m_bridge.runningThreads(), 0u);
  EXPECT_FALSE(rpcServerRunning());
  EXPECT_EQ(g_FilerList().size(), 0u);
  m_bridge.cleanup();  // a second clean-up does nothing
}

TEST_F(BridgeTest, StoredTimeOutAndFilersAreTaken) {
  // The name is made resolvable before init, which lists the filer and gives it a binding.
  m_resolver.names["nas1"] = {"10.1.2.3"};
  addFiler(u"nas1");
  ASSERT_TRUE(m_filers.setDword(u"ScanFilerTimeOut", 5));
  ASSERT_TRUE(m_filers.setDword(u"ScanTimeOutLog", 1));
  ASSERT_EQ(m_bridge.init(), 1u);
  EXPECT_EQ(m_bridge.scanTimeoutMs(), 5000u);
  EXPECT_EQ(m_bridge.timeoutLog(), 1u);
  ASSERT_EQ(g_FilerList().size(), 1u);
  CFiler* nas = g_FilerList().GetFilerByName(u"nas1", false);
  ASSERT_NE(nas, nullptr);
  EXPECT_NE(nas->binding, nullptr);
}

TEST_F(BridgeTest, TheDelayedStartWaitsTheSetTimeAndAFailedStartStopsTheService) {
  // Time stands still until the test advances it, so the length of the wait can be checked to the
  // second.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  ASSERT_TRUE(m_filers.setDword(u"InitWaitTime", 1000));
  // The pipe's folder cannot be made: the server, and so the start, fails.
  std::filesystem::create_directories(m_root.path() / "run");
  // A plain file takes the name the folder needs, so creating the folder fails.
  std::ofstream(m_root.path() / "run" / "rpc") << "in the way";
  // Atomic because the stopper is called from the bridge's waiting thread while the test reads the
  // count.
  std::atomic<int> stops{0};
  m_bridge.setServiceStopper([&] { ++stops; });
  // start() reports success at once, since the wait and the failing init happen later on another
  // thread.
  ASSERT_EQ(m_bridge.start(), 1u);
  // The clock may move only once the start is waiting on it; an earlier advance could pass before
  // the wait began.
  ASSERT_TRUE(clock.waitForLooks(1, std::chrono::seconds(60)));
  // The stored 1000 is held to 180 seconds, so nothing may happen after 179 and the start runs one
  // second later.
  clock.advance(std::chrono::seconds(179));
  EXPECT_EQ(stops.load(), 0);
  clock.advance(std::chrono::seconds(1));
  // The stop comes from another thread, so the test polls for it.
  EXPECT_TRUE(vg::testing::becomes([&] { return stops.load() == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(*m_filers.dwordValue(u"InitWaitTime"), 1000u);  // a stored value is not rewritten
}

TEST_F(BridgeTest, AMissingWaitIsWrittenAndCleanUpEndsTheWait) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  ASSERT_EQ(m_bridge.start(), 1u);
  ASSERT_TRUE(clock.waitForLooks(1, std::chrono::seconds(60)));
  EXPECT_EQ(*m_filers.dwordValue(u"InitWaitTime"), 30u);
  m_bridge.cleanup();  // ends the waiting start; nothing ran
  EXPECT_FALSE(rpcServerRunning());
  // After a clean-up the bridge refuses to start, even though init had not run before.
  EXPECT_EQ(m_bridge.init(), 0u);
}

TEST_F(BridgeTest, DelayFilerRpcInitKeepsTheBridgeIdle) {
  ASSERT_TRUE(openEngineKey()->setDword(u"DelayFilerRpcInit", 1));
  ASSERT_EQ(m_bridge.start(), 1u);
  // The default wait was not written, unlike in the test above, which shows that start() returned
  // before reaching that setting.
  EXPECT_FALSE(m_filers.dwordValue(u"InitWaitTime"));
}

TEST_F(BridgeTest, NullSessionPipesIsTouchedOnlyWhenItExists) {
  auto key = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, u"System\\CurrentControlSet\\Services\\LanmanServer\\Parameters");
  ASSERT_TRUE(key);
  addNullSessionPipe(u"NTAPVSRQ");
  // A missing value stays missing; adding a pipe does not create the list.
  EXPECT_FALSE(key->key.multiStringValue(u"NullSessionPipes"));

  ASSERT_TRUE(key->key.setMultiString(u"NullSessionPipes", {u"COMNAP", u"ntapvsrq"}));
  // Names are compared without regard to case, so the entry in lower case counts as present and no
  // second one is added. The removal below matches it the same way.
  addNullSessionPipe(u"NTAPVSRQ");
  EXPECT_EQ(*key->key.multiStringValue(u"NullSessionPipes"),
            (std::vector<std::u16string>{u"COMNAP", u"ntapvsrq"}));
  removeNullSessionPipe(u"NTAPVSRQ");
  EXPECT_EQ(*key->key.multiStringValue(u"NullSessionPipes"), (std::vector<std::u16string>{u"COMNAP"}));
  addNullSessionPipe(u"NTAPVSRQ");
  EXPECT_EQ(*key->key.multiStringValue(u"NullSessionPipes"),
            (std::vector<std::u16string>{u"COMNAP", u"NTAPVSRQ"}));
}

}  // namespace
}  // namespace vg::filer::testing
