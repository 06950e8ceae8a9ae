// The tree's operations through the information server program: a scan server dragged to
// another domain (a second console hears of it), deleting domains, uninstalling the product from
// the scan server, moves to another information server (refused, and done to a second one on a
// computer of its own), and backing the information server up to a share and restoring it.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/home_key_path.h"
#include "console/app/main_window.h"
#include "console/app/server_select_dialog.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "infohub/tests/console_peer.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/poll.h"
#include "testing/private_network.h"
#include "testing/root_switch.h"
#include "testing/run_program.h"
#include "testing/smb_server.h"

namespace vg::console {
namespace {

using testing::control;
using testing::whenDialog;

constexpr UINT kUninstall = 32831;
constexpr UINT kBackup = 32821;
constexpr UINT kRestore = 32822;
constexpr UINT kMoveToOtherIS = 32849;

nodelink::structServerName nameRecord(const std::string& name) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, name.data(), std::min(name.size(), sizeof(record.szServerName) - 1));
  return record;
}

// The servers the information server counts in `domain`; -1 when it knows no such domain.
int serversIn(const std::string& domain) {
  const nodelink::structServerName record = nameRecord(domain);
  DWORD count = 0, result = 0;
  if (!IOCommand(protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count, {&record, sizeof(record)},
                 {}, {}, {}, {}, &result, kTrue, kFalse, kFalse))
    return -1;
  return static_cast<int>(count);
}

// True when the scan server answers a request the information server relays to it.
bool answers(const std::string& server) {
  const nodelink::structServerName record = nameRecord(server);
  ServerInformation info{};
  DWORD count = 0, result = 0;
  return IOCommand(protocol::CMD_GET_SERVER_INFO_EX, nullptr, 1, &count, {&record, sizeof(record)},
                   {}, {}, {&info, sizeof(info)}, {}, &result, kTrue, kFalse, kFalse) != 0;
}

// Answers every showing of the re-pairing dialog with the next of `answers`; past the last it
// cancels with Apply to all, which ends the pass, so a wrong answer never leaves it open.
class RepairingAnswers {
 public:
  explicit RepairingAnswers(std::vector<std::function<void(QDialog*)>> answers)
      : m_answers(std::move(answers)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog->objectName() != QStringLiteral("11209") || !dialog->isVisible())
        return;
      const std::size_t at = m_asked.size();
      m_asked.push_back(control<QLabel>(dialog, 1006)->text());
      if (at < m_answers.size()) {
        m_answers[at](dialog);
      } else {
        control<QCheckBox>(dialog, 1363)->setChecked(true);
        dialog->reject();
      }
    });
    m_timer.start(0);
  }
  // The prompts of the showings answered.
  std::vector<QString> stop() {
    m_timer.stop();
    return m_asked;
  }

 private:
  std::vector<std::function<void(QDialog*)>> m_answers;
  std::vector<QString> m_asked;
  QTimer m_timer;
};

class TreeOperationsOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    ASSERT_EQ(m_host->start(), "");
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    openTree({});
    testing::loadFixture(tree().treeModel(),
                         {{"Default",
                           {{m_host->computer(), kServerTypeWindows, true,
                             testing::sampleInformation(false, false, false)}}}});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
  }
  ServerTreeView& tree() { return *m_window->tree(); }
  ServerNode* domain(const std::string& name) {
    return ServerTree::findTreeNode(tree().treeModel().tree().top(), name, kKindDomain);
  }
  void mouse(QEvent::Type type, const QPoint& position, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
    QWidget* viewport = tree().viewport();
    QMouseEvent event(type, QPointF(position), viewport->mapToGlobal(QPointF(position)), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  }
  QPoint centre(ServerNode* node) {
    return tree().visualRect(tree().treeModel().indexOf(node)).center();
  }

  std::unique_ptr<testing::InfoHubScanHost> m_host;
};

TEST_F(TreeOperationsOnInfoHubTest, AServerDraggedToAnotherDomainMovesInTheStore) {
  infohub::testing::ConsolePeer other(m_root.path(), static_cast<int>(m_host->hubPort()), "other");
  ASSERT_EQ(other.Result(), 0u);
  ASSERT_TRUE(tree().createDomain("Lab", {}));
  ASSERT_TRUE(tree().createDomain("Spare", {}));
  tree().expandAll();
  ServerNode* server = tree().treeModel().tree().findServer(m_host->computer());
  ASSERT_NE(server, nullptr);
  tree().ClearSelection();
  tree().selectNode(server);
  const QPoint start = centre(server), end = centre(domain("Lab"));
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, start + QPoint(0, 12), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  ASSERT_EQ(m_prompts.texts().size(), 1) << m_prompts.texts().join(u'\n').toStdString();
  server = tree().treeModel().tree().findServer(m_host->computer());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->parent, domain("Lab"));
  const std::string heard = other.WaitForEvent(protocol::CMD_EVENT_BACK_MOVE_SERVER, 28 + 56 + 180);
  EXPECT_TRUE(infohub::testing::ConsolePeer::HasEvent(heard, protocol::CMD_EVENT_BACK_MOVE_SERVER,
                                                      28 + 56 + 180))
      << heard;
  // The information server counts the server in "Lab" now.
  nodelink::structServerName lab{};
  std::strcpy(lab.szServerName, "Lab");
  DWORD count = 0, result = 0;
  ASSERT_TRUE(IOCommand(protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count, {&lab, sizeof(lab)},
                        {}, {}, {}, {}, &result, kTrue, kFalse, kFalse));
  EXPECT_EQ(count, 1u);

  // "Lab" alone is not empty: refused. "Spare" and "Lab" together: only "Spare" goes.
  tree().ClearSelection();
  tree().selectNode(domain("Lab"));
  m_window->runCommand(32791);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(m_prompts.texts().last(), QStringLiteral("You can only delete empty domain(s)."));
  tree().ClearSelection();
  tree().selectNode(domain("Spare"));
  m_window->runCommand(32791);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(domain("Spare"), nullptr);
  EXPECT_NE(domain("Lab"), nullptr);
  nodelink::structServerName spare{};
  std::strcpy(spare.szServerName, "Spare");
  EXPECT_FALSE(IOCommand(protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count,
                         {&spare, sizeof(spare)}, {}, {}, {}, {}, &result, kTrue, kFalse, kFalse));
}

// The scan service starts the product's uninstaller; the stand-in writes down how it was started
// and stops the service, as the uninstaller does before it removes the files. The information
// server waits until the server stops answering, then drops it and tells the other consoles.
TEST_F(TreeOperationsOnInfoHubTest, AnUninstalledServerLeavesTheTreeAndTheStore) {
  infohub::testing::ConsolePeer other(m_root.path(), static_cast<int>(m_host->hubPort()), "other");
  ASSERT_EQ(other.Result(), 0u);
  const std::filesystem::path started = m_root.path() / "uninstaller-started";
  {
    std::ofstream script(m_host->home() / "VgUninst");
    script << "#!/bin/sh\necho \"$@\" > '" << started.string() << "'\nexec '"
           << (vg::testing::buildBinDir() / "vgsc").string() << "' stop VglrSvc\n";
  }
  std::filesystem::permissions(m_host->home() / "VgUninst", std::filesystem::perms::owner_all);
  // The information server answers once the server is gone, as the console's log-on allows it.
  ASSERT_EQ(m_state.mainSocket()->SetTimeOut(kMainSocketTimeOutMs), 0u);
  tree().expandAll();
  ServerNode* server = tree().treeModel().tree().findServer(m_host->computer());
  ASSERT_NE(server, nullptr);
  tree().ClearSelection();
  tree().selectNode(server);
  m_window->runCommand(kUninstall);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  // One row: the Yes/No question, answered Yes, and nothing after it.
  ASSERT_EQ(m_prompts.texts().size(), 1) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_TRUE(m_prompts.texts()[0].startsWith(QStringLiteral(
      "Are you sure you want to uninstall Vigilor software from the server [%1]?")
                                                  .arg(QString::fromStdString(m_host->computer()))));
  std::ifstream arguments(started);
  std::string line;
  ASSERT_TRUE(std::getline(arguments, line)) << "the uninstaller did not run";
  EXPECT_EQ(line, "NT SILENT");
  EXPECT_EQ(tree().treeModel().tree().findServer(m_host->computer()), nullptr);
  EXPECT_EQ(serversIn("Default"), 0);
  const std::string heard = other.WaitForEvent(protocol::CMD_EVENT_BACK_DELETE_SERVER, 28 + 112);
  EXPECT_TRUE(infohub::testing::ConsolePeer::HasEvent(
      heard, protocol::CMD_EVENT_BACK_DELETE_SERVER, 28 + 112))
      << heard;
}

// A move to another information server whose log-on carries a text that is no key: the
// information server refuses it before it asks the scan server, which stays where it is.
TEST_F(TreeOperationsOnInfoHubTest, AMoveToAnotherInformationServerWithoutAKeyLeavesTheServer) {
  ASSERT_TRUE(writeProfileString(kAdminServerSection, "MoveNS#IS_Name", "localhost"));
  tree().expandAll();
  ServerNode* server = tree().treeModel().tree().findServer(m_host->computer());
  ASSERT_NE(server, nullptr);
  tree().ClearSelection();
  tree().selectNode(server);
  const QString name = QString::fromStdString(m_host->computer());
  runWithDialog(kMoveToOtherIS, "11209", [](QDialog* dialog) {
    control<QRadioButton>(dialog, 1365)->setChecked(true);
    control<QLineEdit>(dialog, 1008)->setText(QStringLiteral("not-a-key"));
    control<QPushButton>(dialog, IDOK)->click();
  });
  ASSERT_EQ(m_prompts.texts().size(), 2) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_EQ(m_prompts.texts()[0],
            QStringLiteral("Are you sure you want to move Normal Server [%1] to another "
                           "Information Server [localhost]?")
                .arg(name));
  EXPECT_EQ(m_prompts.texts()[1], QStringLiteral("Error: Failed to add server (%1) to the default "
                                                 "domain.\nIncorrect GUID. Please type the "
                                                 "correct GUID.")
                                      .arg(name));
  EXPECT_NE(tree().treeModel().tree().findServer(m_host->computer()), nullptr);
  EXPECT_EQ(serversIn("Default"), 1);
  EXPECT_TRUE(answers(m_host->computer()));
}

// The information server backed up to a share of a real smbd (the second run asks before it
// writes over the set) and restored from it: what was made after the backup is gone, and the
// re-pairing pass asks for this computer's scan server, the one server of the restored store, and
// pairs it by the key typed.
TEST_F(TreeOperationsOnInfoHubTest, ABackupOnAShareIsRestoredAndItsServerPairedAgainByKey) {
  vg::testing::SmbServer smb(m_root.path() / "smb", {"backups"});
  ASSERT_TRUE(smb.started());
  const QString share = QString::fromStdU16String(smb.unc("backups"));
  const QString user = QString::fromStdString(smb.user());
  const QString password = QString::fromStdString(vg::testing::SmbServer::password());
  const auto fill = [&](QDialog* dialog) {
    control<QLineEdit>(dialog, 1197)->setText(share);
    control<QLineEdit>(dialog, 1199)->setText(user);
    control<QLineEdit>(dialog, 1084)->setText(password);
    control<QPushButton>(dialog, IDOK)->click();
  };
  tree().ClearSelection();
  runWithDialog(kBackup, "11168", fill);
  ASSERT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral("The Information Server data was backed up successfully.")});
  const auto listed = smb.client("backups", "ls");
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("AgentBackUp0.REG"), std::string::npos) << listed.out;
  // The second run finds the set and asks; Yes writes it over.
  runWithDialog(kBackup, "11168", fill);
  ASSERT_EQ(m_prompts.texts().size(), 3) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_TRUE(m_prompts.texts()[1].startsWith(QStringLiteral("Warning: A previous backup file found")));
  EXPECT_EQ(m_prompts.texts()[2],
            QStringLiteral("The Information Server data was backed up successfully."));

  ASSERT_TRUE(tree().createDomain("Later", {}));
  ASSERT_EQ(serversIn("Later"), 0);
  // The re-pairing pass asks for the restored server: a key the server does not hold is refused
  // and the same server asked again; its own key pairs it.
  const auto byKey = [](const std::string& key) {
    return [key](QDialog* dialog) {
      control<QRadioButton>(dialog, 1365)->setChecked(true);
      control<QLineEdit>(dialog, 1008)->setText(QString::fromStdString(key));
      control<QPushButton>(dialog, IDOK)->click();
    };
  };
  const std::string key = testing::InfoHubScanHost::serverKey();
  ASSERT_FALSE(key.empty());
  RepairingAnswers repairing(
      {byKey(testing::InfoHubScanHost::newPairingKey()), byKey(key)});
  const qsizetype shownBefore = m_prompts.texts().size();
  tree().ClearSelection();
  runWithDialog(kRestore, "11168", fill);
  const std::vector<QString> asked = repairing.stop();
  ASSERT_EQ(asked.size(), 2u) << m_prompts.texts().join(u'\n').toStdString();
  const QString named = QStringLiteral("[%1]").arg(QString::fromStdString(m_host->computer()));
  for (const QString& prompt : asked) EXPECT_TRUE(prompt.contains(named)) << prompt.toStdString();
  EXPECT_EQ(m_prompts.texts().mid(shownBefore),
            (QStringList{QStringLiteral("Error: Failed to add server (%1) to the default domain.\n"
                                        "Incorrect GUID. Please type the correct GUID.")
                             .arg(QString::fromStdString(m_host->computer())),
                         QStringLiteral("The Information Server was restored successfully.")}));
  EXPECT_EQ(serversIn("Later"), -1) << "made after the backup";
  EXPECT_EQ(serversIn("Default"), 1);
  EXPECT_TRUE(answers(m_host->computer()));
}

// ---- A move to a second information server ---------------------------------------------------

constexpr char kIp[] = "/usr/sbin/ip";
constexpr char kNewComputer[] = "vgnewhub";

using vg::testing::RootSwitch;

// Two computers joined by one veth pair: this process, the first information server and its
// scan service on the first (the test's thread enters its network before anything starts), a
// second information server under a computer name of its own on the second, with a host root of
// its own. The scan service reaches the second one at its address on the agents' port it uses for
// any information server; the second one reaches the scan service by its name.
class TreeMoveToSecondInfoHubTest : public TreeOperationsOnInfoHubTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_net.error(), "");
    m_inFirst.emplace(m_net.first());
    ASSERT_EQ(m_inFirst->error(), "");
    m_newAddress = m_net.subnet() + ".2";
    // The second server keeps the key an administrator reads off it (it makes no new one).
    m_newKey = testing::InfoHubScanHost::newPairingKey();
    ASSERT_FALSE(m_newKey.empty());
    {
      const RootSwitch second(m_newRoot);
      auto hub = platform::RegistryKey::create(
          platform::RootKey::LocalMachine,
          std::u16string(common::kHomeKeyPath) + u"\\InformationServer");
      ASSERT_TRUE(hub);
      ASSERT_TRUE(hub->key.setDword(u"GUIDSwitch", 1).ok());
      const auto setKey =
          vg::testing::libraryExport<DWORD (*)(const char*)>("GdCommon", "DUDU_SetLocalISKey");
      ASSERT_TRUE(setKey);
      ASSERT_EQ(setKey(m_newKey.c_str()), 0u);
    }
    // The console's search, and both information servers, broadcast on the pair's subnet.
    ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "BroadcastAddress", m_net.subnet() + ".255"));
    TreeOperationsOnInfoHubTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StartSecondInfoHub());
  }
  void TearDown() override {
    if (m_newHub) (void)m_newHub->stop();
    m_newHub.reset();
    TreeOperationsOnInfoHubTest::TearDown();
    m_inFirst.reset();
  }

  // The first root's ports (the agents' and the scan servers' ports are the same on every
  // computer), a console port of its own, and a hosts file that leads to the scan service.
  void StartSecondInfoHub() {
    const auto config = m_newRoot / "etc" / "vigilor.ini";
    std::filesystem::create_directories(config.parent_path());
    std::filesystem::copy_file(platform::productConfigFile(), config,
                               std::filesystem::copy_options::overwrite_existing);
    m_newPort = vg::testing::freeTcpPort();
    ASSERT_TRUE(platform::ini::writeString(config, "NodeLink", "FirstConsolePort",
                                           std::to_string(m_newPort)));
    std::ofstream(m_newRoot / "hosts") << "127.0.0.1 localhost\n"
                                       << m_newAddress << " " << kNewComputer << "\n"
                                       << m_net.subnet() << ".1 " << m_host->computer() << "\n";
    const std::string command = "mount --bind '" + (m_newRoot / "hosts").string() +
                                "' /etc/hosts && hostname " + kNewComputer + " && exec '" +
                                vg::testing::installBuildProgram(m_newRoot / "bin", "InfoHub").string() +
                                "' -debug";
    m_newHub = std::make_unique<vg::testing::ChildProgram>(
        kIp,
        std::vector<std::string>{"netns", "exec", m_net.second(), "/usr/bin/unshare", "-m", "-u",
                                 "--", "/bin/sh", "-c", command},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", m_newRoot.string()}});
    ASSERT_TRUE(m_newHub->started());
    ASSERT_TRUE(m_newHub->waitForTcpAddress(m_newAddress, static_cast<std::uint16_t>(m_newPort)))
        << NewTrace();
  }

  // A console of the second server on its computer sends one command aimed at `target`: the
  // program's output ("result <hex> ...", a "record <name>" line per listed name).
  std::string AskSecond(protocol::CommandCode command, const std::string& target,
                        const std::string& type = {}) {
    char code[16];
    std::snprintf(code, sizeof(code), "%X", static_cast<unsigned>(command));
    std::vector<std::string> arguments = {
        "netns", "exec", m_net.second(),
        (vg::testing::buildBinDir() / "infohub_console_command").string(),
        std::to_string(m_newPort), code, target};
    if (!type.empty()) arguments.push_back(type);
    vg::testing::RunOptions options;
    options.environment = {{"VIGILOR_ROOT", m_newRoot.string()}};
    const auto run = vg::testing::runProgram(kIp, arguments, options);
    return run.out + run.err;
  }

  void SelectTheServer() {
    // The move waits for the scan server to join the second information server.
    ASSERT_EQ(m_state.mainSocket()->SetTimeOut(kMainSocketTimeOutMs), 0u);
    const std::string before = AskSecond(protocol::CMD_GET_ALL_SERVERNAME, "Default", "8");
    ASSERT_EQ(before.find("record " + m_host->computer() + "\n"), std::string::npos) << before;
    tree().expandAll();
    ServerNode* server = tree().treeModel().tree().findServer(m_host->computer());
    ASSERT_NE(server, nullptr);
    tree().ClearSelection();
    tree().selectNode(server);
  }
  // The log-on dialog answered with the second server's key, as its administrator reads it.
  std::function<void(QDialog*)> typeNewKey() const {
    return [key = m_newKey](QDialog* dialog) {
      control<QRadioButton>(dialog, 1365)->setChecked(true);
      control<QLineEdit>(dialog, 1008)->setText(QString::fromStdString(key));
      control<QPushButton>(dialog, IDOK)->click();
    };
  }
  // The one question, no failure after it; the server gone from the first information server's
  // tree and store, listed by the second one, which reaches it.
  void ExpectMovedTo(const QString& destination) {
    const QString name = QString::fromStdString(m_host->computer());
    ASSERT_EQ(m_prompts.texts(),
              QStringList{QStringLiteral("Are you sure you want to move Normal Server [%1] to "
                                         "another Information Server [%2]?")
                              .arg(name, destination)})
        << NewTrace();
    EXPECT_EQ(tree().treeModel().tree().findServer(m_host->computer()), nullptr);
    EXPECT_EQ(serversIn("Default"), 0);
    EXPECT_FALSE(answers(m_host->computer()));
    const std::string listed = AskSecond(protocol::CMD_GET_ALL_SERVERNAME, "Default", "8");
    EXPECT_NE(listed.find("record " + m_host->computer() + "\n"), std::string::npos)
        << listed << NewTrace();
    const std::string answered = AskSecond(protocol::CMD_GET_SERVER_INFO_EX, m_host->computer());
    EXPECT_EQ(answered.rfind("result 00000000 count 1 ", 0), 0u) << answered << NewTrace();
  }

  std::string NewTrace() const {
    std::ifstream file(m_newRoot / "log" / "trace.log");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    return "\n--- second information server ---\n" +
           text.substr(text.size() > 30000 ? text.size() - 30000 : 0) +
           testing::InfoHubScanHost::traceTail();
  }

  vg::testing::NamespacePair m_net{"vgmv"};
  std::optional<vg::testing::NamedNetwork> m_inFirst;
  std::filesystem::path m_newRoot = m_root.path() / "newhub";
  std::string m_newAddress;
  std::string m_newKey;
  int m_newPort = 0;
  std::unique_ptr<vg::testing::ChildProgram> m_newHub;
};

// The destination named in the settings, its key typed in the log-on dialog: the scan server
// leaves the first information server's tree and store, the second one lists it and relays to
// it.
TEST_F(TreeMoveToSecondInfoHubTest, AServerMovedByItsNewServersKeyAnswersThroughIt) {
  ASSERT_TRUE(writeProfileString(kAdminServerSection, "MoveNS#IS_Name", m_newAddress));
  ASSERT_NO_FATAL_FAILURE(SelectTheServer());
  runWithDialog(kMoveToOtherIS, "11209", typeNewKey());
  ExpectMovedTo(QString::fromStdString(m_newAddress));
}

// With no destination in the settings the administrator picks it from those that answer the
// search.
TEST_F(TreeMoveToSecondInfoHubTest, AServerMovedToTheInformationServerPickedFromTheSearch) {
  // The second server answers the search once its listener runs.
  ASSERT_TRUE(vg::testing::becomes(
      [] {
        const auto found = ServerSearchServices::defaults().search(1000);
        return std::any_of(found.begin(), found.end(), [](const DiscoveredServer& server) {
          return platform::equalsNoCase(server.name, kNewComputer);
        });
      },
      std::chrono::minutes(1)))
      << NewTrace();
  ASSERT_NO_FATAL_FAILURE(SelectTheServer());
  const QString picked = QString::fromStdString(kNewComputer).toUpper();
  runWithDialog(kMoveToOtherIS, "11206", [&](QDialog* dialog) {
    auto* list = control<QListWidget>(dialog, 1171);
    const auto items = list->findItems(picked, Qt::MatchFixedString);
    ASSERT_EQ(items.size(), 1) << list->count();
    list->setCurrentItem(items.front());
    testing::whenDialog("11209", typeNewKey());
    control<QPushButton>(dialog, IDOK)->click();
  });
  ExpectMovedTo(picked);
}

}  // namespace
}  // namespace vg::console
