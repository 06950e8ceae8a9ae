// The deploy run onto two host roots of this machine, each behind its own OpenSSH sshd, reached
// with an account and its password: the pattern lands in each program folder (the 64-bit one in
// its x64 folder), the services run again, a failed copy and a refused password have their lines.
#include <gtest/gtest.h>

#include <fstream>

#include "common/home_key_path.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/service/service_manager.h"
#include "testing/far_host.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"
#include "tools/deployer/deploy_engine.h"
#include "tools/deployer/tests/deploy_test_support.h"

// The program logs on through PAM and changes identity; the leak checker's tracer has crashed
// across that in loaded runs (see the remote administration tests).
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace vg::deployer {
namespace {

namespace fs = std::filesystem;
using testing_support::hexSha;
using testing_support::zipOneFile;
using testing_support::kRunningServices;

class DeployFarHostsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    platform::setClock(&m_clock);
    platform::remote::installRemoteConnectors();
    ASSERT_TRUE(m_a.started() && m_b.started());
    ASSERT_TRUE(m_a.trust() && m_b.trust());
    m_account = m_a.server().makeAccount("vgdep" + std::to_string(::getpid()));
    m_password = testing::kTestAccountPassword;

    // This information server's shared update folder with the new pattern.
    const fs::path home = m_root.path() / "home";
    const fs::path share = home / "VglrShare";
    fs::create_directories(share);
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->key.setString(std::string_view("HomeDirectory"), home.string()));
    ASSERT_TRUE(zipOneFile(share / "ptn25.zip", m_root.path() / "content", "qzx$pat.B25",
                           "pattern 25"));
    std::ofstream(share / "server.ini")
        << "[COMPONENTS]\nC1=3,4,112500,0,0,ptn25.zip," << hexSha(share / "ptn25.zip") << "\n";

    // The targets: A a 32-bit server, B a 64-bit one whose folder already ends in x64.
    prepareTarget(m_a, m_a.root() / "home", "x86");
    prepareTarget(m_b, m_b.root() / "home" / "x64", "");
    // The far ends act as the account: the roots are open to it (the sshds' keys stay private).
    std::vector<std::string> open{"-R", "a+rwX"};
    for (const fs::path& folder : {m_root.path() / "home", m_a.root(), m_b.root()})
      open.push_back(folder.string());
    ASSERT_EQ(testing::runProgram("/bin/chmod", open).exitCode, 0);
    for (const fs::path& folder : {m_root.path(), m_root.path() / "a", m_root.path() / "b"})
      fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    for (testing::FarHost* far : {&m_a, &m_b}) startServices(*far);
  }

  void TearDown() override {
    while (platform::remote::disconnectHost(u"SCANA") == 0) {
    }
    while (platform::remote::disconnectHost(u"SCANB") == 0) {
    }
    platform::setClock(nullptr);
  }

  void prepareTarget(testing::FarHost& far, const fs::path& home, const std::string& architecture) {
    fs::create_directories(home);
    std::ofstream(home / "qzx$pat.B25") << "pattern 24";
    const std::string homeKey = "HKLM\\" + platform::toUtf8(common::kHomeKeyPath);
    ASSERT_EQ(far.run("vgreg", {"set", homeKey, "HomeDirectory", "REG_SZ", home.string()}).exitCode, 0);
    ASSERT_EQ(far.run("vgreg", {"set", homeKey + "\\Engine", "rptversion", "REG_DWORD", "0"}).exitCode, 0);
    if (!architecture.empty()) {
      ASSERT_EQ(far.run("vgreg", {"set",
                                  "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                  "PROCESSOR_ARCHITECTURE", "REG_SZ", architecture}).exitCode, 0);
    }
  }

  // The far services, made and started as the account (its supervisor runs them).
  void startServices(testing::FarHost& far) {
    const std::u16string host = far.root() == m_a.root() ? u"SCANA" : u"SCANB";
    platform::remote::Account account{platform::toUtf16(m_account), platform::toUtf16(m_password)};
    ASSERT_EQ(platform::remote::connectHost(host, &account), 0u);
    auto manager = platform::ServiceManager::open(u"\\\\" + host);
    ASSERT_TRUE(manager) << manager.code();
    for (const char16_t* name : kRunningServices) {
      platform::ServiceConfig config;
      config.binaryPathName = platform::toUtf16(
          "\"" + (testing::buildBinDir() / "vg_test_service").string() + "\" --log \"" +
          (far.root() / (platform::toUtf8(name) + ".log")).string() + "\"");
      auto service = manager->createService(name, config);
      ASSERT_TRUE(service) << service.code();
      ASSERT_TRUE(service->start());
    }
    ASSERT_EQ(platform::remote::disconnectHost(host), 0u);
  }

  std::vector<ServerResult> deploy(const std::vector<std::string>& servers, const std::string& password) {
    std::vector<ServerResult> results;
    DeployEngine::Callbacks callbacks;
    callbacks.result = [&](const ServerResult& result) { results.push_back(result); };
    callbacks.systemMessage = [](DWORD code) {
      return code == 1326 ? std::string("The user name or password is incorrect.") : std::string();
    };
    DeployEngine engine(m_log, std::move(callbacks));
    std::atomic<bool> cancel{false};
    EXPECT_EQ(engine.deployNow(kMaskVirusPattern, m_account, password, servers, cancel), 0);
    return results;
  }

  bool running(testing::FarHost& far, const char* service) {
    return far.run("vgsc", {"query", service}).out.find("RUNNING") != std::string::npos;
  }

  platform::ScaledClock m_clock{20.0};
  testing::TempHostRoot m_root;
  testing::FarHost m_a{m_root.path() / "a", "SCANA"};
  testing::FarHost m_b{m_root.path() / "b", "SCANB"};
  DeployLog m_log{m_root.path() / "Deployer.log"};
  std::string m_account;
  std::string m_password;
};

TEST_F(DeployFarHostsTest, BothTargetsGetThePatternAndRunTheirServicesAgain) {
  const auto results = deploy({"SCANA", "SCANB"}, m_password);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) {
    EXPECT_EQ(result.text, "Success! (Deploy files: qzx$pat.B25) (service RIRARAZ is not installed)")
        << result.server << "\n" << testing::fileText(m_log.file());
  }
  EXPECT_EQ(testing::fileText(m_a.root() / "home" / "qzx$pat.B25"), "pattern 25");
  EXPECT_EQ(testing::fileText(m_b.root() / "home" / "x64" / "qzx$pat.B25"), "pattern 25");
  for (testing::FarHost* far : {&m_a, &m_b}) {
    for (const char* service : {"VGLRSVC", "NVFILTER", "QORBENT", "nvcomm"})
      EXPECT_TRUE(running(*far, service)) << service;
    EXPECT_NE(testing::fileText(far->root() / "VGLRSVC.log").find("control 1"), std::string::npos);
  }
  const std::string log = testing::fileText(m_log.file());
  EXPECT_NE(log.find("[SCANA] :: GetNSServerInfo m_b32BitNS=(1)"), std::string::npos);
  EXPECT_NE(log.find("[SCANB] :: GetNSServerInfo m_b32BitNS=(0), m_szRemoteFilePath =(" +
                     (m_b.root() / "home" / "x64").string() + ")"),
            std::string::npos);
  EXPECT_NE(log.find("--> Z:" + (m_a.root() / "home").string() + "/qzx$pat.B25"), std::string::npos);
}

TEST_F(DeployFarHostsTest, ACopyFailureAndARefusedPasswordHaveTheirLines) {
  // B's pattern place is a folder: its copy fails, A's succeeds.
  fs::remove(m_b.root() / "home" / "x64" / "qzx$pat.B25");
  fs::create_directories(m_b.root() / "home" / "x64" / "qzx$pat.B25" / "inside");
  ASSERT_EQ(testing::runProgram("/bin/chmod", {"-R", "a+rwX", m_b.root().string()}).exitCode, 0);
  // Z: and Y: are in use on this machine: the shares are mapped to X:.
  ASSERT_TRUE(DriveNames::instance().claim('Z'));
  ASSERT_TRUE(DriveNames::instance().claim('Y'));
  auto results = deploy({"SCANB", "SCANA"}, m_password);
  DriveNames::instance().release('Z');
  DriveNames::instance().release('Y');
  EXPECT_NE(testing::fileText(m_log.file()).find("--> X:" + (m_a.root() / "home").string() + "/qzx$pat.B25"),
            std::string::npos);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0].text.find("DeployFile::Copy failed(Error="), std::string::npos) << results[0].text;
  EXPECT_FALSE(results[0].success);
  EXPECT_EQ(results[1].text, "Success! (Deploy files: qzx$pat.B25) (service RIRARAZ is not installed)");
  EXPECT_TRUE(running(m_b, "VGLRSVC")) << "restarted after the failed copy";

  results = deploy({"SCANA"}, "not the password");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text,
            "dwError=1326, 'The user name or password is incorrect.' {ConnectRemoteNS}");
  const std::string log = testing::fileText(m_log.file());
  EXPECT_EQ(log.find("not the password"), std::string::npos);
}

}  // namespace
}  // namespace vg::deployer
