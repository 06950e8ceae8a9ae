// ProdLib's frame in the test process: the entry table, unknown states, the information
// server's receive time-out setting, the product service watch and the progress notifier.
#include <gtest/gtest.h>

#include <thread>

#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/task_progress_notifier.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"

namespace vg::prodlib {
namespace {

TEST(ProdLibFrameTest, EntryTableAndUnknownStates) {
  agent2::PlEntryTable table{};
  table.reserved = &table;
  EXPECT_EQ(proLibInfo(77, &table), 0);
  EXPECT_EQ(agentHandle(), 77u);
  EXPECT_EQ(table.reserved, nullptr);
  ASSERT_NE(table.moduleMain, nullptr);
  ASSERT_NE(table.commandHandler, nullptr);
  std::vector<int> ids;
  for (const std::int32_t* id = table.commandIds; *id != 0; ++id) ids.push_back(*id);
  EXPECT_EQ(ids, (std::vector<int>{1103, 1101, 1107, 1105, 1001, 1003, 1005, 1007}));
  EXPECT_EQ(table.moduleMain(5), 0);
  EXPECT_EQ(table.moduleMain(0xFFFF), 0);
  // An ID the dispatcher doesn't know is handled by the default action.
  EXPECT_EQ(table.commandHandler(1200, 0, 0), agent2::kCommandHandled);
}

TEST(ProdLibFrameTest, SocketTimeoutSetting) {
  vg::testing::TempHostRoot root;
  EXPECT_EQ(readSocketTimeoutSeconds(), 120u);  // no key
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, kAgentProductKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(readSocketTimeoutSeconds(), 120u);  // no value
  const std::pair<DWORD, std::uint32_t> cases[] = {{59, 60},  {60, 60}, {61, 61},        {600, 600},
                                                   {601, 60}, {0, 60},  {0xFFFFFFFF, 60}};
  for (const auto& [stored, read] : cases) {
    ASSERT_TRUE(key->key.setDword(std::string_view("SocketTimeoutSeconds"), stored));
    EXPECT_EQ(readSocketTimeoutSeconds(), read) << stored;
  }
}

TEST(ProdLibFrameTest, ServiceStatusIsAskedAtMostEveryFiveSeconds) {
  vg::testing::TempHostRoot root;
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  clock.advance(std::chrono::hours(1));  // past any earlier question of this process
  const auto before = entproduct::productRunState().queries();
  EXPECT_EQ(EN_getProductServiceStatus(), -1);  // no information server installed
  clock.advance(std::chrono::seconds(4));
  EXPECT_EQ(EN_getProductServiceStatus(), -1);
  EXPECT_EQ(entproduct::productRunState().queries(), before + 1);
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(EN_getProductServiceStatus(), -1);
  EXPECT_EQ(entproduct::productRunState().queries(), before + 2);
  entproduct::productRunState().closeHandles();
  EXPECT_TRUE(platform::shutdownServiceSupervisor());
}

TEST(ProdLibFrameTest, ProgressNotifier) {
  vg::testing::TempHostRoot root;
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  // A progress notification changes nothing.
  auto* waiting = new CTaskProgressNotifier(202);
  EXPECT_EQ(CTaskProgressNotifier::NotifyProgress(waiting, 1, 7), -3);
  EXPECT_EQ(waiting->GetResult(), 0);
  EXPECT_FALSE(waiting->finished());
  // Two notifiers made for the same action within one tick stay independent: the other's
  // result neither wakes this waiter nor lands in it.
  auto* twin = new CTaskProgressNotifier(202);
  EXPECT_NE(CTaskProgressNotifier::NotifyProgress(twin, 4, -5), 0);
  EXPECT_EQ(twin->GetResult(), -5);
  EXPECT_TRUE(twin->finished());
  twin->wait(kInfinite);  // signalled: returns at once
  twin->release();
  waiting->wait(0);
  EXPECT_FALSE(waiting->finished());
  EXPECT_EQ(waiting->GetResult(), 0);
  // Event type 4 with -5 wakes its own waiter.
  std::thread late([waiting] { CTaskProgressNotifier::NotifyProgress(waiting, 4, -5); });
  waiting->wait(kInfinite);
  late.join();
  EXPECT_EQ(waiting->GetResult(), -5);
  waiting->release();
  waiting = new CTaskProgressNotifier(202);
  // A final notification after the waiter gave up finds the notifier still there.
  waiting->release();
  EXPECT_NE(CTaskProgressNotifier::NotifyProgress(waiting, 3, 0), 0);
}

}  // namespace
}  // namespace vg::prodlib
