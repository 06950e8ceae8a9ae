// Adding a real scan server by its pairing key through the tree's command and the information
// server program, and choosing an information server from those that answer the discovery.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/app/main_window.h"
#include "console/app/server_select_dialog.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "protocol/is_commands.h"
#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/private_network.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

class AddServerOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->alsoSecondServer("vgnew", false);
    ASSERT_EQ(m_host->start(), "");
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    (void)m_state.timeZoneFirstInit()->set();
    openTree({m_host->computer()});
    testing::loadFixture(m_window->tree()->treeModel(), {{"Default", {}}});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
  }
  void addWithKey(const std::string& key) {
    ServerTreeView& tree = *m_window->tree();
    tree.ClearSelection();
    tree.selectNode(ServerTree::findTreeNode(tree.treeModel().tree().top(), "Default", kKindDomain));
    const QString name = QString::fromStdString(m_host->secondComputer());
    runWithDialog(32845, "11180", [&](QDialog* dialog) {
      control<QLineEdit>(dialog, 1014)->setText(name);
      testing::whenDialog("11209", [key](QDialog* logon) {
        control<QRadioButton>(logon, 1365)->setChecked(true);
        control<QLineEdit>(logon, 1008)->setText(QString::fromStdString(key));
        control<QPushButton>(logon, IDOK)->click();
      });
      control<QPushButton>(dialog, IDOK)->click();
    });
  }

  std::unique_ptr<testing::InfoHubScanHost> m_host;
};

TEST_F(AddServerOnInfoHubTest, AScanServerJoinsTheDomainByItsPairingKey) {
  // A key of the right form that is not the server's: the information server cannot reach it.
  addWithKey(std::string(32, 'A'));
  // The frame's note, then the failure (the server refuses the key or does not answer with it).
  ASSERT_EQ(m_prompts.texts().size(), 2) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_TRUE(m_prompts.texts().last().contains(QString::fromStdString(m_host->secondComputer())))
      << m_prompts.texts().last().toStdString();
  EXPECT_EQ(m_window->tree()->treeModel().tree().findServer(m_host->secondComputer()), nullptr);

  const auto shown = m_prompts.texts().size();
  addWithKey(m_host->secondKey());
  // Only the frame's note before the command: no failure.
  EXPECT_EQ(m_prompts.texts().size(), shown + 1) << m_prompts.texts().join(u'\n').toStdString();
  ServerNode* added = m_window->tree()->treeModel().tree().findServer(m_host->secondComputer());
  ASSERT_NE(added, nullptr);
  EXPECT_FALSE(added->unavailable) << "the information server reaches the server with its key";
  ASSERT_NE(added->record, nullptr);
  EXPECT_TRUE(added->record->bReachable);
  EXPECT_NE(added->record->info.Prog[0], 0) << testing::InfoHubScanHost::traceTail();
}

// ---- Discovery across a network ------------------------------------------------------------------

constexpr const char* kIp = "/usr/sbin/ip";

// Two information servers under computer names of their own in two network namespaces joined by
// one veth pair; the console's search runs in the first.
class SelectServerByDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_net.error().empty()) << m_net.error();
    m_a = m_net.first();
    m_b = m_net.second();
    m_subnet = m_net.subnet();
    // This process's own root: the search is broadcast on the subnet.
    ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "BroadcastAddress", m_subnet + ".255"));
  }
  void TearDown() override {
    m_servers.clear();
  }
  void startServer(const std::string& netns, const std::string& computer) {
    const auto root = m_root.path() / computer;
    std::filesystem::create_directories(root / "etc");
    std::ofstream(root / "etc" / "vigilor.ini")
        << "[NodeLink]\nBroadcastAddress=" << m_subnet << ".255\n";
    // Each server runs its own copy of the program: its program folder is its root's.
    const std::string command = "hostname " + computer + " && exec " +
                                vg::testing::installBuildProgram(root / "bin", "InfoHub").string() +
                                " -debug";
    m_servers.push_back(std::make_unique<vg::testing::ChildProgram>(
        kIp,
        std::vector<std::string>{"netns", "exec", netns, "/usr/bin/unshare", "-u", "--",
                                 "/bin/sh", "-c", command},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", root.string()}}));
  }

  vg::testing::TempHostRoot m_root;
  std::string m_a, m_b, m_subnet;
  vg::testing::NamespacePair m_net{"vgsel"};
  std::vector<std::unique_ptr<vg::testing::ChildProgram>> m_servers;
};

TEST_F(SelectServerByDiscoveryTest, BothServersAreListedAndTheChosenOneIsReachedByItsAddress) {
  startServer(m_a, "vgsel-one");
  startServer(m_b, "vgsel-two");
  // The dialog's search thread starts in the first namespace, as the console would run there.
  std::unique_ptr<ServerSelectDialog> dialog;
  {
    const vg::testing::NamedNetwork network(m_a);
    ASSERT_EQ(network.error(), "");
    dialog = std::make_unique<ServerSelectDialog>();
  }
  dialog->show();
  auto* list = control<QListWidget>(dialog.get(), 1171);
  auto* refresh = control<QPushButton>(dialog.get(), 4);
  // The servers start on their own: searched again (Refresh) until both answered, bounded.
  const bool both = processUntil([&] {
    if (list->findItems(QStringLiteral("VGSEL-ONE"), Qt::MatchExactly).size() == 1 &&
        list->findItems(QStringLiteral("VGSEL-TWO"), Qt::MatchExactly).size() == 1)
      return true;
    if (refresh->isEnabled()) refresh->click();
    return false;
  });
  ASSERT_TRUE(both) << list->count();
  EXPECT_EQ(list->count(), 2);
  testing::saveScreenshot(dialog.get(), "select_information_server_discovered");
  list->setCurrentItem(list->findItems(QStringLiteral("VGSEL-TWO"), Qt::MatchExactly).front());
  EXPECT_EQ(control<QLineEdit>(dialog.get(), 1172)->text(), QStringLiteral("VGSEL-TWO"));
  control<QPushButton>(dialog.get(), IDOK)->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const InformationServer chosen = dialog->selection();
  EXPECT_EQ(chosen.strISName, "VGSEL-TWO");
  EXPECT_EQ(chosen.strISAddress, m_subnet + ".2");
  EXPECT_NE(chosen.nISPort, 0u);
  dialog.reset();
}

}  // namespace
}  // namespace vg::console
