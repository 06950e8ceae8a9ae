// The agent program with the real product plug-in beside the information server installed as a
// service: it starts the product, reports the product facts, follows the service's state and,
// when the service stops, stops the product in order (the callback listener ends) and exits.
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
#include "tests/integration/installed_infohub.h"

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

}  // namespace
}  // namespace vg
