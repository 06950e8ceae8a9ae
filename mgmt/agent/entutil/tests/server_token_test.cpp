// The management host and the server token: the host from KHV.cfg, the token query through the
// router client (a recording stand-in here) and the Entity.cfg keys written for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/sdk/ent_conf.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::agent {
namespace {

// A file that can't be opened gives an empty string, so a search for a query in a missing record
// simply finds nothing.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServerTokenTest : public ::testing::Test {
 protected:
  // The environment is filled before sharedRouterClient() is first asked for, and the KHV
  // directory is set before HostID is written into it. HostID is the host the queries fall back to
  // when no public key entry names another.
  void SetUp() override {
    ::setenv("VG_BQX_COMMON_PATH", (testing::buildBinDir() / "libFakeBqxCommon.so").c_str(), 1);
    ::setenv("VG_STUB_RECORD", record().c_str(), 1);
    const auto khv = m_root.path() / "KHV";
    std::filesystem::create_directories(khv);
    ASSERT_EQ(mgmt::KHV_setCfgDir(khv.c_str()), 0);
    ASSERT_EQ(mgmt::KHV_setCfgData("HostID", "own-host:8080"), 0);
    // The temporary stream is closed at the end of this statement, so Entity.cfg exists with its
    // line written before EN_openConfigFile opens it.
    std::ofstream(config()) << "DM_Activate=x\n";
    ASSERT_EQ(mgmt::EN_openConfigFile(config().c_str()), 0);
    // A null client stops the test here, which lets currentToken() use the pointer without a
    // check.
    ASSERT_NE(sharedRouterClient(), nullptr);
  }
  // The three variables steer the fake's answers and would otherwise carry over to the next test
  // in the same process. The two set in SetUp can stay, because the next SetUp overwrites them.
  void TearDown() override {
    mgmt::EN_closeConfigFile();
    for (const char* name : {"VG_FAKE_TOKEN", "VG_FAKE_QUERY_RESULT", "VG_FAKE_QUERY_RETURN"})
      ::unsetenv(name);
  }
  std::filesystem::path config() const { return m_root.path() / "Entity.cfg"; }
  std::filesystem::path record() const { return m_root.path() / "router.txt"; }
  // Reads the file anew on each call, so a map taken before a query doesn't show what the query
  // wrote. A key that appears twice keeps its last value.
  std::map<std::string, std::string> settings() const {
    std::map<std::string, std::string> values;
    for (const std::string& line : testing::outputLines(readAll(config()))) {
      // Only the first '=' splits the line. The status value has more of them:
      // "ENTITY_last_querytoken_sts=MR_queryToken status, ret=[0]..." keeps "ret=[0]" in the
      // value.
      const auto equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
  }
  std::string currentToken() const {
    const RouterClient* router = sharedRouterClient();
    mgmt::BQX_Token* token = nullptr;
    if (EN_GetCurrentNVOVToken(&token) != 0) return "<none>";
    char* text = nullptr;
    router->tokenToStr(token, &text);
    // Copied first, because the text and the token are separate allocations, each handed back
    // through its own release call below.
    std::string result = text;
    EN_KHV_Free(text);
    router->freeToken(token);
    return result;
  }
  testing::TempHostRoot m_root;
};

TEST_F(ServerTokenTest, HostIsCutAndCopiedOnlyIntoRoomyBuffers) {
  ASSERT_EQ(EntUtil_setDMhost(std::string(2000, 'h').c_str()), 0);
  char buffer[2048];
  // The 2000 characters set above come back as 1024, so the host is cut and not refused.
  EXPECT_EQ(std::string(EN_copyDMhost(buffer, sizeof buffer)), std::string(1024, 'h'));
  // A buffer of 100 bytes can't hold the 1024 characters. It must keep its old content and not
  // receive a shortened host.
  char small[100] = "kept";
  EN_copyDMhost(small, sizeof small);
  EXPECT_STREQ(small, "kept");
  EXPECT_EQ(EntUtil_setDMhost(nullptr), 0);  // leaves the host
  EXPECT_EQ(std::string(EN_copyDMhost(buffer, sizeof buffer)).size(), 1024u);
  EXPECT_EQ(EntUtil_setMaxSecurity(3), 3);
  EXPECT_EQ(maxSecurity(), 3);
}

TEST_F(ServerTokenTest, QueriesRecordNewTokensOnlyWhenTheyChange) {
  ::setenv("VG_FAKE_TOKEN", "010609000001-token-A", 1);
  ASSERT_EQ(EntUtil_queryNVOV(), 0);
  auto values = settings();
  EXPECT_EQ(values["ENTITY_msg_token"], "010609000001-token-A");
  EXPECT_EQ(values["ENTITY_last_msg_token"], "010609000001-token-A");  // none before
  EXPECT_FALSE(values["ENTITY_last_querytoken_time"].empty());
  EXPECT_EQ(values["ENTITY_last_querytoken_sts"], "MR_queryToken status, ret=[0]. result_code=[0].");
  // The host here is the HostID from SetUp, as no public key list has been stored.
  EXPECT_NE(readAll(record()).find("MR_queryToken own-host:8080 SLF_PRODUCT_KZDQ 90"),
            std::string::npos);
  EXPECT_EQ(currentToken(), "010609000001-token-A");

  // The same token again: only the status key is written.
  ASSERT_EQ(mgmt::EN_setConfigData("ENTITY_last_querytoken_time", "marker"), 0);
  ASSERT_EQ(EntUtil_queryNVOV(), 0);
  // The planted marker shows whether the key was written. Two real times could be equal if both
  // queries ran close together.
  EXPECT_EQ(settings()["ENTITY_last_querytoken_time"], "marker");

  // A new token: the previous one is kept as the last token.
  ::setenv("VG_FAKE_TOKEN", "010609000002-token-B", 1);
  ASSERT_EQ(EntUtil_queryNVOV(), 0);
  values = settings();
  EXPECT_EQ(values["ENTITY_msg_token"], "010609000002-token-B");
  EXPECT_EQ(values["ENTITY_last_msg_token"], "010609000001-token-A");
  EXPECT_NE(values["ENTITY_last_querytoken_time"], "marker");
}

TEST_F(ServerTokenTest, PurgedAndFailedQueriesKeepTheStoredToken) {
  ::setenv("VG_FAKE_TOKEN", "010609000001-token-A", 1);
  ASSERT_EQ(EntUtil_queryNVOV(), 0);

  ::setenv("VG_FAKE_QUERY_RESULT", "-533", 1);
  ::setenv("VG_FAKE_TOKEN", "010609000003-token-C", 1);
  // The call itself succeeds, as ret=[0] in the status shows, yet the result code -533 becomes the
  // return value.
  EXPECT_EQ(EntUtil_queryNVOV(), -533);
  auto values = settings();
  EXPECT_EQ(values["ENTITY_msg_token"], "010609000001-token-A");
  EXPECT_EQ(values["ENTITY_last_querytoken_sts"],
            "MR_queryToken status, ret=[0]. result_code=[-533].");

  // No answer at all: the old token stays current.
  ::setenv("VG_FAKE_QUERY_RESULT", "0", 1);
  ::setenv("VG_FAKE_QUERY_RETURN", "-100", 1);
  ::unsetenv("VG_FAKE_TOKEN");
  EXPECT_NE(EntUtil_queryNVOV(), 0);
  EXPECT_EQ(settings()["ENTITY_msg_token"], "010609000001-token-A");
  // The current token and the stored key differ from here on: the router side holds token C while
  // Entity.cfg still has token A.
  EXPECT_EQ(currentToken(), "010609000003-token-C");  // the purged answer's token was taken
}

TEST_F(ServerTokenTest, HostComesFromThePublicKeyListWhenItHasEntries) {
  ::setenv("VG_FAKE_TOKEN", "010609000001-token-A", 1);
  // The list must start as an empty string, since the call below takes it as the list to add the
  // entry to.
  char list[mgmt::kCfgListCapacity] = "";
  ASSERT_EQ(mgmt::KHV_addE2EPublicKey("SERVER-GUID", "dm.example:443", "dm.pem", list), 0);
  ASSERT_EQ(mgmt::KHV_setCfgData("E2EPublicKey", list), 0);
  ASSERT_EQ(EntUtil_queryNVOV(), 0);
  // The space after the port closes the match, so a longer port such as 4430 would not pass.
  EXPECT_NE(readAll(record()).find("MR_queryToken dm.example:443 "), std::string::npos);

  ASSERT_EQ(mgmt::KHV_setCfgData("E2EPublicKey", ""), 0);  // empty: the own host id
  ASSERT_EQ(EntUtil_queryNVOV(), 0);
  EXPECT_NE(readAll(record()).find("MR_queryToken own-host:8080 "), std::string::npos);

  // The two queries above left a record. Without removing it, the check at the end could not tell
  // whether a third query was made.
  std::filesystem::remove(record());
  ASSERT_EQ(mgmt::KHV_setCfgData("E2EPublicKey", "malformed"), 0);
  EXPECT_NE(EntUtil_queryNVOV(), 0);
  EXPECT_FALSE(std::filesystem::exists(record()));  // no query was made
}

}  // namespace
}  // namespace vg::agent
