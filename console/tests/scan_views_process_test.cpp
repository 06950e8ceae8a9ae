// The scan views driven by control id against the fake information server started as a process
// of its own: real-time Apply and a scan now; a browse for excluded folders, Apply and the
// infection detail's actions on the files of a scan server's disk.
#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "console/app/notice_dialog.h"
#include "console/frame/panes.h"
#include "console/settings/exclusion_view.h"
#include "console/settings/realtime_scan_view.h"
#include "console/tasks/infection_detail_dialog.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/tasks/scan_result_view.h"
#include "console/tests/scan_test_support.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"

namespace vg::console {
namespace {

using testing::processUntil;

class ScanViewsProcessTest : public testing::ScanViewFixture {
 protected:
  // Starts the fake with these arguments (after its address and port file) and connects to it.
  std::unique_ptr<vg::testing::ChildProgram> startFake(std::vector<std::string> arguments) {
    const std::string address = testing::privateLoopbackAddress();
    // The fake takes the first free console port on its address (an information server that
    // another test runs may hold some of them on every address) and names it in this file.
    const auto portFile = m_root.path() / "fake-is.port";
    arguments.insert(arguments.begin(), {"--address", address, "--port-file", portFile.string()});
    auto fake = std::make_unique<vg::testing::ChildProgram>("console_fake_is", arguments);
    unsigned port = 0;
    if (!fake->started() ||
        !fake->waitFor([&] { return (std::ifstream(portFile) >> port) && port != 0; }, 60000) ||
        !fake->waitForTcpAddress(address, static_cast<std::uint16_t>(port)))
      return nullptr;
    connectTo(address, port);
    return fake;
  }
};

TEST_F(ScanViewsProcessTest, RealtimeApplyAndAScanNowAgainstASeparateInformationServer) {
  const std::string address = testing::privateLoopbackAddress();
  // The fake takes the first free console port on its address (an information server that
  // another test runs may hold some of them on every address) and names it in this file.
  const auto portFile = m_root.path() / "fake-is.port";
  vg::testing::ChildProgram fake(
      "console_fake_is", {"--address", address, "--port-file", portFile.string(), "--server", "S1",
                          "--server", "S2", "--server", "S3", "--fault", "S2:0x2013:1722",
                          "--total", "300", "--files-per-second", "100000000", "--viruses", "1"});
  ASSERT_TRUE(fake.started());
  unsigned port = 0;
  ASSERT_TRUE(fake.waitFor([&] { return (std::ifstream(portFile) >> port) && port != 0; }, 60000));
  ASSERT_TRUE(fake.waitForTcpAddress(address, static_cast<std::uint16_t>(port)));
  connectTo(address, port);
  openTree({"S1", "S2", "S3"});
  select({"S1", "S2", "S3"});

  // Real time: Apply to three servers; the second cannot be read for its paths and is named.
  m_window->ShowListView(9, 4);
  auto* realtime = static_cast<CVGRealtimeScan*>(m_window->rightPane()->view(9));
  ASSERT_TRUE(processUntil([&] { return realtime->isVisible(); }));
  auto* docSentry = testing::control<QCheckBox>(realtime, 1000);
  const bool before = docSentry->isChecked();
  docSentry->click();
  testing::control<QPushButton>(realtime, 1)->click();
  EXPECT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral(
                "Error: Failed to set real-time configuration for the server [S2].")});
  EXPECT_TRUE(testing::control<QPushButton>(realtime, 1)->isEnabled());
  // Read back from the first server.
  realtime->RefreshView();
  EXPECT_NE(testing::control<QCheckBox>(realtime, 1000)->isChecked(), before);

  // Scan now on all three; every scan is complete at its first poll.
  m_window->ShowListView(2, 1);
  auto* scanNow = static_cast<CVGScanNow*>(m_window->rightPane()->view(2));
  ASSERT_TRUE(processUntil([&] { return scanNow->isVisible(); }));
  testing::control<QPushButton>(scanNow, 1)->click();
  ASSERT_EQ(scanNow->monitors().size(), 1u);
  CScanNowMonitorDlg* monitor = scanNow->monitors().front();
  ASSERT_EQ(monitor->model().rows().size(), 3u);
  for (int row = 0; row < 3; ++row) monitor->model().poll(row);
  for (const auto& row : monitor->model().rows()) {
    EXPECT_EQ(row.state, ScanMonitorState::Ended) << row.name;
    EXPECT_EQ(row.viruses, 1u);
    EXPECT_EQ(row.progress, 100);
  }
  auto* close = testing::control<QPushButton>(monitor, IDOK);
  EXPECT_TRUE(close->isEnabled());
  close->click();
  ASSERT_TRUE(processUntil([&] { return scanNow->monitors().empty(); }));
}

// Excluded folders picked in the browser on the server's own disk and applied, then the infection
// detail opened from the scan-now results acting on the infected file where it lies: moved,
// restored, deleted, its mail refused by the server with the server named.
TEST_F(ScanViewsProcessTest, BrowseApplyAndTheDetailActionsAgainstASeparateInformationServer) {
  const auto disk = m_root.path() / "disk-s1";
  std::filesystem::create_directories(disk / "data" / "keep");
  std::filesystem::create_directories(disk / "in");
  std::ofstream(disk / "in" / "eicar.com") << "infected";
  const auto fake = startFake({"--server", "S1", "--disk", "S1:" + disk.string(), "--infection",
                               "S1:1000:2:/in/eicar.com", "--fault",
                               "S1:" + std::to_string(protocol::CMD_SEND_EMAIL) + ":1722"});
  ASSERT_NE(fake, nullptr);
  openTree({"S1"});
  select({"S1"});
  setNoticeRunner([](const QString&, bool) { return NoticeAnswer{IDOK, false}; });
  installInfectionDetailHook();

  // Browse: "/data" ticked in the server's tree becomes an excluded folder; Apply writes it and a
  // reload reads it back from the server.
  constexpr int kExclusionView = 10;
  m_window->ShowListView(kExclusionView, 4);
  auto* exclusions = static_cast<CVGExclusionList*>(m_window->rightPane()->view(kExclusionView));
  ASSERT_TRUE(processUntil([&] { return exclusions->isVisible(); }));
  testing::whenDialog("214", [](QDialog* dialog) {
    auto* tree = testing::control<QTreeWidget>(dialog, 1254);
    QTreeWidgetItem* root = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == QLatin1String("/")) root = tree->topLevelItem(i);
    ASSERT_NE(root, nullptr);
    root->setExpanded(true);
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->text(0) == QLatin1String("data"))
        root->child(i)->setCheckState(0, Qt::Checked);
    testing::control<QPushButton>(dialog, IDOK)->click();
  });
  testing::control<QPushButton>(exclusions, 1091)->click();
  testing::control<QPushButton>(exclusions, 1)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  m_window->ShowListView(kExclusionView, 4);
  auto* folders = testing::control<QListWidget>(exclusions, 1152);
  ASSERT_EQ(folders->count(), 1);
  EXPECT_EQ(folders->item(0)->text(), QStringLiteral("/data"));

  // The detail of the scan-now result: Move, Restore, Delete on the server's disk.
  constexpr int kScanNowResults = 4;
  m_window->ShowListView(kScanNowResults, 1);
  auto* results = static_cast<CVGServerStatus*>(m_window->rightPane()->view(kScanNowResults));
  ASSERT_TRUE(processUntil([&] { return results->model().rowCount() == 1; }, 60000));
  results->list()->setCurrentIndex(results->model().index(0, 0));
  const auto infected = disk / "in" / "eicar.com";
  const auto quarantined = disk / "quarantine" / "eicar.com";
  testing::whenDialog("150", [&](QDialog* dialog) {
    using Detail = CVGDetailInfectionDlg;
    const auto button = [&](int id) { return testing::control<QPushButton>(dialog, id); };
    EXPECT_EQ(testing::control<QLineEdit>(dialog, Detail::kServer)->text(), QStringLiteral("S1"));
    EXPECT_EQ(testing::control<QLineEdit>(dialog, Detail::kFileName)->text(),
              QStringLiteral("/in/eicar.com"));
    ASSERT_TRUE(button(Detail::kMove)->isEnabled());
    EXPECT_FALSE(button(Detail::kRestore)->isEnabled());
    button(Detail::kMove)->click();
    EXPECT_FALSE(std::filesystem::exists(infected));
    EXPECT_TRUE(std::filesystem::exists(quarantined));
    ASSERT_TRUE(button(Detail::kRestore)->isEnabled());
    button(Detail::kRestore)->click();
    EXPECT_TRUE(std::filesystem::exists(infected)) << "restored to where the scan found it";
    EXPECT_FALSE(std::filesystem::exists(quarantined));
    ASSERT_TRUE(button(Detail::kDelete)->isEnabled());
    button(Detail::kDelete)->click();
    EXPECT_FALSE(std::filesystem::exists(infected));
    const QString said =
        testing::control<QPlainTextEdit>(dialog, Detail::kDescription)->toPlainText();
    for (const char* text : {"has been moved to /quarantine/eicar.com",
                             "has been restored to /in/eicar.com", "has been deleted"})
      EXPECT_TRUE(said.contains(QLatin1String(text))) << text << "\n" << said.toStdString();

    // The server refuses the mail: the box names it.
    testing::whenDialog("11153", [](QDialog* mail) {
      for (int id : {1021, 1036, 1040, 1025})
        testing::control<QLineEdit>(mail, id)->setText(QStringLiteral("x@example.org"));
      testing::control<QPlainTextEdit>(mail, 1026)->setPlainText(QStringLiteral("found"));
      testing::control<QPushButton>(mail, IDOK)->click();
    });
    button(Detail::kMail)->click();
    testing::control<QPushButton>(dialog, IDOK)->click();
  });
  results->onTakeAction();
  setTakeActionHook({});
  setNoticeRunner({});
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts().front().contains(QStringLiteral("S1")))
      << m_prompts.texts().front().toStdString();
}

}  // namespace
}  // namespace vg::console
