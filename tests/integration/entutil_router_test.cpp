// EntUtil's token query through a running router: the directory module answers with the
// management server's token, which the library keeps and records in Entity.cfg.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/ent_conf.h"
#include "tests/integration/bqx_fixture.h"

namespace vg::mgmt {
namespace {

struct EntUtilRouterTest : BqxDaemonTest {
  std::string entityValue(const char* key) {
    char value[4097];
    int size = sizeof value;
    return EN_copyConfigData(key, value, &size) == 0 ? value : "<missing>";
  }
};

// The router must be listening before the directory module joins it, and the module must be ready
// before the query is made. Entity.cfg is opened ahead of the query because the token and the
// status text are written there.
TEST_F(EntUtilRouterTest, QueryStoresTheDirectoryModulesAnswer) {
  testing::ChildProgram router("bqx", {});
  ASSERT_TRUE(waitForIds(router));
  ASSERT_TRUE(router.waitForTcpPort(innerPort));
  const fs::path tokenFile = root.path() / "dm";
  testing::ChildProgram directory(
      "bqx_sdk_peer", {std::to_string(innerPort), tokenFile.string(), "dm"});
  // The module's token file doubles as its ready signal; the wait allows up to 60000 before the
  // test gives up, and the content is read only afterwards.
  ASSERT_TRUE(directory.waitFor([&] { return fs::exists(tokenFile); }, 60000));
  const std::string directoryToken = readFile(tokenFile);

  ASSERT_EQ(MR_connect("127.0.0.1", innerPort), 0);
  const fs::path config = root.path() / "Entity.cfg";
  // The temporary stream closes the file before it is opened as the configuration.
  std::ofstream(config) << "DM_Activate=x\n";
  ASSERT_EQ(EN_openConfigFile(config.c_str()), 0);
  EXPECT_EQ(agent::EntUtil_queryNVOV(), 0) << log("BQX_info.log");
  EXPECT_EQ(entityValue("ENTITY_msg_token"), directoryToken);
  EXPECT_EQ(entityValue("ENTITY_last_querytoken_sts"),
            "MR_queryToken status, ret=[0]. result_code=[0].");
  EN_closeConfigFile();
  EXPECT_EQ(MR_disconnect(nullptr), 0);
}

}  // namespace
}  // namespace vg::mgmt
