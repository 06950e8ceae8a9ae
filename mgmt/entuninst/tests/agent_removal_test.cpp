// The removal library loaded by a host program: the status it leaves, what it asks and shows,
// what it removes and the package uninstaller it starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_install_api.h"
#include "mgmt/cfgapi/tests/test_files.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
using platform::RootKey;
using testfiles::readFile;
using testfiles::writeFile;

// Runs the removal library in a separate host process and checks what it leaves behind. The
// fixture prepares a temporary root with agent files, registry keys and a configuration directory,
// which the host process then works on. run() passes switches and scripted answers to the host,
// then collects the two results it prints and the prompts it records. The tests compare these with
// the registry, the configuration and the files afterwards.
constexpr const char* kStatusKey = "SOFTWARE\\Test\\RemovalStatus";

class AgentRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before and after each test, so that the configuration directory set below does not
    // carry over from one test to another.
    cfg::forgetDefaultFile();
    fs::create_directories(m_khv);
    ASSERT_EQ(KHV_setCfgDir(m_khv.c_str()), 0);
    fs::create_directories(m_agent);
    writeFile(m_agent / "Entity.cfg", "ENTITY_name=host_VGLRF\n");
    // UNREG_Entity.cmd is left out, so a test that finds it knows the library made it.
    for (const char* name : {"STOP_Entity.cmd", "LOG_DEBUG_Entity.cmd", "EN_Status.run"})
      writeFile(m_agent / name, "");
    auto agent = RegistryKey::create(RootKey::LocalMachine,
                                     "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR");
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->key.setString(std::string_view("StatusKeyPath"), kStatusKey).ok());
    // The stored folder ends in "/", so each run also passes through the stripping in agentFolder.
    ASSERT_TRUE(agent->key.setString(std::string_view("AgentDir"), m_agent.string() + "/").ok());
    ASSERT_TRUE(RegistryKey::create(RootKey::LocalMachine, kStatusKey));
    // With a subkey present, the trust-port key only disappears if the whole tree is deleted.
    ASSERT_TRUE(RegistryKey::create(RootKey::LocalMachine, "SOFTWARE\\NorvaleSoft\\LDXTrustPort\\Sub"));
  }
  void TearDown() override { cfg::forgetDefaultFile(); }

  struct Run {
    // Neither export returns 99, so a result line the host did not print cannot pass for a 0.
    int initialize = 99;
    int uninitialize = 99;
    std::vector<std::string> prompts;
  };
  // With bothExports false the status of the first export stays readable; otherwise the second
  // overwrites it with 998.
  Run run(std::vector<std::string> arguments, const std::string& answers = "",
          bool bothExports = true) {
    const fs::path record = m_root.path() / "prompts.txt";
    // The host appends to the record, so without this a second run in the same test would also
    // return the prompts of the first.
    fs::remove(record);
    testing::RunOptions options;
    // No agent runs here to take the request, so the library waits its full 30 s; the fast clock
    // turns that into about 30 ms.
    options.environment = {{"VG_PROMPT_RECORD", record.string()},
                           {"VG_PROMPT_ANSWERS", answers},
                           {"VG_FAST_CLOCK", "1"},
                           {"VG_SKIP_UNINITIALIZE", bothExports ? "0" : "1"}};
    const auto host = testing::runBuildProgram("vg_entuninst_host", arguments, options);
    EXPECT_EQ(host.exitCode, 0) << host.err;
    Run result;
    // Fills only what was printed: when the second export is skipped, uninitialize keeps its 99.
    std::sscanf(host.out.c_str(), "initialize=%d\nuninitialize=%d", &result.initialize,
                &result.uninitialize);
    // A run without prompts may leave no record; the stream then fails to open and the list stays
    // empty.
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) result.prompts.push_back(line);
    return result;
  }
  std::pair<DWORD, std::string> status() {
    auto key = RegistryKey::open(RootKey::LocalMachine, kStatusKey);
    // Sets a missing key apart from an existing key without a message, which gives an empty text.
    if (!key) return {0, "<no key>"};
    return {key->dwordValue(std::string_view("Status")).valueOr(0),
            key->stringValue(std::string_view("StatusMsg")).valueOr("")};
  }
  void setPolicy(const char* enable) {
    ASSERT_TRUE(platform::ini::writeString(m_agent / "NVLDX.INI", "SLF_PRODUCT_VGLR",
                                           std::string_view("Enable"), std::string_view(enable))
                    .ok());
  }
  // An installed infrastructure with the product's record.
  void installInfrastructure(const char* registered) {
    ASSERT_EQ(KHV_setCfgData("KHVVersion", "1.12"), 0);
    ASSERT_EQ(KHV_setCfgData("HomeDirectory", m_home.c_str()), 0);
    // The list ends each product with ";", so "OTHER;VGLR;" holds two products.
    ASSERT_EQ(KHV_setCfgData("ProductRegistered", registered), 0);
    fs::create_directories(m_home);
    writeFile(m_home / "ServerPubKey.pem", "key");
  }

  // Must stay ahead of the three paths below, which are built from it in declaration order.
  testing::TempHostRoot m_root;
  fs::path m_khv = m_root.path() / "KHV";
  fs::path m_agent = m_root.path() / "agent";
  fs::path m_home = m_root.path() / "khvhome";
};

TEST_F(AgentRemoval, RefusedPolicyWarningChangesNothing) {
  setPolicy("1");
  installInfrastructure("VGLR;");
  const std::string before = readFile(m_khv / "KHV.cfg");
  // The answer 7 is not Yes, so the removal stops at the warning; skipping the second export
  // leaves status 1004 in place.
  const Run result = run({}, "7", false);
  EXPECT_EQ(result.initialize, -1);
  ASSERT_GE(result.prompts.size(), 1u);
  EXPECT_EQ(result.prompts[0],
            "box |Removing the Overseer agent while an outbreak prevention policy is applied, will "
            "prevent Overseer from terminating the policy before its expiration.|yesno");
  // An unchanged file shows that the withdrawal was never attempted.
  EXPECT_EQ(readFile(m_khv / "KHV.cfg"), before);
  EXPECT_TRUE(fs::exists(m_agent / "Entity.cfg"));
  EXPECT_TRUE(fs::exists(m_agent / "STOP_Entity.cmd"));
  // The refusal has to come before the request is written.
  EXPECT_FALSE(fs::exists(m_agent / "UNREG_Entity.cmd"));
  EXPECT_TRUE(RegistryKey::open(RootKey::LocalMachine, "SOFTWARE\\NorvaleSoft\\LDXTrustPort"));
  EXPECT_EQ(status(),
            (std::pair<DWORD, std::string>{1004, "Unable to remove monitoring from the Corvex."}));
}

// Silent ("/S"): no window at all; without infrastructure or package entry the removal still
// runs to its end and says why the package was not removed.
TEST_F(AgentRemoval, SilentRemovalWithoutPackageShowsNothing) {
  // A policy is applied, yet the empty prompt list below shows that silent mode does not ask about
  // it.
  setPolicy("1");
  const Run result = run({"/S"});
  EXPECT_EQ(result.initialize, 0);
  EXPECT_EQ(result.uninitialize, 0);
  EXPECT_TRUE(result.prompts.empty()) << result.prompts.front();
  // The first four come from the fixture; UNREG_Entity.cmd is made by the run itself and has to be
  // cleaned up as well.
  for (const char* name : {"Entity.cfg", "STOP_Entity.cmd", "LOG_DEBUG_Entity.cmd",
                           "EN_Status.run", "UNREG_Entity.cmd"})
    EXPECT_FALSE(fs::exists(m_agent / name)) << name;
  // The policy file is not among the agent files the library removes.
  EXPECT_TRUE(fs::exists(m_agent / "NVLDX.INI"));
  // The default "x" differs from "0", so the check passes only if the value was really written.
  EXPECT_EQ(platform::ini::readString(m_agent / "AqvtPtwv.ini", "WEB_SERVER", "LAST_SELECT", "x"),
            "0");
  EXPECT_FALSE(RegistryKey::open(RootKey::LocalMachine, "SOFTWARE\\NorvaleSoft\\LDXTrustPort"));
  EXPECT_FALSE(fs::exists(m_khv / "KHV.cfg"));  // nothing made where nothing was installed
}

TEST_F(AgentRemoval, StatusThroughTheStepsAndWithoutItsKey) {
  const Run result = run({"-s"}, "", false);
  EXPECT_EQ(result.initialize, 0);
  EXPECT_EQ(status(), (std::pair<DWORD, std::string>{
                          22, "Unable to find the package for the installed Corvex."}));
  // Runs again on an agent folder already cleaned, which must not make the removal fail.
  EXPECT_EQ(run({"-s"}).uninitialize, 0);
  EXPECT_EQ(status(), (std::pair<DWORD, std::string>{998, "Uninstall success"}));

  // A status key that cannot be opened: the end is reported by a box, unless silent.
  ASSERT_TRUE(RegistryKey::root(RootKey::LocalMachine).deleteTree(kStatusKey).ok());
  const Run shown = run({});
  EXPECT_EQ(shown.initialize, 0);
  ASSERT_FALSE(shown.prompts.empty());
  // Progress windows come earlier in the list; the box is last because the second export shows it
  // after all other steps.
  EXPECT_EQ(shown.prompts.back(), "box |Write Reg Key error|ok");
  EXPECT_TRUE(run({"/s"}).prompts.empty());
}

TEST_F(AgentRemoval, ProgressStepsAndThePackageUninstaller) {
  installInfrastructure("VGLR;");
  // The blank in the folder name makes the quotes in the uninstall entry necessary: without them
  // the path would split into two words.
  const fs::path package = m_root.path() / "package dir";
  fs::create_directories(package);
  // The script writes its arguments one per line into argv.txt beside itself, where the test reads
  // them back.
  writeFile(package / "uninst.sh",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv.txt\"\n");
  // The library starts the script directly, so it needs the execute permission.
  fs::permissions(package / "uninst.sh", fs::perms::owner_all);
  auto entry = RegistryKey::create(RootKey::LocalMachine,
                                   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KHV");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->key.setString(std::string_view("UninstallString"),
                                   "\"" + (package / "uninst.sh").string() + "\" -x").ok());
  const Run result = run({});
  EXPECT_EQ(result.initialize, 0);
  EXPECT_EQ(readFile(package / "argv.txt"), "-x\n/a\n");
  // No policy is set, so no box appears. Each step closes its window exactly once, although the
  // destructor calls close() again.
  const std::vector<std::string> expected = {
      "progress 1235 Unregistering the Corvex...", "close",
      "progress 1235 Removing the Overseer agent service...", "close",
      "progress 1235 Uninstalling the Corvex...", "close"};
  EXPECT_EQ(result.prompts, expected);
  // No product record to withdraw (-2022 counts as done); the last product's key file goes.
  EXPECT_FALSE(fs::exists(m_home / "ServerPubKey.pem"));
  EXPECT_EQ(KHV_countRegisteredProducts(), 0);
}

TEST_F(AgentRemoval, OtherProductsKeepTheServerKey) {
  installInfrastructure("OTHER;VGLR;");
  EXPECT_EQ(run({"/s"}).initialize, 0);
  EXPECT_TRUE(fs::exists(m_home / "ServerPubKey.pem"));
  char list[64];
  unsigned short size = sizeof list;
  ASSERT_EQ(KHV_getCfgData("ProductRegistered", list, &size), 0);
  // Only this product's entry is gone; the one left keeps the count above 0, which is why the key
  // file survives.
  EXPECT_STREQ(list, "OTHER;");
}

// An infrastructure that refuses the withdrawal: the box is shown even in silent mode.
TEST_F(AgentRemoval, RefusedWithdrawalShowsItsBoxEvenWhenSilent) {
  installInfrastructure("VGLR;");
  // Gives the product a record, so the withdrawal does not end with -2022 as in the package test
  // but reaches the refusal.
  ASSERT_EQ(KHV_setCfgData("ProductInfo", "\tVGLR;OV;a;OV;b"), 0);
  ASSERT_EQ(KHV_setCfgData("RemoveProduct", "OTHER"), 0);  // another removal in progress
  const Run result = run({"/S"});
  EXPECT_EQ(result.initialize, -1);
  // Exactly one prompt: silent mode holds back the progress windows but not this box.
  ASSERT_EQ(result.prompts.size(), 1u);
  EXPECT_EQ(result.prompts[0], "box |Unable to remove monitoring from the Corvex.|ok");
  // The refusal returns before any cleanup, so the agent's files and the server key both remain.
  EXPECT_TRUE(fs::exists(m_agent / "Entity.cfg"));
  EXPECT_TRUE(fs::exists(m_home / "ServerPubKey.pem"));
}

}  // namespace
}  // namespace vg::mgmt
