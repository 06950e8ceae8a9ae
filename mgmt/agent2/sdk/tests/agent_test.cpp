// The SDK's agent with a test product library against the fake management server: states,
// registration and log-on, commands (2001 repeated while the answer is 3003), messages, queued
// actions with retries, and the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "mgmt/agent2/sdk/sdk_binding.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/os/ini.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::agent2 {
namespace {

// Each test runs the real SDK library in this process, with a test product library that writes its
// calls to a record file and a fake server that counts requests. Starting the agent blocks, so it
// gets its own thread while the test body sends messages, queues commands and waits for requests
// to arrive. Setting a named stop event lets that thread end. Results written by the thread, and
// the final record, are checked after the join.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto module = platform::loadModule((vg::testing::buildBinDir() / "libOVAgentSDK.so").string());
    ASSERT_TRUE(module);
    m_module = *module;
    auto api = bindSdk(m_module);
    ASSERT_TRUE(api);
    m_api = *api;
    m_folder = m_root.path() / "OVAgent";
    m_record = m_root.path() / "prodlib.log";
    ::setenv("VG_PRODLIB_PATH", (vg::testing::buildBinDir() / "libvg_test_prodlib.so").c_str(), 1);
    ::setenv("VG_TEST_PRODLIB_RECORD", m_record.c_str(), 1);
    // With manual reset the event stays set once signalled, so the stop isn't lost if the waiting
    // side looks at it later.
    auto stop = platform::NamedEvent::create("VgTestProdLibStop", platform::ResetMode::Manual);
    ASSERT_TRUE(stop);
    m_stop = std::move(*stop);
  }
  // Also cleans up after a test that left early on a failed assertion. The agent is still running
  // then, and destroying a joinable std::thread would terminate the whole test program.
  void TearDown() override {
    if (m_agent.joinable()) {
      (void)m_stop.set();
      m_agent.join();
    }
    ::unsetenv("VG_PRODLIB_PATH");
    ::unsetenv("VG_TEST_PRODLIB_RECORD");
    ::unsetenv("VG_TEST_PRODLIB_ACTION");
    // Unloading comes after the join because the agent thread executes code from this module. The
    // handle is null when loading failed in SetUp.
    if (m_module != nullptr) (void)platform::freeModule(m_module);
  }
  // agentInit returns only when the agent has ended or failed, so the uninit after it is the end
  // of the agent's life. Meanwhile m_handle is already filled in, and the test bodies use it.
  void startAgent() {
    m_agent = std::thread([this] {
      const std::string folder = m_folder.string();
      m_result = m_api.agentInit(folder.c_str(), &m_handle);
      (void)m_api.agentUninit(m_handle);
    });
  }
  void endAgent() {
    (void)m_stop.set();
    m_agent.join();
  }
  std::string record() const { return readFile(m_record); }

  vg::testing::TempHostRoot m_root;
  platform::ModuleHandle m_module = nullptr;
  SdkApi m_api;
  std::filesystem::path m_folder;
  std::filesystem::path m_record;
  platform::NamedEvent m_stop;
  std::thread m_agent;
  EnHandle m_handle = 0;
  // Starts at a value other than 0, so a thread that never stored a result can't look like a
  // success.
  int m_result = -1;
};

TEST_F(AgentTest, RegistersRunsCommandsAndEnds) {
  testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  testing::writeAgentIni(m_folder, server.port());
  ::setenv("VG_TEST_PRODLIB_ACTION", "202", 1);
  startAgent();
  ASSERT_TRUE(server.waitFor("/logon"));
  ASSERT_TRUE(server.waitFor("/state"));
  EXPECT_EQ(server.count("/register"), 1);
  const std::string guid =
      platform::ini::readString(m_folder / "Agent.ini", "Common", "Agent_Guid", "");
  EXPECT_EQ(guid.size(), 36u);
  // The GUID written to Agent.ini has to be the one the server was told.
  EXPECT_NE(server.records().find(guid), std::string::npos);
  EXPECT_EQ(platform::ini::readInt(m_folder / "Agent.ini", "RegisterInfo", "Register", 0), 1);

  EnHandle message = 0;
  ASSERT_EQ(m_api.msgCreate(&message), 0);
  ASSERT_EQ(m_api.msgPushWString(message, 2064, u"a tracking log"), 0);
  EXPECT_EQ(m_api.msgSend(m_handle, message, 1503, 0), 0);
  // Freed right after the send, before the request is seen at the server, so the send can't depend
  // on the caller keeping the message.
  EXPECT_EQ(m_api.msgFree(message), 0);
  ASSERT_TRUE(server.waitFor("/message"));
  EXPECT_NE(server.records().find("a tracking log"), std::string::npos);

  // Entities are logged on and unregistered through the queue, with their callbacks.
  auto symbol = [&](const char* name) {
    auto found = platform::moduleSymbol(m_module, name);
    EXPECT_TRUE(found) << name;
    return found ? *found : nullptr;
  };
  auto multiCreate = reinterpret_cast<decltype(&En_MultiMsg_Create)>(symbol("En_MultiMsg_Create"));
  auto multiAdd = reinterpret_cast<decltype(&En_MultiMsg_Add)>(symbol("En_MultiMsg_Add"));
  auto logOnEntity = reinterpret_cast<decltype(&En_Logon_Entity)>(symbol("En_Logon_Entity"));
  auto unregisterEntity = reinterpret_cast<decltype(&En_Unreg_Entity)>(symbol("En_Unreg_Entity"));
  EnHandle entity = 0;
  EnHandle entities = 0;
  ASSERT_EQ(m_api.msgCreate(&entity), 0);
  ASSERT_EQ(m_api.msgPushWString(entity, 1001, u"domain-entity"), 0);
  ASSERT_EQ(multiCreate(&entities), 0);
  ASSERT_EQ(multiAdd(entities, entity), 0);
  // Static storage lets the lambda below use the counter without a capture, which it needs to
  // convert to a plain function pointer.
  static std::atomic<int> done{0};
  auto callback = [](void*, int eventType, int result) {
    if (eventType == kProgressDone && result == 0) ++done;
    return 1;
  };
  EXPECT_EQ(logOnEntity(m_handle, entities, callback, nullptr), 0);
  EXPECT_EQ(unregisterEntity(m_handle, entities, callback, nullptr), 0);
  // A plain message in place of a multi-message is refused at once and never queued, so the count
  // of finished callbacks stops at 2.
  EXPECT_EQ(logOnEntity(m_handle, entity, callback, nullptr), kEnInvalidParameter);
  // The callbacks come from queued work, so the test has to wait for them instead of checking
  // straight after the calls.
  ASSERT_TRUE(vg::testing::becomes([] { return done == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(server.count("/entity/logon"), 1);
  EXPECT_EQ(server.count("/entity/unregister"), 1);
  EXPECT_NE(server.records().find("domain-entity"), std::string::npos);
  EXPECT_EQ(m_api.msgFree(entity), 0);
  EXPECT_EQ(m_api.msgFree(entities), 0);

  server.queueCommand(2001);
  server.queueCommand(1001, "[[1001, 2, \"entity\"]]");
  // Two commands lead to at least four results because 2001 is repeated while its answer is 3003.
  ASSERT_TRUE(server.waitFor("/result", 4));
  const std::string records = server.records();
  EXPECT_NE(records.find("\"result\": \"3003\""), std::string::npos);
  EXPECT_NE(records.find("entity-3"), std::string::npos);
  EXPECT_NE(record().find("command 1001"), std::string::npos);

  endAgent();
  EXPECT_EQ(m_result, 0);
  EXPECT_EQ(server.count("/logoff"), 1);
  EXPECT_NE(record().find("state 0\nstate 1\nstate 2\n"), std::string::npos);
  // The log-off was confirmed before the last two states ran.
  const std::string calls = record();
  // A text that isn't found gives npos, the largest position. A missing callback therefore fails
  // this comparison, but missing states would pass it, which is why the next check looks for them
  // separately.
  EXPECT_LT(calls.find("callback 3 0\n"), calls.find("state 3\nstate 4\n")) << calls;
  EXPECT_NE(calls.find("state 3\nstate 4\n"), std::string::npos) << calls;
}

TEST_F(AgentTest, ActionsAreRetriedAndDroppedWhenTheyKeepFailing) {
  testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  testing::writeAgentIni(m_folder, server.port());
  std::ofstream(m_folder / "Agent.ini", std::ios::app)
      << "[Common]\nAgent_Guid=0F0E0D0C-0B0A-4908-8706-050403020100\n";
  ::setenv("VG_TEST_PRODLIB_ACTION", "203", 1);
  // Three refusals use up the attempts for this action: the server sees exactly three requests and
  // the callback then reports -1401.
  server.failNext("/unregister", 3);
  startAgent();
  ASSERT_TRUE(server.waitFor("/logon"));
  // An agent with a GUID logs on without registering again.
  EXPECT_EQ(server.count("/register"), 0);
  // Joining first makes sure the retries are over before they are counted.
  endAgent();
  EXPECT_EQ(server.count("/unregister"), 3);
  EXPECT_NE(record().find("callback 4 -1401"), std::string::npos) << record();
}

TEST_F(AgentTest, SendsNeedALoggedOnAgent) {
  testing::FakeOvServer server;
  ASSERT_TRUE(server.started());
  testing::writeAgentIni(m_folder, server.port());
  // Far more refusals than the test will use keep the agent from getting past registration.
  server.failNext("/register", 1000);
  startAgent();
  ASSERT_TRUE(server.waitFor("/register"));
  // The handle is stored before the agent runs, so it becomes usable although log-on is never
  // reached.
  ASSERT_TRUE(vg::testing::becomes([&] { return m_handle != 0; }, std::chrono::seconds(30)));
  EnHandle message = 0;
  ASSERT_EQ(m_api.msgCreate(&message), 0);
  ASSERT_EQ(m_api.msgPushWString(message, 1001, u"x"), 0);
  EXPECT_EQ(m_api.msgSend(m_handle, message, 1503, 0), kEnNotLoggedOn);
  int status = 0;
  std::uint32_t size = sizeof status;
  EXPECT_EQ(m_api.agentGetInfo(m_handle, kInfoServiceStatus, &status, &size), 0);
  // The query itself succeeds; the state arrives as the value in the buffer, using the same code
  // that the send returned.
  EXPECT_EQ(status, kEnNotLoggedOn);
  EXPECT_EQ(m_api.msgFree(message), 0);
  endAgent();
  EXPECT_EQ(server.count("/logon"), 0);
}

// Both calls fail instead of blocking, so they can run on the test's own thread.
TEST_F(AgentTest, MissingFilesAndLibraryFail) {
  EnHandle handle = 0;
  EXPECT_EQ(m_api.agentInit(m_folder.c_str(), &handle), kEnNoConfiguration);
  testing::writeAgentIni(m_folder, 1);
  ::setenv("VG_PRODLIB_PATH", (m_root.path() / "missing.so").c_str(), 1);
  EXPECT_EQ(m_api.agentInit(m_folder.c_str(), &handle), kEnProductLibrary);
  // The second init had already stored its handle when the library failed to load, so the agent
  // still has to be released.
  EXPECT_EQ(m_api.agentUninit(handle), 0);
}

}  // namespace
}  // namespace vg::agent2
