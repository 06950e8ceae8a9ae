// The parts of the scenario the steps share: the installed hosts and the console.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/scenario/scenario.h"

class QWidget;

namespace vg::console {
class AdminApp;
class MainWindow;
struct ServerNode;
namespace testing {
class ScriptedPrompts;
}
}  // namespace vg::console

namespace vg::testing {
class InstalledScanService;
}

namespace vg::scenario {

// What step 1 installed: the information server on "is-host", the scan servers on "scan-a" and
// "scan-b", each host's programs behind a supervisor of its own.
struct InstalledSystem {
  bool installed = false;
  std::string hubName;   // the information server's computer name as it reports it
  std::string password;  // the console's log-on password
  std::string isKey;     // the information server's pairing key, which its members hold
  // scan-a, scan-b, then any a later step installs
  std::vector<std::unique_ptr<testing::InstalledScanService>> scanServices;
};

// Installs and starts the scan service on `host` as step 1 does (its supervisor under the
// host's computer name, the information server's key and `serverKey` stored): empty when it
// runs, otherwise what failed. It joins the information server when that knows `serverKey`.
std::string installHostScanServer(Scenario& scenario, InstalledSystem& system, const Host& host,
                                  const std::string& isKey, const std::string& serverKey);

// The console (Admin, offscreen, in this process on "console-host") logged on to the
// information server.
struct ConsoleSession {
  ConsoleSession();
  ~ConsoleSession();
  std::unique_ptr<console::testing::ScriptedPrompts> prompts;
  std::unique_ptr<console::AdminApp> app;
  console::MainWindow* window = nullptr;
};

// The console step 1 logged on; null when there is none.
inline ConsoleSession* loggedOnConsole(Scenario& scenario) {
  if (!scenario.hasPart<ConsoleSession>()) return nullptr;
  auto& console = scenario.part<ConsoleSession>();
  return console.window != nullptr ? &console : nullptr;
}

// The scan servers' computer names as they report them.
inline constexpr const char* kScanServers[] = {"SCAN-A", "SCAN-B"};

// True once the scan service of `host` has gone through its whole start: its filer bridge
// starts a while after the service (and stores its settings then).
bool scanServerStarted(const Host& host);

// The product's program folder on `host` as its installation stored it (HomeDirectory); the
// host's "bin" when none is stored.
std::filesystem::path programFolder(const Host& host);

// Runs a program of the build on another host's root: its exit code, output and error.
struct HostRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};
HostRun runOnHost(const Host& host, const std::string& program, const std::vector<std::string>& args,
                  const std::string& input = {});
// A value of the host's settings store as `vgreg query` shows it; "" when missing.
std::string storeValue(const Host& host, const std::string& key, const std::string& value);

// The console tree's server node of this name; null when the tree has none.
console::ServerNode* treeServer(ConsoleSession& console, const std::string& name);
// True when the node is there and its server on line (a server image, not greyed).
bool onLine(const console::ServerNode* node);
// Chooses the server in the console's tree and shows the right pane's view `view` of group
// `group` for it: the view once visible, null when the server or the view is not shown.
QWidget* showServerView(ConsoleSession& console, const std::string& server, int view, int group);
// Turns the console's event loop until `condition` holds or `seconds` passed.
bool consoleUntil(const std::function<bool()>& condition, int seconds = 120);
// Saves a picture of the console's main window under the build's screenshots folder and notes
// it for the step's line.
std::filesystem::path consoleScreenshot(Scenario& scenario, ConsoleSession& console,
                                        const std::string& name);

}  // namespace vg::scenario
