// The product library's mirror of the information server's tree, end to end: the built agent SDK
// runs the built library in this process against the fake management server, beside the
// information server program and its scan service (the console tests' host). A scan server added
// through the console's command channel, moved to a new domain, the domain renamed, and the
// server deleted: each change is in the management server's entities after the library's next
// sync round, which the test starts by advancing the process clock past the round's interval.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/crypt_text.h"
#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/store_requests.h"
#include "mgmt/agent2/sdk/sdk_binding.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "nodelink/records.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/sync/named_objects.h"
#include "protocol/browse_records.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg {
namespace {

namespace fs = std::filesystem;

using Store = console::testing::StoreRequests;

// The library's sync round comes every 180 s (the default interval).
constexpr auto kRound = std::chrono::seconds(181);

using Entity = agent2::testing::RecordedEntity;
using agent2::testing::recordedEntities;

// The GUIDs the server was asked to unregister.
std::vector<std::string> unregisteredIn(const std::string& records) {
  std::vector<std::string> guids;
  const std::regex unregister(
      R"x("path": "/entity/unregister", "query": \{[^}]*\}, "messages": \[\[\[1001, 2, "([^"]*)"\])x");
  for (auto it = std::sregex_iterator(records.begin(), records.end(), unregister);
       it != std::sregex_iterator(); ++it)
    guids.push_back((*it)[1].str());
  return guids;
}

class ProdLibTreeSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_host = std::make_unique<console::testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->asPeerOnConsolePorts();
    // A second scan server the information server does not know yet: it is added by its key.
    m_host->alsoSecondServer("vgnew", false);
    const std::string failed = m_host->start();
    ASSERT_TRUE(failed.empty()) << failed;

    auto module = platform::loadModule((vg::testing::buildBinDir() / "libOVAgentSDK.so").string());
    ASSERT_TRUE(module);
    m_module = *module;
    auto api = agent2::bindSdk(m_module);
    ASSERT_TRUE(api);
    m_api = *api;
    auto stop = platform::NamedEvent::create("Norvale_OVAgent_Service_Stop_Event",
                                             platform::ResetMode::Manual);
    ASSERT_TRUE(stop);
    m_stop = std::move(*stop);
    m_folder = m_root.path() / "OVAgent";
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    stopAgent();
    if (HasFailure()) {
      std::ifstream log(m_folder / "DebugLog" / "ProdLib.log");
      std::printf("--- agent log ---\n%s\n",
                  std::string(std::istreambuf_iterator<char>(log), {}).c_str());
      std::printf("%s\n", console::testing::InfoHubScanHost::traceTail().c_str());
    }
    m_host.reset();
    if (m_module != nullptr) (void)platform::freeModule(m_module);
  }

  // The agent (the SDK and the library it loads) on its own thread, for the fake server.
  void startAgent(std::uint16_t port) {
    agent2::testing::writeAgentIni(m_folder, port);
    std::ofstream(m_folder / "Product.ini")
        << "[Product_Info]\nProductVersion=5.80\nComputerName=ISHOST\nProductID=53\n"
        << "[Debug]\nFile_Name=" << (m_folder / "DebugLog" / "ProdLib.log").string() << "\n";
    m_agent = std::thread([this] {
      agent2::EnHandle handle = 0;
      (void)m_api.agentInit(m_folder.c_str(), &handle);
      (void)m_api.agentUninit(handle);
    });
  }
  // The agent's stop: its stop waits are on the clock, which moves a second each time a waiter
  // has looked at it until the agent's thread ended.
  void stopAgent() {
    if (!m_agent.joinable()) return;
    (void)m_stop.set();
    std::atomic<bool> ended{false};
    std::thread ticking([&] {
      while (!ended) {
        (void)m_clock.waitForLooks(m_clock.looks() + 1, std::chrono::milliseconds(50));
        m_clock.advance(std::chrono::seconds(1));
      }
    });
    m_agent.join();
    ended = true;
    ticking.join();
  }
  std::string agentGuid() const {
    return platform::ini::readString(m_folder / "Agent.ini", "Common", "Agent_Guid", "");
  }
  // One sync round: the clock moved past the round's interval, then (bounded, real time) until
  // `seen` holds for the server's records.
  bool afterOneRound(agent2::testing::FakeOvServer& server,
                     const std::function<bool(const std::string&)>& seen) {
    m_clock.advance(kRound);
    return vg::testing::becomes([&] { return seen(server.records()); }, std::chrono::seconds(60));
  }

  vg::testing::TempHostRoot m_root;
  console::ConsoleState m_state;
  console::MessageBus m_bus;
  std::unique_ptr<console::testing::InfoHubScanHost> m_host;
  platform::ModuleHandle m_module = nullptr;
  agent2::SdkApi m_api;
  platform::NamedEvent m_stop;
  fs::path m_folder;
  std::thread m_agent;
  platform::ManualClock m_clock;
};

TEST_F(ProdLibTreeSyncTest, ServerChangesThroughTheConsoleAreMirroredWithinOneRound) {
  agent2::testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  // The library's threads wait on the process clock from their start.
  platform::ScopedClock scoped(m_clock);
  startAgent(server.port());
  ASSERT_TRUE(server.waitFor("/state")) << server.records();
  // The management server's registration request: product, "Default", its scan server.
  const int results = server.count("/result");
  server.queueCommand(2001);
  ASSERT_TRUE(server.waitFor("/result", results + 3)) << server.records();
  const std::vector<Entity> walked = recordedEntities(server.records());
  ASSERT_EQ(walked.size(), 3u) << server.records();
  const std::string agent = agentGuid();
  ASSERT_EQ(walked[0].guid, agent);
  ASSERT_EQ(walked[1].name, "Default");
  const std::string defaultGuid = walked[1].guid;

  const auto find = [](const std::string& records, const std::string& name, const std::string& kind,
                       const std::string& parent) {
    for (const Entity& entity : recordedEntities(records))
      if (entity.name == name && entity.kind == kind && entity.parent == parent) return entity.guid;
    return std::string();
  };

  Store store(m_state, m_host->hubPort());
  ASSERT_TRUE(store.connected());

  // The second scan server added to "Default" by its pairing key, as the console adds one.
  const std::string added = m_host->secondComputer();
  const auto addedRecord = Store::name(added);
  const auto defaultRecord = Store::name("Default");
  protocol::ServerLogonBlock logon{};
  char key[common::kBareCryptTextSize] = {};
  ASSERT_TRUE(common::EncryptStringA(m_host->secondKey().c_str(), key));
  ASSERT_LT(strnlen(key, sizeof key), sizeof logon.PairingKey);
  std::memcpy(logon.PairingKey, key, strnlen(key, sizeof key));
  ASSERT_TRUE(store.ask(protocol::CMD_ADD_SERVER_EX, &addedRecord, sizeof addedRecord,
                        &defaultRecord, sizeof defaultRecord, &logon, sizeof logon));
  std::string addedGuid;
  ASSERT_TRUE(afterOneRound(server, [&](const std::string& records) {
    addedGuid = find(records, added, "2", defaultGuid);
    return !addedGuid.empty();
  })) << server.records();

  // Moved to a new domain: the domain is registered under the agent, the server again under it
  // with the same GUID.
  const auto lab = Store::name("Lab");
  ASSERT_TRUE(store.ask(protocol::CMD_CREATE_DOMAIN, &lab, sizeof lab));
  const auto move = Store::pair("Default", "Lab");
  ASSERT_TRUE(
      store.ask(protocol::CMD_MOVE_SERVER, &addedRecord, sizeof addedRecord, &move, sizeof move));
  std::string labGuid;
  ASSERT_TRUE(afterOneRound(server, [&](const std::string& records) {
    labGuid = find(records, "Lab", "3", agent);
    return !labGuid.empty() && find(records, added, "2", labGuid) == addedGuid;
  })) << server.records();

  // The domain renamed: the same entity under its new name.
  const auto rename = Store::pair("Lab", "Research");
  ASSERT_TRUE(store.ask(protocol::CMD_RENAME_DOMAIN, &rename, sizeof rename));
  ASSERT_TRUE(afterOneRound(server, [&](const std::string& records) {
    return find(records, "Research", "3", agent) == labGuid;
  })) << server.records();

  // Deleted: the round takes it out of the tree, and the next round's check of the registered
  // entities unregisters its GUID.
  const auto research = Store::name("Research");
  ASSERT_TRUE(store.ask(protocol::CMD_DELETE_SERVER, &addedRecord, sizeof addedRecord, &research,
                        sizeof research));
  const auto unregistered = [&](const std::string& records) {
    for (const std::string& guid : unregisteredIn(records))
      if (guid == addedGuid) return true;
    return false;
  };
  // (A round still running when the clock moved waits for the next move: at most three.)
  int rounds = 0;
  while (rounds < 3 && !unregistered(server.records())) {
    ++rounds;
    m_clock.advance(kRound);
    (void)vg::testing::becomes([&] { return unregistered(server.records()); },
                               std::chrono::seconds(20));
  }
  EXPECT_TRUE(unregistered(server.records())) << server.records();
  EXPECT_GE(rounds, 2) << "unregistered before the round that took it out of the tree";

  stopAgent();
}

}  // namespace
}  // namespace vg
