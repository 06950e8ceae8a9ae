// The domain commands and the debug log dialog against the information server program and the
// scan service on one temporary host: domains created and renamed in the information server's
// store while another console hears of them, a filtered domain left out of the refreshed tree,
// and trace settings applied to the information server's own tracing and to the scan service's
// (reached under another name of this computer), each read back.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/channel/command_channel.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "console/tree/debug_manager_dialog.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/tree_refresher.h"
#include "console/tree/tree_settings.h"
#include "console/tree/trace_settings.h"
#include "nodelink/records.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;

// Clicks each of the dialog's check boxes `ids` that is not as `checked` says.
void setChecks(QDialog& dialog, std::initializer_list<int> ids, bool checked) {
  for (const int id : ids)
    if (control<QAbstractButton>(&dialog, id)->isChecked() != checked)
      control<QAbstractButton>(&dialog, id)->click();
}

class DomainsAndTraceOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->alsoMemberAs("localhost");
    ASSERT_EQ(m_host->start(), "");
    m_computer = m_host->computer();
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    openTree({m_computer});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
  }
  // The domain names in the information server's store.
  std::set<std::string> storedDomains() {
    std::vector<nodelink::structServerName> names(64);
    DWORD count = 0;
    DWORD result = 0;
    if (!IOCommand(protocol::CMD_GET_ALL_DOMAINNAME, nullptr, 0, &count, {}, {}, {},
                   {names.data(), static_cast<DWORD>(names.size() * sizeof(names[0]))}, {},
                   &result, kTrue, kFalse, kFalse))
      return {};
    std::set<std::string> domains;
    for (DWORD index = 0; index < clampCount(count, 64); ++index)
      domains.insert(std::string(names[index].szServerName,
                                 ::strnlen(names[index].szServerName, 52)));
    return domains;
  }

  std::string m_computer;
  std::unique_ptr<testing::InfoHubScanHost> m_host;
};

// A second console, a program of its own registered with the information server, hears of
// both changes.
TEST_F(DomainsAndTraceOnInfoHubTest, DomainsAreCreatedAndRenamedInTheStore) {
  infohub::testing::ConsolePeer other(m_root.path(), static_cast<int>(m_host->hubPort()), "other");
  ASSERT_EQ(other.Result(), 0u);
  createAndRenameDomain();
  const auto stored = storedDomains();
  EXPECT_EQ(stored.count("West wing"), 1u);
  EXPECT_EQ(stored.count("East wing"), 0u);
  expectDomainChangesHeard(other);
}

// The filter keeps a domain of the information server out of the tree's full refresh, and lets
// it back in once taken off.
TEST_F(DomainsAndTraceOnInfoHubTest, AFilteredDomainIsLeftOutOfTheRefreshedTree) {
  createAndRenameDomain();
  m_state.bConsoleRunning = 1;
  ServerTreeView& tree = *m_window->tree();
  tree.startRefreshThread();
  const auto refreshed = [&](int count) {
    return testing::processUntil([&] { return tree.refresher()->refreshes() >= count; }) &&
           testing::handlePostedMessages(m_bus);
  };
  const auto shown = [&](const char* name) {
    return ServerTree::findTreeNode(tree.treeModel().tree().top(), name, kKindDomain) != nullptr;
  };
  ASSERT_TRUE(refreshed(1));
  EXPECT_TRUE(shown("West wing"));
  const auto moveFirst = [](int from, int button) {
    return [from, button](QDialog* dialog) {
      auto* list = control<QListWidget>(dialog, from);
      for (int row = 0; row < list->count(); ++row)
        list->item(row)->setSelected(list->item(row)->text() == QStringLiteral("West wing"));
      control<QPushButton>(dialog, button)->click();
      control<QPushButton>(dialog, IDOK)->click();
    };
  };
  runWithDialog(32811, "11111", moveFirst(11102, 11103));
  ASSERT_TRUE(refreshed(2));
  EXPECT_FALSE(shown("West wing"));
  EXPECT_EQ(loadDomainFilter(), std::vector<std::string>{"West wing"});
  EXPECT_EQ(storedDomains().count("West wing"), 1u);

  runWithDialog(32811, "11111", moveFirst(11101, 11104));
  ASSERT_TRUE(refreshed(3));
  EXPECT_TRUE(shown("West wing"));
}

TEST_F(DomainsAndTraceOnInfoHubTest, TraceSettingsOfTheInformationServersMachineAreReadBack) {
  nodelink::structServerName target{};
  std::memcpy(target.szServerName, m_computer.data(), std::min<std::size_t>(m_computer.size(), 51));
  target.ServerType = nodelink::kServerTypeInformationServer;
  const std::string folder = (m_root.path() / "tracelogs").string();
  {
    CDebugManagerDlg dialog(target, QString::fromStdString(m_computer), m_prompts);
    dialog.initialise();
    dialog.show();
    ASSERT_TRUE(dialog.targetIsInformationServer());
    setChecks(dialog, {1251, 1254, 1255, 1256, 1257, 1258}, true);
    control<QAbstractButton>(&dialog, 1263)->click();
    control<QLineEdit>(&dialog, 1008)->setText(QString::fromStdString(folder));
    control<QPushButton>(&dialog, IDOK)->click();
    EXPECT_TRUE(m_prompts.texts().isEmpty())
        << m_prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  }
  CDebugManagerDlg again(target, QString::fromStdString(m_computer), m_prompts);
  again.initialise();
  const TraceForm form = again.form();
  EXPECT_TRUE(form.enable);
  EXPECT_TRUE(form.allMessages);
  EXPECT_TRUE(form.console && form.normalServer && form.infoServer);
  EXPECT_TRUE(form.monitor && form.file);
  EXPECT_EQ(form.folder, folder);
  EXPECT_EQ(form.fileName, "vglr.log");

  // Switched off again: both masks zero.
  again.show();
  control<QAbstractButton>(&again, 1251)->click();
  control<QPushButton>(&again, IDOK)->click();
  CDebugManagerDlg off(target, QString::fromStdString(m_computer), m_prompts);
  off.initialise();
  EXPECT_FALSE(off.form().enable);
}

// A scan server's own trace settings, through the information server (which relays both
// requests to the scan service under its other name), written and read back.
TEST_F(DomainsAndTraceOnInfoHubTest, TraceSettingsOfAScanServerAreReadBack) {
  nodelink::structServerName target{};
  std::memcpy(target.szServerName, "localhost", 9);
  const std::string folder = (m_root.path() / "scan-server-trace").string();
  TraceForm sent;
  {
    CDebugManagerDlg dialog(target, QString::fromStdString(m_computer), m_prompts);
    dialog.initialise();
    dialog.show();
    ASSERT_FALSE(dialog.targetIsInformationServer());
    setChecks(dialog, {1251}, true);
    control<QAbstractButton>(&dialog, 1262)->click();
    setChecks(dialog, {1254, 1256, 1257}, false);
    setChecks(dialog, {1255, 1258}, true);
    control<QLineEdit>(&dialog, 1008)->setText(QString::fromStdString(folder));
    sent = dialog.form();
    control<QPushButton>(&dialog, IDOK)->click();
    EXPECT_TRUE(m_prompts.texts().isEmpty())
        << m_prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  }
  CDebugManagerDlg again(target, QString::fromStdString(m_computer), m_prompts);
  again.initialise();
  EXPECT_EQ(again.form(), sent);
  EXPECT_TRUE(sent.enable && sent.normalServer && sent.file);
  EXPECT_FALSE(sent.allMessages || sent.monitor);
  EXPECT_EQ(sent.folder, folder);
}

}  // namespace
}  // namespace vg::console
