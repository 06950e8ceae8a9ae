// Step 7: the quarantine tool moves the file scan-a caught (the one step 3 left in its
// quarantine; without step 3 the test file is written into scan-a's watched folder and caught
// there) to the console host's scan server through the information server, moves it back, and a
// restore through the information server (the server's local file move) puts it out of
// quarantine on scan-a, whole. The console host's scan server is installed first when the run has
// none, as step 1 installs scan-a, and added to the "Default" domain in the console with its
// pairing key.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/app/main_window.h"
#include "console/frame/frame_commands.h"
#include "console/messages/user_prompts.h"
#include "console/testing/dialog_driver.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/test_support.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "filterdriver/testing/test_files.h"
#include "tests/integration/scenario/system.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;
using console::testing::control;

constexpr char kConsoleServer[] = "CONSOLE-HOST";
constexpr UINT kAddServerCommand = 32845;

// The console host's scan server, once a step installed it.
struct ConsoleHostServer {
  bool installed = false;
};

// The regular files of a folder that hold exactly `bytes`, by name.
std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& bytes) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file() && filterdriver::test::readFile(it->path()) == bytes)
      found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The console host's scan server installed and added to "Default" in the console by its pairing
// key; empty when the console's tree shows it on line.
std::string addConsoleHostServer(Scenario& scenario, ConsoleSession& console) {
  auto& server = scenario.part<ConsoleHostServer>();
  if (server.installed) return {};
  auto& system = scenario.part<InstalledSystem>();
  const std::string key = console::testing::InfoHubScanHost::newPairingKey();
  if (key.empty()) return "no pairing key from the common library";
  scenario.addSecret(key);
  if (auto failed = installHostScanServer(scenario, system, scenario.host("console-host"),
                                          system.isKey, key);
      !failed.empty())
    return failed;
  server.installed = true;
  if (!consoleUntil([&] { return scanServerStarted(scenario.host("console-host")); }))
    return "the console host's scan service did not go through its start";
  bool asked = false;
  console::testing::whenDialog("11180", [&](QDialog* dialog) {
    asked = true;
    control<QLineEdit>(dialog, 1014)->setText(QString::fromLatin1(kConsoleServer));
    console::testing::whenDialog("11209", [key](QDialog* logon) {
      control<QRadioButton>(logon, 1365)->setChecked(true);
      control<QLineEdit>(logon, 1008)->setText(QString::fromStdString(key));
      control<QPushButton>(logon, console::IDOK)->click();
    });
    control<QPushButton>(dialog, console::IDOK)->click();
  });
  const auto shown = console.prompts->texts().size();
  // The tree's commands are offered beside the server views, not the update views.
  if (const int view = console.window->currentView();
      view == console::kViewUpdate || view == console::kViewRollback)
    (void)console.window->ShowListView(console::kViewLog, -1);
  // The domain selected and the command given; again when a refresh of the tree (the run's
  // servers push their changes) took the selection before the command reached the tree.
  auto& tree = *console.window->tree();
  for (int attempt = 0; attempt < 10 && !asked; ++attempt) {
    console::ServerNode* domain = console::ServerTree::findTreeNode(tree.treeModel().tree().top(),
                                                                    "Default", console::kKindDomain);
    if (domain == nullptr) return "the console's tree has no \"Default\" domain";
    tree.ClearSelection();
    tree.selectNode(domain);
    console.window->runCommand(kAddServerCommand);
    (void)consoleUntil([&] { return asked; }, 5);
  }
  if (!asked) {
    QWidget* modal = QApplication::activeModalWidget();
    return "the console's Add Server asked nothing (it said: " +
           console.prompts->texts().mid(static_cast<int>(shown)).join(QStringLiteral(" | ")).toStdString() +
           "; window " + (modal ? modal->objectName().toStdString() : std::string("none")) + ")";
  }
  if (!consoleUntil([&] { return onLine(treeServer(console, kConsoleServer)); }))
    return "the console's tree does not show " + std::string(kConsoleServer) + " on line (it said: " +
           console.prompts->texts().mid(static_cast<int>(shown)).join(QStringLiteral(" | ")).toStdString() +
           ")";
  return {};
}

// The file scan-a caught: step 3's, or the test file caught now. Empty (with `failed` said)
// when there is none.
fs::path caughtFile(Scenario& scenario, std::string& failed) {
  const Host& scanA = scenario.host("scan-a");
  const fs::path quarantine = programFolder(scanA) / "Virus";
  const std::string eicar = filterdriver::test::eicarText();
  if (auto found = filesHolding(quarantine, eicar); !found.empty()) return found.front();
  const fs::path written = scanA.root / "watched" / "eicar-step7.com";
  filterdriver::test::writeFile(written, eicar);
  const bool caught = testing::becomes(
      [&] { return !fs::exists(written) && !filesHolding(quarantine, eicar).empty(); },
      std::chrono::seconds(60));
  if (!caught) {
    failed = "scan-a did not catch " + written.string() + " into " + quarantine.string();
    return {};
  }
  return filesHolding(quarantine, eicar).front();
}

std::string lineAfter(const std::string& output, const std::string& word) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (line.starts_with(word + " ")) return line.substr(word.size() + 1);
  return "(none)";
}

StepOutcome quarantine(Scenario& scenario) {
  ConsoleSession* session = loggedOnConsole(scenario);
  if (session == nullptr) return StepOutcome::failed("needs step 1 (the installed system and the console)");
  auto& system = scenario.part<InstalledSystem>();
  const Host& scanA = scenario.host("scan-a");
  const Host& consoleHost = scenario.host("console-host");
  const fs::path sourceQuarantine = programFolder(scanA) / "Virus";
  const fs::path restoreFolder = scanA.root / "restored";
  for (const auto& folder : {sourceQuarantine, restoreFolder}) fs::create_directories(folder);
  if (auto failed = addConsoleHostServer(scenario, *session); !failed.empty()) return StepOutcome::failed(failed);
  const fs::path targetQuarantine = programFolder(consoleHost) / "Virus";
  fs::create_directories(targetQuarantine);
  std::string failed;
  const fs::path file = caughtFile(scenario, failed);
  if (file.empty()) return StepOutcome::failed(failed);
  const std::string caught = filterdriver::test::eicarText();
  const std::size_t inQuarantine = filesHolding(sourceQuarantine, caught).size();

  // The tool in a process of its own beside the console (a session of its own: the console's
  // single instance is not asked), turning the console's events while it runs.
  HostRun run;
  std::atomic<bool> done{false};
  std::thread tool([&] {
    run = runOnHost(consoleHost, "vg_scenario_quarantine",
                    {"--is", scenario.host("is-host").address, "--source", kScanServers[0],
                     "--target", kConsoleServer, "--file", file.string(), "--target-quarantine",
                     targetQuarantine.string(), "--restore-to", restoreFolder.string(),
                     "--instance", (consoleHost.root / "run" / "quarantine-tool").string()},
                    system.password + "\n");
    done = true;
  });
  const bool ended = consoleUntil([&] { return done.load(); }, 400);
  tool.join();
  if (!ended) return StepOutcome::failed("the quarantine tool did not end");
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("screenshot ")) scenario.noteScreenshot(line.substr(11));
  const std::string said = run.out + run.err;
  if (run.exitCode != 0) return StepOutcome::failed("the quarantine tool ended with " + std::to_string(run.exitCode) + ": " + said);
  if (lineAfter(run.out, "source-folder") != sourceQuarantine.string() ||
      lineAfter(run.out, "target-folder") != targetQuarantine.string())
    return StepOutcome::failed("the tool shows other quarantine folders: " + said);
  if (lineAfter(run.out, "moved") != "gone from the source, " + std::to_string(inQuarantine) + " at the target")
    return StepOutcome::failed("the move to " + std::string(kConsoleServer) + ": " + said);
  const std::string summary =
      "Number of Quarantined files moved:|Success:" + std::to_string(inQuarantine) + "|Fail:0";
  std::size_t summaries = 0;
  std::istringstream again(run.out);
  for (std::string line; std::getline(again, line);)
    if (line.starts_with("summary ")) summaries += line.substr(8) == summary ? 1 : 100;
  if (summaries != 2) return StepOutcome::failed("the tool's summaries are not \"" + summary + "\" twice: " + said);
  if (lineAfter(run.out, "restore") != "0") return StepOutcome::failed("the restore on scan-a failed: " + said);
  const fs::path restored = restoreFolder / file.filename();
  if (filterdriver::test::readFile(restored) != caught)
    return StepOutcome::failed("the restored " + restored.string() + " does not hold the caught bytes");
  if (filesHolding(sourceQuarantine, caught).size() != inQuarantine - 1 ||
      !filesHolding(targetQuarantine, caught).empty())
    return StepOutcome::failed("after the restore a copy is still in a quarantine folder");
  return StepOutcome::passed(file.filename().string() + " moved from SCAN-A's quarantine to " + kConsoleServer +
                             "'s through the information server and back; restored on scan-a as " +
                             restored.string() + " with the caught bytes (" +
                             std::to_string(caught.size()) + ")");
}

}  // namespace

// mgmt-host: its alert receivers take the mail and trap of each virus found once alerts are set.
VG_SCENARIO_STEP(7, "quarantine", (std::vector<std::string>{"is-host", "scan-a", "console-host", "mgmt-host"}),
                 quarantine);

}  // namespace vg::scenario
