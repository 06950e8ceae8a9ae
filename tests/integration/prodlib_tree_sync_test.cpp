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
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "nodelink/records.h"
#include "platform/os/ini.h"
#include "protocol/browse_records.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "tests/integration/prodlib_agent_run.h"

namespace vg {
namespace {

namespace fs = std::filesystem;

using Store = console::testing::StoreRequests;

// The library's sync round comes every 180 s (the default interval).
constexpr auto kRound = std::chrono::seconds(181);

using Entity = agent2::testing::RecordedEntity;
using agent2::testing::recordedEntities;
using integration::unregisteredIn;

class ProdLibTreeSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_host = std::make_unique<console::testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->asPeerOnConsolePorts();
    // A second scan server the information server does not know yet: it is added by its key.
    m_host->alsoSecondServer("vgnew", false);
    const std::string failed = m_host->start();
    ASSERT_TRUE(failed.empty()) << failed;

    ASSERT_NO_FATAL_FAILURE(m_agent.Prepare());
  }
  void TearDown() override {
    m_agent.stop();
    if (HasFailure()) {
      m_agent.printLog();
      std::printf("%s\n", console::testing::InfoHubScanHost::traceTail().c_str());
    }
    m_host.reset();
  }

  // One sync round: the clock moved past the round's interval, then (bounded, real time) until
  // `seen` holds for the server's records.
  bool afterOneRound(agent2::testing::FakeOvServer& server,
                     const std::function<bool(const std::string&)>& seen) {
    m_agent.clock().advance(kRound);
    return vg::testing::becomes([&] { return seen(server.records()); }, std::chrono::seconds(60));
  }

  vg::testing::TempHostRoot m_root;
  console::ConsoleState m_state;
  console::MessageBus m_bus;
  std::unique_ptr<console::testing::InfoHubScanHost> m_host;
  integration::InProcessAgent m_agent{m_root.path() / "OVAgent"};
};

TEST_F(ProdLibTreeSyncTest, ServerChangesThroughTheConsoleAreMirroredWithinOneRound) {
  agent2::testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  // The library's threads wait on the process clock from their start.
  m_agent.start(server.port());
  ASSERT_TRUE(server.waitFor("/state")) << server.records();
  // The management server's registration request: product, "Default", its scan server.
  const int results = server.count("/result");
  server.queueCommand(2001);
  ASSERT_TRUE(server.waitFor("/result", results + 3)) << server.records();
  const std::vector<Entity> walked = recordedEntities(server.records());
  ASSERT_EQ(walked.size(), 3u) << server.records();
  const std::string agent = m_agent.agentGuid();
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
    m_agent.clock().advance(kRound);
    (void)vg::testing::becomes([&] { return unregistered(server.records()); },
                               std::chrono::seconds(20));
  }
  EXPECT_TRUE(unregistered(server.records())) << server.records();
  EXPECT_GE(rounds, 2) << "unregistered before the round that took it out of the tree";

  m_agent.stop();
}

}  // namespace
}  // namespace vg
