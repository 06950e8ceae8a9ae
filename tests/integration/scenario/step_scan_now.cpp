// Step 4: the console's scan now on scan-a and scan-b, each over a tree of 10,000 files on its own
// host with two infected ones; the monitor shows the scans part-way (picture), then their end, and
// the scan-now result view lists exactly the two infections of each server.
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/app/main_window.h"
#include "console/channel/server_key.h"
#include "console/files/browse_model.h"
#include "console/files/scan_folders.h"
#include "console/frame/panes.h"
#include "console/messages/user_prompts.h"
#include "console/tasks/scan_monitor_dialog.h"
#include "console/tasks/scan_now_view.h"
#include "console/tasks/scan_result_view.h"
#include "console/testing/fake_scan_servers.h"
#include "console/tests/test_support.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "platform/core/text.h"
#include "tests/integration/scan_now_tree.h"
#include "tests/integration/scenario/system.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;
using console::testing::control;

constexpr int kScanNowView = 2;
constexpr int kScanNowResults = 4;
constexpr int kSelectedFolders = 1010;
constexpr int kAllFiles = 1074;
constexpr int kScanNowButton = 1;
// Bounds against a hang: two scans of 10,000 files under the sanitizers.
constexpr int kScanLimit = 600;
constexpr int kResultLimit = 120;
const char* const kServerHosts[] = {"scan-a", "scan-b"};

std::string describe(const console::ScanMonitorRow& row) {
  return row.name + ": state " + std::to_string(static_cast<int>(row.state)) + " image " +
         std::to_string(row.image) + " scanned " + std::to_string(row.scanned) + "/" +
         std::to_string(row.total) + " viruses " + std::to_string(row.viruses);
}

StepOutcome scanNow(Scenario& scenario) {
  ConsoleSession* session = loggedOnConsole(scenario);
  if (session == nullptr) return StepOutcome::failed("needs step 1 (the installed system and the console)");
  auto& console = *session;
  auto& window = *console.window;
  const auto said = [&] { return console.prompts->texts().join(QStringLiteral(" | ")).toStdString(); };
  const auto shownBefore = console.prompts->texts().size();

  // Each server's tree on its own host, as its scan-now folders.
  struct Server {
    std::string name;
    testing::ScanTree tree;
  };
  std::vector<Server> servers;
  for (std::size_t i = 0; i < 2; ++i) {
    const fs::path top = scenario.host(kServerHosts[i]).root / "scan-tree";
    fs::remove_all(top);
    servers.push_back({kScanServers[i], testing::makeScanTree(top)});
    const DWORD set = console::setScanNowFolders(
        console::testing::serverRecord(servers.back().name),
        console::folderRecords({{platform::toUtf16(top.string()), true}}));
    if (set != 0)
      return StepOutcome::failed("the scan-now folders of " + servers.back().name + ": " + std::to_string(set));
  }

  // Both servers selected in the tree (before the view is shown: it reads the selection), Scan
  // Now with all file types.
  auto& tree = *window.tree();
  tree.ClearSelection();
  for (const auto& server : servers) {
    console::ServerNode* node = treeServer(console, server.name);
    if (node == nullptr) return StepOutcome::failed("the console's tree has no " + server.name);
    tree.selectNode(node);
  }
  window.ShowListView(kScanNowView, 1);
  auto& view = *static_cast<console::CVGScanNow*>(window.rightPane()->view(kScanNowView));
  if (!consoleUntil([&] { return view.isVisible(); }, 60)) return StepOutcome::failed("the scan-now view is not shown");
  control<QRadioButton>(&view, kSelectedFolders)->click();
  control<QRadioButton>(&view, kAllFiles)->click();
  control<QPushButton>(&view, kScanNowButton)->click();
  if (view.monitors().size() != 1) return StepOutcome::failed("no monitor: " + said());
  console::CScanNowMonitorDlg* monitor = view.monitors().front();
  if (monitor->model().rows().size() != 2)
    return StepOutcome::failed("the monitor follows " + std::to_string(monitor->model().rows().size()) +
                               " servers, not both");

  // The picture is taken at the first reply that shows a scan part-way.
  const auto partWay = [&] {
    for (const console::ScanMonitorRow& row : monitor->model().rows())
      if (row.state == console::ScanMonitorState::Scanning && row.scanned > 0 &&
          row.scanned < static_cast<DWORD>(testing::kScanTreeFiles))
        return true;
    return false;
  };
  const auto allEnded = [&] {
    const auto& rows = monitor->model().rows();
    return std::all_of(rows.begin(), rows.end(), [](const console::ScanMonitorRow& row) {
      return row.state == console::ScanMonitorState::Ended;
    });
  };
  const auto rowsText = [&] {
    return describe(monitor->model().rows()[0]) + "; " + describe(monitor->model().rows()[1]);
  };
  if (!consoleUntil([&] { return partWay() || allEnded(); }, kScanLimit) || !partWay())
    return StepOutcome::failed("the monitor showed no scan part-way: " + rowsText());
  scenario.noteScreenshot(console::testing::saveScreenshot(monitor, "scenario_step4_monitor_progress"));
  if (!consoleUntil(allEnded, kScanLimit)) return StepOutcome::failed("the scans did not end: " + rowsText());
  for (const console::ScanMonitorRow& row : monitor->model().rows()) {
    if (row.image != console::kMonitorImageCompleted || row.progress != 100 ||
        row.scanned != static_cast<DWORD>(testing::kScanTreeFiles) || row.viruses != 2)
      return StepOutcome::failed("a scan ended otherwise: " + describe(row));
  }
  if (!control<QPushButton>(monitor, console::IDOK)->isEnabled())
    return StepOutcome::failed("the monitor cannot be closed");
  scenario.noteScreenshot(console::testing::saveScreenshot(monitor, "scenario_step4_monitor_completed"));
  // Closed, as an administrator does: while it is open the console counts the scan as running
  // (a deploy is refused then).
  control<QPushButton>(monitor, console::IDOK)->click();
  if (!consoleUntil([&] { return view.monitors().empty(); }, 60))
    return StepOutcome::failed("the monitor did not close");

  // The result view shows the selected servers one at a time; Next steps to the other.
  auto& results = *static_cast<console::CVGServerStatus*>(window.rightPane()->view(kScanNowResults));
  std::vector<std::string> seen;
  for (std::size_t shown = 0; shown < servers.size(); ++shown) {
    const int reads = results.readsShown();
    if (shown == 0)
      window.ShowListView(kScanNowResults, 1);
    else
      results.onNext();
    const bool read = consoleUntil(
        [&] { return results.readsShown() > reads && results.model().rowCount() >= 2; }, kResultLimit);
    const auto server = results.currentServer();
    const std::string current = server ? std::string(console::serverRecordName(server->server)) : "";
    const auto found = std::find_if(servers.begin(), servers.end(),
                                    [&](const Server& s) { return s.name == current; });
    if (found == servers.end() || std::find(seen.begin(), seen.end(), current) != seen.end())
      return StepOutcome::failed("the result view shows no other server of the scan: " + current);
    seen.push_back(current);
    if (!read || results.model().rowCount() != 2)
      return StepOutcome::failed("the result view of " + current + " shows " +
                                 std::to_string(results.model().rowCount()) + " rows");
    std::vector<std::string> files;
    for (int row = 0; row < 2; ++row)
      files.push_back(results.model().index(row, 0).data().toString().toStdString());
    std::sort(files.begin(), files.end());
    std::vector<std::string> infected;
    for (const auto& file : found->tree.infected) infected.push_back(file.string());
    std::sort(infected.begin(), infected.end());
    if (files != infected)
      return StepOutcome::failed("the result view of " + found->name + " lists " + files[0] + ", " + files[1]);
    scenario.noteScreenshot(console::testing::saveScreenshot(
        &results, "scenario_step4_results_" + platform::toLower(found->name)));
  }
  if (console.prompts->texts().size() != shownBefore)
    return StepOutcome::failed("the console said: " + said());
  return StepOutcome::passed("scan now on SCAN-A and SCAN-B over " +
                             std::to_string(testing::kScanTreeFiles) +
                             " files each: the monitor followed both part-way to their end, the "
                             "result view lists exactly the two infected files of each");
}

}  // namespace

// mgmt-host: its alert receivers take the mail and trap of each virus found once alerts are set.
VG_SCENARIO_STEP(4, "scan now",
                 (std::vector<std::string>{"is-host", "scan-a", "scan-b", "console-host", "mgmt-host"}), scanNow);

}  // namespace vg::scenario
