// The agent program against a running router and the test management server (bqx_sdk_peer ms):
// its entity registered on the first start and logged on at the next, a purged entity registered
// again, commands from the server answered through the router, and the control files' stop and
// unregistration. entutil_server_check.py decodes what the server received.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "testing/run_program.h"
#include "tests/integration/bqx_fixture.h"
#include "tests/integration/settings_lines.h"

namespace vg::mgmt {
namespace {

constexpr const char* kLogin = "dm-login-7Q";
constexpr int kPrivateType = 2201;  // the type the stub plug-in claims

using integration::linesOf;
using integration::settingsOf;

std::string plainGuid(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

struct EntMainRouterTest : ManagementServerTest {
  fs::path work = root.path() / "work";
  fs::path record = root.path() / "calls.txt";
  fs::path serviceDown = root.path() / "service-down";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startRouterAndServer());
    char login[256] = {};
    ASSERT_GT(common::EncryptSaltedString(kLogin, login, sizeof login), 0);
    fs::create_directories(work);
    std::ofstream(work / "Entity.cfg") << "DM_Activate=" << login << "\nLOG_level=1\n";
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("--- plug-in calls ---\n%s--- agent debug log ---\n%s--- router info log ---\n%s",
                  readFile(record).c_str(), log("Agent_debug.log").c_str(),
                  log("BQX_info.log").c_str());
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    const fs::path bin = testing::buildBinDir();
    return {{"VG_ENTPRODUCT_PATH", (bin / "libEntProductStub.so").string()},
            {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
            {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()},
            {"VG_STUB_SERVICE_DOWN", serviceDown.string()},
            {"VG_STUB_PRIVATE_TYPE", std::to_string(kPrivateType)},
            {"VG_STUB_RECORD", record.string()}};
  }
  // What the management server received, decoded; one line per request. The router's own
  // requests (its host's registration) and the directory module's token queries are left out.
  std::vector<std::string> received() {
    const auto run = testing::runProgram(testing::kPython,
                                         {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> lines;
    for (const std::string& line : testing::outputLines(run.out)) {
      if (line.rfind("other ", 0) == 0 && line != "other 224" && line != "other 226") continue;
      lines.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));  // kind and first field
    }
    return lines;
  }
  // One run of the agent with the product's service down: it logs on (or registers), reports
  // the product inactive, logs off and ends with 0.
  void runOnce() {
    std::ofstream(serviceDown) << "";
    testing::RunOptions options;
    options.environment = environment();
    const auto run = testing::runBuildProgram("EntMain", {"-r=" + work.string()}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
};

TEST_F(EntMainRouterTest, RegistersLogsOnAndLogsOnAgainOrRegistersOncePurged) {
  ASSERT_NO_FATAL_FAILURE(runOnce());
  auto settings = settingsOf(work / "Entity.cfg");
  const std::string guid = settings["ENTITY_guid"];
  ASSERT_EQ(guid.size(), 36u);
  EXPECT_EQ(settings["ENTITY_certificate"], "CERT");
  EXPECT_EQ(settings["PRODUCT_VER"], "5.80");
  const std::string hex = plainGuid(guid);
  // The registration logs on; the product is reported inactive; the entity logs off.
  const std::vector<std::string> first = {"register login=" + std::string(kLogin), "other 224",
                                          "status mask=0x4000", "other 226"};
  EXPECT_EQ(received(), first);
  const std::string fullRegistration = "guid=" + hex + " type=1";
  auto decoded = [&] {
    return testing::runProgram(testing::kPython,
                               {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"})
        .out;
  };
  EXPECT_NE(decoded().find(fullRegistration), std::string::npos) << decoded();
  EXPECT_NE(decoded().find("status mask=0x4000 guid=" + hex + " status=101"), std::string::npos);

  // The next start logs on with the stored GUID and certificate.
  ASSERT_NO_FATAL_FAILURE(runOnce());
  std::vector<std::string> expected = first;
  expected.insert(expected.end(), {"other 224", "status mask=0x4000", "other 226"});
  EXPECT_EQ(received(), expected);

  // The server has forgotten the entity: it is unregistered (with the management server and its
  // directory module alike) and registered again under its GUID.
  script({"once 224 225 i:-298 h:1 u:30 h:0 h:0 h:0 h:0 h:0 h:0"});
  ASSERT_NO_FATAL_FAILURE(runOnce());
  const std::string unregistration = "unregister login=" + std::string(kLogin);
  expected.insert(expected.end(), {"other 224", unregistration, unregistration,
                                   "register login=" + std::string(kLogin), "other 224",
                                   "status mask=0x4000", "other 226"});
  EXPECT_EQ(received(), expected);
  EXPECT_EQ(settingsOf(work / "Entity.cfg")["ENTITY_guid"], guid);
}

TEST_F(EntMainRouterTest, AnswersTheServersCommandsAndFollowsTheControlFiles) {
  testing::ChildProgram agent("EntMain", {"-r=" + work.string()}, environment());
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(agent.waitFor(
      [&] { return readFile(record).find("EN_initialProduct") != std::string::npos; }, 60000));
  // The agent's token, as the server saw it on the logon.
  std::string token;
  for (const std::string& line : linesOf(serverFile.string() + ".senders"))
    if (line.rfind("224 ", 0) == 0) token = line.substr(4);
  ASSERT_FALSE(token.empty());

  // A type nobody handles gets the unsupported reply (type 1, version 1, no body); the type the
  // plug-in claims is answered by it.
  {
    std::ofstream out(serverFile.string() + ".send.tmp");
    out << token << " 9999 0\n" << token << " " << kPrivateType << " 0 68656c6c6f\n";
  }
  fs::rename(serverFile.string() + ".send.tmp", serverFile.string() + ".send");
  const fs::path answers = serverFile.string() + ".answers";
  ASSERT_TRUE(agent.waitFor([&] { return linesOf(answers).size() == 2; }, 60000));
  const std::vector<std::string> expected = {
      "9999 1 1 ",
      std::to_string(kPrivateType) + " " + std::to_string(kPrivateType + 1) + " 1 68656c6c6f"};
  EXPECT_EQ(linesOf(answers), expected);

  // Unregistration: the plug-in is asked, the product stopped, the entity unregistered; the
  // file goes and the agent stays.
  std::ofstream(work / "UNREG_Entity.cmd") << "";
  ASSERT_TRUE(agent.waitFor([&] { return !fs::exists(work / "UNREG_Entity.cmd"); }, 60000));
  EXPECT_TRUE(agent.process().running());
  const auto afterUnregistration = received();
  EXPECT_NE(std::find(afterUnregistration.begin(), afterUnregistration.end(),
                      "unregister login=" + std::string(kLogin)),
            afterUnregistration.end());

  // A stop file ends the run in order: the receive loop notices within its 5 s receive.
  std::ofstream(work / "STOP_Entity.cmd") << "";
  ASSERT_EQ(agent.process().wait(60000), 0u);
  EXPECT_EQ(agent.process().exitCode().valueOr(1), 0u);
  EXPECT_FALSE(fs::exists(work / "STOP_Entity.cmd"));
  const auto all = received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "register login=" + std::string(kLogin));
  EXPECT_EQ(all.back(), "other 226");  // logged off at the end
  const auto calls = linesOf(record);
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "EN_dealPrivateCommandMessage " + std::to_string(kPrivateType)),
            1);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls.back(), "EN_processDetach");
}

}  // namespace
}  // namespace vg::mgmt
