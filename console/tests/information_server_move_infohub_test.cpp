// The information server's own move from the console against the real programs: the installed
// information server of this host root moves itself to a far host root behind its own sshd (with
// the scan service whose folder it joins there) on a computer of its own; the console then finds
// the moved server on a console port of the standard range on that computer, registers with it and
// goes on with it.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/home_key_path.h"
#include "console/app/main_window.h"
#include "console/channel/command_channel.h"
#include "console/events/event_router.h"
#include "console/logon/registration.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/tree/remote_operation.h"
#include "console/tree/server_tree_view.h"
#include "infohub/tests/console_peer.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "protocol/is_commands.h"
#include "testing/far_host.h"
#include "testing/logon_accounts.h"
#include "testing/private_network.h"
#include "testing/run_program.h"
#include "tests/integration/installed_infohub.h"

// As in the other remote-administration tests: the leak check's tracer has crashed once on a
// program that logs on through PAM; the other checks stay on.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace vg::console {
namespace {

namespace fs = std::filesystem;
using testing::control;
using testing::whenDialog;

constexpr UINT kMoveCommand = 32816;
constexpr char kPassword[] = "secret";
constexpr char kMovedDomain[] = "MovedSales";

class InformationServerMoveOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }

  // Two computers joined by one veth pair: this process and the information server on the
  // first (the test's thread enters its network before anything starts), the far host root's sshd
  // and what it starts on the second, where the console ports of the standard range are its own.
  // The administrator types the far computer's address.
  void SetUp() override {
    ASSERT_EQ(m_net.error(), "");
    m_inFirst.emplace(m_net.first());
    ASSERT_EQ(m_inFirst->error(), "");
    m_farComputer = m_net.subnet() + ".2";
    ScanViewFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(m_hub.Prepare());
    m_port = vg::testing::freeTcpPort();
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstConsolePort", std::to_string(m_port)},
             {"Trace", "Mask", "0xFFFFFFFF"},
             {"Trace", "Level", "2"}}) {
      ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), section, key, value));
    }
    // The uninstaller the moved server starts after its reply: a stand-in that writes down its
    // arguments.
    std::ofstream(m_hub.bin() / "vguninst")
        << "#!/bin/sh\necho \"$@\" > '" << m_uninstalled.string() << "'\n";
    fs::permissions(m_hub.bin() / "vguninst", fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
    ASSERT_NO_FATAL_FAILURE(PrepareFarHost());
    ASSERT_NO_FATAL_FAILURE(m_hub.InstallAndStart());
    ASSERT_NO_FATAL_FAILURE(RegisterConsole());
    connectTo("127.0.0.1", static_cast<DWORD>(m_port));
    m_state.setLogonPassword(encipherPassword(platform::toUtf16(kPassword)));
    openTree({});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    if (m_router) {
      EventRouter::setInstance(nullptr);
      (void)DUDU_StopListenThread();
      m_router.reset();
    }
    m_far.reset();
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
    m_inFirst.reset();
  }

  // The far computer: its sshd, an account, its programs' library folder, its ports (the console
  // ports left to their standard range) and a scan service whose folder the information server
  // joins.
  void PrepareFarHost() {
    {
      const vg::testing::NamedNetwork second(m_net.second());
      ASSERT_EQ(second.error(), "");
      m_far.emplace(m_root.path(), m_farComputer, "far", m_farComputer);
    }
    ASSERT_TRUE(m_far->started());
    m_account = m_far->server().makeAccount("vgmvis" + std::to_string(::getpid()));
    const fs::path farRoot = m_far->root();
    fs::create_directories(m_farInstall);
    fs::create_directories(farRoot / "etc");
    fs::create_symlink(vg::testing::buildBinDir(), farRoot / "lib");
    const int discovery = infohub::testing::FreeDiscoveryBase();
    ASSERT_NE(discovery, 0);
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstDiscoveryPort", std::to_string(discovery)},
             {"NodeLink", "BroadcastAddress", "127.0.0.1"},
             {"NodeLink", "FirstCallbackPort", std::to_string(vg::testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(vg::testing::freeTcpPort())},
             {"Trace", "Mask", "0xFFFFFFFF"},
             {"Trace", "Level", "2"}}) {
      ASSERT_TRUE(platform::ini::writeString(farRoot / "etc" / "vigilor.ini", section, key, value));
    }
    // The scan service installed there as its setup does (which leaves the system language the
    // move compares, as the information server's installation does here). A copy: the far root
    // is opened to everyone below. Its service supervisor beside it, as in an installation.
    fs::copy_file(vg::testing::buildBinDir() / "VglrSvc", m_farInstall / "VglrSvc");
    fs::create_symlink(vg::testing::buildBinDir() / "vgsvcd", m_farInstall / "vgsvcd");
    vg::testing::RunOptions farRootOptions;
    farRootOptions.environment = {{"VIGILOR_ROOT", farRoot.string()}};
    const auto installed =
        vg::testing::runProgram(m_farInstall / "VglrSvc", {"/i"}, farRootOptions);
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    // The far end acts as the account: its supervisor starts again as the account.
    m_far->stopServiceSupervisor();
    ASSERT_EQ(vg::testing::runProgram("/bin/chmod", {"-R", "a+rwX", farRoot.string()}).exitCode, 0);
    ASSERT_TRUE(m_far->trust());
  }

  // The console's callback listener and its registration, as its log-on makes them.
  void RegisterConsole() {
    m_router = std::make_unique<EventRouter>(m_state, m_bus);
    EventRouter::setInstance(m_router.get());
    m_state.bConsoleRunning = 1;
    ASSERT_GT(DUDU_CreateListenThread(ConsoleEventCallback), 0);
    ASSERT_EQ(Register(), 0u) << Traces();
  }
  // The console's registration with this computer's information server (again): refused while
  // that one is locked.
  DWORD Register() const {
    const InformationServer server{"IS-HUB", "is-hub", "127.0.0.1", static_cast<DWORD>(m_port)};
    std::u16string reply;
    return nodeLinkRegistration()(server, encipherPassword(platform::toUtf16(kPassword)), &reply,
                                  10000);
  }

  ServerTreeView& tree() { return *m_window->tree(); }

  // The servers the information server in use counts in `domain`; -1 when it knows no such
  // domain.
  static int serversIn(const std::string& domain) {
    nodelink::structServerName record{};
    std::memcpy(record.szServerName, domain.data(), domain.size());
    DWORD count = 0, result = 0;
    if (!IOCommand(protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count, {&record, sizeof(record)},
                   {}, {}, {}, {}, &result, kTrue, kFalse, kFalse))
      return -1;
    return static_cast<int>(count);
  }

  // Move Information Server with the dialog filled in for the far computer; returns once the
  // command, the operation it started and its completion have ended.
  void Move(const std::string& password) {
    whenDialog("11168", [this, password](QDialog* dialog) {
      control<QLineEdit>(dialog, 1197)->setText(QString::fromStdString(m_farComputer));
      control<QLineEdit>(dialog, 1199)->setText(QString::fromStdString(m_account));
      control<QLineEdit>(dialog, 1084)->setText(QString::fromStdString(password));
      control<QComboBox>(dialog, 1240)->setCurrentIndex(0);  // C:
      control<QPushButton>(dialog, IDOK)->click();
    });
    m_window->runCommand(kMoveCommand);
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
    // The installation on the far computer takes a while.
    ASSERT_TRUE(testing::processUntil(
        [&]() -> bool { return !tree().remoteOperation() || !tree().remoteOperation()->active(); },
        10 * 60 * 1000))
        << Traces();
    ASSERT_TRUE(testing::handlePostedMessages(m_bus, 5 * 60 * 1000));
  }

  // The console port the far computer's information server stored ("LC"); 0 when none.
  DWORD FarConsolePort() const {
    const std::string key = "HKLM\\" + platform::toUtf8(common::kHomeKeyPath) + "\\Agent";
    const auto query = m_far->run("vgreg", {"query", key, "LC"});
    const auto at = query.out.find("0x");
    return at == std::string::npos
               ? 0
               : static_cast<DWORD>(std::stoul(query.out.substr(at), nullptr, 16));
  }

  // The ends of both computers' traces, shown when a step fails.
  std::string Traces() const {
    std::string tails;
    for (const fs::path& log : {platform::logDir(), m_root.path() / "far" / "log"}) {
      std::ifstream file(log / "trace.log");
      const std::string text((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
      tails += "\n--- " + log.string() + " ---\n" +
               text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
    }
    return tails;
  }

  vg::testing::NamespacePair m_net{"vgmi"};
  std::optional<vg::testing::NamedNetwork> m_inFirst;
  std::string m_farComputer;
  vg::testing::InstalledInfoHub m_hub{m_root.path()};
  int m_port = 0;
  std::optional<vg::testing::FarHost> m_far;
  std::string m_account;
  std::unique_ptr<EventRouter> m_router;
  fs::path m_farInstall = m_root.path() / "far" / "install";
  fs::path m_uninstalled = m_root.path() / "uninstalled";
};

TEST_F(InformationServerMoveOnInfoHubTest, TheMovedServerAnswersOnTheFarHostAndTheConsoleUsesIt) {
  ASSERT_TRUE(tree().createDomain(kMovedDomain, {}));
  ASSERT_EQ(serversIn(kMovedDomain), 0);

  // A wrong password: refused where the language is checked; the server stays, unlocked.
  Move("wrong password");
  EXPECT_EQ(m_prompts.texts().join(u'|').toStdString(),
            "Error: Failed to complete this operation.\r\nThe user name or password is incorrect.")
      << Traces();
  EXPECT_FALSE(fs::exists(m_farInstall / "InfoHub"));
  EXPECT_FALSE(fs::exists(m_uninstalled));
  EXPECT_EQ(m_state.server().nISPort, static_cast<DWORD>(m_port));
  EXPECT_EQ(Register(), 0u) << "the lock taken before the move is left";

  // The installation fails on the far computer (the scan service's folder, where it goes, is
  // closed to the account): the failure is shown, nothing is removed here, the server stays.
  fs::permissions(m_farInstall, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  Move(vg::testing::kTestAccountPassword);
  ASSERT_EQ(m_prompts.texts().size(), 2) << Traces();
  EXPECT_EQ(m_prompts.texts()[1].toStdString(),
            "Error: Failed to complete this operation.\r\n"
            "Access is denied.");
  EXPECT_FALSE(fs::exists(m_farInstall / "InfoHub"));
  EXPECT_FALSE(fs::exists(m_uninstalled));
  EXPECT_EQ(m_state.server().nISPort, static_cast<DWORD>(m_port));
  EXPECT_EQ(Register(), 0u) << "the lock taken before the move is left";
  fs::permissions(m_farInstall, fs::perms::all);

  Move(vg::testing::kTestAccountPassword);
  EXPECT_EQ(m_prompts.texts().size(), 2) << m_prompts.texts().join(u'\n').toStdString() << Traces();
  // The old server started its removal after its reply.
  EXPECT_EQ(infohub::testing::WaitForFileText(
                m_uninstalled, [](const std::string& text) { return !text.empty(); }),
            "IS SILENT\n");
  // While it removes itself it stays locked: no console logs on to it.
  EXPECT_EQ(Register(), err::kProductAgentLocked);
  // The far computer runs the information server from the scan service's folder.
  EXPECT_TRUE(fs::is_regular_file(m_farInstall / "InfoHub"));
  EXPECT_NE(m_far->run("vgsc", {"query", "InfoHub"}).out.find("RUNNING"), std::string::npos);
  // The console found it on the console port it took there (the first free one of the standard
  // range), registered and uses it.
  const DWORD farPort = FarConsolePort();
  EXPECT_GE(farPort, static_cast<DWORD>(nodelink::kFirstConsolePort));
  EXPECT_LT(farPort, static_cast<DWORD>(nodelink::kFirstConsolePort + nodelink::kConsolePortCount));
  EXPECT_EQ(m_state.server().strISAddress, m_farComputer);
  EXPECT_EQ(m_state.server().nISPort, farPort);
  // It holds the stores the old one had.
  EXPECT_EQ(serversIn(kMovedDomain), 0) << Traces();
}

}  // namespace
}  // namespace vg::console
