// The setup's check of a target server before the agent is installed there: the target's product
// key, its information server's version and its agent's settings read on a second host root
// behind its own sshd.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mgmt/entsetuppanel/entsetuppanel.h"
#include "platform/core/text.h"
#include "platform/remote/remote_connections.h"
#include "testing/far_host.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;

constexpr char kTarget[] = "target1";

class AgentRemoteCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { testing::SharedLogonSetup::leave(); }

  int check(std::string& message, const char* server = kTarget) {
    const char* pairs[][2] = {{"ServerName", server},
                              {"AgentVersion", "5.80"},
                              {"AgentBuildNumber", "1075"},
                              {"PackageVersion", "5.8"}};
    char buffer[256] = {};
    const int result = EN_CheckProductStatus(pairs, 4, buffer, sizeof buffer);
    message = buffer;
    return result;
  }
  void writeFar(const std::string& name, const std::string& text) {
    std::ofstream(m_product / name, std::ios::binary) << text;
    ASSERT_EQ(testing::runProgram("/bin/chmod", {"-R", "a+rwX", m_far.root().string()}).exitCode, 0);
  }

  testing::TempHostRoot m_root;
  // The product check writes its log into the folder "temp" names (this machine's /tmp without it).
  testing::ScopedEnv m_temp{"temp", m_root.path().c_str()};
  testing::FarHost m_far{m_root.path(), kTarget};
  fs::path m_product = m_far.root() / "product";
};

TEST_F(AgentRemoteCheck, TargetsProductAndAgentDecide) {
  ASSERT_TRUE(m_far.started());
  const std::string account = m_far.server().makeAccount("vgset" + std::to_string(::getpid()));
  fs::create_directories(m_product);
  // The far product key names its folder by an old host name: the target's name replaces it.
  std::string unc = "\\\\OLDNAME\\C$" + m_product.string();
  for (char& c : unc)
    if (c == '/') c = '\\';
  ASSERT_EQ(m_far.run("vgreg", {"set", "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion",
                                "UncHomeDirectory", "REG_SZ", unc})
                .exitCode,
            0);
  writeFar("InfoHub.ver", "[Version]\nProductVersion=5.80.0.0\n");
  ASSERT_TRUE(m_far.trust());
  platform::remote::installRemoteConnectors();
  const platform::remote::Account credentials{platform::toUtf16(account),
                                              platform::toUtf16(testing::kTestAccountPassword)};
  ASSERT_EQ(platform::remote::connectHost(platform::toUtf16(kTarget), &credentials), 0u);

  std::string message;
  EXPECT_EQ(check(message), 0);  // no agent there yet: install
  writeFar("Entity.cfg", "ENTITY_version=5.80\nENTITY_build=1074\n");
  EXPECT_EQ(check(message), 0);  // an older build: upgrade
  writeFar("Entity.cfg", "ENTITY_version=5.70\nENTITY_build=2000\n");
  EXPECT_EQ(check(message), 0);
  writeFar("Entity.cfg", "ENTITY_version=5.80\nENTITY_build=1075\n");
  EXPECT_EQ(check(message), -1);
  EXPECT_EQ(message,
            "Setup has detected that you already have the latest version of the Corvex and the "
            "Overseer agent for Vigilor. No installation is required.");
  writeFar("Entity.cfg", "ENTITY_version=10.0\nENTITY_build=1\n");
  EXPECT_EQ(check(message), -1);  // newer, compared as a number

  writeFar("InfoHub.ver", "[Version]\nProductVersion=5.49.0.0\n");
  EXPECT_EQ(check(message), -2);
  EXPECT_EQ(message,
            "Cannot locate the Vigilor Information Server. The Vigilor Information Server and "
            "Overseer Agent versions must match.");
  EXPECT_EQ(platform::remote::disconnectHost(platform::toUtf16(kTarget)), 0u);
}

}  // namespace
}  // namespace vg::mgmt
