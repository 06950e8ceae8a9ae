// The agent program with the real product plug-in beside the information server installed as a
// service: it starts the product, reports the product facts, follows the service's state and,
// when the service stops, stops the product in order (the callback listener ends) and exits.
// The second suite runs it through the real router to the test management server, across a stop
// and a new start of the information server's service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "testing/child_program.h"
#include "testing/file_text.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "tests/integration/agent_work_folder.h"
#include "tests/integration/bqx_fixture.h"
#include "tests/integration/installed_infohub.h"
#include "tests/integration/settings_lines.h"

namespace vg {
namespace {

namespace fs = std::filesystem;

class EntProductAgentTest : public testing::InstalledInfoHubTest {
 protected:
  void SetUp() override {
    InstalledInfoHubTest::SetUp();
    const fs::path khv = m_root.path() / "KHV";
    fs::create_directories(khv);
    ASSERT_EQ(mgmt::KHV_setCfgDir(khv.c_str()), 0);
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"InnerPort", "5678"}, {"OuterPort", "8443"}, {"HostID", "dm-host:8080"},
             {"MaxSecurity", "3"}})
      ASSERT_EQ(mgmt::KHV_setCfgData(key, value), 0) << key;
    fs::create_directories(m_work);
    std::ofstream(m_work / "Entity.cfg") << "DM_Activate=x\nLOG_level=0\n";
  }
  void TearDown() override {
    InstalledInfoHubTest::TearDown();
    if (HasFailure()) std::printf("--- agent log ---\n%s", testing::fileText(m_work / "Agent_debug.log").c_str());
  }

  fs::path m_work = m_root.path() / "work";
};

TEST_F(EntProductAgentTest, StartsWithTheProductAndStopsInOrderWhenItsServiceStops) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());

  const fs::path bin = testing::buildBinDir();
  testing::ChildProgram agent(
      "EntMain", {"-r=" + m_work.string()},
      {{"VG_ENTPRODUCT_PATH", (bin / "libEntProduct.so").string()},
       {"VG_BQX_COMMON_PATH", (bin / "libFakeBqxCommon.so").string()},
       {"VG_BQX_ENTITY_PATH", (bin / "libFakeBqxEntity.so").string()},
       {"VG_STUB_RECORD", (m_root.path() / "calls.txt").string()},
       // The management server's token: the start sends the information server's status log.
       {"VG_FAKE_TOKEN", "ms-token-1"}});
  ASSERT_TRUE(agent.started());
  const auto log = [&] { return testing::fileText(m_work / "Agent_debug.log"); };
  // The service runs: the product is started after the logon.
  ASSERT_TRUE(agent.waitFor(
      [&] { return log().find("EN_initialProduct: EntUtil_Initial") != std::string::npos; },
      60000));
  EXPECT_NE(log().find("First SendStatusLog"), std::string::npos);

  // The product facts: the router's ports for the trusted list, the version and setup time.
  const auto ports = testing::runBuildProgram(
      "vgreg", {"query", "HKLM\\SOFTWARE\\NorvaleSoft\\LDXTrustPort", "KHVPorts"});
  EXPECT_EQ(ports.exitCode, 0) << ports.err;
  EXPECT_NE(ports.out.find("5678,8443"), std::string::npos) << ports.out;
  const std::string settings = testing::fileText(m_work / "Entity.cfg");
  EXPECT_NE(settings.find("ENTITY_max_num_of_cmd_queue=4096"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Setup_Time="), std::string::npos) << settings;
  EXPECT_NE(settings.find("PRODUCT_VER=5.80"), std::string::npos) << settings;

  // The service stops: the agent sees it within its monitor period and stops the product.
  ASSERT_EQ(Run({"-stop"}), 0);
  ASSERT_EQ(agent.process().wait(60000), 0u);
  EXPECT_EQ(agent.process().exitCode().valueOr(1), 0u);
  const std::string all = log();
  const auto stop = all.find("EN_stopProduct: begin of function");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_NE(all.find("CmdListenThreadStopped.", stop), std::string::npos);
  EXPECT_NE(all.find("EN_stopProduct: end", stop), std::string::npos);
  EXPECT_EQ(Run({"-remove"}), 0);
}


constexpr const char* kLogin = "dm-login-7Q";

// The router of this host and the test management server (bqx_sdk_peer ms), the information
// server installed on the same root, the agent's work folder.
struct EntProductRouterAgentTest : mgmt::ManagementServerTest {
  testing::InstalledInfoHub hub{root.path()};
  fs::path work = root.path() / "work";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(hub.Prepare());
    ASSERT_NO_FATAL_FAILURE(startRouterAndServer());
    ASSERT_NO_FATAL_FAILURE(integration::writeEntityConfig(work, kLogin, 1));
    script({"1701 1702 " + mgmt::logReply("MU_LOG_STATUS_REPLY", "0") + " l:3",
            "1503 1504 " + mgmt::logReply("MU_LOG_EVENT_TRACKING_ID_REPLY", "0") + " l:3"});
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("--- agent debug log ---\n%s--- router info log ---\n%s",
                  agentLog().c_str(), log("BQX_info.log").c_str());
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
  }
  std::string agentLog() { return log("Agent_debug.log"); }
  std::unique_ptr<testing::ChildProgram> startAgent() {
    const fs::path bin = testing::buildBinDir();
    return std::make_unique<testing::ChildProgram>(
        "EntMain", std::vector<std::string>{"-r=" + work.string()},
        std::vector<std::pair<std::string, std::string>>{
            {"VG_ENTPRODUCT_PATH", (bin / "libEntProduct.so").string()},
            {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
            {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()}});
  }
  // What the management server received, decoded: kind and first field of each request.
  std::vector<std::string> received() {
    const auto run = testing::runProgram(testing::kPython,
                                         {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return testing::outputLines(run.out);
  }
  std::size_t receivedWith(const std::string& part) {
    std::size_t count = 0;
    for (const std::string& line : received())
      if (line.find(part) != std::string::npos) ++count;
    return count;
  }
  std::size_t logged(const std::string& part) {
    const std::string all = agentLog();
    std::size_t count = 0;
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++count;
    return count;
  }
  // The agent's token as the server saw it on its last logon or registration.
  std::string token() {
    std::string last;
    for (const std::string& line : integration::linesOf(serverFile.string() + ".senders"))
      if (line.rfind("224 ", 0) == 0) last = line.substr(4);
    return last;
  }
};

TEST_F(EntProductRouterAgentTest, ReportsTheProductAndStartsItAgainWithTheService) {
  ASSERT_NO_FATAL_FAILURE(hub.InstallAndStart());
  auto agent = startAgent();
  ASSERT_TRUE(agent->started());
  ASSERT_TRUE(agent->waitFor([&] { return logged("EN_initialProduct: EntUtil_Initial") == 1; },
                             60000));
  // Registered, reported active, and the information server's status log sent in the agent
  // entity's name.
  const std::string guid = integration::settingsOf(work / "Entity.cfg")["ENTITY_guid"];
  ASSERT_EQ(guid.size(), 36u);
  ASSERT_TRUE(agent->waitFor([&] { return receivedWith("SC_LOG_STATUS_REQUEST") >= 1; }, 60000));
  EXPECT_EQ(receivedWith("register login=" + std::string(kLogin)), 1u);
  EXPECT_GE(receivedWith(" status=100"), 1u);
  EXPECT_EQ(receivedWith(" status=101"), 0u);
  // The product facts: the router's ports for the trusted list, the version and setup time.
  const auto ports = testing::runBuildProgram(
      "vgreg", {"query", "HKLM\\SOFTWARE\\NorvaleSoft\\LDXTrustPort", "KHVPorts"});
  EXPECT_EQ(ports.exitCode, 0) << ports.err;
  EXPECT_NE(ports.out.find(std::to_string(innerPort) + "," + std::to_string(outerPort)),
            std::string::npos)
      << ports.out;
  auto settings = integration::settingsOf(work / "Entity.cfg");
  EXPECT_EQ(settings["PRODUCT_VER"].rfind("5.80", 0), 0u) << settings["PRODUCT_VER"];
  EXPECT_FALSE(settings["Setup_Time"].empty());

  // The server asks for the entity's status: the plug-in's service state answers it.
  const std::string agentToken = token();
  ASSERT_FALSE(agentToken.empty());
  const std::size_t activeBefore = receivedWith(" status=100");
  {
    std::ofstream out(serverFile.string() + ".send.tmp");
    out << agentToken << " 677 2\n";
  }
  fs::rename(serverFile.string() + ".send.tmp", serverFile.string() + ".send");
  ASSERT_TRUE(agent->waitFor([&] { return receivedWith(" status=100") > activeBefore; }, 60000));

  // The service stops: the product is stopped in order, reported inactive, the entity logs off
  // and the agent ends.
  ASSERT_EQ(hub.Run({"-stop"}), 0);
  ASSERT_EQ(agent->process().wait(120000), 0u);
  EXPECT_EQ(agent->process().exitCode().valueOr(1), 0u);
  std::string all = agentLog();
  const auto stop = all.find("EN_stopProduct: begin of function");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_NE(all.find("CmdListenThreadStopped.", stop), std::string::npos);
  EXPECT_NE(all.find("EN_stopProduct: end", stop), std::string::npos);
  EXPECT_EQ(receivedWith(" status=101"), 1u);
  ASSERT_FALSE(received().empty());
  EXPECT_EQ(received().back().substr(0, 9), "other 226");

  // The service back and the agent started again: it logs on under the same GUID, starts the
  // product with fresh listener events and reports it active.
  ASSERT_EQ(hub.Run({"-start"}), 0);
  const std::size_t activeAfterStop = receivedWith(" status=100");
  agent = startAgent();
  ASSERT_TRUE(agent->started());
  ASSERT_TRUE(agent->waitFor([&] { return logged("EN_initialProduct: EntUtil_Initial") == 2; },
                             60000));
  ASSERT_TRUE(
      agent->waitFor([&] { return receivedWith(" status=100") > activeAfterStop; }, 60000));
  EXPECT_EQ(receivedWith("register login=" + std::string(kLogin)), 1u);
  EXPECT_EQ(integration::settingsOf(work / "Entity.cfg")["ENTITY_guid"], guid);
  std::ofstream(work / "STOP_Entity.cmd") << "";
  ASSERT_EQ(agent->process().wait(120000), 0u);
  EXPECT_EQ(agent->process().exitCode().valueOr(1), 0u);
  EXPECT_EQ(logged("EN_stopProduct: end"), 2u);
  EXPECT_EQ(hub.Run({"-stop"}), 0);
  EXPECT_EQ(hub.Run({"-remove"}), 0);
}

}  // namespace
}  // namespace vg
