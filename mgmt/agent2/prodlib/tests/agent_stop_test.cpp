// The built product library run by the built agent SDK against the fake management server: its
// states, the log-off or unregistration at the service's stop, and what the agent file keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "common/home_key_path.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

#include "mgmt/agent2/sdk/sdk_binding.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/os/ini.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"

namespace vg::prodlib {
namespace {

// The GUID that start() writes to Agent.ini before the agent runs. The tests read it back
// afterwards: this value means it was kept, an empty one that the unregistration was confirmed,
// and "(none)" is the default for an absent key.
constexpr const char* kGuid = "0F0E0D0C-0B0A-4908-8706-050403020100";

// Runs one agent at a time on its own thread, since agentInit comes back only when the agent ends.
// A test calls start(), waits for a request to reach the fake server, then calls stop(), which
// joins the thread. Only after that join may it read m_exit, which has no lock.
class ProdLibAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto module = platform::loadModule((vg::testing::buildBinDir() / "libOVAgentSDK.so").string());
    ASSERT_TRUE(module);
    m_module = *module;
    auto api = agent2::bindSdk(m_module);
    ASSERT_TRUE(api);
    m_api = *api;
    m_folder = m_root.path() / "OVAgent";
    // Manual reset keeps the event set after stop(), so a test that starts a second agent must
    // reset it first, or that agent would find its stop already signalled.
    auto stop = platform::NamedEvent::create("Norvale_OVAgent_Service_Stop_Event",
                                             platform::ResetMode::Manual);
    auto unregister = platform::NamedEvent::create("Global\\Vigilor_OVAgent_Unregister_Event",
                                                   platform::ResetMode::Manual);
    // Auto reset: the one successful wait in the log-off test also consumes the signal.
    auto result = platform::NamedEvent::create("Global\\Vigilor_OVAgent_Registe_Result_Event",
                                               platform::ResetMode::Auto);
    ASSERT_TRUE(stop && unregister && result);
    m_stop = std::move(*stop);
    m_unregister = std::move(*unregister);
    m_result = std::move(*result);
  }
  void TearDown() override {
    // A failed ASSERT leaves the test before stop(), with the thread still running; destroying a
    // joinable std::thread would terminate the whole test program.
    if (m_agent.joinable()) {
      (void)m_stop.set();
      m_agent.join();
    }
    // Freed only after the join, because the agent thread executes code of this module.
    if (m_module != nullptr) (void)platform::freeModule(m_module);
  }
  void start(std::uint16_t port) {
    agent2::testing::writeAgentIni(m_folder, port);
    // Appended, so it has to follow writeAgentIni. The temporary stream closes at the end of the
    // statement, which puts the text on disk before the agent thread starts.
    std::ofstream(m_folder / "Agent.ini", std::ios::app)
        << "[Common]\nAgent_Guid=" << kGuid << "\n";
    // These values come back in the published records: ISHOST in field 102 and 53 in field 101.
    std::ofstream(m_folder / "Product.ini")
        << "[Product_Info]\nProductVersion=5.80\nComputerName=ISHOST\nProductID=53\n";
    m_agent = std::thread([this] {
      agent2::EnHandle handle = 0;
      m_exit = m_api.agentInit(m_folder.c_str(), &handle);
      (void)m_api.agentUninit(handle);
    });
  }
  void stop(bool unregister) {
    // Set before the stop event, so that an agent woken by the stop already finds the
    // unregistration request; in the other order it could log off instead.
    if (unregister) (void)m_unregister.set();
    (void)m_stop.set();
    m_agent.join();
  }
  std::string agentGuid() const {
    return platform::ini::readString(m_folder / "Agent.ini", "Common", "Agent_Guid", "(none)");
  }

  vg::testing::TempHostRoot m_root;
  platform::ModuleHandle m_module = nullptr;
  agent2::SdkApi m_api;
  std::filesystem::path m_folder;
  platform::NamedEvent m_stop;
  platform::NamedEvent m_unregister;
  platform::NamedEvent m_result;
  std::thread m_agent;
  // Starts at -1 so that a check for 0 can't pass unless agentInit really returned 0.
  int m_exit = -1;
};

TEST_F(ProdLibAgentTest, LogsOffAtTheServiceStop) {
  agent2::testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  start(server.port());
  // The tests take this request as the sign that the agent is logged on. Stopping earlier could
  // end it before log-on, and then no log-off would be counted.
  ASSERT_TRUE(server.waitFor("/state"));
  // The library told the service host that it initialised, and published the product.
  EXPECT_EQ(platform::waitOne(m_result, 0), platform::kWaitObject0);
  const std::string records = server.records();
  EXPECT_NE(records.find("\"query\": {\"value\": \"2\"}"), std::string::npos) << records;
  EXPECT_NE(records.find("[102, 2, \"ISHOST\"]"), std::string::npos) << records;
  EXPECT_NE(records.find("[101, 7, 53]"), std::string::npos) << records;
  stop(false);
  EXPECT_EQ(m_exit, 0);
  EXPECT_EQ(server.count("/logoff"), 1);
  // Logged off, the agent stays off until it ends.
  EXPECT_EQ(server.count("/logon"), 1);
  EXPECT_EQ(server.count("/unregister"), 0);
  EXPECT_EQ(agentGuid(), kGuid);
}

TEST_F(ProdLibAgentTest, UnregistrationEmptiesTheGuidOnlyWhenConfirmed) {
  // The information server's and a domain's stored GUIDs: removed with the agent's confirmed
  // unregistration, kept for a later one when the server refused it.
  const std::string store = platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer";
  // A missing key and a missing value both give "(none)", which stays distinct from a value that
  // exists but is empty.
  const auto storedGuid = [](const std::string& keyPath) {
    const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
    const auto value = key ? key->stringValue(std::string_view("NVOV_GUID"))
                           : Expected<std::string>(Failure{key.code()});
    return value ? *value : std::string("(none)");
  };
  // The confirmed round runs first and removes the stored GUIDs, so each round writes them again
  // before its agent starts.
  for (const bool serverRefuses : {false, true}) {
    SCOPED_TRACE(serverRefuses ? "refused" : "confirmed");
    for (const std::string& keyPath : {store, store + "\\Sales"}) {
      auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, keyPath);
      ASSERT_TRUE(key);
      ASSERT_TRUE(key->key.setString(std::string_view("NVOV_GUID"), std::string_view(kGuid)));
    }
    // A new server for each round, so the request counts begin at zero.
    agent2::testing::FakeOvServer server;
    ASSERT_TRUE(server.started());
    // A count of 100 leaves room for the agent to repeat the request; for the same reason the
    // check below asks for at least one.
    if (serverRefuses) server.failNext("/unregister", 100);
    start(server.port());
    ASSERT_TRUE(server.waitFor("/state"));
    stop(true);
    (void)m_unregister.reset();
    (void)m_stop.reset();
    EXPECT_EQ(m_exit, 0);
    EXPECT_EQ(server.count("/logoff"), 0);
    EXPECT_GE(server.count("/unregister"), 1);
    // Confirmed, the agent file keeps the key with an empty value, while the registry values
    // checked next are gone altogether.
    EXPECT_EQ(agentGuid(), serverRefuses ? kGuid : "");
    for (const std::string& keyPath : {store, store + "\\Sales"})
      EXPECT_EQ(storedGuid(keyPath), serverRefuses ? kGuid : "(none)") << keyPath;
  }
}

TEST_F(ProdLibAgentTest, CommandsFromTheServerGetTheirResults) {
  agent2::testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  start(server.port());
  ASSERT_TRUE(server.waitFor("/state"));
  // An agent-level command, an entity command for a GUID no entity bears and an unknown ID.
  server.queueCommand(2002, R"([[12, 2, "track-1"]])");
  // "track-2" goes out in field 12 and is looked for again in field 2055 of the log.
  server.queueCommand(1001, R"([[12, 2, "track-2"], [1005, 2, "param"]])");
  server.queueCommand(1200);
  // One result for each of the three commands; stopping before the third could lose an answer.
  ASSERT_TRUE(server.waitFor("/result", 3));
  stop(false);
  const std::string records = server.records();
  for (const char* answer :
       {R"({"command": "2002", "result": "3001"})", R"({"command": "1001", "result": "0"})",
        R"({"command": "1200", "result": "0"})"}) {
    EXPECT_NE(records.find(answer), std::string::npos) << answer << "\n" << records;
  }
  // The entity command's outcome went out in its tracking-ID log.
  const auto tracked = records.find(R"([2055, 2, "track-2"])");
  ASSERT_NE(tracked, std::string::npos) << records;
  // The search begins at the tracking ID, so a failure text logged earlier for something else
  // can't satisfy it.
  EXPECT_NE(records.find(R"([2064, 2, "Find entity by GUID failed)", tracked), std::string::npos)
      << records;
  // The log-off answer carries the agent's GUID in the command's message.
  EXPECT_NE(records.find(std::string(R"([1001, 2, ")") + kGuid + "\"]"), std::string::npos)
      << records;
}

TEST_F(ProdLibAgentTest, AnAgentNotLoggedOnOnlyTerminates) {
  agent2::testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  // Set before start(), so that even the first log-on is refused.
  server.failNext("/logon", 1000);
  start(server.port());
  ASSERT_TRUE(server.waitFor("/logon"));
  // Unregistration is requested here too, yet no such request may reach the server and the GUID
  // must stay.
  stop(true);
  EXPECT_EQ(m_exit, 0);
  EXPECT_EQ(server.count("/logoff"), 0);
  EXPECT_EQ(server.count("/unregister"), 0);
  EXPECT_EQ(agentGuid(), kGuid);
}

// Every match of `pattern`'s first group in the records, in order.
std::vector<std::string> matches(const std::string& records, const std::string& pattern) {
  std::vector<std::string> found;
  // A named object because the iterator keeps a pointer to the expression, which must outlive the
  // loop.
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(records.begin(), records.end(), expression);
       it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str());
  return found;
}

TEST_F(ProdLibAgentTest, TheRegistrationRequestWalksTheWholeTreeAndASecondWalkKeepsTheGuids) {
  auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  ASSERT_TRUE(home);
  // Points the product home at the temporary root, where RegEntity.dat is read at the end.
  ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_root.path().string()));
  for (const char* server : {"Alpha\\s1-0", "Alpha\\s2-0", "Beta\\s3-0"})
    ASSERT_TRUE(platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\" + server));
  agent2::testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  start(server.port());
  ASSERT_TRUE(server.waitFor("/state"));
  server.queueCommand(2001);
  ASSERT_TRUE(server.waitFor("/result", 6));
  // Queued only after the first walk's six results. The server counts from its start, so the
  // second walk is complete at 12.
  server.queueCommand(2001);
  ASSERT_TRUE(server.waitFor("/result", 12)) << server.records();
  stop(false);
  const std::string records = server.records();
  // Six entities, parents before children: the unnamed root, Alpha, s1, s2, Beta, s3. The first
  // five results are 3003 and the last is 3001.
  const std::vector<std::string> walk = {"3003", "3003", "3003", "3003", "3003", "3001"};
  std::vector<std::string> twice = walk;
  twice.insert(twice.end(), walk.begin(), walk.end());
  // The x delimiter is needed because the pattern itself contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(matches(records, R"x("command": "2001", "result": "(\d+)")x"), twice) << records;
  const std::vector<std::string> names = matches(records, R"x(\[2009, 2, "([^"]*)"\])x");
  const std::vector<std::string> order = {"", "Alpha", "s1", "s2", "Beta", "s3"};
  std::vector<std::string> both = order;
  both.insert(both.end(), order.begin(), order.end());
  EXPECT_EQ(names, both) << records;
  // The second walk sends every entity under the GUID of the first (an entity's own GUID comes
  // before its parent's).
  const std::vector<std::string> guids =
      matches(records, R"x(\[1001, 2, "([0-9A-Fa-f-]{36})"\], \[2022, )x");
  // Must stop the test on a mismatch: the lines below index the list and split it at its sixth
  // element.
  ASSERT_EQ(guids.size(), 12u) << records;
  EXPECT_EQ(std::vector<std::string>(guids.begin(), guids.begin() + 6),
            std::vector<std::string>(guids.begin() + 6, guids.end()));
  EXPECT_EQ(guids[0], kGuid);
  // Index 5 is s3, the last entity of the first walk; the file holds its GUID followed by a bar.
  EXPECT_EQ(platform::ini::readString(m_root.path() / "RegEntity.dat", "NS", "s3", ""),
            guids[5] + "|");
}

// The agent stopped and started again in one process, against one server: the second start's
// registration request is answered like the first (the first agent's command poll, ended by its
// stop, takes no command meant for the second), and neither agent logs on again after its
// log-off.
TEST_F(ProdLibAgentTest, ASecondStartInTheSameProcessAnswersTheRegistrationRequest) {
  auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  ASSERT_TRUE(home);
  ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_root.path().string()));
  // Two domains with one server each make five entities with the root, hence five results a walk.
  for (const char* server : {"Alpha\\s1-0", "Beta\\s3-0"})
    ASSERT_TRUE(platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\" + server));
  // Shared by both rounds, so its counts add up: 5 results after the first round and 10 after the
  // second.
  agent2::testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    start(server.port());
    ASSERT_TRUE(server.waitFor("/state", round));
    server.queueCommand(2001);
    ASSERT_TRUE(server.waitFor("/result", 5 * round)) << server.records();
    stop(false);
    (void)m_stop.reset();
    // Exact equality with the round shows one log-on per start; an agent that logged on again
    // after its log-off would raise the count.
    EXPECT_EQ(server.count("/logon"), round);
    EXPECT_EQ(server.count("/logoff"), round);
  }
  const std::vector<std::string> walk = {"3003", "3003", "3003", "3003", "3001"};
  std::vector<std::string> twice = walk;
  twice.insert(twice.end(), walk.begin(), walk.end());
  EXPECT_EQ(matches(server.records(), R"x("command": "2001", "result": "(\d+)")x"), twice);
}

}  // namespace
}  // namespace vg::prodlib
