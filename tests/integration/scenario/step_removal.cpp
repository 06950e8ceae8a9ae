// Step 8: the uninstaller removes the scan server from "scan-b" ("NT", silent); it takes the
// server out of its information server, which tells its consoles, and the console's tree drops
// the server at once. When the management stack runs, scan-b's management entity goes with it:
// the agent's next rounds take the server out of its tree and unregister its entity at the
// management server.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/app/main_window.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/tree_refresher.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/os/ini.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tests/integration/scenario/management_stack.h"
#include "tests/integration/scenario/system.h"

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

// ---- scan-b's management entity ------------------------------------------------------------

constexpr int kEntityLimit = 120;  // seconds: guards a wait against a hang only
const std::string kServersKey = kHomeKey + "\\InformationServer\\Default\\";

// scan-b's entity as the agent generation running on is-host registered it.
struct ManagedEntity {
  bool checked = false;           // the management stack runs in this run
  bool secondGeneration = false;  // OVAgent with ProdLib (else EntMain with EntProduct)
  std::string scanA, scanB;       // the entities' GUIDs
};

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool sameGuid(const std::string& a, const std::string& b) {
  return !a.empty() && lowered(a) == lowered(b);
}

// The agent's file of the GUIDs it registered its scan servers under (one line per server).
fs::path regEntityFile(Scenario& scenario) {
  return programFolder(scenario.host("is-host")) / "RegEntity.dat";
}

// The server's line there, in lower case ("" when it has none).
std::string registeredLine(Scenario& scenario, const std::string& server) {
  return lowered(platform::ini::readString(regEntityFile(scenario), "NS", server, ""));
}

// The second generation's server: a command queued for the agent's poll.
bool queueOvCommand(const ManagementStack& stack, int command) {
  const auto run = testing::runProgram(
      "/usr/bin/curl", {"-s", "-f", "--max-time", "30", "--cacert", stack.ovCertificate.string(), "-X", "POST",
                        "-H", "Content-Type: application/json", "--data",
                        "{\"command\": " + std::to_string(command) + "}", stack.ovUrl + "/control/command"});
  return run.exitCode == 0;
}

// The GUID of the last scan-server entity (kind 2) named `name` the second generation's server
// received; "" when none.
std::string ovScanServerGuid(const std::string& records, const std::string& name) {
  std::string guid;
  for (const auto& entity : agent2::testing::recordedEntities(records))
    if (entity.name == name && entity.kind == "2") guid = entity.guid;
  return guid;
}

// The GUIDs the second generation's server was asked to unregister as entities.
std::vector<std::string> ovUnregistered(const std::string& records) {
  static const std::regex unregister(
      R"x("path": "/entity/unregister", "query": \{[^}]*\}, "messages": \[\[\[1001, 2, "([^"]*)"\])x");
  std::vector<std::string> guids;
  for (auto it = std::sregex_iterator(records.begin(), records.end(), unregister); it != std::sregex_iterator(); ++it)
    guids.push_back((*it)[1].str());
  return guids;
}

bool holds(const std::vector<std::string>& guids, const std::string& guid) {
  return std::any_of(guids.begin(), guids.end(), [&](const std::string& each) { return sameGuid(each, guid); });
}

std::string plainGuid(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// What the first generation's server was told of `guid`: "register" or "unregister" lines.
bool firstGenerationTold(const ManagementStack& stack, const std::string& kind, const std::string& guid) {
  for (const std::string& line : managementRequests(stack))
    if (line.rfind(kind + " ", 0) == 0 && (line.find(plainGuid(guid)) != std::string::npos ||
                                           line.find(guid) != std::string::npos))
      return true;
  return false;
}

// Before the removal: scan-b's entity as the running generation registered it. The second
// generation registers the tree's entities when its server asks for them (its registration
// request): the server asks here, as a management server does for an agent it has not heard
// the entities of.
std::string entityBefore(Scenario& scenario, ManagedEntity& entity) {
  if (!scenario.hasPart<ManagementStack>() || !scenario.part<ManagementStack>().started) return {};
  const auto& stack = scenario.part<ManagementStack>();
  entity.checked = true;
  const Host& isHost = scenario.host("is-host");
  if (stack.ovAgentStarted) {
    entity.secondGeneration = true;
    const std::regex walked("\"path\": \"/result\", \"query\": \\{\"command\": \"2001\", \"result\": \"3001\"\\}");
    const auto ended = [&] {
      const std::string records = ovRecords(stack);
      return static_cast<std::size_t>(std::distance(std::sregex_iterator(records.begin(), records.end(), walked),
                                                    std::sregex_iterator()));
    };
    const std::size_t walks = ended();
    if (!queueOvCommand(stack, 2001)) return "the second generation's server could not ask for the entities";
    if (!consoleUntil([&] { return ended() > walks; }, kEntityLimit))
      return "the second generation's registration of the tree did not end";
    const std::string records = ovRecords(stack);
    entity.scanA = ovScanServerGuid(records, kScanServers[0]);
    entity.scanB = ovScanServerGuid(records, kScanServers[1]);
    for (const auto& [name, guid] : {std::pair{kScanServers[0], entity.scanA}, std::pair{kScanServers[1], entity.scanB}}) {
      if (guid.size() != 36) return std::string("the second generation's server got no entity of ") + name;
      if (!sameGuid(storeValue(isHost, kServersKey + name + "-0", "NVOV_GUID"), guid))
        return std::string("the agent's store does not hold the entity GUID of ") + name;
    }
  } else {
    if (!stack.agent) return "no management agent runs on is-host";
    entity.scanA = storeValue(isHost, kServersKey + kScanServers[0] + "-0", "OVEntityGuid");
    entity.scanB = storeValue(isHost, kServersKey + kScanServers[1] + "-0", "OVEntityGuid");
    for (const std::string& guid : {entity.scanA, entity.scanB})
      if (guid.size() != 36 || !firstGenerationTold(stack, "register", guid))
        return "a scan server's entity is not registered: '" + guid + "'";
  }
  if (registeredLine(scenario, kScanServers[1]).find(lowered(entity.scanB)) == std::string::npos)
    return "the agent's RegEntity.dat does not hold SCAN-B's entity GUID " + entity.scanB;
  return {};
}

// After the removal: the running generation unregistered scan-b's entity at its server and
// forgot its GUID; scan-a's entity stays.
std::string entityGone(Scenario& scenario, const ManagedEntity& entity) {
  const auto& stack = scenario.part<ManagementStack>();
  const auto unregistered = [&](const std::string& guid) {
    return entity.secondGeneration ? holds(ovUnregistered(ovRecords(stack)), guid)
                                   : firstGenerationTold(stack, "unregister", guid);
  };
  const auto gone = [&] {
    return unregistered(entity.scanB) && registeredLine(scenario, kScanServers[1]).empty();
  };
  if (!consoleUntil(gone, kEntityLimit))
    return std::string("SCAN-B's entity ") + entity.scanB + " is still registered (" +
           (unregistered(entity.scanB) ? "unregistered at the server, kept in RegEntity.dat"
                                       : "never unregistered at the server") + ")";
  if (unregistered(entity.scanA)) return "SCAN-A's entity was unregistered too";
  if (registeredLine(scenario, kScanServers[0]).find(lowered(entity.scanA)) == std::string::npos)
    return "SCAN-A's entity GUID left the agent's RegEntity.dat";
  return {};
}

std::string entityText(const ManagedEntity& entity) {
  if (!entity.checked)
    return "scan-b's management entity not checked: the management stack was not started in this run (step 6 "
           "did not run)";
  return std::string("scan-b's management entity ") + entity.scanB + " went with it: " +
         (entity.secondGeneration
              ? "OVAgent with ProdLib (registered by its server's registration request) unregistered it at the "
                "second generation's server"
              : "EntMain with EntProduct unregistered it at the management server") +
         " and dropped it from RegEntity.dat; SCAN-A's entity stays";
}

StepOutcome removal(Scenario& scenario) {
  ConsoleSession* session = loggedOnConsole(scenario);
  if (session == nullptr) return StepOutcome::failed("needs step 1 (the installed system and the console)");
  auto& console = *session;
  const Host& host = scenario.host("scan-b");
  if (!onLine(treeServer(console, kScanServers[1])))
    return StepOutcome::failed("SCAN-B is not on line in the console before its removal");
  ManagedEntity entity;
  if (auto failed = entityBefore(scenario, entity); !failed.empty()) return StepOutcome::failed(failed);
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
  if (entity.checked) {
    if (auto failed = entityGone(scenario, entity); !failed.empty()) return StepOutcome::failed(failed);
  }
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
                             "password reached the information server from " + registered + "; " +
                             entityText(entity));
}

}  // namespace

// The management server on mgmt-host learns through the agent on is-host that scan-b's entity is
// gone.
VG_SCENARIO_STEP(8, "removal",
                 (std::vector<std::string>{"is-host", "scan-b", "console-host", "mgmt-host"}), removal);

}  // namespace vg::scenario
