// The product library's scan-server entity beside the information server program and a real scan
// service on one host root: the library's tree holds the server, its registration carries the
// server's own status record and locale, real-time scanning switched off and on is read back from
// the scan server's engine setting, a scan-now request is delivered, the status log is built from
// the server's record, and a virus the scan server finds goes out as the library's virus log (read
// back by the fake management server's decoder). The agent SDK is the built one; its sends are
// caught.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/home_key_path.h"
#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent2/prodlib/scan_server.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/poll.h"
#include "testing/run_program.h"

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

// The messages sent with their two send flags.
struct SentMessage {
  agent2::ItemList items;
  int first, second;
};
std::vector<SentMessage> g_sent;
int keepSend(agent2::EnHandle, agent2::EnHandle message, int first, int second) {
  agent2::ItemList items = testing::itemsOf(message);
  std::lock_guard guard(g_lock);
  g_sent.push_back({std::move(items), first, second});
  return 0;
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
    m_catching.msgSend = &keepSend;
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
  std::vector<SentMessage> sentNow;
  {
    std::lock_guard guard(g_lock);
    sentNow = g_sent;
  }
  for (const auto& [items, first, second] : sentNow) {
    // The status log (entity type 5) of this entity, with the server's own version.
    if (textOf(items, 1001) != platform::toUtf16(guid) || textOf(items, 2014) == u"<none>")
      continue;
    found = true;
    EXPECT_EQ(textOf(items, 2014), u"5.80");
    EXPECT_NE(textOf(items, 2008), u"");
  }
  EXPECT_TRUE(found);
}

// The number item `id` holds, or -1.
long long numberOf(const agent2::ItemList& list, std::uint32_t id) {
  for (const auto& item : list.items()) {
    if (item.id != id || item.value.size() < 2) continue;
    if (item.type == agent2::kItemUInt32) {
      std::uint32_t value;
      std::memcpy(&value, item.value.data(), 4);
      return value;
    }
    std::int16_t value;
    std::memcpy(&value, item.value.data(), 2);
    return value;
  }
  return -1;
}

TEST_F(ProdLibScanServerTest, AVirusTheServerFindsGoesOutAsTheLibrarysVirusLog) {
  auto tree = readEntityTree();
  entproduct::NormalServer* server = tree->LookupNSByName(m_host->computer());
  ASSERT_NE(server, nullptr) << m_host->computer();
  ASSERT_EQ(server->RegisterSelfToOV(kParent), 0);
  const std::string guid = server->EntityGuid();

  // A test program lands in the scan server's watched folder; its real-time scan logs it.
  const std::filesystem::path watched = m_root.path() / "watched";
  std::filesystem::create_directories(watched);
  std::filesystem::copy_file(filterdriver::test::clamTestFiles() / "clam.exe", watched / "clam.exe");

  // Log rounds as the log thread runs them for a server that reported a virus, until the record
  // has gone out.
  const auto virusLog = [&]() -> std::optional<SentMessage> {
    std::lock_guard guard(g_lock);
    for (const SentMessage& sent : g_sent)
      if (numberOf(sent.items, 11) == 1703) return sent;
    return std::nullopt;
  };
  ASSERT_TRUE(vg::testing::becomes(
      [&] {
        server->SetFetchDelay(0);
        (void)server->SendLogs(0);
        return virusLog().has_value();
      },
      std::chrono::seconds(180)))
      << console::testing::InfoHubScanHost::traceTail();
  const SentMessage log = *virusLog();
  EXPECT_EQ(log.first, 1);
  EXPECT_EQ(log.second, 7);
  EXPECT_EQ(textOf(log.items, 1001), platform::toUtf16(guid));
  const std::string virus = platform::toUtf8(textOf(log.items, 1133));
  EXPECT_FALSE(virus.empty());
  EXPECT_EQ(std::string("Vigilor.Test.ClamTestFile").rfind(virus, 0), 0u) << virus;
  EXPECT_EQ(textOf(log.items, 1066), u"clam.exe");
  EXPECT_NE(platform::toUtf8(textOf(log.items, 2122)).find(watched.filename().string()),
            std::string::npos);
  EXPECT_TRUE(platform::equalsNoCase(platform::toUtf8(textOf(log.items, 2008)), m_host->computer()))
      << platform::toUtf8(textOf(log.items, 2008));

  // The fake management server's decoder reads it as a virus log.
  const auto file = m_root.path() / "virus-log.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out << R"({"kind": "virus"})" << "\n" << log.items.encode();
  }
  const auto script = agent2::testing::fakeServerScript().parent_path() / "ov_messages.py";
  const auto run =
      vg::testing::runProgram(vg::testing::kPython, {script.string(), "check", file.string()});
  const auto lines = vg::testing::outputLines(run.out);
  ASSERT_FALSE(lines.empty()) << run.err;
  EXPECT_EQ(lines.back(), "ok") << run.out;

  // The log pointer moved past the record and was kept: the next round sends it no more.
  std::uint64_t pointer = 0;
  ASSERT_EQ(server->GetLogPointer(pointer), 0);
  EXPECT_GT(pointer, 0u);
  const std::size_t before = [&] {
    std::lock_guard guard(g_lock);
    return g_sent.size();
  }();
  server->SetFetchDelay(0);
  (void)server->SendLogs(0);
  std::lock_guard guard(g_lock);
  for (std::size_t i = before; i < g_sent.size(); ++i)
    EXPECT_NE(numberOf(g_sent[i].items, 11), 1703);
}

}  // namespace
}  // namespace vg::prodlib
