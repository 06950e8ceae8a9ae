// The product library's scan-server entity beside the information server program and a real scan
// service on one host root: the library's tree holds the server, its registration carries the
// server's own status record and locale, real-time scanning switched off and on is read back from
// the scan server's engine setting, a scan-now request is delivered, and the status log is
// built from the server's record. The management server's commands, as SDK messages handed to
// the library's command entry, reach the scan server the same way and report their outcome.
// The agent SDK is the built one; its sends are caught.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/home_key_path.h"
#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "engine/engcore/scan_records.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent2/prodlib/command_processor.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/scan_server.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::prodlib {
namespace {

constexpr const char* kParent = "11111111-2222-4333-8444-555555555555";

std::mutex g_lock;
std::vector<agent2::ItemList> g_logons;
int answerLogon(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
                void* context) {
  callback(context, 3, 0);
  return 0;
}
int keepLogon(agent2::EnHandle, agent2::EnHandle message) {
  std::lock_guard guard(g_lock);
  g_logons.push_back(testing::itemsOf(message));
  return 0;
}
int makeMulti(agent2::EnHandle* multi) {
  return testing::realSdk()->msgCreate(multi);
}

std::u16string textOf(const agent2::ItemList& list, std::uint32_t id) {
  for (const auto& item : list.items())
    if (item.id == id && item.type != agent2::kItemGroupStart &&
        item.type != agent2::kItemGroupEnd)
      return agent2::wideText(item);
  return u"<none>";
}

class ProdLibScanServerTest : public testing::SdkFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SdkFixture::SetUp());
    m_catching.logonEntity = &answerLogon;
    m_catching.multiMsgAdd = &keepLogon;
    m_catching.multiMsgCreate = &makeMulti;
    useSdk(m_catching, 0);
    m_host = std::make_unique<console::testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->asPeerOnConsolePorts();
    const std::string failed = m_host->start();
    ASSERT_TRUE(failed.empty()) << failed;
    // The library is a console of the information server (its attach state registers one).
    m_port = static_cast<int>(m_host->hubPort());
    ASSERT_EQ(DUDU_RegisterConsole("127.0.0.1", m_port, nodelink::kConsoleTypeProgram, nullptr, 0,
                                   nullptr, 0, 10000),
              0u);
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("%s\n", console::testing::InfoHubScanHost::traceTail().c_str());
    if (m_port != 0) (void)DUDU_UnRegisterConsole("127.0.0.1", m_port, 10000);
    m_host.reset();
    SdkFixture::TearDown();
  }
  // The scan server's real-time switch as its engine stores it.
  static DWORD storedRealtimeSwitch() {
    auto engine = platform::RegistryKey::open(
        platform::RootKey::LocalMachine, platform::toUtf8(common::kHomeKeyPath) + "\\Engine");
    if (!engine) return 99;
    const auto value = engine->value(std::u16string_view(u"RealTimeScanCfg"));
    if (!value || value->data.size() < sizeof(engine::STRUCT_RealTimeConfigInfo)) return 98;
    engine::STRUCT_RealTimeConfigInfo record{};
    std::memcpy(&record, value->data.data(), sizeof record);
    return static_cast<DWORD>(record.bEnableRealTimeScan);
  }

  console::ConsoleState m_state;
  console::MessageBus m_bus;
  std::unique_ptr<console::testing::InfoHubScanHost> m_host;
  int m_port = 0;
};

TEST_F(ProdLibScanServerTest, TheServerRegistersAndCarriesOutItsCommands) {
  auto tree = readEntityTree();
  entproduct::NormalServer* server = tree->LookupNSByName(m_host->computer());
  ASSERT_NE(server, nullptr) << m_host->computer();
  ASSERT_EQ(server->Generation(), &prodLibServers());

  // The registration: a new GUID kept in the store, the server's own version and locale.
  ASSERT_EQ(server->RegisterSelfToOV(kParent), 0);
  EXPECT_TRUE(server->Registered());
  const std::string guid = server->EntityGuid();
  EXPECT_TRUE(isGuidText(guid));
  EXPECT_EQ(storedEntityGuid(server->RegistryKeyPath()), guid);
  {
    std::lock_guard guard(g_lock);
    ASSERT_EQ(g_logons.size(), 1u);
    EXPECT_EQ(textOf(g_logons[0], 1001), platform::toUtf16(guid));
    EXPECT_EQ(textOf(g_logons[0], 2014), u"5.80");
    EXPECT_EQ(platform::toUtf8(textOf(g_logons[0], 2009)), m_host->computer());
  }
  EXPECT_FALSE(server->RegisteredLocale().empty());

  // Real-time scanning off and on, as the scan server stores it.
  EXPECT_NE(server->DoStopRealtimeScanCmd(u"T-off"), 0);
  EXPECT_EQ(storedRealtimeSwitch(), 0u);
  EXPECT_NE(server->DoStartRealtimeScanCmd(u"T-on"), 0);
  EXPECT_EQ(storedRealtimeSwitch(), 1u);
  // A scan now reaches the scan server, and so does its stop.
  EXPECT_NE(server->DoScanNowCmd(u"T-scan"), 0);
  EXPECT_NE(server->DoStopScanNowCmd(u"T-stop"), 0);

  // The status log of the server's record, in the entity's name.
  ASSERT_EQ(server->SendStatusLogs(nullptr, true), 0);
  bool found = false;
  for (const auto& items : sent()) {
    // The status log (entity type 5) of this entity, with the server's own version.
    if (textOf(items, 1001) != platform::toUtf16(guid) || textOf(items, 2014) == u"<none>")
      continue;
    found = true;
    EXPECT_EQ(textOf(items, 2014), u"5.80");
    EXPECT_NE(textOf(items, 2008), u"");
  }
  EXPECT_TRUE(found);
}

// The result (2058) and outcome text (2064) of the tracking-ID log sent for `trackingId`.
std::pair<long long, std::u16string> outcomeOf(const std::vector<agent2::ItemList>& sent,
                                               const std::u16string& trackingId) {
  for (const auto& items : sent)
    if (testing::numberOf(items, 11) == 1503 && textOf(items, 2055) == trackingId)
      return {testing::numberOf(items, 2058), textOf(items, 2064)};
  return {0, u"<none>"};
}

TEST_F(ProdLibScanServerTest, CommandsFromTheServerReachTheScanServerThroughTheLibrary) {
  // The library's own tree, read from the information server's store, as the commands find it.
  entproduct::InfoServer* tree = libraryEntityTree();
  ASSERT_NE(tree, nullptr);
  entproduct::NormalServer* server = tree->LookupNSByName(m_host->computer());
  ASSERT_NE(server, nullptr) << m_host->computer();
  constexpr char16_t kServerGuid[] = u"22222222-3333-4444-8555-666666666666";
  server->SetEntityGuid(platform::toUtf8(kServerGuid).c_str());
  const auto command = [&](int id, const std::u16string& trackingId) {
    agent2::EnHandle message = newMessage();
    EXPECT_EQ(m_api.msgPushWString(message, 1001, kServerGuid), 0);
    EXPECT_EQ(m_api.msgPushWString(message, 12, trackingId.c_str()), 0);
    EXPECT_EQ(m_api.msgPushWString(message, 1005, u"param"), 0);
    EXPECT_EQ(CmdHandlerEntry(id, message, 0), agent2::kCommandHandled);
    return outcomeOf(sent(), trackingId);
  };
  const std::pair<long long, std::u16string> requested{
      1, u"The command from the OV server has been received by the Information Server, and the "
         u"Normal Servers have been requested to perform the command."};

  // Real-time scanning off and on, read back from the scan server's engine setting.
  EXPECT_EQ(command(1007, u"T-off"), requested);
  EXPECT_EQ(storedRealtimeSwitch(), 0u);
  EXPECT_EQ(command(1005, u"T-on"), requested);
  EXPECT_EQ(storedRealtimeSwitch(), 1u);
  // A scan now reaches the scan server through the information server, and so does its stop.
  EXPECT_EQ(command(1001, u"T-scan"), requested);
  EXPECT_EQ(command(1003, u"T-stop"), requested);
}

}  // namespace
}  // namespace vg::prodlib
