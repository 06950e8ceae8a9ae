// Step 6: the first-generation management server on "mgmt-host" sends scan-now and
// pattern-update commands to the scan servers' entities through the routers, the agent program
// and the product plug-in on "is-host"; the tracking logs it receives report success, and a virus
// caught on scan-a reaches it as a virus log. A scan server added in the console is registered
// within one round of the plug-in's synchronisation. Then the second generation (OVAgent with
// ProdLib) takes the first agent's place, and a virus caught on scan-a reaches its server over
// HTTPS as a virus log. The management stack itself
// (management_stack.h) is started here when no earlier step started it.
#include "tests/integration/scenario/management_stack.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/crypt_text.h"
#include "console/channel/command_channel.h"
#include "console/files/scan_folders.h"
#include "console/settings/scan_commands.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "protocol/browse_records.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/file_text.h"
#include "testing/library_export.h"
#include "testing/poll.h"
#include "testing/root_switch.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "tests/integration/bqx_fixture.h"
#include "tests/integration/installed_scan_service.h"
#include "tests/integration/router_chain.h"
#include "tests/integration/scenario/system.h"

namespace vg::scenario {

namespace fs = std::filesystem;

ManagementStack::ManagementStack() = default;
ManagementStack::~ManagementStack() = default;

namespace {

// The management server's log-on name for the agent, as the agent's setup stores it (enciphered).
constexpr char kLogin[] = "scn-dm-login-4K";
constexpr char kRouterPassPhrase[] = "router-pass";  // RouterChain's key pass phrase
constexpr int kLimit = 120;                          // seconds: guards a wait against a hang only
const std::string kDomainKey =
    "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\InformationServer\\Default";
const std::string kPluginKey = "HKLM\\SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR";

std::string tail(const fs::path& file, std::size_t bytes = 6000) {
  const std::string text = testing::fileText(file);
  return "\n--- " + file.string() + " ---\n" + text.substr(text.size() > bytes ? text.size() - bytes : 0);
}

std::string agentLog(Scenario& scenario) {
  return tail(scenario.host("is-host").root / "debug" / "Agent_debug.log");
}

std::vector<std::string> lines(const fs::path& file) {
  return testing::outputLines(testing::fileText(file));
}

std::string plainGuid(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// The agent's work folder: its Entity.cfg with the management server's login enciphered.
std::string writeEntityConfig(const fs::path& work) {
  char cipher[256] = {};
  if (common::EncryptSaltedString(kLogin, cipher, sizeof cipher) <= 0) return "the login could not be enciphered";
  std::error_code error;
  fs::create_directories(work, error);
  std::ofstream(work / "Entity.cfg") << "DM_Activate=" << cipher << "\nLOG_level=0\n";
  return fs::exists(work / "Entity.cfg") ? "" : "the agent's Entity.cfg could not be written";
}

// The second generation's management server on mgmt-host: HTTPS on its own address, a
// certificate made for the run (its key a secret of the run).
std::string startOvServer(Scenario& scenario, ManagementStack& stack) {
  const Host& mgmtHost = scenario.host("mgmt-host");
  const fs::path folder = mgmtHost.root / "ovserver";
  std::error_code error;
  fs::create_directories(folder, error);
  stack.ovCertificate = folder / "server.pem";
  const fs::path key = folder / "server.key";
  const auto made = testing::runProgram(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=mgmt-host",
       "-addext", "subjectAltName=DNS:mgmt-host,IP:" + mgmtHost.address, "-keyout", key.string(),
       "-out", stack.ovCertificate.string()});
  if (made.exitCode != 0) return "the second generation's server certificate: " + made.err;
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, error);
  // The key's body lines: none may show in a trace, log or argv of the run.
  for (const std::string& line : lines(key))
    if (line.rfind("-----", 0) != 0 && line.size() >= 32) scenario.addSecret(line);
  stack.ovUrl = "https://" + mgmtHost.address + ":443";
  stack.ovServer = std::make_unique<testing::ChildProgram>(
      testing::kPython, std::vector<std::string>{VG_FAKE_OV_SERVER, "--address", mgmtHost.address, "--port",
                                                 "443", "--tls", stack.ovCertificate.string(), key.string()});
  if (!stack.ovServer->started() || !stack.ovServer->waitForTcpAddress(mgmtHost.address, 443, kLimit * 1000))
    return "the second generation's management server did not listen";
  scenario.ledger().add(stack.ovServer->process().id());
  return {};
}

// The first generation's agent, by its own stop: it unloads the plug-in and leaves its router.
void stopFirstAgent(ManagementStack& stack) {
  if (!stack.agent) return;
  std::ofstream(stack.agentWork / "STOP_Entity.cmd") << "";
  (void)stack.agent->process().wait(kLimit * 1000);
  stack.agent.reset();
}

}  // namespace

std::string startSecondGeneration(Scenario& scenario) {
  auto& stack = scenario.part<ManagementStack>();
  if (!stack.started) return "the management stack does not run";
  if (stack.ovAgentStarted) return {};
  // The generations share the information server's product peer and the entities' GUIDs in its
  // store: the first one leaves before the second comes.
  stopFirstAgent(stack);
  const Host& isHost = scenario.host("is-host");
  const std::string home =
      storeValue(isHost, "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion", "HomeDirectory");
  if (home.empty()) return "is-host has no home folder";
  const fs::path folder = fs::path(home) / "OVAgent";
  std::error_code error;
  fs::create_directories(folder, error);
  const Host& mgmtHost = scenario.host("mgmt-host");
  std::ofstream(folder / "Agent.ini") << "[Network]\nSSL_Enable=1\nNVOV_Server=" << mgmtHost.address
                                      << "\nNVOV_Server_Port=443\nSSL_CA_File=" << stack.ovCertificate.string()
                                      << "\nSSL_Verify_Peer=1\nProxy_Enable=0\n[RegisterInfo]\nRegister=0\n";
  std::ofstream(folder / "Product.ini") << "[Product_Info]\nProductVersion=5.80\nComputerName=IS-HOST\nProductID=53\n"
                                        << "[Debug]\nFile_Name=" << (folder / "DebugLog" / "ProdLib.log").string()
                                        << "\n";
  const auto installed = runOnHost(isHost, "OVAgent", {"-install"});
  if (installed.exitCode != 0 || installed.out.find("result = 0") == std::string::npos)
    return "OVAgent -install: " + installed.out + installed.err;
  scenario.atEnd([&scenario] {
    auto& ended = scenario.part<ManagementStack>();
    if (!ended.ovAgentStarted) return;
    // Its own stop: the agent logs off; then the service goes.
    const Host& host = scenario.host("is-host");
    (void)runOnHost(host, "vgsc", {"stop", "VigilorOVAgent"});
    (void)testing::becomes(
        [&] { return runOnHost(host, "vgsc", {"query", "VigilorOVAgent"}).out.find("STOPPED") != std::string::npos; },
        std::chrono::seconds(kLimit));
    (void)runOnHost(host, "OVAgent", {"-uninstall"});
    ended.ovAgentStarted = false;
  });
  stack.ovAgentStarted = true;
  if (const auto started = runOnHost(isHost, "vgsc", {"start", "VigilorOVAgent"}); started.exitCode != 0)
    return "the service VigilorOVAgent did not start: " + started.out + started.err;
  if (!consoleUntil([&] { return ovRecords(stack).find("\"path\": \"/state\"") != std::string::npos; }, kLimit))
    return "OVAgent did not report its state to the second generation's server" +
           tail(folder / "DebugLog" / "ProdLib.log");
  return {};
}

std::string ovRecords(const ManagementStack& stack) {
  if (stack.ovUrl.empty()) return {};
  const auto run = testing::runProgram(
      "/usr/bin/curl", {"-s", "--max-time", "30", "--cacert", stack.ovCertificate.string(), stack.ovUrl + "/control/records"});
  return run.exitCode == 0 ? run.out : std::string();
}

std::vector<std::string> managementRequests(const ManagementStack& stack) {
  const std::string log = stack.serverFile.string() + ".log";
  if (!fs::exists(log)) return {};
  const auto run = testing::runProgram(testing::kPython, {VG_ENTUTIL_SERVER_CHECK, log});
  return run.exitCode == 0 ? testing::outputLines(run.out) : std::vector<std::string>{};
}

std::vector<std::string> managementLogs(const ManagementStack& stack, const std::string& type) {
  std::vector<std::string> logs;
  for (const std::string& line : lines(stack.serverFile.string() + ".log"))
    if (line.rfind(type + " ", 0) == 0) logs.push_back(mgmt::bytesOf(line.substr(type.size() + 1)));
  return logs;
}

std::string startManagementStack(Scenario& scenario) {
  auto& stack = scenario.part<ManagementStack>();
  if (stack.started) return {};
  const Host& isHost = scenario.host("is-host");
  const Host& mgmtHost = scenario.host("mgmt-host");
  scenario.addSecret(kLogin);
  scenario.addSecret(kRouterPassPhrase);
  stack.serverFile = mgmtHost.root / "server";
  stack.agentWork = isHost.root / "agent";

  // The two routers on their hosts' roots (their keys and certificates on mgmt-host's); is-host's
  // lists mgmt-host's key first: the agent finds its management server there.
  stack.routers = std::make_unique<testing::RouterChain>(
      scenario.top(), 2, std::map<std::string, std::string>{},
      std::vector<std::string>{"is-host", "mgmt-host"}, mgmtHost.root / "keys");
  auto& chain = *stack.routers;
  if (!chain.listKeyFirst(0, 1) || !chain.start()) return "the routers: " + chain.failure;
  for (const auto& router : chain.routers) scenario.ledger().add(router.process->process().id());
  scenario.atEnd([&scenario] {
    // The routers end after the agent (the actions run in the reverse order of adding).
    auto& ended = scenario.part<ManagementStack>();
    ended.server.reset();
    ended.ovServer.reset();
    ended.packages.reset();
    ended.routers.reset();
  });

  // The management server behind mgmt-host's router: it answers the logs the plug-in sends.
  {
    std::ofstream out(stack.serverFile.string() + ".script");
    for (const std::string& line :
         {std::string("667 668 i:0 i:0"),
          "1701 1702 " + mgmt::logReply("MU_LOG_STATUS_REPLY", "0") + " l:3",
          "1503 1504 " + mgmt::logReply("MU_LOG_EVENT_TRACKING_ID_REPLY", "0") + " l:3",
          "1703 1704 " + mgmt::logReply("MU_LOG_VIRUS_REPLY", "0") + " l:3",
          "1501 1502 " + mgmt::logReply("MU_LOG_EVENT_REPLY", "0") + " l:3"})
      out << line << "\n";
  }
  stack.server = std::make_unique<testing::ChildProgram>(
      "bqx_sdk_peer",
      std::vector<std::string>{std::to_string(chain.routers[1].innerPort), stack.serverFile.string(), "ms"},
      chain.routers[1].environment());
  if (!stack.server->started() || !stack.server->waitFor([&] { return fs::exists(stack.serverFile); }))
    return "the management server did not start";
  scenario.ledger().add(stack.server->process().id());

  // Its update set, offered over HTTP from its own root and signed with its key; the information
  // server (which copies a set into its share first) and the scan servers take that key as their
  // publisher's.
  {
    const testing::RootSwitch onMgmtHost(mgmtHost.root);
    const auto made = testing::makeUpdateSet(filterdriver::test::testPatterns(), mgmtHost.root / "packages");
    if (made.exitCode != 0) return "the update set: " + made.err;
    const fs::path publicKey = testing::updateSetKeys().publicKey;
    for (const char* name : {"is-host", "scan-a", "scan-b"}) {
      const fs::path folder = scenario.host(name).root / "etc" / "codesign";
      std::error_code error;
      fs::create_directories(folder, error);
      fs::copy_file(publicKey, folder / "publisher-key.pem", fs::copy_options::overwrite_existing, error);
      if (error) return std::string("the publisher key of ") + name + ": " + error.message();
    }
  }
  stack.packages = testing::serveOverHttp(mgmtHost.root / "packages", stack.packageUrl);
  if (!stack.packages) return "the update set's HTTP server did not start";
  stack.packageUrl += "/";
  scenario.ledger().add(stack.packages->process().id());

  // The plug-in synchronises every second (its rounds are counted in the agent's log).
  if (const auto set = runOnHost(isHost, "vgreg", {"set", kPluginKey, "SyncTreeInterval", "REG_DWORD", "1"});
      set.exitCode != 0)
    return "the plug-in's synchronisation interval: " + set.err;
  if (auto failed = writeEntityConfig(stack.agentWork); !failed.empty()) return failed;

  // The agent program with the product plug-in, on is-host's computer name.
  const fs::path bin = testing::buildBinDir();
  auto environment = chain.routers[0].environment();
  environment.insert(environment.end(), {{"VG_ENTPRODUCT_PATH", (bin / "libEntProduct.so").string()},
                                         {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
                                         {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()}});
  const std::string command = "hostname is-host && exec '" + (bin / "EntMain").string() + "' '-r=" +
                              stack.agentWork.string() + "'";
  stack.agent = std::make_unique<testing::ChildProgram>(
      "/usr/bin/unshare", std::vector<std::string>{"-u", "--", "/bin/sh", "-c", command}, environment);
  if (!stack.agent->started()) return "the agent program did not start";
  scenario.ledger().add(stack.agent->process().id());
  scenario.atEnd([&scenario] {
    stopFirstAgent(scenario.part<ManagementStack>());
  });
  if (auto failed = startOvServer(scenario, stack); !failed.empty()) return failed;
  stack.started = true;
  return {};
}

namespace {

// The GUID of the entity the plug-in registered for a scan server of "Default" ("" when none).
std::string entityGuidOf(Scenario& scenario, const std::string& server) {
  return storeValue(scenario.host("is-host"), kDomainKey + "\\" + server + "-0",
                    "OVEntityGuid");
}

std::size_t requestsWith(const ManagementStack& stack, const std::string& part) {
  const auto requests = managementRequests(stack);
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [&](const auto& line) { return line.find(part) != std::string::npos; }));
}

// The tracking log (its document) whose tracking ID is `id`; "" when none came.
std::string trackingLog(const ManagementStack& stack, const std::string& id) {
  for (const std::string& log : managementLogs(stack, "1503"))
    if (log.find("'" + id + "'") != std::string::npos || log.find("\"" + id + "\"") != std::string::npos)
      return log;
  return "";
}

// The agent's token as the server saw it at its last log-on.
std::string agentToken(const ManagementStack& stack) {
  std::string last;
  for (const std::string& line : lines(stack.serverFile.string() + ".senders"))
    if (line.rfind("224 ", 0) == 0) last = line.substr(4);
  return last;
}

// Has the server send `commands` (after it took its previous batch).
bool sendCommands(const ManagementStack& stack, const std::vector<std::string>& commands) {
  const fs::path pending = stack.serverFile.string() + ".send";
  if (!consoleUntil([&] { return !fs::exists(pending); }, kLimit)) return false;
  {
    std::ofstream out(stack.serverFile.string() + ".send.tmp");
    for (const std::string& line : commands) out << line << "\n";
  }
  std::error_code error;
  fs::rename(stack.serverFile.string() + ".send.tmp", pending, error);
  return !error;
}

std::string commandDocument(const std::string& type, const std::string& target, const std::string& parameters) {
  return "<?xml version='1.0' encoding='UTF-8'?><Document SrcType='SLF_PRODUCT_KZDQ' "
         "SrcID='server' DstType='SLF_PRODUCT_VIGILOR_NETAPP' DstID='" +
         target + "' Version='2.0'><MSG Type='" + type + "'>" + parameters + "</MSG></Document>";
}

std::string parameter(const std::string& name, const std::string& value) {
  return "<P Name='" + name + "' Value='" + value + "'/>";
}

// Has the scan server `name` scan only `folder` when asked to scan now (its default is every
// local volume), through the console's own channel.
std::string scanNowOnly(const std::string& name, const fs::path& folder) {
  nodelink::structServerName server{};
  std::memcpy(server.szServerName, name.data(), std::min(name.size(), sizeof server.szServerName - 1));
  server.ServerType = nodelink::kServerTypeWindows;
  engine::STRUCT_NewVirusScanDirectorEx record{};
  if (const DWORD got = console::getScanNowRecord(server, record); got != 0)
    return name + "'s scan-now settings could not be read: " + std::to_string(got);
  record.bScanAllLocalVolume = 0;
  if (const DWORD set = console::setScanNowRecord(server, record); set != 0)
    return name + "'s scan-now settings could not be written: " + std::to_string(set);
  engine::structTargetFolderItem item{};
  const std::u16string path = platform::toUtf16(folder.string());
  std::memcpy(item.wszFolder, path.data(), std::min(path.size(), std::size(item.wszFolder) - 1) * sizeof(char16_t));
  item.bIncludeSub = 1;
  if (const DWORD set = console::setScanNowFolders(server, {item}); set != 0)
    return name + "'s scan-now folders could not be written: " + std::to_string(set);
  return {};
}

// The process of the build whose arguments hold "--watch <watched>": the filter driver's
// stand-in watching that folder; 0 when none runs.
int watcherOf(const fs::path& watched) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string command = testing::fileText(entry.path() / "cmdline");
    if (command.find(std::string("--watch") + '\0' + watched.string() + '\0') != std::string::npos)
      return std::stoi(name);
  }
  return 0;
}

struct Entities {
  std::string scanA, scanB;  // the scan servers' entity GUIDs
};

// The plug-in registered the tree: the information server, "Default" and both scan servers,
// each once.
std::string registeredTree(Scenario& scenario, const ManagementStack& stack, Entities& entities) {
  if (!consoleUntil([&] { return requestsWith(stack, " type=2 parent=") >= 2; }, kLimit))
    return "the plug-in did not register both scan servers" + agentLog(scenario);
  if (const auto all = requestsWith(stack, std::string("register login=") + kLogin); all != 4)
    return std::to_string(all) + " entities registered, not 4 (the information server, Default, "
                                 "SCAN-A, SCAN-B)";
  entities.scanA = entityGuidOf(scenario, kScanServers[0]);
  entities.scanB = entityGuidOf(scenario, kScanServers[1]);
  for (const std::string& guid : {entities.scanA, entities.scanB}) {
    if (guid.size() != 36) return "a scan server's entity GUID is not stored: '" + guid + "'";
    if (requestsWith(stack, "guid=" + plainGuid(guid) + " type=2 ") != 1)
      return "the entity " + guid + " was not registered once";
  }
  return {};
}

// Scan-now and pattern-update commands to both scan servers' entities: acknowledged through the
// routers, carried out through the information server on the scan servers, reported done.
std::string commandTheScanServers(Scenario& scenario, const ManagementStack& stack, const Entities& entities) {
  const std::string token = agentToken(stack);
  if (token.empty()) return "the agent never logged on to the management server";
  for (std::size_t i = 0; i < 2; ++i) {
    const fs::path root = scenario.host(i == 0 ? "scan-a" : "scan-b").root;
    std::error_code error;
    fs::create_directories(root / "scan-me", error);
    std::ofstream(root / "scan-me" / "clean.txt") << "nothing to see";
    if (auto failed = scanNowOnly(kScanServers[i], root / "scan-me"); !failed.empty()) return failed;
  }
  const fs::path traces[] = {scenario.host("scan-a").root / "log" / "trace.log",
                             scenario.host("scan-b").root / "log" / "trace.log"};
  const std::string scanStarted = "RPCFN_ENG_NewManualScan";
  const std::string updateStarted = "DUDU_PatchWave(";
  std::size_t scans[2], updates[2];
  for (std::size_t i = 0; i < 2; ++i) {
    scans[i] = mgmt::occurrences(testing::fileText(traces[i]), scanStarted);
    updates[i] = mgmt::occurrences(testing::fileText(traces[i]), updateStarted);
  }

  struct Sent {
    std::string trackingId, request, guid;
  };
  std::vector<Sent> sent;
  std::vector<std::string> commands;
  for (const auto& [id, guid] : {std::pair{"SN-A", entities.scanA}, std::pair{"SN-B", entities.scanB}}) {
    commands.push_back(token + " 1001 0 " +
                       mgmt::commandBody(commandDocument("EN_CMD_START_SCAN_NOW_REQUEST", guid,
                                                         parameter("ServerName", "") + parameter("ELF_TrackingID", id))) +
                       " 300");
    sent.push_back({id, "EN_CMD_START_SCAN_NOW_REQUEST", guid});
  }
  for (const auto& [id, guid] : {std::pair{"PU-A", entities.scanA}, std::pair{"PU-B", entities.scanB}}) {
    commands.push_back(token + " 1101 0 " +
                       mgmt::commandBody(commandDocument("MU_CMD_DEPLOY_AV_PATTERN_REQUEST", guid,
                                                         parameter("PackageUrl", stack.packageUrl) +
                                                             parameter("PatternNumber", "124") +
                                                             parameter("ELF_TrackingID", id))) +
                       " 300");
    sent.push_back({id, "MU_CMD_DEPLOY_AV_PATTERN_REQUEST", guid});
  }
  const fs::path answersFile = stack.serverFile.string() + ".answers";
  const std::size_t answered = lines(answersFile).size();
  if (!sendCommands(stack, commands)) return "the management server did not take its commands";

  // Each acknowledged with its reply through both routers.
  if (!consoleUntil([&] { return lines(answersFile).size() >= answered + 4; }, kLimit))
    return "the commands were not all acknowledged" + agentLog(scenario);
  const auto answers = lines(answersFile);
  for (std::size_t i = answered; i < answers.size(); ++i)
    if (answers[i].rfind("1001 1002 1 ", 0) != 0 && answers[i].rfind("1101 1102 1 ", 0) != 0)
      return "an unexpected acknowledgement: " + answers[i];

  // Each reported done, in the scan server's own entity.
  for (const Sent& command : sent) {
    if (!consoleUntil([&] { return !trackingLog(stack, command.trackingId).empty(); }, kLimit))
      return "no tracking log of " + command.trackingId + agentLog(scenario);
    const std::string log = trackingLog(stack, command.trackingId);
    if (log.find(command.request) == std::string::npos || log.find("CTS_Success") == std::string::npos ||
        log.find(command.guid) == std::string::npos)
      return "the tracking log of " + command.trackingId + " does not report success in its entity: " + log;
  }
  // The scan servers themselves started a scan and took the update request.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string trace = testing::fileText(traces[i]);
    if (mgmt::occurrences(trace, scanStarted) <= scans[i])
      return std::string(kScanServers[i]) + " started no scan" + tail(traces[i]);
    if (mgmt::occurrences(trace, updateStarted) <= updates[i])
      return std::string(kScanServers[i]) + " took no update request" + tail(traces[i]);
  }
  return {};
}

// Writes the test virus as `name` into scan-a's watched folder: "" when written.
std::string virusOnScanA(Scenario& scenario, const std::string& name) {
  const Host& scanA = scenario.host("scan-a");
  const fs::path watched = scanA.root / "watched";
  const int watcher = watcherOf(watched);
  if (watcher == 0) return "scan-a's filter driver does not run";
  const fs::path staging = scanA.root / "staging";
  std::error_code error;
  fs::create_directories(staging, error);
  filterdriver::test::writeFile(staging / name, filterdriver::test::eicarText());
  // Written from scan-a's mount namespace, where its watched folder's tmpfs is.
  const auto written = testing::runProgram(
      "/usr/bin/nsenter", {"-t", std::to_string(watcher), "-m", "--", "/bin/cp", (staging / name).string(),
                           (watched / name).string()});
  fs::remove(staging / name, error);
  return written.exitCode == 0 ? "" : "the test virus could not be written: " + written.err;
}

// A virus caught on scan-a reaches the management server as a virus log of scan-a's entity.
std::string virusLogForwarded(Scenario& scenario, const ManagementStack& stack, const Entities& entities) {
  if (auto failed = virusOnScanA(scenario, "mgmt-eicar.com"); !failed.empty()) return failed;
  std::string log;
  const bool forwarded = consoleUntil([&] {
    for (const std::string& each : managementLogs(stack, "1703"))
      if (each.find("mgmt-eicar.com") != std::string::npos) log = each;
    return !log.empty();
  }, kLimit);
  if (!forwarded) return "scan-a's virus log did not reach the management server" + agentLog(scenario);
  if (log.find(entities.scanA) == std::string::npos && log.find(plainGuid(entities.scanA)) == std::string::npos)
    return "the virus log is not scan-a's entity's: " + log;
  return {};
}

// A request of the console through its own channel: "" when answered 0.
std::string consoleRequest(protocol::CommandCode code, std::initializer_list<std::pair<const void*, DWORD>> blocks) {
  console::CommandChannel* channel = console::CommandChannel::instance();
  if (channel == nullptr) return "the console has no command channel";
  console::CommandRequest request;
  request.code = code;
  request.count = 1;
  std::size_t at = 0;
  for (const auto& [data, length] : blocks) request.in[at++] = {data, length};
  const auto outcome = channel->execute(request);
  return outcome.ok ? "" : "the console's request " + std::to_string(code) + " ended with " + std::to_string(outcome.result);
}

nodelink::structServerName nameRecord(const std::string& text) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, text.data(), std::min(text.size(), sizeof record.szServerName - 1));
  return record;
}

// SCAN-B taken out of "Default" in the console and added again with its pairing key, as an
// administrator adds a server: the plug-in drops its entity and registers the added server in
// its next round at the latest (the round under way may have read the tree before the
// addition). Its new entity GUID in `entities`.
std::string addedWithinOneRound(Scenario& scenario, const ManagementStack& stack, Entities& entities) {
  const std::string computer = kScanServers[1];
  const auto server = nameRecord(computer);
  const std::string oldGuid = entities.scanB;
  if (auto failed = consoleRequest(protocol::CMD_REMOVE_SERVER, {{&server, sizeof server}}); !failed.empty())
    return "SCAN-B could not be taken out of Default: " + failed;
  // The management server is told before the server is added again: an addition that came
  // before the plug-in's round would find the entity still registered.
  const auto unregistered = [&] {
    for (const std::string& line : managementRequests(stack))
      if (line.rfind("unregister", 0) == 0 &&
          (line.find(plainGuid(oldGuid)) != std::string::npos || line.find(oldGuid) != std::string::npos))
        return true;
    return false;
  };
  if (!consoleUntil(unregistered, kLimit)) return "the plug-in kept SCAN-B's entity after its removal" + agentLog(scenario);

  const fs::path agentLogFile = scenario.host("is-host").root / "debug" / "Agent_debug.log";
  const std::string roundStart = "SynchronizeVGLRwithNVOV(), begin of function.";
  const auto domain = nameRecord("Default");
  protocol::ServerLogonBlock logon{};
  char key[common::kBareCryptTextSize] = {};
  // The key SCAN-B holds, as an administrator reads it on that server.
  std::string pairingKey;
  {
    const testing::RootSwitch onScanB(scenario.host("scan-b").root);
    char text[128] = {};
    const auto read = testing::libraryExport<DWORD (*)(char*, BOOL)>("GdCommon", "DUDU_GetLocalNSKey");
    if (read && read(text, 1) == 0) pairingKey.assign(text, strnlen(text, sizeof text));
    std::memset(text, 0, sizeof text);
  }
  if (pairingKey.empty() || !common::EncryptStringA(pairingKey.c_str(), key)) return "SCAN-B's pairing key cannot be read";
  std::memcpy(logon.PairingKey, key, std::min(strnlen(key, sizeof key), sizeof logon.PairingKey - 1));
  if (auto failed = consoleRequest(protocol::CMD_ADD_SERVER_EX,
                                   {{&server, sizeof server}, {&domain, sizeof domain}, {&logon, sizeof logon}});
      !failed.empty())
    return "SCAN-B could not be added to Default: " + failed;
  // The rounds begun when the information server holds the server again.
  const std::size_t begun = mgmt::occurrences(testing::fileText(agentLogFile), roundStart);
  const auto registered = [&] {
    const std::string guid = entityGuidOf(scenario, computer);
    return guid.size() == 36 && guid != oldGuid && requestsWith(stack, "guid=" + plainGuid(guid) + " type=2 ") == 1;
  };
  if (!consoleUntil(registered, kLimit)) return "the added SCAN-B was not registered" + agentLog(scenario);
  const std::string log = testing::fileText(agentLogFile);
  const auto addition = log.find("add new Server[" + computer + "]");
  if (addition == std::string::npos) return "the agent's log tells no addition of SCAN-B" + agentLog(scenario);
  std::size_t roundsBefore = 0;
  for (auto at = log.find(roundStart); at != std::string::npos && at < addition; at = log.find(roundStart, at + 1))
    ++roundsBefore;
  if (roundsBefore > begun + 1)
    return "SCAN-B was registered " + std::to_string(roundsBefore - begun) + " rounds after its addition";
  entities.scanB = entityGuidOf(scenario, computer);
  // The console shows it again, on line.
  ConsoleSession& console = *loggedOnConsole(scenario);
  if (!consoleUntil([&] { return onLine(treeServer(console, computer)); }, kLimit))
    return "the console's tree does not show the added SCAN-B on line";
  (void)consoleScreenshot(scenario, console, "step6_tree_scan_b_added");
  return {};
}

// With the second generation in its place: a virus caught on scan-a reaches its server over
// HTTPS as ProdLib's virus log (1703) naming the file.
std::string secondGenerationVirusLog(Scenario& scenario) {
  if (auto failed = startSecondGeneration(scenario); !failed.empty()) return failed;
  const auto& stack = scenario.part<ManagementStack>();
  if (auto failed = virusOnScanA(scenario, "ov-eicar.com"); !failed.empty()) return failed;
  const auto forwarded = [&] {
    const std::string records = ovRecords(stack);
    return std::regex_search(records, std::regex("\\[11, \\d+, 1703\\]")) &&
           records.find("[1066, 2, \"ov-eicar.com\"]") != std::string::npos;
  };
  if (!consoleUntil(forwarded, kLimit)) return "scan-a's virus log did not reach the second generation's server";
  // The server's decoder reads it in the message layout, as SCAN-A's.
  const fs::path records = scenario.host("mgmt-host").root / "ovserver" / "records.json";
  std::ofstream(records) << ovRecords(stack);
  const auto decoded = testing::runProgram(
      testing::kPython, {(fs::path(VG_FAKE_OV_SERVER).parent_path() / "ov_messages.py").string(), "records",
                         records.string()});
  std::string text = decoded.out;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text.find("virus log (1703) of scan-a: ok") == std::string::npos)
    return "the second generation's virus log is not SCAN-A's as its decoder reads it: " + decoded.out + decoded.err;
  return {};
}

StepOutcome management(Scenario& scenario) {
  if (loggedOnConsole(scenario) == nullptr)
    return StepOutcome::failed("needs step 1 (the installed system and the console)");
  if (auto failed = startManagementStack(scenario); !failed.empty()) return StepOutcome::failed(failed);
  const auto& stack = scenario.part<ManagementStack>();
  Entities entities;
  if (auto failed = registeredTree(scenario, stack, entities); !failed.empty()) return StepOutcome::failed(failed);
  if (auto failed = addedWithinOneRound(scenario, stack, entities); !failed.empty())
    return StepOutcome::failed(failed);
  if (auto failed = commandTheScanServers(scenario, stack, entities); !failed.empty())
    return StepOutcome::failed(failed);
  if (auto failed = virusLogForwarded(scenario, stack, entities); !failed.empty())
    return StepOutcome::failed(failed);
  if (auto failed = secondGenerationVirusLog(scenario); !failed.empty()) return StepOutcome::failed(failed);
  return StepOutcome::passed(
      "the plug-in registered is-host, Default, SCAN-A and SCAN-B; SCAN-B taken out in the console and added "
      "again with its key was registered within one round (1 s); scan-now and pattern-update commands from the "
      "management server on mgmt-host through both routers: 4 acknowledged, 4 tracking logs with CTS_Success in "
      "the scan servers' entities, both scan servers scanned and took the update; a virus caught on scan-a reached the "
      "management server as a virus log of SCAN-A's entity; with OVAgent and ProdLib in the first agent's place, "
      "one reached the second generation's server over HTTPS as a virus log");
}

}  // namespace

VG_SCENARIO_STEP(6, "management",
                 (std::vector<std::string>{"is-host", "scan-a", "scan-b", "console-host", "mgmt-host"}),
                 management);

}  // namespace vg::scenario
