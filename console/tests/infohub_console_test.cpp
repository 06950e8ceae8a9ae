// The console against the real information server program: it logs on, its tree refresh thread
// asks for the tree on a connection of its own, and it closes cleanly; the server runs on.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>
#include <cstring>
#include <string>

#include "common/home_key_path.h"
#include "console/app/admin_app.h"
#include "console/app/main_window.h"
#include "console/state/profile.h"
#include "console/tests/test_support.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/tree_refresher.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/tree/network_browse.h"
#include "nodelink/node_link.h"
#include "protocol/is_commands.h"
#include "platform/core/text.h"
#include "testing/smb_server.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "common/crypt_text.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

constexpr char kPassword[] = "hub-s3cret";

// The information server's "Agent" key (created when missing).
platform::RegistryKey agentKey() {
  const std::u16string agentPath = std::u16string(common::kHomeKeyPath) + u"\\Agent";
  auto agent = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             std::u16string_view(agentPath));
  if (!agent) {
    ADD_FAILURE() << "the information server's key cannot be made";
    std::terminate();
  }
  return std::move(agent->key);
}

// Starts InfoHub with its event-back RPC server and its console port on free ports of its own;
// the console port it took (written as "LC"), or 0.
DWORD startInfoHub(std::optional<vg::testing::ChildProgram>& hub) {
  EXPECT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "3628",
                                         std::to_string(vg::testing::freeTcpPort())));
  EXPECT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstConsolePort",
                                         std::to_string(vg::testing::freeTcpPort())));
  platform::RegistryKey agent = agentKey();
  // Its own copy of the program: its program folder (setup file, agent log, hot-fix folder) is
  // this root's, not the build folder that tests running side by side share.
  hub.emplace(vg::testing::installBuildProgram(platform::hostRoot() / "bin", "InfoHub").string(),
              std::vector<std::string>{"-debug"});
  if (!hub->started()) return 0;
  DWORD port = 0;
  if (!processUntil([&] {
        auto value = agent.dwordValue(std::u16string_view(u"LC"));
        if (value) port = *value;
        return port != 0;
      })) {
    return 0;
  }
  return hub->waitForTcpPort(static_cast<std::uint16_t>(port)) ? port : 0;
}

TEST(AdminInfoHubTest, TheConsoleLogsOnToARunningInfoHubAndClosesCleanly) {
  vg::testing::TempHostRoot root;
  ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort",
                                         std::to_string(vg::testing::freeTcpPort())));
  // The information server's log-on password, as its store keeps it (the CryptText).
  char16_t crypt[common::kWideCryptTextSize] = {};
  const std::u16string plain(kPassword, kPassword + sizeof(kPassword) - 1);
  ASSERT_NE(common::EncryptStringW(plain.c_str(), crypt), 0);
  ASSERT_TRUE(agentKey().setString(std::u16string_view(u"AgentPassword"), crypt));
  std::optional<vg::testing::ChildProgram> hubProgram;
  const DWORD port = startInfoHub(hubProgram);
  ASSERT_NE(port, 0u);
  vg::testing::ChildProgram& hub = *hubProgram;

  const auto profile = root.path() / "ADMIN.INI";
  setProfileFile(profile);
  ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerName", "IS-HUB"));
  ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerIP", "127.0.0.1"));
  testing::ScriptedPrompts prompts;
  AdminApp::Options options;
  options.programFolder = testing::programFolder();
  options.profileFile = profile;
  options.instanceFolder = root.path() / "instance";
  options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
  options.arguments = {QStringLiteral("-nopasswordneed")};
  options.crashFilter = false;
  options.prompts = &prompts;
  AgentFinderServices services = AgentFinderServices::defaults();
  // Other tests' servers may hold the lower console ports of this host: ask the one started here.
  services.search = [port](const std::string&, DWORD* found) {
    *found = port;
    return true;
  };
  services.select = [] { return std::optional<InformationServer>(); };
  options.finder = services;

  // Answers the logon dialog with the password.
  QTimer driver;
  int answered = 0;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog->objectName() != QStringLiteral("106") || !dialog->isVisible()) return;
    control<QLineEdit>(dialog, 1005)->setText(QString::fromLatin1(kPassword));
    ++answered;
    control<QPushButton>(dialog, IDOK)->click();
  });
  driver.start(10);
  {
    AdminApp app(*qApp, options);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(answered, 1);
    MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(processUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(processUntil([&] {
      return window->tree()->refresher() && window->tree()->refresher()->refreshes() >= 1;
    }));
    EXPECT_EQ(window->tree()->treeModel().tree().top()->text, "Vigilor (IS-HUB)");
    testing::saveScreenshot(window, "main_window_on_infohub");
    window->close();
    ASSERT_TRUE(processUntil([&] { return !window->isVisible(); }));
    EXPECT_LT(window->closeRetries(), 20);
    EXPECT_EQ(app.ExitInstance(0), 0);
  }
  // The server is still there and ends on its own terms.
  ASSERT_TRUE(hub.waitForTcpPort(static_cast<std::uint16_t>(port)));
  const auto code = hub.stop(60000);  // a clean stop, however loaded the machine
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

// The console's browse list through a running InfoHub to a real smbd: the server asks for an
// account, then lists the shares and the printer.
TEST(AdminInfoHubTest, TheBrowseListReachesSmbdThroughInfoHub) {
  vg::testing::TempHostRoot root;
  ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort",
                                         std::to_string(vg::testing::freeTcpPort())));
  vg::testing::SmbServer smb(root.path() / "smb", {"data", "other"}, {{"laser"}, true});
  ASSERT_TRUE(smb.started());
  std::optional<vg::testing::ChildProgram> hubProgram;
  const DWORD port = startInfoHub(hubProgram);
  ASSERT_NE(port, 0u);
  vg::testing::ChildProgram& hub = *hubProgram;

  // A program console of this computer registers without a password.
  ASSERT_NE(DUDU_CreateListenThread([](char*, int, int) {}), 0);
  char16_t name[52] = {};
  ASSERT_EQ(DUDU_RegisterConsole("127.0.0.1", static_cast<int>(port),
                                 vg::nodelink::kConsoleTypeProgram, u"", 0, name, 52, 60000),
            0u);
  {
    ConsoleState state;
    auto socket = std::make_shared<CSendSocket>();
    ASSERT_EQ(socket->Initial("127.0.0.1", static_cast<int>(port), 60000), 0u);
    state.switchServer({"IS-HUB", "is-hub", "127.0.0.1", port}, socket);
    CommandChannel channel(state, nullptr);
    CommandChannel::setInstance(&channel);
    // The server's level: its item as the workgroup level would give it.
    protocol::NetBrowseRecord server{};
    server.NetType = protocol::kNetTypeWindows;
    server.DisplayType = 2;
    const std::u16string serverName = u"\\\\127.0.0.1";
    std::memcpy(server.RemoteName, serverName.data(), serverName.size() * 2);
    const BrowseAnswer refused = channelBrowseRequest(nullptr)(server, 30, nullptr);
    EXPECT_EQ(refused.result, 1326u) << "no account of the server's own reaches smbd";
    // With the account the list asks the administrator for.
    protocol::NetCredentialBlock account{};
    const std::u16string user = platform::toUtf16(smb.user());
    std::memcpy(account.UserName, user.data(), user.size() * 2);
    const std::u16string password = platform::toUtf16(vg::testing::SmbServer::password());
    ASSERT_NE(common::EncryptStringW(password.c_str(), account.Password), 0);
    const BrowseAnswer listed = channelBrowseRequest(nullptr)(server, 30, &account);
    ASSERT_EQ(listed.result, 0u);
    ASSERT_EQ(listed.count, 3u);
    std::vector<std::u16string> names;
    for (const auto& record : listed.records) names.emplace_back(record.RemoteName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"\\\\127.0.0.1\\data",
                                                  u"\\\\127.0.0.1\\laser",
                                                  u"\\\\127.0.0.1\\other"}));
    EXPECT_EQ(listed.records[0].NetType, protocol::kNetTypeWindows);
    CommandChannel::setInstance(nullptr);
  }
  (void)DUDU_UnRegisterConsole("127.0.0.1", static_cast<int>(port), 60000);
  (void)DUDU_StopListenThread();
  const auto code = hub.stop(60000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

// Backup and restore of the information server to a share of a real smbd, asked by the console
// through the running InfoHub: the set written, kept without the overwrite flag (80), replaced
// with it, and read back by the restore.
TEST(AdminInfoHubTest, BackupAndRestoreReachAnSmbdShareThroughInfoHub) {
  vg::testing::TempHostRoot root;
  ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort",
                                         std::to_string(vg::testing::freeTcpPort())));
  vg::testing::SmbServer smb(root.path() / "smb", {"backups"});
  ASSERT_TRUE(smb.started());
  std::optional<vg::testing::ChildProgram> hubProgram;
  const DWORD port = startInfoHub(hubProgram);
  ASSERT_NE(port, 0u);
  vg::testing::ChildProgram& hub = *hubProgram;
  ASSERT_NE(DUDU_CreateListenThread([](char*, int, int) {}), 0);
  char16_t name[52] = {};
  ASSERT_EQ(DUDU_RegisterConsole("127.0.0.1", static_cast<int>(port),
                                 vg::nodelink::kConsoleTypeProgram, u"", 0, name, 52, 60000),
            0u);
  {
    ConsoleState state;
    auto socket = std::make_shared<CSendSocket>();
    ASSERT_EQ(socket->Initial("127.0.0.1", static_cast<int>(port), 60000), 0u);
    state.switchServer({"IS-HUB", "is-hub", "127.0.0.1", port}, socket);
    CommandChannel channel(state, nullptr);
    CommandChannel::setInstance(&channel);
    const auto send = [&](DWORD code, std::vector<std::byte> payload) {
      CommandRequest request;
      request.code = code;
      request.in[0] = {payload.data(), static_cast<DWORD>(payload.size())};
      const CommandOutcome outcome = channel.execute(request);
      return outcome.exchanged ? outcome.result : DWORD{0xFFFFFFFF};
    };
    const auto put = [](std::vector<std::byte>& bytes, std::size_t at, std::u16string_view text) {
      std::memcpy(bytes.data() + at, text.data(), text.size() * 2);
    };
    const std::u16string user = platform::toUtf16(smb.user());
    const std::u16string plain = platform::toUtf16(vg::testing::SmbServer::password());
    char16_t password[common::kWideCryptTextSize] = {};
    ASSERT_NE(common::EncryptStringW(plain.c_str(), password), 0);
    const std::u16string share = smb.unc("backups");

    // The backup settings: account at 20 and 276, folder at 532.
    std::vector<std::byte> settings(1056);
    put(settings, 20, user);
    put(settings, 276, password);
    put(settings, 532, share);
    ASSERT_EQ(send(protocol::CMD_SET_AGENT_BACKUP_INFO, settings), 0u);
    std::vector<std::byte> overwrite(4);
    ASSERT_EQ(send(protocol::CMD_DO_AGENT_BACKUP, overwrite), 0u);
    const auto listed = smb.client("backups", "ls");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("AgentBackUp0.REG"), std::string::npos) << listed.out;
    EXPECT_EQ(send(protocol::CMD_DO_AGENT_BACKUP, overwrite), 80u) << "the set on the share stays";
    overwrite[0] = std::byte{1};
    EXPECT_EQ(send(protocol::CMD_DO_AGENT_BACKUP, overwrite), 0u);

    // The restore: the account (512 bytes), then the folder.
    std::vector<std::byte> restore(512 + 520);
    put(restore, 0, user);
    put(restore, 256, password);
    put(restore, 512, share);
    EXPECT_EQ(send(protocol::CMD_DO_AGENT_RESTORE, restore), 0u);
    restore.assign(restore.size(), std::byte{0});
    put(restore, 0, user);
    put(restore, 256, password);
    put(restore, 512, smb.unc("missing"));
    EXPECT_NE(send(protocol::CMD_DO_AGENT_RESTORE, restore), 0u) << "no such share";
    CommandChannel::setInstance(nullptr);
  }
  (void)DUDU_UnRegisterConsole("127.0.0.1", static_cast<int>(port), 60000);
  (void)DUDU_StopListenThread();
  const auto code = hub.stop(60000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace vg::console
