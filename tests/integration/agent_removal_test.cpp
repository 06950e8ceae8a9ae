// An uninstallation on one host root: the product announced to the running router and
// registered, the agent running with its product plug-in, then the uninstaller's agent step runs
// the agent's uninstall command, a host program of the removal library, in silent mode: the
// agent unregisters (with the management server too), the router confirms the withdrawal, and
// KHV.cfg, the agent's folder and its status show the product gone.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "mgmt/cfgapi/khv_install_api.h"
#include "platform/registry/registry.h"
#include "tests/integration/bqx_fixture.h"
#include "testing/child_program.h"
#include "testing/run_program.h"
#include "uninst/product_steps.h"
#include "uninst/removal_sequence.h"
#include "uninst/removal_ui.h"
#include "uninst/resource_texts.h"
#include "uninst/uninstall_mode.h"
#include "uninst/uninstall_state.h"

namespace vg::mgmt {
namespace {

using platform::RegistryKey;
using platform::RootKey;

std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The router of this host with the test management server, with which the agent registers.
struct Uninstallation : ManagementServerTest {
  void SetUp() override {
    set("KHVVersion", "1.12");
    set("BuildNo", "1161");
    ASSERT_NO_FATAL_FAILURE(startRouterAndServer());
  }
};

TEST_F(Uninstallation, SilentRemovalTakesTheProductOutOfAgentAndRouter) {
  const fs::path home = root.path() / "home";
  std::ofstream(home / "ServerPubKey.pem") << "key";
  ASSERT_EQ(KHV_addProduct("VGLR", "third", "second"), 0);
  ASSERT_EQ(KHV_registerProduct("VGLR"), 0);
  EXPECT_EQ(KHV_countRegisteredProducts(), 1);

  // The agent in its folder, with the product's service running.
  const fs::path work = root.path() / "agent";
  fs::create_directories(work);
  char login[256] = {};
  ASSERT_GT(common::EncryptSaltedString("dm-login-7Q", login, sizeof login), 0);
  std::ofstream(work / "Entity.cfg") << "DM_Activate=" << login << "\nLOG_level=2\n";
  auto agentKey = RegistryKey::create(RootKey::LocalMachine,
                                      "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR");
  ASSERT_TRUE(agentKey);
  ASSERT_TRUE(agentKey->key.setString(std::string_view("StatusKeyPath"), "SOFTWARE\\Setup\\Status").ok());
  ASSERT_TRUE(agentKey->key.setString(std::string_view("AgentDir"), work.string()).ok());
  ASSERT_TRUE(RegistryKey::create(RootKey::LocalMachine, "SOFTWARE\\Setup\\Status"));
  const fs::path bin = testing::buildBinDir();
  const fs::path calls = root.path() / "calls.txt";
  testing::ChildProgram agent(
      "EntMain", {"-r=" + work.string()},
      {{"VG_ENTPRODUCT_PATH", (bin / "libEntProductStub.so").string()},
       {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
       {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()},
       {"VG_STUB_SERVICE_DOWN", (root.path() / "service-down").string()},
       {"VG_STUB_RECORD", calls.string()}});
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(agent.waitFor([&] { return contains(linesOf(calls), "EN_initialProduct"); }, 60000));

  // The infrastructure package's uninstaller records how it was started.
  const fs::path package = root.path() / "package";
  fs::create_directories(package);
  std::ofstream(package / "uninst.sh")
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv.txt\"\n";
  fs::permissions(package / "uninst.sh", fs::perms::owner_all);
  auto entry = RegistryKey::create(RootKey::LocalMachine,
                                   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KHV");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->key.setString(std::string_view("UninstallString"),
                                   (package / "uninst.sh").string()).ok());

  // The uninstaller's agent step, silent: the agent package is installed and its uninstall
  // command is the removal library's host program, on the real clock (the agent's answer ends
  // the wait).
  ASSERT_TRUE(RegistryKey::create(RootKey::LocalMachine,
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                  "{5D0C2E17-9A4B-4C61-8F3E-2B7A90C4D165}"));
  ASSERT_TRUE(agentKey->key.setString(std::string_view("UninstallCMD"),
                                      "\"" + (bin / "vg_entuninst_host").string() + "\" /S").ok());
  ::setenv("VG_PROMPT_RECORD", (root.path() / "prompts.txt").c_str(), 1);
  ::setenv("VG_FAST_CLOCK", "0", 1);
  auto texts = uninst::ResourceTexts::load();
  ASSERT_NE(texts, nullptr);
  uninst::UninstallState state = uninst::makeUninstallState(uninst::kModeAll, true, home.string());
  uninst::SilentRemovalUi ui;
  uninst::ProductRemovalSteps steps;
  uninst::RemovalSequence sequence(state, ui, steps, *texts);
  EXPECT_EQ(steps.UninstallAgent(sequence), kTrue);
  EXPECT_EQ(state.progress, 8);
  ::unsetenv("VG_PROMPT_RECORD");
  ::unsetenv("VG_FAST_CLOCK");
  EXPECT_FALSE(fs::exists(root.path() / "prompts.txt"));  // silent: no window at all

  // The agent unregistered the product, also with the management server, and took the request
  // file away.
  const auto check = testing::runProgram(testing::kPython,
                                         {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("unregister login=dm-login-7Q"), std::string::npos) << check.out;
  const auto agentCalls = linesOf(calls);
  EXPECT_TRUE(contains(agentCalls, "EN_unRegisterProduct"));
  EXPECT_TRUE(contains(agentCalls, "EN_stopProduct"));
  EXPECT_FALSE(fs::exists(work / "UNREG_Entity.cmd"));
  EXPECT_FALSE(fs::exists(work / "Entity.cfg"));
  // The router confirmed the withdrawal; nothing is registered any more.
  EXPECT_EQ(get("ProductInfo").value_or(""), "");
  EXPECT_EQ(get("RemoveProduct").value_or(""), "");
  EXPECT_EQ(get("ProductRegistered").value_or(""), "");
  EXPECT_EQ(KHV_countRegisteredProducts(), 0);
  EXPECT_FALSE(fs::exists(home / "ServerPubKey.pem"));
  EXPECT_NE(log("BQX_info.log").find("BQX: product removed: VGLR"), std::string::npos);
  EXPECT_TRUE(agent.waitFor([&] { return fs::exists(package / "argv.txt"); }, 60000));
  EXPECT_EQ(linesOf(package / "argv.txt"), std::vector<std::string>{"/a"});
  auto status = RegistryKey::open(RootKey::LocalMachine, "SOFTWARE\\Setup\\Status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dwordValue(std::string_view("Status")).valueOr(0), 998u);

  EXPECT_EQ(testing::runBuildProgram("bqxctl", {"stop"}).exitCode, 0);
  EXPECT_EQ(router->process().wait(30000), 0u);
}

}  // namespace
}  // namespace vg::mgmt
