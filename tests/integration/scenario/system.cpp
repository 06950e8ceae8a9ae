// The shared parts of the scenario: programs run on other hosts, the console's tree and pictures.
#include "tests/integration/scenario/system.h"

#include <QApplication>

#include <sstream>

#include "console/app/admin_app.h"
#include "console/app/main_window.h"
#include "console/frame/form_view.h"
#include "console/frame/panes.h"
#include "console/tests/test_support.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "tests/integration/installed_scan_service.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/qt_process_until.h"
#include "testing/run_program.h"

namespace vg::scenario {

// Constructor and destructor are defined here because the header only forward-declares
// ScriptedPrompts and AdminApp, and unique_ptr needs their full types to delete them. Members go
// in reverse order, so app is destroyed before prompts; window is a plain pointer and is not
// deleted.
ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

HostRun runOnHost(const Host& host, const std::string& program, const std::vector<std::string>& args,
                  const std::string& input) {
  testing::RunOptions options;
  options.input = input;
  // This variable ties the run to the host: the same program gets another root for each host.
  options.environment = {{"VIGILOR_ROOT", host.root.string()}};
  // A bare name such as "vgreg" is taken from the build's program folder; a name with a slash is
  // used as given.
  const std::filesystem::path path =
      program.find('/') == std::string::npos ? testing::buildBinDir() / program
                                              : std::filesystem::path(program);
  const auto run = testing::runProgram(path, args, options);
  return {run.exitCode, run.out, run.err};
}

std::string storeValue(const Host& host, const std::string& key, const std::string& value) {
  const auto run = runOnHost(host, "vgreg", {"query", key, value});
  // A failed query gives the same empty string as a missing value, so callers cannot tell them
  // apart.
  if (run.exitCode != 0) return {};
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // In "HomeDirectory REG_SZ /opt/my app", at is 13, the space after the type is at 20 and the
    // data starts at 21. The rest of the line is returned, inner spaces included. A type with
    // nothing after it gives "".
    const auto at = line.find(" REG_");
    if (at == std::string::npos || line.find(value) == std::string::npos) continue;
    const auto text = line.find_first_not_of(' ', line.find(' ', at + 1));
    return text == std::string::npos ? std::string() : line.substr(text);
  }
  return {};
}

bool scanServerStarted(const Host& host) {
  return testing::fileText(host.root / "log" / "trace.log").find("Start RPC server OK") !=
         std::string::npos;
}

std::filesystem::path programFolder(const Host& host) {
  const std::string home =
      storeValue(host, "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion", "HomeDirectory");
  return home.empty() ? host.root / "bin" : std::filesystem::path(home);
}

console::ServerNode* treeServer(ConsoleSession& console, const std::string& name) {
  if (console.window == nullptr || console.window->tree() == nullptr) return nullptr;
  return console.window->tree()->treeModel().tree().findServer(name);
}

bool onLine(const console::ServerNode* node) {
  return node != nullptr && !node->unavailable &&
         (node->kind() == console::kKindServer || node->kind() == console::kKindServer64);
}

QWidget* showServerView(ConsoleSession& console, const std::string& server, int view, int group) {
  // The window and its tree must exist here, unlike in treeServer, which checks for both. The node
  // is selected before the view is shown, and an unknown server leaves the selection cleared.
  auto& tree = *console.window->tree();
  tree.ClearSelection();
  console::ServerNode* node = treeServer(console, server);
  if (node == nullptr) return nullptr;
  tree.selectNode(node);
  console.window->ShowListView(view, group);
  QWidget* shown = console.window->rightPane()->view(view);
  if (shown == nullptr || !consoleUntil([&] { return shown->isVisible(); }, 60)) return nullptr;
  return shown;
}

bool consoleUntil(const std::function<bool()>& condition, int seconds) {
  // Takes milliseconds, so the default 120 seconds becomes 120000.
  return testing::processUntil(condition, seconds * 1000);
}

std::filesystem::path consoleScreenshot(Scenario& scenario, ConsoleSession& console,
                                        const std::string& name) {
  const auto path = console::testing::saveScreenshot(console.window, "scenario_" + name);
  scenario.noteScreenshot(path);
  return path;
}

}  // namespace vg::scenario
