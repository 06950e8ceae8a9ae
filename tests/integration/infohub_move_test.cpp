// The information server moved to another computer: the installed server of this host root gets
// the move from a console and installs itself on a second host root behind its own sshd, reached
// with an account; the far root then runs an information server of its own.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/console_peer.h"
#include "infohub/tests/discovery_support.h"
#include "infohub/wnet_thread.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_manager.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "testing/far_host.h"
#include "testing/logon_accounts.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "tests/integration/installed_infohub.h"

// As in the other remote-administration tests: the leak check's tracer has crashed once on a
// program that logs on through PAM; the other checks stay on.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace vg {
namespace {

namespace fs = std::filesystem;
using infohub::testing::ConsolePeer;

constexpr char kFarName[] = "newhub";
constexpr char kMovedDomain[] = "MOVEDSALES";

class InfoHubMoveTest : public testing::InstalledInfoHubTest {
 protected:
  static void SetUpTestSuite() { testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    InstalledInfoHubTest::SetUp();
    if (HasFatalFailure()) return;
    m_port = testing::freeTcpPort();
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstConsolePort", std::to_string(m_port)},
             // Every component's progress lines, shown when the test fails.
             {"Trace", "Mask", "0xFFFFFFFF"},
             {"Trace", "Level", "2"}}) {
      ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), section, key, value));
    }
    // The uninstaller the moved server starts after its reply: a stand-in that writes down its
    // arguments.
    std::ofstream(m_bin / "vguninst")
        << "#!/bin/sh\necho \"$@\" > '" << m_uninstalled.string() << "'\n";
    fs::permissions(m_bin / "vguninst", fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
  }
  // The far computer: its sshd, an account, its programs' library folder, its own ports, and a
  // scan service whose folder the information server joins.
  void PrepareFarHost() {
    m_far.emplace(m_root.path(), kFarName);
    ASSERT_TRUE(m_far->started());
    m_account = m_far->server().makeAccount("vgmove" + std::to_string(::getpid()));
    const fs::path farRoot = m_far->root();
    fs::create_directories(m_farInstall);
    fs::create_directories(farRoot / "etc");
    fs::create_symlink(testing::buildBinDir(), farRoot / "lib");
    const int discovery = infohub::testing::FreeDiscoveryBase();
    ASSERT_NE(discovery, 0);
    m_farPort = testing::freeTcpPort();
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstConsolePort", std::to_string(m_farPort)},
             {"NodeLink", "FirstDiscoveryPort", std::to_string(discovery)},
             {"NodeLink", "BroadcastAddress", "127.0.0.1"},
             {"NodeLink", "FirstCallbackPort", std::to_string(testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(testing::freeTcpPort())},
             {"Trace", "Mask", "0xFFFFFFFF"},
             {"Trace", "Level", "2"}}) {
      ASSERT_TRUE(platform::ini::writeString(farRoot / "etc" / "vigilor.ini", section, key, value));
    }
    const std::string scanService = "\"" + (m_farInstall / "VglrSvc").string() + "\"";
    const auto created = m_far->run("vgsc", {"create", "VglrSvc", "binPath=", scanService});
    ASSERT_EQ(created.exitCode, 0) << created.out << created.err;
    // The far end acts as the account: its supervisor starts again as the account.
    m_far->stopServiceSupervisor();
    ASSERT_EQ(testing::runProgram("/bin/chmod", {"-R", "a+rwX", farRoot.string()}).exitCode, 0);
    ASSERT_TRUE(m_far->trust());
  }

  // The console's move request: the far computer, its account and the drive.
  std::vector<BYTE> MoveRequest(const std::string& password, DWORD callbackPort) const {
    std::vector<BYTE> move(infohub::kAgentMoveRequestSize, 0);
    move[infohub::kMoveTargetDrive] = 'C';
    const std::u16string user = platform::toUtf16(m_account);
    std::memcpy(move.data() + infohub::kMoveUserName, user.data(), user.size() * 2);
    WCHAR enciphered[infohub::kMovePasswordChars] = {};
    EXPECT_GT(common::EncryptStringW(platform::toUtf16(password).c_str(), enciphered), 0);
    std::memcpy(move.data() + infohub::kMovePassword, enciphered, sizeof(enciphered));
    const DWORD language = 1033;
    std::memcpy(move.data() + infohub::kMoveLanguageId, &language, sizeof(language));
    std::memcpy(move.data() + infohub::kMoveTarget, kFarName, sizeof(kFarName) - 1);
    return infohub::testing::Package(protocol::CMD_AGENT_MOVE, move, callbackPort);
  }

  // The end of this host's trace, shown when a step fails.
  std::string TraceTail() const {
    std::string tails;
    for (const fs::path& log : {platform::logDir(), m_far->root() / "log"}) {
      std::ifstream file(log / "trace.log");
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      tails += "\n--- " + log.string() + " ---\n" +
               text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
    }
    return tails;
  }

  std::string FarQuery(const std::string& service) const {
    return m_far->run("vgsc", {"query", service}).out;
  }

  int m_port = 0;
  int m_farPort = 0;
  std::optional<testing::FarHost> m_far;
  std::string m_account;
  fs::path m_farInstall = m_root.path() / "far" / "install";
  fs::path m_uninstalled = m_root.path() / "uninstalled";
};

TEST_F(InfoHubMoveTest, TheServerInstallsItselfOnTheFarHostWhichThenRunsIt) {
  ASSERT_NO_FATAL_FAILURE(PrepareFarHost());
  InstallAndStart();
  ASSERT_FALSE(HasFatalFailure());
  ConsolePeer console(m_root.path(), m_port, "console");
  ASSERT_EQ(console.Result(), 0u);
  infohub::testing::RawClient client(m_port);
  ASSERT_TRUE(client.connected());
  // The move waits for the far installation.
  client.SetReceiveWait(10 * 60 * 1000);

  // A domain of this server's store, which the moved server must hold.
  std::vector<BYTE> domain(sizeof(nodelink::structServerName), 0);
  std::memcpy(domain.data(), kMovedDomain, sizeof(kMovedDomain) - 1);
  const auto created = client.Exchange(
      infohub::testing::Package(protocol::CMD_CREATE_DOMAIN, domain, console.Port()));
  ASSERT_TRUE(created);
  ASSERT_EQ(infohub::testing::HeaderOf(*created).Result, 0u);

  // A wrong password reaches nothing: the server stays.
  const auto refused = client.Exchange(MoveRequest("wrong password", console.Port()));
  ASSERT_TRUE(refused);
  EXPECT_EQ(infohub::testing::HeaderOf(*refused).Result, err::kLogonFailure);
  // Looked at in its folders: a program of the far host run here as root now would leave its
  // stores to root, out of the account's reach.
  EXPECT_FALSE(fs::exists(m_farInstall / "InfoHub"));
  EXPECT_FALSE(fs::exists(m_uninstalled));

  const auto moved = client.Exchange(MoveRequest(testing::kTestAccountPassword, console.Port()));
  ASSERT_TRUE(moved);
  const auto header = infohub::testing::HeaderOf(*moved);
  EXPECT_EQ(header.Command, protocol::CMD_AGENT_MOVE);
  ASSERT_EQ(header.Result, 0u) << TraceTail();
  // The installation's progress reached the console.
  const std::string events = console.WaitForEvent(
      protocol::CMD_EVENT_BACK_REMOTE_INSTALL_STATUS,
      sizeof(nodelink::structCommandHeader) + sizeof(protocol::EventRemoteInstallStatusPayload));
  EXPECT_TRUE(ConsolePeer::HasEvent(
      events, protocol::CMD_EVENT_BACK_REMOTE_INSTALL_STATUS,
      sizeof(nodelink::structCommandHeader) + sizeof(protocol::EventRemoteInstallStatusPayload)))
      << events;
  // After its reply this server starts its removal.
  EXPECT_EQ(infohub::testing::WaitForFileText(
                m_uninstalled, [](const std::string& text) { return !text.empty(); }),
            "IS SILENT\n");
  // The stores' set went with the programs and is not left here.
  for (const auto& entry : fs::directory_iterator(m_bin))
    EXPECT_NE(entry.path().filename().string().rfind("Initial", 0), 0u) << entry.path();

  // The far host runs the information server from the scan service's folder.
  EXPECT_TRUE(fs::is_regular_file(m_farInstall / "InfoHub"));
  EXPECT_NE(FarQuery("InfoHub").find("RUNNING"), std::string::npos) << FarQuery("InfoHub");
  // It took the stores' set at its start and answers consoles on its own port.
  ASSERT_TRUE(testing::becomes(
      [&] {
        infohub::testing::RawClient far(m_farPort);
        return far.connected();
      },
      std::chrono::minutes(2)));
  ConsolePeer farConsole(m_root.path(), m_farPort, "far-console");
  ASSERT_EQ(farConsole.Result(), 0u);
  infohub::testing::RawClient farClient(m_farPort);
  const auto domains = farClient.Exchange(
      infohub::testing::Package(protocol::CMD_GET_ALL_DOMAINNAME, {}, farConsole.Port()));
  ASSERT_TRUE(domains);
  EXPECT_EQ(infohub::testing::HeaderOf(*domains).Result, 0u);
  bool found = false;
  for (std::size_t at = sizeof(nodelink::structCommandHeader);
       at + sizeof(nodelink::structServerName) <= domains->size();
       at += sizeof(nodelink::structServerName)) {
    found =
        found || std::string(reinterpret_cast<const char*>(domains->data() + at)) == kMovedDomain;
  }
  EXPECT_TRUE(found) << "the domain of the stores' set";
  for (const auto& entry : fs::directory_iterator(m_farInstall))
    EXPECT_NE(entry.path().filename().string().rfind("Initial", 0), 0u) << entry.path();
}

}  // namespace
}  // namespace vg
