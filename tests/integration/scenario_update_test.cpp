// The update step of the whole system across host roots: the information server on the test's
// root, two scan servers ("scan-a", "scan-b") on host roots of their own at loopback addresses of
// their own. A test pattern set made by scripts/make-update-set is downloaded by the information
// server into its shared update folder (the console's Download Now); the console's Deploy Now
// updates both servers, whose updaters (GdUpdate on each root) install the new pattern; the
// component tree of the update view shows the new version on both; the rollback view brings the
// old one back on both. Each root changes only below itself, and no password or pairing key of
// the run appears in its logs.
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/frame/panes.h"
#include "console/tasks/task_commands.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "console/update/download_option_sheet.h"
#include "console/update/rollback_view.h"
#include "console/update/update_status_dialogs.h"
#include "console/update/update_tree_dialog.h"
#include "console/update/update_view.h"
#include "filterdriver/testing/test_files.h"
#include "platform/os/paths.h"
#include "protocol/is_commands.h"
#include "protocol/update_console_records.h"
#include "tests/integration/scenario_checks.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/update_set.h"

namespace vg::console {
namespace {

namespace fs = std::filesystem;
using testing::control;
using testing::processUntil;

constexpr int kUpdateView = 6, kRollbackView = 7;
constexpr char kOldPattern[] = "1.123.45";
constexpr char kNewPattern[] = "1.124.00";

// The hosts of the step: the information server's root (where the console runs too) with its
// console port, and the scan servers' names and roots.
struct UpdateStepHosts {
  fs::path isRoot;
  fs::path isHome;  // the information server's program folder (its shared update folder below)
  struct Server {
    std::string computer;
    fs::path root;
  };
  std::vector<Server> servers;
};

// What the step drives: the console's state, main window (its tree holding the servers) and
// message boxes, in this process.
struct ConsoleSide {
  ConsoleState& state;
  MainWindow& window;
  testing::ScriptedPrompts& prompts;
};

// A server's versions (0xE004) or the versions a rollback returns to (0xE00A) as the
// information server relays them; empty when it does not answer.
std::string patternOf(const std::string& computer, DWORD code) {
  const auto server = testing::serverRecord(computer);
  protocol::STRUCT_ProductInfo info{};
  (void)askTaskCommand(code, nullptr, 1, {std::as_bytes(std::span(&server, 1))},
                       std::as_writable_bytes(std::span(&info, 1)), /*retryOnTimeout=*/false);
  info.szPatternVersion[sizeof(info.szPatternVersion) - 1] = 0;
  return info.szPatternVersion;
}

// The component tree as the update view builds it: each server's pattern row, by server name.
std::map<std::string, std::string> patternRows(CUpdateTreeDlg& tree,
                                               const std::vector<UpdateStepHosts::Server>& servers) {
  std::map<std::string, std::string> rows;
  for (const auto& server : servers) {
    QTreeWidgetItem* item = tree.findItem(QString::fromStdString(server.computer));
    if (item == nullptr) continue;
    for (int i = 0; i < item->childCount(); ++i) {
      const QString text = item->child(i)->text(0);
      if (text.startsWith(QStringLiteral("Virus Pattern"))) rows[server.computer] = text.toStdString();
    }
  }
  return rows;
}

// Shows the component tree (the deploy's, which lists the versions the servers run), saves its
// picture and expects `pattern` in every server's pattern row.
void expectTreeShows(ConsoleSide& console, const UpdateStepHosts& hosts, const std::string& pattern,
                     const std::string& picture) {
  CUpdateTreeDlg tree(console.state, /*rollback=*/false, &console.window);
  tree.resize(560, 420);
  tree.show();
  ASSERT_TRUE(processUntil([&] { return tree.isVisible(); }));
  const auto rows = patternRows(tree, hosts.servers);
  ASSERT_EQ(rows.size(), hosts.servers.size());
  for (const auto& [computer, text] : rows)
    EXPECT_TRUE(text.ends_with(" " + pattern)) << computer << ": " << text;
  const fs::path path = testing::saveScreenshot(&tree, picture);
  EXPECT_EQ(integration::pictureProblem(path), "") << path;
  std::printf("  screenshot %s\n", path.c_str());
  tree.reject();
}

// The step: the set into the information server's shared update folder (Download Now from the
// web server at `url`), the deploy to every server, then the rollback.
void runUpdateStep(ConsoleSide& console, const UpdateStepHosts& hosts, const std::string& url) {
  for (const auto& server : hosts.servers)
    ASSERT_EQ(patternOf(server.computer, protocol::CMD_PTWV_PRODUCT_INFO), kOldPattern)
        << server.computer << testing::InfoHubScanHost::traceTail();
  {
    CDlg_UpdateOption sheet(console.state, &console.window);
    sheet.show();
    control<QComboBox>(&sheet, 1007)->setEditText(QString::fromStdString(url));
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
  }
  console.window.ShowListView(kUpdateView, 1);
  auto& view = *static_cast<CVGUpdate*>(console.window.rightPane()->view(kUpdateView));
  ASSERT_TRUE(processUntil([&] { return view.isVisible(); }));
  control<QPushButton>(&view, 1017)->click();
  ASSERT_TRUE(processUntil(
      [&] {
        return console.prompts.texts().contains(
            QStringLiteral("Download complete. You can deploy updates to Normal Server now."));
      },
      240000))
      << console.prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  ASSERT_TRUE(processUntil([&] { return control<QPushButton>(&view, 1017)->isEnabled(); }));
  // The set lies in the information server's shared update folder, and the view shows it.
  EXPECT_TRUE(fs::exists(hosts.isHome / "VglrShare" / "server.ini"));
  EXPECT_EQ(view.list()->item(1, 1)->text(), QString::fromLatin1(kNewPattern));

  // Deploy Now: the component tree offers the domain's servers, all ticked.
  console.prompts.answer(IDYES);
  int offered = -1;
  testing::whenDialog("102", [&](QDialog* dialog) {
    offered = static_cast<CUpdateTreeDlg*>(dialog)->serverCount();
    control<QPushButton>(dialog, IDOK)->click();
  });
  auto* deploy = control<QPushButton>(&view, 1016);
  deploy->click();
  CUpdateStatusDlg* status = view.statusDialog();
  ASSERT_NE(status, nullptr) << console.prompts.texts().join(u'\n').toStdString();
  // The information server itself (not ticked) and the two servers.
  EXPECT_EQ(offered, 1 + static_cast<int>(hosts.servers.size()));
  EXPECT_EQ(status->expected(), static_cast<int>(hosts.servers.size()));
  int closed = -1, successes = -1;
  QObject::connect(status, &QDialog::finished, status, [&, status](int result) {
    closed = result;
    successes = status->successes();
  });
  ASSERT_TRUE(processUntil([&] { return closed >= 0; }, 240000))
      << console.prompts.texts().join(u'\n').toStdString() << testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(closed, QDialog::Accepted);
  EXPECT_EQ(successes, static_cast<int>(hosts.servers.size()));
  ASSERT_TRUE(processUntil([&] { return deploy->isEnabled(); }, 240000));
  for (const QString& text : console.prompts.texts())
    EXPECT_FALSE(text.startsWith(QStringLiteral("Failed to update"))) << text.toStdString();
  // Each server's own updater installed the pattern and kept the one it replaced in its root.
  for (const auto& server : hosts.servers) {
    EXPECT_EQ(patternOf(server.computer, protocol::CMD_PTWV_PRODUCT_INFO), kNewPattern)
        << server.computer << testing::InfoHubScanHost::traceTail();
    EXPECT_EQ(patternOf(server.computer, protocol::CMD_PTWV_ROLLBACK_INFO), kOldPattern)
        << server.computer;
    EXPECT_TRUE(fs::exists(server.root / "bin" / "NvuRollback" / "qzx$pat.B23")) << server.computer;
  }
  const fs::path viewPicture = testing::saveScreenshot(&view, "scenario_update_view");
  EXPECT_EQ(integration::pictureProblem(viewPicture), "");
  std::printf("  screenshot %s\n", viewPicture.c_str());
  expectTreeShows(console, hosts, kNewPattern, "scenario_update_new_pattern");

  // The rollback view returns both to the kept pattern.
  console.window.ShowListView(kRollbackView, 1);
  auto& rollback = *static_cast<CVGRollback*>(console.window.rightPane()->view(kRollbackView));
  ASSERT_TRUE(processUntil([&] { return rollback.isVisible(); }));
  testing::whenDialog("11208", [](QDialog* dialog) {
    control<QPushButton>(dialog, IDOK)->click();
  });
  control<QPushButton>(&rollback, 1098)->click();
  for (const auto& server : hosts.servers) {
    EXPECT_TRUE(processUntil(
        [&] { return patternOf(server.computer, protocol::CMD_PTWV_PRODUCT_INFO) == kOldPattern; },
        240000))
        << server.computer << " " << patternOf(server.computer, protocol::CMD_PTWV_PRODUCT_INFO)
        << testing::InfoHubScanHost::traceTail();
  }
  expectTreeShows(console, hosts, kOldPattern, "scenario_update_rolled_back");
}

class ScenarioUpdateTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_state.strProgramFolder = m_root.path();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->alsoSecondServer("scan-a");
    m_host->alsoServer("scan-b");
    ASSERT_EQ(m_host->start(), "");
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    openTree({m_host->otherComputer(0), m_host->otherComputer(1)});
    m_state.bConsoleRunning = 1;
  }
  void TearDown() override {
    if (m_window) {
      auto* view = static_cast<CVGUpdate*>(m_window->rightPane()->view(kUpdateView));
      (void)m_state.events.hDownloadGoEvent.set();
      EXPECT_TRUE(processUntil([&] { return !view->workersRunning(); }));
    }
    ScanViewFixture::TearDown();
    m_host.reset();
    m_web.reset();
  }

  std::unique_ptr<testing::InfoHubScanHost> m_host;
  std::unique_ptr<vg::testing::ChildProgram> m_web;
};

TEST_F(ScenarioUpdateTest, BothServersTakeTheNewPatternFromTheConsoleAndRollBack) {
  UpdateStepHosts hosts{m_root.path(), m_host->home(), {}};
  for (std::size_t i = 0; i < 2; ++i)
    hosts.servers.push_back({m_host->otherComputer(i), m_host->otherRoot(i)});

  // The set, signed with this root's key; the publisher's key on each server's root as its
  // installation lays it out.
  const fs::path set = m_root.path() / "update-set";
  const auto made = vg::testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const fs::path publisherKey = vg::testing::updateSetKeys().publicKey;
  for (const auto& server : hosts.servers) {
    const fs::path copy = server.root / fs::relative(publisherKey, platform::hostRoot());
    fs::create_directories(copy.parent_path());
    fs::copy_file(publisherKey, copy, fs::copy_options::overwrite_existing);
  }
  std::string url;
  m_web = vg::testing::serveOverHttp(set, url);
  ASSERT_FALSE(url.empty());

  const integration::RootListing before(m_root.path());
  // The build's programs, which every root's installation links to: no root writes there.
  const fs::path programs = vg::testing::buildBinDir();
  const integration::RootListing programsBefore(programs);
  ConsoleSide console{m_state, *m_window, m_prompts};
  runUpdateStep(console, hosts, url);
  const integration::RootListing after(m_root.path());
  EXPECT_EQ(integration::RootListing(programs).changedBelow(programsBefore, programs),
            std::vector<fs::path>{});

  // The updates changed each server's own root; the information server's root and its own scan
  // service (not a target) kept the pattern files they had.
  for (const auto& server : hosts.servers)
    EXPECT_FALSE(after.changedBelow(before, server.root / "bin").empty()) << server.computer;
  for (const fs::path& changed : after.changedBelow(before, m_host->home())) {
    const std::string name = changed.filename().string();
    EXPECT_FALSE(name.starts_with("qzx$pat") && changed.parent_path() == m_host->home())
        << "the information server's own scan service took the pattern: " << changed;
  }
  // No password or key of the run in any log of the roots.
  std::vector<std::string> secrets{testing::InfoHubScanHost::kPassword};
  for (std::size_t i = 0; i < 2; ++i) secrets.push_back(m_host->otherKey(i));
  EXPECT_EQ(integration::secretsInLogs(m_root.path(), secrets), "");
}

}  // namespace
}  // namespace vg::console
