// Step 8: the uninstaller removes the scan server from "scan-b" ("NT", silent); it takes the
// server out of its information server, which tells its consoles, and the console's tree drops
// the server at once.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/app/main_window.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/tree_refresher.h"
#include "platform/os/ini.h"
#include "testing/file_text.h"
#include "tests/integration/scenario/system.h"
#include "testing/host_root.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;

const std::string kHomeKey = "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

// The uninstaller as its setup leaves it in the install folder: its libraries, the list of the
// scan server's files, its options, and where it finds its information server.
// The scan server's install folder, as its installation stored it.
fs::path installFolder(const Host& host) {
  const std::string home = storeValue(host, kHomeKey, "HomeDirectory");
  return home.empty() ? host.root / "bin" : fs::path(home);
}

std::string layOutUninstaller(const Host& host) {
  const fs::path bin = installFolder(host);
  std::error_code error;
  for (const char* name : {"vguninst", "libvguninstrc.so", "libNodeLink.so"})
    fs::copy_file(testing::buildBinDir() / name, bin / name, fs::copy_options::overwrite_existing, error);
  // The platform libraries it shares with the scan server, where the installation left none.
  for (const char* name : {"libvg_service_manager.so", "libvg_registry.so", "libvg_platform.so"}) {
    if (!error) fs::copy_file(testing::buildBinDir() / name, bin / name, fs::copy_options::skip_existing, error);
  }
  if (error) return "the uninstaller could not be laid out: " + error.message();
  std::ofstream(bin / "VG5NT.LST", std::ios::binary) << "VglrSvc\r\nqzx$pat.B23\r\nspwpat.105\r\n";
  std::ofstream(bin / "VGUNINST.INI") << "[ADMIN_UNINST]\nProgramFolderName=Vigilor\n";
  for (const auto& [key, value, type, data] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {kHomeKey + "\\RPC", "AgentAddress", "REG_SZ", "is-host"},
           {kHomeKey + "\\Engine", "Installed", "REG_DWORD", "1"}}) {
    const auto set = runOnHost(host, "vgreg", {"set", key, value, type, data});
    if (set.exitCode != 0) return "vgreg set " + value + ": " + set.err;
  }
  return {};
}

// The results of the uninstaller's two halves (the launcher and its working copy), as traced.
std::vector<unsigned> uninstallerEnds(const Host& host) {
  std::vector<unsigned> ends;
  std::istringstream lines(vg::testing::fileText(host.root / "log" / "trace.log"));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("vguninst End = ");
    if (at != std::string::npos) ends.push_back(static_cast<unsigned>(std::stoul(line.substr(at + 15))));
  }
  return ends;
}

// The address of the last program registration the information server traced ("?" when none).
std::string programRegistration(const Host& hub) {
  const std::string mark = "CConsoleManage::RegisterConsole ";
  std::string address = "?";
  std::istringstream lines(vg::testing::fileText(hub.root / "log" / "trace.log"));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(mark);
    if (at == std::string::npos || line.find(" Type=1 ") == std::string::npos) continue;
    const auto start = at + mark.size();
    address = line.substr(start, line.find('[', start) - start);
  }
  return address;
}

StepOutcome removal(Scenario& scenario) {
  ConsoleSession* session = loggedOnConsole(scenario);
  if (session == nullptr) return StepOutcome::failed("needs step 1 (the installed system and the console)");
  auto& console = *session;
  const Host& host = scenario.host("scan-b");
  if (!onLine(treeServer(console, kScanServers[1])))
    return StepOutcome::failed("SCAN-B is not on line in the console before its removal");
  const fs::path folder = installFolder(host);
  if (auto failed = layOutUninstaller(host); !failed.empty()) return StepOutcome::failed(failed);
  auto* refresher = console.window->tree()->refresher();
  const int refreshesBefore = refresher ? refresher->refreshes() : -1;

  // Run on scan-b's own computer name: it takes that computer out of its information server.
  const std::string command = "hostname scan-b && exec '" + (folder / "vguninst").string() +
                              "' NT SILENT";
  const auto run = runOnHost(host, "/usr/bin/unshare", {"-u", "--", "/bin/sh", "-c", command});
  if (run.exitCode != 0)
    return StepOutcome::failed("vguninst NT SILENT ended with " + std::to_string(run.exitCode) + ": " + run.err);
  std::vector<unsigned> ends;
  const bool ended = consoleUntil([&] { return (ends = uninstallerEnds(host)).size() >= 2; }, 300);
  if (!ended) return StepOutcome::failed("the uninstaller's working copy did not end");
  for (unsigned end : ends)
    if (end != 0) return StepOutcome::failed("the uninstaller ended with " + std::to_string(end));
  // The tree drops the server on the information server's event, not on a refresh.
  if (!consoleUntil([&] { return treeServer(console, kScanServers[1]) == nullptr; }, 120))
    return StepOutcome::failed("the console's tree still shows SCAN-B");
  const bool pushed = refresher == nullptr || refresher->refreshes() == refreshesBefore;
  if (!onLine(treeServer(console, kScanServers[0])))
    return StepOutcome::failed("SCAN-A is no longer on line in the console");
  if (runOnHost(host, "vgsc", {"query", "VglrSvc"}).exitCode == 0)
    return StepOutcome::failed("scan-b's scan service is still installed");
  if (fs::exists(folder / "VglrSvc")) return StepOutcome::failed("scan-b's program is still there");
  const std::string status = platform::ini::readString(host.root / "log" / "vguninst-status.ini",
                                                       "InstallStatus", "Success", "");
  // The information server takes a program's registration without a password only from its
  // own computer or one where a console is logged on: where it saw this one come from.
  const std::string registered = programRegistration(scenario.host("is-host"));
  (void)consoleScreenshot(scenario, console, "step8_tree_without_scan_b");
  return StepOutcome::passed(std::string("vguninst NT SILENT removed scan-b's service and files (status Success=") +
                             status + "); the console's tree dropped SCAN-B " +
                             (pushed ? "on the information server's event (no tree refresh in between)"
                                     : "(a tree refresh ran meanwhile)") +
                             ", SCAN-A stays on line; the uninstaller's registration without a "
                             "password reached the information server from " + registered);
}

}  // namespace

// The management server on mgmt-host learns through the agent that scan-b's entity is gone.
VG_SCENARIO_STEP(8, "removal",
                 (std::vector<std::string>{"is-host", "scan-b", "console-host", "mgmt-host"}), removal);

}  // namespace vg::scenario
