// The management step across host roots: the test management server on a host root of its own
// ("mgmt-host", with its own router) sends scan-now and pattern-update commands to the scan
// servers' entities through the router of "is-host", the agent program and the product plug-in it
// loads; the information server relays them to the real scan servers (the second on a root of its
// own), and the tracking logs the server receives report success. A scan server added through the
// console's channel is registered as an entity within one round of the plug-in's synchronisation.
// Each root changes only under itself, and no test password or key shows in a log or an argv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/files/scan_folders.h"
#include "console/settings/scan_commands.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/store_requests.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"
#include "mgmt/agent/entproduct/command_exports.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "nodelink/records.h"
#include "protocol/browse_records.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/poll.h"
#include "testing/root_switch.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "tests/integration/agent_work_folder.h"
#include "tests/integration/bqx_fixture.h"
#include "tests/integration/router_chain.h"
#include "tests/integration/settings_lines.h"

namespace vg::mgmt {
namespace {

using integration::linesOf;

constexpr const char* kLogin = "scn-dm-login-4K";
constexpr const char* kRouterPassPhrase = "router-pass";  // RouterChain's key pass phrase
constexpr const char* kScanB = "scanb";
constexpr auto kBound = std::chrono::seconds(120);  // guards a wait against a hang only

// What the management step needs to know of the hosts.
struct ManagementScene {
  fs::path isHost;            // information server, scan-a's service, router, agent
  fs::path mgmtHost;          // the management server's router, the server, its package server
  fs::path serverFile;        // the test management server's files (.log, .send, .answers …)
  fs::path agentWork;         // the agent's work folder
  std::string scanA;          // the scan server beside the information server
  std::string scanB;          // the scan server on a root of its own, added through the console
  std::string scanBKey;       // its pairing key, as an administrator types it
  DWORD hubPort = 0;          // the information server's console port
  std::string packageUrl;     // where the management server offers its update set
  console::ConsoleState* console = nullptr;
};

std::string plainGuid(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string bytesOf(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  return bytes;
}

// The GUID the plug-in stored for a scan server of "Default" in the information server's keys
// (the current root's settings store).
std::string entityGuidOf(const std::string& server) {
  auto key = platform::RegistryKey::open(
      platform::RootKey::LocalMachine,
      platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\Default\\" + server + "-0");
  if (!key) return "";
  return key->stringValue(std::string_view("OVEntityGuid")).valueOr("");
}

// ---- The test management server's files ----------------------------------------------------

// The requests it received, decoded by entutil_server_check.py (which has xmllint check every
// document).
std::vector<std::string> received(const fs::path& serverFile) {
  if (!fs::exists(serverFile.string() + ".log")) return {};
  const auto run = testing::runProgram(testing::kPython,
                                       {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  return testing::outputLines(run.out);
}

std::size_t receivedWith(const fs::path& serverFile, const std::string& part) {
  const auto lines = received(serverFile);
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find(part) != std::string::npos;
  }));
}

// The documents (with the body's header) of the event-tracking logs it received.
std::vector<std::string> trackingLogs(const fs::path& serverFile) {
  std::vector<std::string> logs;
  for (const std::string& line : linesOf(serverFile.string() + ".log"))
    if (line.rfind("1503 ", 0) == 0) logs.push_back(bytesOf(line.substr(5)));
  return logs;
}

std::string trackingLog(const fs::path& serverFile, const std::string& trackingId) {
  for (const std::string& log : trackingLogs(serverFile))
    if (log.find("'" + trackingId + "'") != std::string::npos ||
        log.find("\"" + trackingId + "\"") != std::string::npos)
      return log;
  return "";
}

// The agent's token as the server saw it at its last logon.
std::string agentToken(const fs::path& serverFile) {
  std::string last;
  for (const std::string& line : linesOf(serverFile.string() + ".senders"))
    if (line.rfind("224 ", 0) == 0) last = line.substr(4);
  return last;
}

// Has the server send `lines` (after the previous batch was taken).
bool sendCommands(const fs::path& serverFile, const std::vector<std::string>& lines) {
  const fs::path pending = serverFile.string() + ".send";
  if (!testing::becomes([&] { return !fs::exists(pending); }, kBound)) return false;
  {
    std::ofstream out(serverFile.string() + ".send.tmp");
    for (const std::string& line : lines) out << line << "\n";
  }
  fs::rename(serverFile.string() + ".send.tmp", pending);
  return true;
}

// A command document for the entity `target`.
std::string commandDocument(const std::string& type, const std::string& target,
                            const std::string& parameters) {
  return "<?xml version='1.0' encoding='UTF-8'?><Document SrcType='SLF_PRODUCT_KZDQ' "
         "SrcID='server' DstType='SLF_PRODUCT_VIGILOR_NETAPP' DstID='" +
         target + "' Version='2.0'><MSG Type='" + type + "'>" + parameters + "</MSG></Document>";
}

std::string parameter(const std::string& name, const std::string& value) {
  return "<P Name='" + name + "' Value='" + value + "'/>";
}

// ---- Host roots and secrets ------------------------------------------------------------------

// Every file and folder below `top` with its change time and size.
using Listing = std::map<fs::path, std::pair<fs::file_time_type, std::uintmax_t>>;

Listing listingOf(const fs::path& top) {
  Listing listing;
  std::error_code error;
  for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied,
                                           error),
       end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    const auto time = fs::last_write_time(it->path(), ignored);
    const auto size = it->is_regular_file(ignored) ? fs::file_size(it->path(), ignored) : 0;
    listing[it->path()] = {time, size};
  }
  return listing;
}

bool isBelow(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// What changed between two listings of `top` that breaks the rule that a host root changes only
// under itself: a change outside the roots, or a file of the one host's programs in the other's.
std::vector<std::string> rootWriteFaults(const Listing& before, const Listing& after,
                                         const ManagementScene& scene) {
  const std::set<std::string> isHostFiles = {"Agent_debug.log", "Entity.cfg", "trace.log",
                                             "vigilor.ini", "RegEntity.dat"};
  const std::set<std::string> mgmtHostFiles = {"server.log", "server.answers", "server.senders",
                                               "server.script"};
  std::vector<std::string> faults;
  for (const auto& [path, facts] : after) {
    const auto old = before.find(path);
    if (old != before.end() && old->second == facts) continue;
    const std::string name = path.filename().string();
    if (isBelow(path, scene.mgmtHost)) {
      if (isHostFiles.count(name) != 0) faults.push_back("is-host's file in mgmt-host: " + path.string());
    } else if (isBelow(path, scene.isHost)) {
      if (mgmtHostFiles.count(name) != 0) faults.push_back("mgmt-host's file in is-host: " + path.string());
    } else {
      faults.push_back("outside the host roots: " + path.string());
    }
  }
  return faults;
}

std::string fileText(const fs::path& path) { return readFile(path); }

// The logs the step's programs write on both roots (and the second scan server's).
std::vector<fs::path> logsOf(const ManagementScene& scene) {
  std::vector<fs::path> logs;
  for (const fs::path& folder : {scene.isHost / "debug", scene.mgmtHost / "debug",
                                 scene.isHost / "log", scene.isHost / "second" / "log"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.is_regular_file()) logs.push_back(entry.path());
  }
  return logs;
}

// The command lines of the running processes that belong to the test's roots: those holding a
// root's path in their arguments, and `pids`.
std::vector<std::string> commandLines(const ManagementScene& scene,
                                      const std::vector<std::uint32_t>& pids) {
  std::vector<std::string> lines;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string line = fileText(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    if (line.find(scene.isHost.string()) != std::string::npos ||
        line.find(scene.mgmtHost.string()) != std::string::npos ||
        std::find(pids.begin(), pids.end(), pid) != pids.end())
      lines.push_back(name + ": " + line);
  }
  return lines;
}

// ---- The step ----------------------------------------------------------------------------------

// The scan server `scene.scanB` added to "Default" by its pairing key, as the console adds one:
// the management server receives its entity's registration in the plug-in's next round at the
// latest (the round under way may have read the tree before the addition). Its GUID.
std::string addServerWithinOneRound(const ManagementScene& scene) {
  console::testing::StoreRequests store(*scene.console, scene.hubPort);
  EXPECT_TRUE(store.connected());
  const fs::path agentLog = scene.isHost / "debug" / "Agent_debug.log";
  const std::string roundStart = "SynchronizeVGLRwithNVOV(), begin of function.";
  const std::string computer = platform::toUpper(scene.scanB);
  const auto added = console::testing::StoreRequests::name(computer);
  const auto domain = console::testing::StoreRequests::name("Default");
  protocol::ServerLogonBlock logon{};
  char key[common::kBareCryptTextSize] = {};
  EXPECT_TRUE(common::EncryptStringA(scene.scanBKey.c_str(), key));
  std::memcpy(logon.PairingKey, key, std::min(strnlen(key, sizeof key), sizeof logon.PairingKey - 1));
  EXPECT_TRUE(store.ask(protocol::CMD_ADD_SERVER_EX, &added, sizeof added, &domain, sizeof domain,
                        &logon, sizeof logon));
  // The rounds begun when the information server holds the server.
  const std::size_t begun = occurrences(fileText(agentLog), roundStart);

  const std::string registration = " type=2 parent=";
  const std::string named = " name=" + computer + " ";
  const auto registered = [&] {
    for (const std::string& line : received(scene.serverFile))
      if (line.rfind("register ", 0) == 0 && line.find(registration) != std::string::npos &&
          line.find(named) != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(testing::becomes(registered, kBound)) << fileText(agentLog);
  const std::string log = fileText(agentLog);
  const auto addition = log.find("add new Server[" + computer + "]");
  EXPECT_NE(addition, std::string::npos);
  // No more than one round begun after the one under way at the addition.
  std::size_t roundsBefore = 0;
  for (auto at = log.find(roundStart); at != std::string::npos && at < addition;
       at = log.find(roundStart, at + 1))
    ++roundsBefore;
  EXPECT_LE(roundsBefore, begun + 1) << "registered " << roundsBefore - begun
                                     << " rounds after the addition";
  const std::string guid = entityGuidOf(computer);
  EXPECT_EQ(guid.size(), 36u) << guid;
  EXPECT_EQ(receivedWith(scene.serverFile, "guid=" + plainGuid(guid) + " type=2 "), 1u);
  return guid;
}

// Has the scan server `name` scan only `folder` when asked to scan now (the default is every
// local volume), with the console's own requests on its main connection.
void scanNowOnly(console::ConsoleState& state, DWORD hubPort, const std::string& name,
                 const fs::path& folder) {
  console::testing::StoreRequests connection(state, hubPort);
  ASSERT_TRUE(connection.connected());
  console::CommandChannel channel(state, nullptr);
  struct Installed {
    explicit Installed(console::CommandChannel& channel) {
      console::CommandChannel::setInstance(&channel);
    }
    ~Installed() { console::CommandChannel::setInstance(nullptr); }
  } installed(channel);
  nodelink::structServerName server = console::testing::StoreRequests::name(name);
  server.ServerType = nodelink::kServerTypeWindows;
  engine::STRUCT_NewVirusScanDirectorEx record{};
  ASSERT_EQ(console::getScanNowRecord(server, record), 0u) << name;
  record.bScanAllLocalVolume = 0;
  ASSERT_EQ(console::setScanNowRecord(server, record), 0u) << name;
  engine::structTargetFolderItem item{};
  const std::u16string path = platform::toUtf16(folder.string());
  std::memcpy(item.wszFolder, path.data(), path.size() * sizeof(char16_t));
  item.bIncludeSub = 1;
  ASSERT_EQ(console::setScanNowFolders(server, {item}), 0u) << name;
}

// Scan-now and pattern-update commands from the management server to both scan servers'
// entities: acknowledged through the routers, carried out by the plug-in through the
// information server on the real scan servers, and reported as done in tracking logs.
void commandTheScanServers(const ManagementScene& scene, const std::string& guidA,
                           const std::string& guidB) {
  const std::string token = agentToken(scene.serverFile);
  ASSERT_FALSE(token.empty());
  // Each scan server scans a small folder of its own root.
  for (const auto& [name, root] :
       {std::pair{scene.scanA, scene.isHost},
        std::pair{platform::toUpper(scene.scanB), scene.isHost / "second"}}) {
    fs::create_directories(root / "scan-me");
    std::ofstream(root / "scan-me" / "clean.txt") << "nothing to see";
    ASSERT_NO_FATAL_FAILURE(scanNowOnly(*scene.console, scene.hubPort, name, root / "scan-me"));
  }
  const fs::path traceA = scene.isHost / "log" / "trace.log";
  const fs::path traceB = scene.isHost / "second" / "log" / "trace.log";
  const std::string scanStarted = "RPCFN_ENG_NewManualScan";
  // Scan-b's service takes the update request; scan-a shares the information server's computer,
  // which updates that computer itself.
  const std::string updateStarted = "DUDU_PatchWave(";
  const std::string ownUpdateStarted = "CPatchWave::DoPatchWave Start";
  const std::size_t scansA = occurrences(fileText(traceA), scanStarted);
  const std::size_t scansB = occurrences(fileText(traceB), scanStarted);
  const std::size_t updatesB = occurrences(fileText(traceB), updateStarted);
  const std::size_t updatesA = occurrences(fileText(traceA), ownUpdateStarted);

  struct Sent {
    std::string trackingId, request;
  };
  std::vector<Sent> sent;
  std::vector<std::string> lines;
  for (const auto& [id, guid] : {std::pair{"SN-A", guidA}, std::pair{"SN-B", guidB}}) {
    lines.push_back(token + " 1001 0 " +
                    commandBody(commandDocument("EN_CMD_START_SCAN_NOW_REQUEST", guid,
                                parameter("ServerName", "") + parameter("ELF_TrackingID", id))) +
                    " 300");
    sent.push_back({id, "EN_CMD_START_SCAN_NOW_REQUEST"});
  }
  for (const auto& [id, guid] : {std::pair{"PU-A", guidA}, std::pair{"PU-B", guidB}}) {
    lines.push_back(token + " 1101 0 " +
                    commandBody(commandDocument("MU_CMD_DEPLOY_AV_PATTERN_REQUEST", guid,
                                parameter("PackageUrl", scene.packageUrl) +
                                    parameter("PatternNumber", "124") +
                                    parameter("ELF_TrackingID", id))) +
                    " 300");
    sent.push_back({id, "MU_CMD_DEPLOY_AV_PATTERN_REQUEST"});
  }
  const std::size_t answered = linesOf(scene.serverFile.string() + ".answers").size();
  ASSERT_TRUE(sendCommands(scene.serverFile, lines));

  // Each acknowledged with its reply through both routers.
  ASSERT_TRUE(testing::becomes(
      [&] { return linesOf(scene.serverFile.string() + ".answers").size() >= answered + 4; },
      kBound));
  const auto answers = linesOf(scene.serverFile.string() + ".answers");
  for (std::size_t i = answered; i < answers.size(); ++i) {
    const bool scan = answers[i].rfind("1001 1002 1 ", 0) == 0;
    const bool pattern = answers[i].rfind("1101 1102 1 ", 0) == 0;
    EXPECT_TRUE(scan || pattern) << answers[i];
  }

  // Each reported done.
  for (const Sent& command : sent) {
    EXPECT_TRUE(testing::becomes(
        [&] { return !trackingLog(scene.serverFile, command.trackingId).empty(); }, kBound))
        << command.trackingId << "\n"
        << fileText(scene.isHost / "debug" / "Agent_debug.log");
    const std::string log = trackingLog(scene.serverFile, command.trackingId);
    EXPECT_NE(log.find(command.request), std::string::npos) << log;
    EXPECT_NE(log.find("CTS_Success"), std::string::npos) << log;
  }
  // In the scan servers' own names.
  EXPECT_NE(trackingLog(scene.serverFile, "SN-B").find(guidB), std::string::npos);
  EXPECT_NE(trackingLog(scene.serverFile, "SN-A").find(guidA), std::string::npos);

  // The scan servers themselves started a scan and took the update request.
  EXPECT_GT(occurrences(fileText(traceA), scanStarted), scansA)
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_GT(occurrences(fileText(traceB), scanStarted), scansB)
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_GT(occurrences(fileText(traceA), ownUpdateStarted), updatesA)
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_GT(occurrences(fileText(traceB), updateStarted), updatesB)
      << console::testing::InfoHubScanHost::traceTail();
}

// The step, once the agent runs: it registers the tree (itself, "Default", scan-a); scan-b is
// added through the console and registered within a round; both scan servers are commanded; the
// roots changed only under themselves and no secret of the test shows in the logs or in the
// command lines of the step's processes (`pids` and those naming a root).
void managementStep(const ManagementScene& scene, const std::vector<std::uint32_t>& pids) {
  ASSERT_TRUE(testing::becomes(
      [&] { return receivedWith(scene.serverFile, " type=2 parent=") == 1; }, kBound))
      << fileText(scene.isHost / "debug" / "Agent_debug.log");
  EXPECT_EQ(receivedWith(scene.serverFile, "register login=" + std::string(kLogin)), 3u);
  const std::string guidA = entityGuidOf(scene.scanA);
  ASSERT_EQ(guidA.size(), 36u) << guidA;
  EXPECT_EQ(receivedWith(scene.serverFile, "guid=" + plainGuid(guidA) + " type=2 "), 1u);
  const Listing before = listingOf(scene.isHost.parent_path());

  const std::string guidB = addServerWithinOneRound(scene);
  ASSERT_EQ(guidB.size(), 36u);
  ASSERT_NO_FATAL_FAILURE(commandTheScanServers(scene, guidA, guidB));

  const auto faults = rootWriteFaults(before, listingOf(scene.isHost.parent_path()), scene);
  EXPECT_TRUE(faults.empty()) << faults.front();

  // The management server's login, the console's password, the added server's pairing key, the
  // routers' key pass phrase.
  const std::vector<std::string> secrets = {kLogin, console::testing::InfoHubScanHost::kPassword,
                                            scene.scanBKey, kRouterPassPhrase};
  for (const fs::path& log : logsOf(scene)) {
    const std::string text = fileText(log);
    for (const std::string& secret : secrets)
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << log;
  }
  EXPECT_EQ(fileText(scene.agentWork / "Entity.cfg").find(kLogin), std::string::npos);
  for (const std::string& line : commandLines(scene, pids))
    for (const std::string& secret : secrets)
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
}

// ---- The hosts ------------------------------------------------------------------------------

// "is-host" and "mgmt-host" under one temporary folder, each with its router (is-host's lists
// mgmt-host's key first: the agent finds its management server there); the information server
// and scan-a's service on is-host, scan-b's service on a root of its own (below is-host's, as the
// console tests' host lays it out), the test management server and its package server on
// mgmt-host; the agent program with the real plug-in on is-host.
struct ScenarioManagementTest : ::testing::Test {
  testing::TempHostRoot top;
  testing::RouterChain chain{top.path(), 2, {}, {"is-host", "mgmt-host"}};
  testing::RootSwitch onIsHost{top.path() / "is-host"};
  ManagementScene scene;
  console::ConsoleState state;
  console::MessageBus bus;
  std::unique_ptr<console::testing::InfoHubScanHost> host;
  std::unique_ptr<testing::ChildProgram> server;
  std::unique_ptr<testing::ChildProgram> packages;
  std::unique_ptr<testing::ChildProgram> agent;

  void SetUp() override {
    scene.isHost = chain.routers[0].root;
    scene.mgmtHost = chain.routers[1].root;
    scene.serverFile = scene.mgmtHost / "server";
    scene.agentWork = scene.isHost / "agent";
    scene.scanB = kScanB;
    scene.console = &state;
    ASSERT_TRUE(chain.listKeyFirst(0, 1)) << chain.failure;
    ASSERT_TRUE(chain.start()) << chain.failure;

    // The management server: it answers the logs the plug-in sends.
    {
      std::ofstream out(scene.serverFile.string() + ".script");
      for (const std::string& line :
           {std::string("667 668 i:0 i:0"),
            "1701 1702 " + logReply("MU_LOG_STATUS_REPLY", "0") + " l:3",
            "1503 1504 " + logReply("MU_LOG_EVENT_TRACKING_ID_REPLY", "0") + " l:3",
            "1703 1704 " + logReply("MU_LOG_VIRUS_REPLY", "0") + " l:3",
            "1501 1502 " + logReply("MU_LOG_EVENT_REPLY", "0") + " l:3"})
        out << line << "\n";
    }
    server = std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer",
        std::vector<std::string>{std::to_string(chain.routers[1].innerPort),
                                 scene.serverFile.string(), "ms"},
        chain.routers[1].environment());
    ASSERT_TRUE(server->waitFor([&] { return fs::exists(scene.serverFile); }));

    // Its update set, offered over HTTP from its own root; signed with is-host's update key.
    const fs::path set = scene.mgmtHost / "packages";
    const auto made = testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string url;
    packages = testing::serveOverHttp(set, url);
    ASSERT_TRUE(packages);
    scene.packageUrl = url + "/";

    // The information server (on a console port the plug-in finds), scan-a beside it, scan-b
    // started but not a member yet.
    host = std::make_unique<console::testing::InfoHubScanHost>(scene.isHost, state, bus);
    host->alsoSecondServer(kScanB, false);
    host->asPeerOnConsolePorts();
    const std::string failed = host->start();
    ASSERT_TRUE(failed.empty()) << failed;
    // The console's requests come from this process.
    ASSERT_EQ(host->registerAsConsole(), "");
    scene.scanA = host->computer();
    scene.scanBKey = host->secondKey();
    scene.hubPort = host->hubPort();
    // The information server runs in the foreground here: its service entry only tells the
    // plug-in that it runs.
    auto manager = platform::ServiceManager::open();
    ASSERT_TRUE(manager);
    platform::ServiceConfig service;
    service.binaryPathName =
        platform::toUtf16("\"" + (testing::buildBinDir() / "vg_test_service").string() + "\"");
    auto infohub = manager->createService(u"Infohub", service);
    ASSERT_TRUE(infohub);
    ASSERT_TRUE(infohub->start());
    // The plug-in's synchronisation every second: rounds are counted in its log.
    {
      auto settings = platform::RegistryKey::create(
          platform::RootKey::LocalMachine, std::string_view(entproduct::kAgentProductKey));
      ASSERT_TRUE(settings);
      ASSERT_TRUE(settings->key.setDword(std::string_view("SyncTreeInterval"), 1));
    }

    ASSERT_NO_FATAL_FAILURE(integration::writeEntityConfig(scene.agentWork, kLogin, 0));
    const fs::path bin = testing::buildBinDir();
    auto environment = chain.routers[0].environment();
    environment.insert(environment.end(),
                       {{"VG_ENTPRODUCT_PATH", (bin / "libEntProduct.so").string()},
                        {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
                        {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()}});
    agent = std::make_unique<testing::ChildProgram>(
        "EntMain", std::vector<std::string>{"-r=" + scene.agentWork.string()}, environment);
    ASSERT_TRUE(agent->started());
  }
  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- agent debug log ---\n%s", fileText(scene.isHost / "debug" / "Agent_debug.log").c_str());
      for (const testing::ChainRouter& router : chain.routers)
        std::printf("--- %s info log ---\n%s", router.name.c_str(), router.log("BQX_info.log").c_str());
      std::printf("%s\n", console::testing::InfoHubScanHost::traceTail().c_str());
    }
    if (agent) {
      std::ofstream(scene.agentWork / "STOP_Entity.cmd") << "";
      EXPECT_EQ(agent->process().wait(120000), 0u);
      agent.reset();
    }
    host.reset();
    packages.reset();
    server.reset();
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
    // Nothing started on the roots outlives the step.
    const auto left = commandLines(scene, {});
    EXPECT_TRUE(left.empty()) << left.front();
  }
};

TEST_F(ScenarioManagementTest, TheManagementServerCommandsTheScanServersAndSeesAnAddedOne) {
  std::vector<std::uint32_t> pids = {agent->process().id(), server->process().id()};
  for (const testing::ChainRouter& router : chain.routers)
    pids.push_back(router.process->process().id());
  managementStep(scene, pids);
}

}  // namespace
}  // namespace vg::mgmt
