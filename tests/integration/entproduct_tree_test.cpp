// The built plug-in, bound as the agent program binds it, beside the real information server with
// two scan services of its domain (own host roots), the router and the test management server:
// the plug-in's start sends the information server's status log and registers the tree, a
// restart registers the same GUIDs again, and real-time commands switch the scan server's
// real-time scanning as its engine stores it. Update commands have the information server
// duplicate the package from python's http.server (those waiting for a duplication that lacks
// their kinds in one more run), and three of them for one scan server go out as one request; the
// configuration commands report their end. A clamav test file caught in real time by the first
// scan server arrives as a virus log whose fields match the row python's dBASE reader finds in
// the server's log table, and the stop ends the plug-in's three threads within its bound.
// Domains created, renamed and deleted and a server moved and deleted through the information
// server's console commands are mirrored by the synchronisation and registered as the
// management server expects. What the server received is decoded by entutil_server_check.py,
// which has xmllint check every document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/store_requests.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/ent_conf.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/file_text.h"
#include "testing/free_port.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "tests/integration/bqx_fixture.h"

namespace vg::mgmt {
namespace {

using namespace vg::agent;

constexpr const char* kAgentGuid = "0A0B0C0D0E0F-11223344-5566-7788-99AA";
constexpr const char* kSecondName = "vgsecond";

// python's http.server serving a folder (argument 1, port 2) that holds every request until the
// file named by argument 3 exists: the test lets the duplication go on once the other commands
// wait for it.
constexpr char kHeldWebServer[] = R"(
import functools, http.server, os, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        deadline = time.time() + 600
        while not os.path.exists(sys.argv[3]) and time.time() < deadline:
            time.sleep(0.05)
        return super().do_GET()
    def log_message(self, *args):
        pass
handler = functools.partial(Handler, directory=sys.argv[1])
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[2])), handler).serve_forever()
)";

std::string plainGuid(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

std::string serverKeyPath(const std::string& server) {
  return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\Default\\" + server + "-0";
}

std::string storedGuid(const std::string& path) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!key) return "<no key>";
  return key->stringValue(std::string_view("OVEntityGuid")).valueOr("<none>");
}

struct EntProductTreeTest : ManagementServerTest {
  fs::path config = root.path() / "Entity.cfg";
  fs::path debugLog = root.path() / "agent-debug.log";
  console::ConsoleState state;
  console::MessageBus bus;
  std::unique_ptr<console::testing::InfoHubScanHost> host;
  ProductPlugin plugin;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagementServerTest::SetUp());
    char login[256] = {};
    ASSERT_GT(common::EncryptSaltedString("dm-login-7Q", login, sizeof login), 0);
    std::ofstream(config) << "DM_Activate=" << login << "\nENTITY_guid=" << kAgentGuid
                          << "\nENTITY_last_registration_time=2026-12-16 09:00:00\n";
    ASSERT_EQ(EN_openConfigFile(config.c_str()), 0);
    EN_Logger_setLogFile(debugLog.c_str());
    EN_Logger_setLogLevel(kLogDebug);
    ASSERT_EQ(EN_Internal_Initial(), 0);
    ASSERT_EQ(EntUtil_queryNVOV(), 0) << log("BQX_info.log");
    script({"667 668 i:0 i:0", "1701 1702 " + logReply("MU_LOG_STATUS_REPLY", "0") + " l:3",
            "1503 1504 " + logReply("MU_LOG_EVENT_TRACKING_ID_REPLY", "0") + " l:3",
            "1703 1704 " + logReply("MU_LOG_VIRUS_REPLY", "0") + " l:3",
            "1501 1502 " + logReply("MU_LOG_EVENT_REPLY", "0") + " l:3"});

    host = std::make_unique<console::testing::InfoHubScanHost>(root.path(), state, bus);
    host->alsoSecondServer(kSecondName);
    host->asPeerOnConsolePorts();
    const std::string failed = host->start();
    ASSERT_TRUE(failed.empty()) << failed;
    // The information server runs in the foreground here: its service entry only tells the
    // plug-in that it runs.
    auto manager = platform::ServiceManager::open();
    ASSERT_TRUE(manager);
    platform::ServiceConfig service;
    service.binaryPathName = platform::toUtf16(
        "\"" + (vg::testing::buildBinDir() / "vg_test_service").string() + "\"");
    auto infohub = manager->createService(u"Infohub", service);
    ASSERT_TRUE(infohub);
    ASSERT_TRUE(infohub->start());

    std::string problem;
    ASSERT_TRUE(bindProductPlugin((vg::testing::buildBinDir() / "libEntProduct.so").string(),
                                  plugin, problem))
        << problem;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- agent debug log ---\n%s", readFile(debugLog).c_str());
      std::printf("%s\n", console::testing::InfoHubScanHost::traceTail().c_str());
    }
    host.reset();
    EN_Internal_Deinitial();
    EN_Logger_setLogFile(nullptr);
    EN_closeConfigFile();
    ManagementServerTest::TearDown();
  }
  // The requests the management server received, decoded; the router's own left out.
  std::vector<std::string> received() {
    const auto run = vg::testing::runProgram(
        "/usr/bin/python3", {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> lines;
    for (const std::string& line : vg::testing::outputLines(run.out))
      if (line.rfind("other ", 0) != 0) lines.push_back(line);
    return lines;
  }
  static std::vector<std::string> containing(const std::vector<std::string>& lines,
                                             const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
  // The documents (with the body's header before them) of the logs of one kind received.
  std::vector<std::string> documentsOf(const std::string& type) {
    std::vector<std::string> documents;
    std::ifstream in(serverFile.string() + ".log");
    for (std::string kind, hex; in >> kind;) {
      std::getline(in, hex);
      if (kind == type) documents.push_back(bytesOf(hex.substr(hex.find_first_not_of(' '))));
    }
    return documents;
  }
  // The documents of the tracking logs received.
  std::vector<std::string> trackingDocuments() { return documentsOf("1503"); }
  // The tracking log of one command, or "".
  std::string trackingDocument(const std::string& trackingId) {
    for (const std::string& document : trackingDocuments())
      if (document.find(trackingId) != std::string::npos) return document;
    return "";
  }
  // Stores the command document of `trackingId` for the entity `guid`, as the agent keeps it.
  static void saveCommand(const std::string& trackingId, const std::string& guid,
                          const std::string& type) {
    const std::string document = "<?xml version='1.0'?><Document DstID='" + guid +
                                 "'><MSG Type='" + type + "'/></Document>";
    ASSERT_EQ(EN_SaveCommandXML(trackingId.c_str(), document.c_str()), 0);
  }
  // How many lines of the information server's trace hold `text` (and `also`).
  static int hubTraced(const std::string& text, const std::string& also = "") {
    std::ifstream trace(platform::logDir() / "trace.log");
    int count = 0;
    for (std::string line; std::getline(trace, line);)
      if (line.find(text) != std::string::npos && line.find(also) != std::string::npos) ++count;
    return count;
  }
  // The first scan server's real-time switch as its engine stores it.
  DWORD storedRealtimeSwitch() {
    auto engine = platform::RegistryKey::open(
        platform::RootKey::LocalMachine, platform::toUtf8(common::kHomeKeyPath) + "\\Engine");
    if (!engine) return 99;
    const auto value = engine->value(std::u16string_view(u"RealTimeScanCfg"));
    if (!value || value->data.size() < sizeof(engine::STRUCT_RealTimeConfigInfo)) return 98;
    engine::STRUCT_RealTimeConfigInfo record{};
    std::memcpy(&record, value->data.data(), sizeof record);
    return static_cast<DWORD>(record.bEnableRealTimeScan);
  }
  // Runs a real-time command for the server's entity as the agent hands it over.
  void realtime(bool on, const std::string& trackingId, const std::string& guid) {
    const std::string document = "<?xml version='1.0'?><Document DstID='" + guid +
                                 "'><MSG Type='EN_CMD_START_REALTIME_SCAN_REQUEST'/></Document>";
    ASSERT_EQ(EN_SaveCommandXML(trackingId.c_str(), document.c_str()), 0);
    EXPECT_EQ(on ? plugin.startRealtimeScan(0, trackingId.c_str())
                 : plugin.stopRealtimeScan(0, trackingId.c_str()),
              0);
    EN_EraseCommandXML(trackingId.c_str());
  }
};

TEST_F(EntProductTreeTest, TheStartRegistersTheTreeAndARealtimeCommandReachesTheScanServer) {
  ASSERT_EQ(plugin.processAttach(), 1);
  ASSERT_EQ(plugin.processAttachAfterLogon(), 1);

  const std::string computer = host->computer();
  const std::string second = host->secondComputer();
  const std::string domainGuid =
      storedGuid(platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\Default");
  const std::string serverGuid = storedGuid(serverKeyPath(computer));
  const std::string secondGuid = storedGuid(serverKeyPath(second));
  ASSERT_EQ(domainGuid.size(), 36u) << domainGuid;
  ASSERT_EQ(serverGuid.size(), 36u) << serverGuid;
  ASSERT_EQ(secondGuid.size(), 36u) << secondGuid;

  auto lines = received();
  // The information server's own status log first, in the agent entity's name; then each
  // scan server's, in its own name, once it is registered.
  const auto statusLogs = containing(lines, "log 1701 ");
  ASSERT_FALSE(statusLogs.empty()) << log("BQX_info.log");
  EXPECT_NE(statusLogs[0].find(std::string(" ") + kAgentGuid + " SC_LOG_STATUS_REQUEST"),
            std::string::npos)
      << statusLogs[0];
  for (const std::string& guid : {serverGuid, secondGuid})
    EXPECT_FALSE(containing(statusLogs, " " + guid + " SC_LOG_STATUS_REQUEST").empty())
        << guid << "\n" << statusLogs.back();
  // The domain under the agent, each server under the domain, both logged on and on line.
  const auto registrations = containing(lines, "register ");
  ASSERT_EQ(registrations.size(), 3u);
  EXPECT_EQ(containing(registrations, "guid=" + plainGuid(domainGuid) + " type=3 parent=" +
                                          plainGuid(kAgentGuid) + " name=Default")
                .size(),
            1u);
  for (const std::string& guid : {serverGuid, secondGuid}) {
    EXPECT_EQ(containing(registrations, "guid=" + plainGuid(guid) + " type=2 parent=" +
                                            plainGuid(domainGuid))
                  .size(),
              1u)
        << guid;
    // Logged on at the registration, and again with each status log.
    EXPECT_FALSE(containing(lines, "guid=" + plainGuid(guid) + " status=100").empty()) << guid;
    EXPECT_TRUE(containing(lines, "guid=" + plainGuid(guid) + " status=101").empty()) << guid;
  }
  EXPECT_EQ(containing(registrations, "EI_ProductVersion=5.80,").size(), 2u)
      << "the servers' own version from their status records";

  // Real-time scanning off and on again, as the scan server's engine stores it.
  realtime(false, "T-off", serverGuid);
  EXPECT_EQ(storedRealtimeSwitch(), 0u);
  realtime(true, "T-on", serverGuid);
  EXPECT_EQ(storedRealtimeSwitch(), 1u);
  const auto tracking = trackingDocuments();
  ASSERT_EQ(tracking.size(), 2u);
  EXPECT_NE(tracking[0].find("T-off"), std::string::npos);
  EXPECT_NE(tracking[0].find("EN_CMD_STOP_REALTIME_SCAN_REQUEST"), std::string::npos);
  EXPECT_NE(tracking[1].find("EN_CMD_START_REALTIME_SCAN_REQUEST"), std::string::npos);
  for (const std::string& document : tracking)
    EXPECT_NE(document.find("CTS_Success"), std::string::npos) << document;

  // The unchanged-status test of the periodic status log: a log that could not be sent (no
  // document without a GUID) stores no checksum; once sent, the same status is not sent again.
  // (The plug-in is stopped first: its status-log thread sends the same log.)
  (void)plugin.stopProduct();
  {
    entproduct::InfoServer self("127.0.0.1", 5005);
    // The stop unregistered the plug-in's console: the information server answers registered
    // consoles only.
    ASSERT_TRUE(self.RegisterConsoleToIS());
    if (auto store = platform::RegistryKey::open(
            platform::RootKey::LocalMachine,
            platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer"))
      (void)store->deleteValue(std::string_view(entproduct::kStatusChecksumValue));
    fs::remove(serverFile.string() + ".log");
    DWORD stored = 0;
    EXPECT_EQ(self.SendStatusLogs(1), 0);
    EXPECT_EQ(self.ReadStatusLogChecksum(stored), -1);
    self.SetEntityGuid(kAgentGuid);
    EXPECT_EQ(self.SendStatusLogs(1), 0);
    EXPECT_EQ(self.ReadStatusLogChecksum(stored), 0);
    EXPECT_EQ(self.SendStatusLogs(1), 0);
    EXPECT_EQ(containing(received(), "log 1701 ").size(), 1u);
    (void)self.UnregisterConsoleFromIS();
  }

  // A restart registers the same GUIDs again and unregisters nothing.
  fs::remove(serverFile.string() + ".log");
  ASSERT_EQ(plugin.initialProduct(), 1);
  lines = received();
  EXPECT_EQ(containing(lines, "register ").size(), 3u);
  for (const std::string& guid : {domainGuid, serverGuid, secondGuid})
    EXPECT_EQ(containing(lines, "guid=" + plainGuid(guid) + " type=").size(), 1u) << guid;
  EXPECT_TRUE(containing(lines, "unregister ").empty());
  EXPECT_EQ(storedGuid(serverKeyPath(computer)), serverGuid);

  (void)plugin.stopProduct();
  EXPECT_EQ(plugin.processDetachBeforeLogoff(), 1);
  EXPECT_EQ(plugin.processDetach(), 1);
}

TEST_F(EntProductTreeTest, UpdatesWaitingForADuplicationHaveTheirKindsDuplicatedAndGoOutAsOneRequest) {
  ASSERT_EQ(plugin.processAttach(), 1);
  ASSERT_EQ(plugin.processAttachAfterLogon(), 1);
  const std::string secondGuid = storedGuid(serverKeyPath(host->secondComputer()));
  ASSERT_EQ(secondGuid.size(), 36u) << secondGuid;

  const fs::path set = root.path() / "update-set";
  const auto made = vg::testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto port = vg::testing::freeTcpPort();
  const fs::path go = root.path() / "web-go";
  vg::testing::ChildProgram web(
      vg::testing::kPython,
      std::vector<std::string>{"-c", kHeldWebServer, set.string(), std::to_string(port),
                               go.string()});
  ASSERT_TRUE(web.waitForTcpPort(port));
  const std::string package = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                          platform::toUtf8(common::kHomeKeyPath));
  ASSERT_TRUE(home);
  const fs::path share =
      fs::path(home->stringValue(std::string_view("HomeDirectory")).valueOr("")) / "VglrShare";
  fs::remove(serverFile.string() + ".log");
  const int requestsBefore = hubTraced("CMD_PTWV_DO_UPDATE: wOption[");
  // The information server's duplications by their item count: 4 program components, 3 more
  // for the pattern, 6 more for the engine.
  const int programRunsBefore = hubTraced("NvuDuplicateEx Count=4 ");
  const int jointRunsBefore = hubTraced("NvuDuplicateEx Count=13 ");

  // Program, pattern and engine updates of the second scan server arrive together. The program
  // command has the information server duplicate the package (its program components only);
  // the pattern and engine commands arrive while that runs and wait at the gate, which then
  // duplicates both their kinds in one more run. The three go out as one request with all three
  // options.
  saveCommand("T-pattern", secondGuid, "MU_CMD_DEPLOY_AV_PATTERN_REQUEST");
  saveCommand("T-engine", secondGuid, "MU_CMD_DEPLOY_AV_ENGINE_REQUEST");
  saveCommand("T-program", secondGuid, "MU_CMD_DEPLOY_PROGRAM_REQUEST");
  {
    std::vector<std::thread> commands;
    commands.emplace_back(
        [&] { EXPECT_EQ(plugin.upgradeProduct(0, "", package.c_str(), "T-program"), 0); });
    EXPECT_TRUE(vg::testing::becomes(
        [&] { return occurrences(readFile(debugLog), "about to do XW duplicate") == 1; },
        std::chrono::minutes(5)));
    commands.emplace_back([&] {
      EXPECT_EQ(plugin.updatePattern(0, "", "", "", package.c_str(), "T-pattern"), 0);
    });
    commands.emplace_back([&] {
      EXPECT_EQ(plugin.updateScanEngine(0, 0, nullptr, package.c_str(), "T-engine"), 0);
    });
    // The duplication goes on once the two other commands wait for it.
    EXPECT_TRUE(vg::testing::becomes(
        [&] { return occurrences(readFile(debugLog), "wait for completion") == 2; },
        std::chrono::minutes(5)));
    std::ofstream(go.string()).put('\n');
    for (std::thread& command : commands) command.join();
  }
  EXPECT_TRUE(fs::exists(share / "qzx$pat.B24")) << "the pattern was not duplicated";
  EXPECT_EQ(occurrences(readFile(debugLog), "about to do XW duplicate"), 2u);
  EXPECT_EQ(hubTraced("NvuDuplicateEx Count=4 ") - programRunsBefore, 1)
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(hubTraced("NvuDuplicateEx Count=13 ") - jointRunsBefore, 1)
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(hubTraced("CMD_PTWV_DO_UPDATE: wOption[") - requestsBefore, 1)
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(hubTraced("CMD_PTWV_DO_UPDATE: wOption[7]"), 1)
      << console::testing::InfoHubScanHost::traceTail();
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"T-pattern", "MU_CMD_DEPLOY_AV_PATTERN_REQUEST"},
           {"T-engine", "MU_CMD_DEPLOY_AV_ENGINE_REQUEST"},
           {"T-program", "MU_CMD_DEPLOY_PROGRAM_REQUEST"}}) {
    const std::string document = trackingDocument(id);
    EXPECT_NE(document.find(name), std::string::npos) << id << ": " << document;
    EXPECT_NE(document.find("CTS_Success"), std::string::npos) << id << ": " << document;
    EN_EraseCommandXML(id.c_str());
  }

  // The information server's own program update: the information-server entity asks it to
  // update itself.
  saveCommand("T-self", kAgentGuid, "MU_CMD_DEPLOY_PROGRAM_REQUEST");
  EXPECT_EQ(plugin.upgradeProduct(0, "", package.c_str(), "T-self"), 0);
  EN_EraseCommandXML("T-self");
  EXPECT_EQ(hubTraced("CPatchWave::PTWVAgent Console=", "Option=4 "), 1)
      << console::testing::InfoHubScanHost::traceTail();
  std::string self = trackingDocument("T-self");
  EXPECT_NE(self.find("MU_CMD_DEPLOY_PROGRAM_REQUEST"), std::string::npos) << self;
  EXPECT_NE(self.find("CTS_Success"), std::string::npos) << self;

  // A package the information server cannot duplicate fails the command, and the scan server is
  // not asked to update.
  saveCommand("T-missing", secondGuid, "MU_CMD_DEPLOY_AV_PATTERN_REQUEST");
  const std::string missing = (root.path() / "no-such-set").string();
  EXPECT_EQ(plugin.updatePattern(0, "", "", "", missing.c_str(), "T-missing"), 0);
  EN_EraseCommandXML("T-missing");
  const std::string failed = trackingDocument("T-missing");
  EXPECT_NE(failed.find("CTS_Failure"), std::string::npos) << failed;
  EXPECT_EQ(hubTraced("CMD_PTWV_DO_UPDATE: wOption[") - requestsBefore, 1);

  // The configuration commands answer without an entity: they report their end.
  EXPECT_EQ(plugin.setScanNowConfPair(0, 0, nullptr, "T-scan-conf"), 0);
  EXPECT_EQ(plugin.setRealTimeConfPair(0, 0, nullptr, "T-realtime-conf"), 0);
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"T-scan-conf", "EN_CMD_SCAN_NOW_CONFIGURATION_REQUEST"},
           {"T-realtime-conf", "EN_CMD_REALTIME_SCAN_CONFIGURATION_REQUEST"}}) {
    const std::string document = trackingDocument(id);
    EXPECT_NE(document.find(name), std::string::npos) << id << ": " << document;
    EXPECT_NE(document.find("CTS_Success"), std::string::npos) << document;
    EXPECT_NE(document.find("Finish"), std::string::npos) << document;
  }

  (void)plugin.stopProduct();
  EXPECT_EQ(plugin.processDetachBeforeLogoff(), 1);
  EXPECT_EQ(plugin.processDetach(), 1);
}

// The value of a document's parameter, or "<none>".
std::string parameter(const std::string& document, const std::string& name) {
  const std::string key = "Name=\"" + name + "\" Value=\"";
  const auto at = document.find(key);
  if (at == std::string::npos) return "<none>";
  const auto start = at + key.size();
  return document.substr(start, document.find('"', start) - start);
}

TEST_F(EntProductTreeTest, AnInfectionCaughtInRealTimeArrivesAsAVirusLogAndTheStopEndsTheThreads) {
  ASSERT_EQ(plugin.processAttach(), 1);
  ASSERT_EQ(plugin.processAttachAfterLogon(), 1);
  const std::string serverGuid = storedGuid(serverKeyPath(host->computer()));
  ASSERT_EQ(serverGuid.size(), 36u) << serverGuid;

  // A wrapped test program lands in the first scan server's watched folder.
  const fs::path watched = root.path() / "watched";
  fs::create_directories(watched);
  fs::copy_file(filterdriver::test::clamTestFiles() / "clam.exe", watched / "clam.exe");
  // The scan server tells the information server, which pushes the virus-found event to the
  // plug-in; its log thread serves that server before the next round.
  const auto virusLogs = [&] { return documentsOf("1703"); };
  ASSERT_TRUE(vg::testing::becomes([&] { return !virusLogs().empty(); }, std::chrono::seconds(120)))
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_NE(readFile(debugLog).find("Dispatcher CMD_EVENT_BACK_VIRUSE_FOUND"), std::string::npos);
  const std::string document = virusLogs().front();

  // The row the scan server keeps for it, as an independent dBASE reader sees it.
  const auto read = vg::testing::runPython(R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    if row['EV'] == 0x65:
        print('%s|%s' % (text(row['VN']), text(row['FP'])))
        break
)",
                                           {(host->home() / "VglrLog" / "VglrLog.dbf").string()});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  const auto rows = vg::testing::outputLines(read.out);
  ASSERT_EQ(rows.size(), 1u) << read.out;
  const std::string virus = rows[0].substr(0, rows[0].find('|'));
  const std::string path = rows[0].substr(rows[0].find('|') + 1);
  // The engine's name, as far as the table's field holds it.
  EXPECT_FALSE(virus.empty());
  EXPECT_EQ(std::string("Vigilor.Test.ClamTestFile").rfind(virus, 0), 0u) << virus;
  EXPECT_EQ(path, (watched / "clam.exe").string());

  // The virus log in the scan server's own name, with the row's fields; xmllint checks it.
  EXPECT_NE(document.find("SrcID=\"" + serverGuid + "\""), std::string::npos) << document;
  EXPECT_EQ(parameter(document, "VLF_VirusName"), virus) << document;
  EXPECT_EQ(parameter(document, "VLF_FileName"), "clam.exe") << document;
  EXPECT_NE(path.find(parameter(document, "VLF_FilePath")), std::string::npos) << document;
  const auto lines = received();
  EXPECT_FALSE(containing(lines, "log 1703 ").empty());
  EXPECT_FALSE(containing(lines, " " + serverGuid + " SC_LOG_VIRUS_REQUEST").empty());

  // The stop ends the synchronisation, log and status-log threads within its bound.
  (void)plugin.stopProduct();
  const std::string traced = readFile(debugLog);
  for (const char* end : {"EN_SyncThread() end of function", "EN_LogThread() end of function",
                          "EN_StatusLogThread() end of function"})
    EXPECT_NE(traced.find(end), std::string::npos) << end;
  EXPECT_EQ(traced.find("has not ended in time"), std::string::npos);
  EXPECT_EQ(plugin.processDetachBeforeLogoff(), 1);
  EXPECT_EQ(plugin.processDetach(), 1);
}

// Store changes made through the information server's console commands: the plug-in's
// synchronisation (every second here) follows them, and the management server sees the
// registrations and the unregistration they give.
TEST_F(EntProductTreeTest, StoreChangesThroughTheConsoleAreMirroredAndRegistered) {
  {
    auto settings = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                  std::string_view(entproduct::kAgentProductKey));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->key.setDword(std::string_view("SyncTreeInterval"), 1));
  }
  ASSERT_EQ(plugin.processAttach(), 1);
  ASSERT_EQ(plugin.processAttachAfterLogon(), 1);
  const std::string second = host->secondComputer();
  const std::string secondGuid = storedGuid(serverKeyPath(second));
  ASSERT_EQ(secondGuid.size(), 36u) << secondGuid;
  ASSERT_EQ(containing(received(), "register ").size(), 3u);

  // The console's requests, as the console sends them through its channel.
  console::testing::StoreRequests store(state, host->hubPort());
  ASSERT_TRUE(store.connected());
  const auto ask = [&](DWORD code, const void* first, DWORD firstLength, const void* other,
                       DWORD otherLength) {
    return store.ask(code, first, firstLength, other, otherLength);
  };
  const auto name = [](const std::string& text) {
    return console::testing::StoreRequests::name(text);
  };
  console::testing::StoreRequests::DomainPair pair{};
  const auto pairOf = [&](const std::string& from, const std::string& to) {
    pair = console::testing::StoreRequests::pair(from, to);
  };
  const auto traced = [&](const std::string& text) {
    return readFile(debugLog).find(text) != std::string::npos;
  };
  const auto domainKey = [](const std::string& domain) {
    return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\" + domain;
  };

  const auto registrationsOf = [&](const std::string& guid, const std::string& rest) {
    return containing(received(), "guid=" + plainGuid(guid) + rest).size();
  };
  const auto within = [](const std::function<bool()>& condition) {
    return vg::testing::becomes(condition, std::chrono::seconds(120));
  };
  const std::string agent = " parent=" + plainGuid(kAgentGuid);

  // A new domain and the second server moved into it: the domain is registered under the
  // agent; the server, which the new domain reads with its keys, is registered again under it
  // with the GUID its key kept.
  const auto lab = name("Lab");
  ASSERT_TRUE(ask(protocol::CMD_CREATE_DOMAIN, &lab, sizeof lab, nullptr, 0));
  const auto moved = name(second);
  pairOf("Default", "Lab");
  ASSERT_TRUE(ask(protocol::CMD_MOVE_SERVER, &moved, sizeof moved, &pair, sizeof pair));
  ASSERT_TRUE(within([&] { return storedGuid(domainKey("Lab")).size() == 36; }));
  const std::string labGuid = storedGuid(domainKey("Lab"));
  ASSERT_TRUE(within([&] {
    return registrationsOf(secondGuid, " type=2 parent=" + plainGuid(labGuid)) == 1;
  }));
  EXPECT_EQ(registrationsOf(labGuid, " type=3" + agent + " name=Lab"), 1u);
  EXPECT_EQ(storedGuid(domainKey("Lab") + "\\" + second + "-0"), secondGuid);
  ASSERT_TRUE(within([&] { return traced("Remove Server[" + second + "], Domain[Default]"); }));

  // The domain renamed: the same entity, registered again under its new name, and its server
  // registered again under it.
  pairOf("Lab", "Research");
  ASSERT_TRUE(ask(protocol::CMD_RENAME_DOMAIN, &pair, sizeof pair, nullptr, 0));
  ASSERT_TRUE(within([&] { return traced("It is a renamed domain from [Lab] to [Research]"); }));
  ASSERT_TRUE(within([&] { return registrationsOf(labGuid, " type=3" + agent + " name=Research") == 1; }));
  EXPECT_EQ(storedGuid(domainKey("Research")), labGuid);
  ASSERT_TRUE(within([&] {
    return registrationsOf(secondGuid, " type=2 parent=" + plainGuid(labGuid)) == 2;
  }));

  // The server moved back into a domain the tree holds: the same entity, registered again under
  // that domain; the emptied domain leaves the tree and its entity is unregistered.
  const std::string defaultGuid = storedGuid(domainKey("Default"));
  pairOf("Research", "Default");
  ASSERT_TRUE(ask(protocol::CMD_MOVE_SERVER, &moved, sizeof moved, &pair, sizeof pair));
  ASSERT_TRUE(within([&] { return traced("It is a moved server [" + second + "]"); }));
  const auto research = name("Research");
  ASSERT_TRUE(ask(protocol::CMD_DELETE_DOMAIN, &research, sizeof research, nullptr, 0));
  ASSERT_TRUE(within([&] { return traced("Remove Domain[Research]"); }));
  auto lines = received();
  const auto unregistrations = containing(lines, "unregister ");
  // With the management server and its directory module alike.
  ASSERT_EQ(unregistrations.size(), 2u) << lines.back();
  for (const std::string& line : unregistrations)
    EXPECT_NE(line.find("guid=" + plainGuid(labGuid)), std::string::npos) << line;
  EXPECT_EQ(containing(lines, "guid=" + plainGuid(secondGuid) + " type=2 parent=" +
                                  plainGuid(defaultGuid))
                .size(),
            2u)
      << "registered at the start and again when it came back";
  EXPECT_EQ(storedGuid(serverKeyPath(second)), secondGuid);

  // The server deleted from the store: it leaves the tree, and the next round's check of the
  // registered entities unregisters it.
  const auto defaultDomain = name("Default");
  ASSERT_TRUE(ask(protocol::CMD_DELETE_SERVER, &moved, sizeof moved, &defaultDomain,
                  sizeof defaultDomain));
  ASSERT_TRUE(within([&] {
    const std::string all = readFile(debugLog);
    return all.find("Remove Server[" + second + "], Domain[Default]") !=
           all.rfind("Remove Server[" + second + "], Domain[Default]");
  }));
  const auto serverUnregistrations = [&] {
    return containing(containing(received(), "unregister "), "guid=" + plainGuid(secondGuid));
  };
  ASSERT_TRUE(within([&] { return serverUnregistrations().size() == 2; }));
  EXPECT_EQ(containing(received(), "unregister ").size(), 4u);

  (void)plugin.stopProduct();
  EXPECT_EQ(plugin.processDetachBeforeLogoff(), 1);
  EXPECT_EQ(plugin.processDetach(), 1);
}

}  // namespace
}  // namespace vg::mgmt
