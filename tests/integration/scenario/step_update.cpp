// Step 5: a test pattern set made by the update-set script, served by a web server on the
// console's computer, goes into the information server's shared update folder (the console's
// Download Now); the console's Deploy Now updates both scan servers, each through its own updater
// (GdUpdate on its host); the update view and its component tree show the new version on both;
// the rollback view brings the old one back on both.
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/app/admin_app.h"
#include "console/app/main_window.h"
#include "console/frame/frame_commands.h"
#include "console/frame/panes.h"
#include "console/messages/user_prompts.h"
#include "console/tasks/task_commands.h"
#include "console/testing/dialog_driver.h"
#include "console/testing/fake_scan_servers.h"
#include "console/tests/test_support.h"
#include "console/update/download_option_sheet.h"
#include "console/update/rollback_view.h"
#include "console/update/update_status_dialogs.h"
#include "console/update/update_tree_dialog.h"
#include "console/update/update_view.h"
#include "filterdriver/testing/test_files.h"
#include "protocol/is_commands.h"
#include "protocol/update_console_records.h"
#include "tests/integration/scenario/system.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/update_set.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;
using console::testing::control;

constexpr int kUpdateView = 6, kRollbackView = 7;
constexpr char kOldPattern[] = "1.123.45";
constexpr char kNewPattern[] = "1.124.00";
constexpr int kUpdateLimit = 240;
const char* const kServerHosts[] = {"scan-a", "scan-b"};

// A server's versions (0xE004) or the versions a rollback returns to (0xE00A) as the
// information server relays them; empty when it does not answer.
std::string patternOf(const std::string& computer, DWORD code) {
  const auto server = console::testing::serverRecord(computer);
  protocol::STRUCT_ProductInfo info{};
  (void)console::askTaskCommand(code, nullptr, 1, {std::as_bytes(std::span(&server, 1))},
                                std::as_writable_bytes(std::span(&info, 1)),
                                /*retryOnTimeout=*/false);
  info.szPatternVersion[sizeof(info.szPatternVersion) - 1] = 0;
  return info.szPatternVersion;
}

std::string promptsText(const ConsoleSession& console) {
  return console.prompts->texts().join(QStringLiteral(" | ")).toStdString();
}

// The component tree as the deploy shows it (the versions the servers run), its picture noted;
// empty when each server's pattern row ends with `pattern`, otherwise what it shows.
std::string treeShows(Scenario& scenario, ConsoleSession& console, const std::string& pattern,
                      const std::string& picture) {
  console::CUpdateTreeDlg tree(console.app->state(), /*rollback=*/false, console.window);
  tree.resize(560, 420);
  tree.show();
  if (!consoleUntil([&] { return tree.isVisible(); }, 60)) return "the component tree is not shown";
  std::string wrong;
  for (const char* computer : kScanServers) {
    QTreeWidgetItem* item = tree.findItem(QString::fromLatin1(computer));
    std::string row;
    for (int i = 0; item != nullptr && i < item->childCount(); ++i) {
      const QString text = item->child(i)->text(0);
      if (text.startsWith(QStringLiteral("Virus Pattern"))) row = text.toStdString();
    }
    if (!row.ends_with(" " + pattern))
      wrong += std::string(computer) + " shows \"" + row + "\", not " + pattern + "; ";
  }
  scenario.noteScreenshot(console::testing::saveScreenshot(&tree, "scenario_" + picture));
  tree.reject();
  return wrong;
}

// The set made and served; the publisher's key on the hosts that check it, as their
// installation lays it out. The set's address, or "" (with `failed` said).
std::string serveSet(Scenario& scenario, std::string& failed) {
  const Host& console = scenario.host("console-host");
  const fs::path set = console.root / "update-set";
  const auto made = testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
  if (made.exitCode != 0) {
    failed = "the update-set script failed: " + made.err;
    return {};
  }
  const fs::path publisherKey = testing::updateSetKeys().publicKey;
  for (const char* name : {"is-host", "scan-a", "scan-b"}) {
    const fs::path copy = scenario.host(name).root / fs::relative(publisherKey, console.root);
    std::error_code error;
    fs::create_directories(copy.parent_path(), error);
    fs::copy_file(publisherKey, copy, fs::copy_options::overwrite_existing, error);
    if (error) {
      failed = "the publisher's key could not be laid out on " + std::string(name);
      return {};
    }
  }
  std::string url;
  auto web = testing::serveOverHttp(set, url);
  if (!web) {
    failed = "the set's web server did not start";
    return {};
  }
  scenario.ledger().add(static_cast<pid_t>(web->process().id()));
  auto* server = web.release();
  scenario.atEnd([server] { delete server; });
  return url;
}

StepOutcome update(Scenario& scenario) {
  ConsoleSession* session = loggedOnConsole(scenario);
  if (session == nullptr) return StepOutcome::failed("needs step 1 (the installed system and the console)");
  auto& console = *session;
  // The update views hide the server tree (and its commands): the view the step found is shown
  // again when it ends, as an administrator goes back to the servers.
  struct ViewBack {
    console::MainWindow& window;
    int view;
    ~ViewBack() { (void)window.ShowListView(view, -1); }
  } viewBack{*console.window, console.window->currentView() == kUpdateView ||
                                       console.window->currentView() == kRollbackView
                                   ? console::kViewLog
                                   : console.window->currentView()};
  for (const char* computer : kScanServers)
    if (const auto now = patternOf(computer, protocol::CMD_PTWV_PRODUCT_INFO); now != kOldPattern)
      return StepOutcome::failed(std::string(computer) + " runs pattern \"" + now + "\", not " + kOldPattern);
  std::string failed;
  const std::string url = serveSet(scenario, failed);
  if (url.empty()) return StepOutcome::failed(failed);

  // Download Now from the set's address into the information server's shared folder.
  {
    console::CDlg_UpdateOption sheet(console.app->state(), console.window);
    sheet.show();
    control<QComboBox>(&sheet, 1007)->setEditText(QString::fromStdString(url));
    sheet.accept();
    if (sheet.result() != QDialog::Accepted) return StepOutcome::failed("the download options were refused");
  }
  console.window->ShowListView(kUpdateView, 1);
  auto& view = *static_cast<console::CVGUpdate*>(console.window->rightPane()->view(kUpdateView));
  scenario.atEnd([&scenario, &view] {
    auto* still = loggedOnConsole(scenario);
    if (still == nullptr) return;
    (void)still->app->state().events.hDownloadGoEvent.set();
    (void)consoleUntil([&] { return !view.workersRunning(); }, 60);
  });
  if (!consoleUntil([&] { return view.isVisible(); }, 60)) return StepOutcome::failed("the update view is not shown");
  control<QPushButton>(&view, 1017)->click();
  if (!consoleUntil([&] {
        return console.prompts->texts().contains(
            QStringLiteral("Download complete. You can deploy updates to Normal Server now."));
      }, kUpdateLimit))
    return StepOutcome::failed("the download did not complete: " + promptsText(console));
  if (!consoleUntil([&] { return control<QPushButton>(&view, 1017)->isEnabled(); }, 60))
    return StepOutcome::failed("Download Now stays disabled");
  // The information server's own program folder, where step 1 installed it.
  const fs::path shared = scenario.host("is-host").root / "bin" / "VglrShare";
  if (!fs::exists(shared / "server.ini"))
    return StepOutcome::failed("the set is not in the information server's shared folder " + shared.string());
  if (const QString shown = view.list()->item(1, 1)->text(); shown != QString::fromLatin1(kNewPattern))
    return StepOutcome::failed("the update view offers " + shown.toStdString() + ", not " + kNewPattern);

  // Deploy Now: the component tree offers the domain's servers, all ticked.
  console.prompts->answer(console::IDYES);
  int offered = -1;
  console::testing::whenDialog("102", [&](QDialog* dialog) {
    offered = static_cast<console::CUpdateTreeDlg*>(dialog)->serverCount();
    control<QPushButton>(dialog, console::IDOK)->click();
  });
  auto* deploy = control<QPushButton>(&view, 1016);
  deploy->click();
  console::CUpdateStatusDlg* status = view.statusDialog();
  if (status == nullptr) return StepOutcome::failed("no update status after Deploy Now: " + promptsText(console));
  if (status->expected() != 2)
    return StepOutcome::failed("the deploy goes to " + std::to_string(status->expected()) +
                               " servers (" + std::to_string(offered) + " offered), not 2");
  int closed = -1, successes = -1;
  QObject::connect(status, &QDialog::finished, status, [&, status](int result) {
    closed = result;
    successes = status->successes();
  });
  if (!consoleUntil([&] { return closed >= 0; }, kUpdateLimit))
    return StepOutcome::failed("the update status never ended: " + promptsText(console));
  if (closed != QDialog::Accepted || successes != 2)
    return StepOutcome::failed("the update status ended " + std::to_string(closed) + " with " +
                               std::to_string(successes) + " successes: " + promptsText(console));
  if (!consoleUntil([&] { return deploy->isEnabled(); }, kUpdateLimit))
    return StepOutcome::failed("Deploy Now stays disabled");
  for (const QString& text : console.prompts->texts())
    if (text.startsWith(QStringLiteral("Failed to update"))) return StepOutcome::failed(text.toStdString());
  // Each server's own updater installed the pattern and kept the one it replaced on its host.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string computer = kScanServers[i];
    if (const auto now = patternOf(computer, protocol::CMD_PTWV_PRODUCT_INFO); now != kNewPattern)
      return StepOutcome::failed(computer + " runs \"" + now + "\" after the deploy");
    if (const auto back = patternOf(computer, protocol::CMD_PTWV_ROLLBACK_INFO); back != kOldPattern)
      return StepOutcome::failed(computer + " would roll back to \"" + back + "\"");
    const fs::path kept = programFolder(scenario.host(kServerHosts[i])) / "NvuRollback" / "qzx$pat.B23";
    if (!fs::exists(kept)) return StepOutcome::failed(computer + " kept no old pattern at " + kept.string());
  }
  scenario.noteScreenshot(console::testing::saveScreenshot(&view, "scenario_step5_update_view"));
  if (auto wrong = treeShows(scenario, console, kNewPattern, "step5_new_pattern"); !wrong.empty())
    return StepOutcome::failed("after the deploy the component tree: " + wrong);

  // The rollback view returns both to the kept pattern.
  console.window->ShowListView(kRollbackView, 1);
  auto& rollback = *static_cast<console::CVGRollback*>(console.window->rightPane()->view(kRollbackView));
  if (!consoleUntil([&] { return rollback.isVisible(); }, 60)) return StepOutcome::failed("the rollback view is not shown");
  console::testing::whenDialog("11208", [](QDialog* dialog) {
    control<QPushButton>(dialog, console::IDOK)->click();
  });
  control<QPushButton>(&rollback, 1098)->click();
  for (const char* computer : kScanServers) {
    if (!consoleUntil([&] { return patternOf(computer, protocol::CMD_PTWV_PRODUCT_INFO) == kOldPattern; },
                      kUpdateLimit))
      return StepOutcome::failed(std::string(computer) + " runs \"" +
                                 patternOf(computer, protocol::CMD_PTWV_PRODUCT_INFO) +
                                 "\" after the rollback");
  }
  if (auto wrong = treeShows(scenario, console, kOldPattern, "step5_rolled_back"); !wrong.empty())
    return StepOutcome::failed("after the rollback the component tree: " + wrong);
  return StepOutcome::passed(std::string("the set ") + kNewPattern +
                             " downloaded into IS-HOST's shared folder; SCAN-A and SCAN-B updated "
                             "by their own updaters from " + kOldPattern + " to " + kNewPattern +
                             " (the update view and component tree show it), rolled back to " +
                             kOldPattern);
}

}  // namespace

VG_SCENARIO_STEP(5, "update",
                 (std::vector<std::string>{"is-host", "scan-a", "scan-b", "console-host"}), update);

}  // namespace vg::scenario
