// The agent program with the real product plug-in beside the information server installed as a
// service: it starts the product, reports the product facts, follows the service's state and,
// when the service stops, stops the product in order (the callback listener ends) and exits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "infohub/tests/discovery_support.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_manager.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EntProductAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_bin);
    std::error_code linked;
    fs::create_hard_link(testing::buildBinDir() / "InfoHub", m_program, linked);
    if (linked) fs::copy_file(testing::buildBinDir() / "InfoHub", m_program);
    fs::create_symlink(testing::buildBinDir(), m_root.path() / "lib");
    fs::create_symlink(testing::buildBinDir() / "vgsvcd", m_bin / "vgsvcd");
    fs::copy_file(testing::buildBinDir() / "EvtText2.mc", m_bin / "EvtText2.mc");
    ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
    const int discovery = infohub::testing::FreeDiscoveryBase();
    ASSERT_NE(discovery, 0);
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstDiscoveryPort", std::to_string(discovery)},
             {"NodeLink", "BroadcastAddress", "127.0.0.1"},
             {"NodeLink", "FirstCallbackPort", std::to_string(testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(testing::freeTcpPort())}}) {
      ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), section, key, value));
    }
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
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
    if (HasFailure()) std::printf("--- agent log ---\n%s", readAll(m_work / "Agent_debug.log").c_str());
  }

  int Run(const std::vector<std::string>& arguments, const std::string& input = {}) {
    testing::RunOptions options;
    options.input = input;
    return testing::runProgram(m_program, arguments, options).exitCode;
  }

  testing::TempHostRoot m_root;
  fs::path m_bin = m_root.path() / "bin";
  fs::path m_program = m_bin / "InfoHub";
  fs::path m_work = m_root.path() / "work";
};

TEST_F(EntProductAgentTest, StartsWithTheProductAndStopsInOrderWhenItsServiceStops) {
  ASSERT_EQ(Run({"--set-password"}, "secret\n"), 0);
  ASSERT_EQ(Run({"-INSTALL"}), 0);
  ASSERT_EQ(Run({"-start"}), 0);

  const fs::path bin = testing::buildBinDir();
  testing::ChildProgram agent(
      "EntMain", {"-r=" + m_work.string()},
      {{"VG_ENTPRODUCT_PATH", (bin / "libEntProduct.so").string()},
       {"VG_BQX_COMMON_PATH", (bin / "libFakeBqxCommon.so").string()},
       {"VG_BQX_ENTITY_PATH", (bin / "libFakeBqxEntity.so").string()},
       {"VG_STUB_RECORD", (m_root.path() / "calls.txt").string()}});
  ASSERT_TRUE(agent.started());
  const auto log = [&] { return readAll(m_work / "Agent_debug.log"); };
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
  const std::string settings = readAll(m_work / "Entity.cfg");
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
