// The older servers' upgrade from the console against the real programs: the information server
// program and the scan service of its domain on this host root, and an information server of the
// older generation whose server list lies in the registry of a far host root behind its own sshd,
// reached with an account of that host.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/app/main_window.h"
#include "console/islog/upgrade_old_server.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/remote_operation.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "infohub/older_is_list.h"
#include "platform/os/paths.h"
#include "testing/far_host.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"

// As in the other remote-administration tests: the leak check's tracer has crashed once on a
// program that logs on through PAM; the other checks stay on.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace vg::console {
namespace {

using testing::control;

constexpr UINT kUpgradeCommand = 32837;
constexpr char kOldServer[] = "oldhub";

// Answers each dialog of these names once when it shows, as long as it lives (the requests
// between the dialogs of an operation may take a while on a loaded machine); a dialog of no such
// name is left alone.
class DialogAnswers {
 public:
  explicit DialogAnswers(std::map<QString, std::function<void(QDialog*)>> answers)
      : m_answers(std::move(answers)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      const auto found = m_answers.find(dialog->objectName());
      if (found == m_answers.end()) return;
      const auto answer = std::move(found->second);
      m_answers.erase(found);
      answer(dialog);
    });
    m_timer.start(0);
  }

 private:
  std::map<QString, std::function<void(QDialog*)>> m_answers;
  QTimer m_timer;
};

class UpgradeOldServerOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }

  // The far host first (its name is mapped in this root's settings, which the information
  // server reads), then the information server and the scan service with this process as its
  // console.
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_far.emplace(m_root.path(), kOldServer);
    ASSERT_TRUE(m_far->started());
    m_account = m_far->server().makeAccount("vgupg" + std::to_string(::getpid()));
    // The older information server keeps one key per domain and one per server in each, beside
    // the domain's configuration; its own computer is one of its servers.
    for (const char* key : {"EAST\\$DomainConfig$", "EAST\\ALPHA", "EAST\\BRAVO", "EAST\\OLDHUB",
                            "EMPTY\\$DomainConfig$", "WEST\\CHARLIE"}) {
      const auto set = m_far->run("vgreg", {"set", listKey(key), "Type", "REG_DWORD", "0"});
      ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    // The far end acts as the account.
    ASSERT_EQ(
        vg::testing::runProgram("/bin/chmod", {"-R", "a+rwX", m_far->root().string()}).exitCode, 0);
    ASSERT_TRUE(m_far->trust());

    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    ASSERT_EQ(m_host->start(), "");
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
    m_far.reset();
  }

  static std::string listKey(const std::string& below) {
    return "HKLM\\" + std::string(infohub::kOlderServerListKey) + "\\" + below;
  }
  // True when the older server's list on its own host still holds that key.
  bool onFarHost(const std::string& below) const {
    return m_far->run("vgreg", {"query", listKey(below)}).exitCode == 0;
  }

  // Fills the dialog's fields.
  void fill(QDialog* dialog, const std::string& password) const {
    control<QLineEdit>(dialog, CUpgradeOldServer::kName)->setText(QStringLiteral("oldhub"));
    control<QLineEdit>(dialog, CUpgradeOldServer::kUser)
        ->setText(QString::fromStdString(m_account));
    control<QLineEdit>(dialog, CUpgradeOldServer::kPassword)
        ->setText(QString::fromStdString(password));
  }
  static QStringList texts(QListWidget* list) {
    QStringList names;
    for (int row = 0; row < list->count(); ++row) names << list->item(row)->text();
    return names;
  }

  std::optional<vg::testing::FarHost> m_far;
  std::string m_account;
  std::unique_ptr<testing::InfoHubScanHost> m_host;
};

TEST_F(UpgradeOldServerOnInfoHubTest, TheDialogListsTheOlderServersFromTheirHost) {
  CUpgradeOldServer dialog;
  dialog.show();
  auto* found = control<QListWidget>(&dialog, CUpgradeOldServer::kFound);
  auto* chosen = control<QListWidget>(&dialog, CUpgradeOldServer::kChosen);

  // A wrong password: the information server's own account is asked for once (declined here),
  // then the older host's answer is shown and nothing is listed.
  int asked = 0;
  DialogAnswers answers({{"11196", [&](QDialog* account) {
                            ++asked;
                            account->reject();
                          }}});
  fill(&dialog, "wrong password");
  dialog.onFind();
  EXPECT_EQ(found->count(), 0);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(m_prompts.texts().size(), 1) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_EQ(m_prompts.texts().back().toStdString(),
            "Error: Failed to complete this operation.\r\nThe user name or password is incorrect.");

  // A computer that cannot be reached: its error, nothing listed.
  fill(&dialog, vg::testing::kTestAccountPassword);
  control<QLineEdit>(&dialog, CUpgradeOldServer::kName)->setText(QStringLiteral("NOSUCHHOST"));
  dialog.onFind();
  EXPECT_EQ(found->count(), 0);
  ASSERT_EQ(m_prompts.texts().size(), 2) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_EQ(m_prompts.texts().back().toStdString(),
            "Error: Failed to complete this operation.\r\nThe network path was not found.");

  // The account's password: the servers of every domain in key order, the domains'
  // configuration left out.
  fill(&dialog, vg::testing::kTestAccountPassword);
  dialog.onFind();
  ASSERT_EQ(m_prompts.texts().size(), 2) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_EQ(texts(found), (QStringList{QStringLiteral("ALPHA"), QStringLiteral("BRAVO"),
                                       QStringLiteral("OLDHUB"), QStringLiteral("CHARLIE")}));
  testing::saveScreenshot(&dialog, "upgrade_old_server_infohub");

  // The older information server itself among the chosen: refused, the dialog stays.
  control<QPushButton>(&dialog, CUpgradeOldServer::kAddAll)->click();
  control<QPushButton>(&dialog, CUpgradeOldServer::kUpgrade)->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(m_prompts.texts().back().startsWith(QStringLiteral("Upgrade failed.")));
  chosen->findItems(QStringLiteral("OLDHUB"), Qt::MatchExactly).front()->setSelected(true);
  control<QPushButton>(&dialog, CUpgradeOldServer::kRemove)->click();
  control<QPushButton>(&dialog, CUpgradeOldServer::kUpgrade)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.servers(), (QStringList{QStringLiteral("ALPHA"), QStringLiteral("BRAVO"),
                                           QStringLiteral("CHARLIE")}));
  // Listing changed nothing on the older server's host.
  for (const char* key : {"EAST\\ALPHA", "EAST\\BRAVO", "EAST\\OLDHUB", "WEST\\CHARLIE"})
    EXPECT_TRUE(onFarHost(key)) << key;
}

// The tree's Upgrade with the dialog against the older host. The server chosen is a computer of
// its own behind its own sshd that runs no scan server: the installing scan server reaches it
// with the account typed for it, then the older product there cannot be asked to go. The failure
// is listed as such and the server stays on the older information server's list.
TEST_F(UpgradeOldServerOnInfoHubTest, AnUpgradeThatFailsLeavesTheServerOnTheOlderList) {
  vg::testing::FarHost alpha(m_root.path(), "ALPHA", "alpha");
  ASSERT_TRUE(alpha.started());
  ASSERT_EQ(vg::testing::runProgram("/bin/chmod", {"-R", "a+rwX", alpha.root().string()}).exitCode,
            0);
  ASSERT_TRUE(alpha.trust());
  // Both computers' files lie on this one: the folder the installing server tests on the
  // server (its own home folder's path) is open to the account there.
  std::filesystem::permissions(m_host->home(), std::filesystem::perms::all);
  openTree({});
  ServerTreeView& tree = *m_window->tree();
  testing::loadFixture(tree.treeModel(),
                       {{"Default",
                         {{m_host->computer(), kServerTypeWindows, true,
                           testing::sampleInformation(false, false, false)}}}});
  tree.presence().windowsReachable = true;
  tree.ClearSelection();
  tree.selectNode(ServerTree::findTreeNode(tree.treeModel().tree().top(), "Default", kKindDomain));

  // The dialogs as they come, however long the requests between them take. The scan server
  // installs with an account of its own, given when first asked.
  int accountAsked = 0;
  DialogAnswers answers({
      {"11196",
       [&](QDialog* account) {
         ++accountAsked;
         control<QLineEdit>(account, 1007)->setText(QString::fromStdString(m_account));
         control<QLineEdit>(account, 1005)
             ->setText(QString::fromLatin1(vg::testing::kTestAccountPassword));
         control<QPushButton>(account, IDOK)->click();
       }},
      {"11187",
       [this](QDialog* dialog) {
         fill(dialog, vg::testing::kTestAccountPassword);
         control<QPushButton>(dialog, CUpgradeOldServer::kFind)->click();
         auto* found = control<QListWidget>(dialog, CUpgradeOldServer::kFound);
         for (QListWidgetItem* item : found->findItems(QStringLiteral("ALPHA"), Qt::MatchExactly))
           item->setSelected(true);
         control<QPushButton>(dialog, CUpgradeOldServer::kAdd)->click();
         control<QPushButton>(dialog, CUpgradeOldServer::kUpgrade)->click();
       }},
      {"223",
       [this](QDialog* logon) {
         control<QLineEdit>(logon, 1240)->setText(QString::fromStdString(m_account));
         control<QLineEdit>(logon, 1241)
             ->setText(QString::fromLatin1(vg::testing::kTestAccountPassword));
         control<QCheckBox>(logon, 1261)->setChecked(true);
         control<QPushButton>(logon, IDOK)->click();
       }},
      {"226", [](QDialog* list) { control<QPushButton>(list, IDOK)->click(); }},
  });
  m_window->runCommand(kUpgradeCommand);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  ASSERT_NE(tree.remoteOperation(), nullptr) << m_prompts.texts().join(u'\n').toStdString();
  ASSERT_TRUE(testing::processUntil(
      [&] { return tree.remoteOperation() && !tree.remoteOperation()->active(); }, 5 * 60 * 1000))
      << m_prompts.texts().join(u'\n').toStdString();
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(accountAsked, 1);
  // The installing server reached the server with the account (the connection test passed);
  // no older product answered there to be removed.
  const QStringList shown = m_prompts.texts();
  ASSERT_EQ(shown.size(), 3) << shown.join(u'\n').toStdString();
  EXPECT_EQ(shown[0].toStdString(),
            "Please make sure the older version console program running on target server(s) is "
            "closed. Otherwise, the upgrade process will fail.");
  EXPECT_EQ(shown[1].toStdString(), "Error: Vigilor server is not available.\r\nTarget server: ALPHA");
  EXPECT_EQ(shown[2].toStdString(),
            "Failed to upgrade the following server(s):\r\nALPHA (Error: Vigilor server is not "
            "available.)");
  // The information server's own account of the steps: the connection test passed, the removal
  // of the older product did not.
  std::ifstream trace(platform::logDir() / "trace.log");
  const std::string traced((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
  EXPECT_NE(traced.find("2.RPCFN_DUDU_NetTestConnection [0]"), std::string::npos);
  EXPECT_NE(traced.find("3.RPCFN_RemoteUninstall [1722]"), std::string::npos);
  // Nothing was taken off the older server's list.
  for (const char* key : {"EAST\\ALPHA", "EAST\\BRAVO", "EAST\\OLDHUB", "WEST\\CHARLIE"})
    EXPECT_TRUE(onFarHost(key)) << key;
  EXPECT_EQ(tree.treeModel().tree().findServer("ALPHA"), nullptr);
}

}  // namespace
}  // namespace vg::console
