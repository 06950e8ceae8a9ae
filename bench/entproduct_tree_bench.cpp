// The agent's product plug-in beside the information server program with two scan services of its
// domain (own host roots), the router and the test management server:
// - registering the domain tree of 200 scan servers of the store (the two real ones, the rest
//   off line: names that resolve nowhere) with new GUIDs, beside the tree of the two real ones
//   alone in the same run; the messages the management server received are counted;
// - ten engine updates of one scan server arriving together: one duplication of the package by
//   the information server from python's http.server (the others wait at the gate), then one
//   combined request, to the last command's report; beside one engine update alone. Both include
//   the product's gathering window (5 s, and 3 s more for the commands that joined another's
//   request): the figure to watch is what lies above it;
// - one status round over the store (every server asked for its status, its status log sent):
//   the two real servers with 8 and with 98 off line ones (names that resolve nowhere), beside
//   the information server's status answers alone (one raw request per stored server) in the
//   same round; the design's round is "StatusLogInterval" (600 s at load);
// - the log drain of the first scan server holding 1,000 new infections (written through its
//   log keeper): the plug-in's log rounds of "EventLogFetchCount" 50 records, back to back, until
//   the log's end, against the design's cap (the fetch count per "EventLogInterval": 20 per 60 s
//   at load), beside python's dBASE reader reading the same log table.
// Run by hand as root (the second scan service lives in namespaces of its own).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/router_host.h"
#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/keeper_rows.h"
#include "filterdriver/testing/test_files.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "testing/child_program.h"
#include "testing/file_text.h"
#include "testing/hex_text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace {

namespace fs = std::filesystem;
using namespace vg;

constexpr const char* kAgentGuid = "0A0B0C0D0E0F-11223344-5566-7788-99AA";
constexpr int kStoreServers = 200;


// The scripted server's reply to a log request of `type`, with ReturnCode 0.
std::string logReply(const char* type) {
  const std::string product = std::string("SLF_PRODUCT_KZDQ") + '\0';
  const std::string source = std::string("server") + '\0';
  const std::string document = std::string("<?xml version='1.0'?><Document><MSG Type='") + type +
                               "'><P Name='ReturnCode' Value='0'/></MSG></Document>" + '\0';
  const auto total =
      static_cast<std::uint32_t>(4 + product.size() + source.size() + document.size());
  const std::string length{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                           static_cast<char>(total >> 8), static_cast<char>(total)};
  return "x:" + vg::testing::hexText(length + product + source + document);
}

std::string domainPath() {
  return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\Default";
}

std::size_t linesOf(const fs::path& file) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Site {
  testing::TempHostRoot root;
  fs::path serverFile = root.path() / "server";
  fs::path debugLog = root.path() / "agent-debug.log";
  std::unique_ptr<testing::ChildProgram> router;
  std::unique_ptr<testing::ChildProgram> server;
  std::unique_ptr<testing::ChildProgram> web;
  console::ConsoleState state;
  console::MessageBus bus;
  std::unique_ptr<console::testing::InfoHubScanHost> host;
  agent::ProductPlugin plugin;
  std::string package;
  std::string secondGuid;
  std::string problem = start();

  // Empty when everything started; otherwise what did not.
  std::string start() {
    const std::uint16_t inner = bench::startRouter(root.path(), router);
    if (inner == 0) return "the router did not start";
    std::ofstream(serverFile.string() + ".script")
        << "667 668 i:0 i:0\n1701 1702 " << logReply("MU_LOG_STATUS_REPLY") << " l:3\n1503 1504 "
        << logReply("MU_LOG_EVENT_TRACKING_ID_REPLY") << " l:3\n1703 1704 "
        << logReply("MU_LOG_VIRUS_REPLY") << " l:3\n1501 1502 " << logReply("MU_LOG_EVENT_REPLY")
        << " l:3\n";
    server = std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer", std::vector<std::string>{std::to_string(inner), serverFile.string(), "ms"});
    if (!server->waitFor([&] { return fs::exists(serverFile); }, 60000))
      return "the management server did not start";
    if (mgmt::MR_connect("127.0.0.1", inner) != 0) return "no router connection";
    char login[256] = {};
    (void)common::EncryptSaltedString("dm-login-7Q", login, sizeof login);
    std::ofstream(root.path() / "Entity.cfg")
        << "DM_Activate=" << login << "\nENTITY_guid=" << kAgentGuid
        << "\nENTITY_last_registration_time=2026-12-16 09:00:00\n";
    if (mgmt::EN_openConfigFile((root.path() / "Entity.cfg").c_str()) != 0) return "no Entity.cfg";
    agent::EN_Logger_setLogFile(debugLog.c_str());
    agent::EN_Logger_setLogLevel(agent::kLogInfo);
    if (agent::EN_Internal_Initial() != 0 || agent::EntUtil_queryNVOV() != 0)
      return "the agent's utility library did not start";

    host = std::make_unique<console::testing::InfoHubScanHost>(root.path(), state, bus);
    host->alsoSecondServer("vgsecond");
    host->asPeerOnConsolePorts();
    if (std::string failed = host->start(); !failed.empty()) return failed;
    auto manager = platform::ServiceManager::open();
    if (!manager) return "no service manager";
    platform::ServiceConfig service;
    service.binaryPathName =
        platform::toUtf16("\"" + (testing::buildBinDir() / "vg_test_service").string() + "\"");
    auto infohub = manager->createService(u"Infohub", service);
    if (!infohub || !infohub->start()) return "no information server service";

    const fs::path set = root.path() / "update-set";
    if (testing::makeUpdateSet(filterdriver::test::testPatterns(), set).exitCode != 0)
      return "no update set";
    std::string url;
    web = testing::serveOverHttp(set, url);
    if (!web) return "the web server did not start";
    package = url + "/";

    std::string unbound;
    if (!agent::bindProductPlugin((testing::buildBinDir() / "libEntProduct.so").string(), plugin,
                                  unbound))
      return unbound;
    if (plugin.processAttach() != 1 || plugin.processAttachAfterLogon() != 1)
      return "the plug-in did not start";
    // The plug-in takes the first information server that answers on the console ports: one of
    // a test running beside this program may hold a lower one, and the figures would be its.
    const std::string registered =
        "registered to IS at port [" + std::to_string(host->hubPort()) + "]";
    if (vg::testing::fileText(debugLog).find(registered) == std::string::npos)
      return "the plug-in registered with another information server than this one (port " +
             std::to_string(host->hubPort()) +
             "): run the benchmark when no test holds the console ports";
    auto second = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                              domainPath() + "\\" + host->secondComputer() + "-0");
    if (second) secondGuid = second->stringValue(std::string_view("OVEntityGuid")).valueOr("");
    if (secondGuid.empty()) return "the second server was not registered";
    return "";
  }
  ~Site() {
    if (plugin.stopProduct != nullptr) {
      (void)plugin.stopProduct();
      (void)plugin.processDetachBeforeLogoff();
      (void)plugin.processDetach();
    }
    web.reset();
    host.reset();
    agent::EN_Internal_Deinitial();
    agent::EN_Logger_setLogFile(nullptr);
    mgmt::EN_closeConfigFile();
    mgmt::MR_disconnect(nullptr);
  }

  // The plug-in's own threads stop (once): the rounds measured are the only ones. The stop also
  // unregisters the plug-in's console from the information server, which from then on refuses
  // the requests of this process until a tree of the benchmark registers it again.
  void stopThreads() {
    if (threadsStopped) return;
    (void)plugin.stopProduct();
    threadsStopped = true;
    // The trees measured are this program's own copy of the plug-in's code, apart from the
    // loaded library's: their walks take this copy's tree guard, which the library's attach did
    // not make (without it a walk ends at once, with no server visited).
    if (!entproduct::entityTreeGuard().valid()) (void)entproduct::entityTreeGuard().create();
  }
  bool threadsStopped = false;

  // The store holds the two real servers and `offline` more; no server or domain keeps a GUID,
  // so the next registration makes new ones.
  void storeServers(int offline) {
    auto domain = platform::RegistryKey::open(platform::RootKey::LocalMachine, domainPath());
    if (!domain) return;
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
      char name[256];
      DWORD length = sizeof name;
      if (!domain->enumSubkey(index, name, &length)) break;
      names.emplace_back(name, length);
    }
    for (const std::string& name : names) {
      if (name.rfind("OFFLINE", 0) == 0) {
        (void)domain->deleteTree(std::string_view(name));
        continue;
      }
      if (auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                                 domainPath() + "\\" + name)) {
        (void)key->deleteValue(std::string_view("OVEntityGuid"));
        (void)key->deleteValue(std::string_view("OVEntityCert"));
      }
    }
    (void)domain->deleteValue(std::string_view("OVEntityGuid"));
    (void)domain->deleteValue(std::string_view("OVEntityCert"));
    for (int i = 1; i <= offline; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "OFFLINE%03d-0", i);
      (void)platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                          domainPath() + "\\" + name);
    }
  }
};

// One host for the run, taken down by main() before the program exits (by then the libraries'
// per-thread state of the main thread is gone).
std::unique_ptr<Site> g_site;
Site& site() {
  if (!g_site) g_site = std::make_unique<Site>();
  return *g_site;
}

// The full registration of the tree (domain first, then each server under it) with new GUIDs.
void BM_RegisterTree(benchmark::State& state) {
  Site& s = site();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  const int servers = static_cast<int>(state.range(0));
  double seconds = 0;
  std::size_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.storeServers(servers - 2);
    entproduct::InfoServer tree("127.0.0.1", static_cast<int>(s.host->hubPort()));
    tree.SetEntityGuid(kAgentGuid);
    fs::remove(s.serverFile.string() + ".log");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    (void)tree.RegisterToOV(true);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    messages += linesOf(s.serverFile.string() + ".log");
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["seconds"] = seconds / runs;
  state.counters["ms_per_server"] = seconds * 1000 / runs / servers;
  state.counters["messages"] = static_cast<double>(messages) / runs;
  s.storeServers(0);
}
BENCHMARK(BM_RegisterTree)
    ->Arg(2)
    ->Arg(kStoreServers)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// `range(0)` engine updates of the second scan server at once, through the plug-in's export, to
// the last one's report.
void BM_ConcurrentEngineUpdates(benchmark::State& state) {
  Site& s = site();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  const int commands = static_cast<int>(state.range(0));
  double seconds = 0;
  std::size_t duplications = 0;
  std::size_t failures = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> ids;
    for (int i = 0; i < commands; ++i) {
      ids.push_back("B-" + std::to_string(round) + "-" + std::to_string(i));
      const std::string document = "<?xml version='1.0'?><Document DstID='" + s.secondGuid +
                                   "'><MSG Type='MU_CMD_DEPLOY_AV_ENGINE_REQUEST'/></Document>";
      (void)agent::EN_SaveCommandXML(ids.back().c_str(), document.c_str());
    }
    ++round;
    const std::size_t logBefore = fs::file_size(s.debugLog);
    fs::remove(s.serverFile.string() + ".log");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (const std::string& id : ids)
      threads.emplace_back(
          [&] { (void)s.plugin.updateScanEngine(0, 0, nullptr, s.package.c_str(), id.c_str()); });
    for (std::thread& thread : threads) thread.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    for (const std::string& id : ids) agent::EN_EraseCommandXML(id.c_str());
    const std::string log = vg::testing::fileText(s.debugLog).substr(logBefore);
    duplications += occurrences(log, "about to do XW duplicate");
    failures +=
        occurrences(vg::testing::fileText(s.serverFile.string() + ".log"), vg::testing::hexText("CTS_Failure"));
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["seconds_to_last_report"] = seconds / runs;
  state.counters["duplications"] = static_cast<double>(duplications) / runs;
  state.counters["failed_reports"] = static_cast<double>(failures) / runs;
}
BENCHMARK(BM_ConcurrentEngineUpdates)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One status round over the store: the two real servers and range(0) - 2 off line ones.
void BM_StatusRound(benchmark::State& state) {
  Site& s = site();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  const int servers = static_cast<int>(state.range(0));
  s.stopThreads();
  s.storeServers(servers - 2);
  entproduct::InfoServer tree("127.0.0.1", static_cast<int>(s.host->hubPort()));
  tree.SetEntityGuid(kAgentGuid);
  if (!tree.RegisterConsoleToIS()) return state.SkipWithError("no console registration");
  (void)tree.RegisterToOV(true);
  std::vector<std::string> names = {s.host->computer(), s.host->secondComputer()};
  for (int i = 1; i <= servers - 2; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "OFFLINE%03d", i);
    names.emplace_back(name);
  }
  double seconds = 0;
  double peerSeconds = 0;
  std::size_t logs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(s.serverFile.string() + ".log");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    (void)tree.SendStatusLogs(0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    logs += occurrences(vg::testing::fileText(s.serverFile.string() + ".log"), "1701 ");
    const auto peerStart = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
      nodelink::structServerName self{};
      std::snprintf(self.szServerName, sizeof self.szServerName, "%s", name.c_str());
      protocol::ServerStatusRecord record{};
      DWORD result = 0;
      (void)entproduct::CCommandSender::ForPort(static_cast<int>(s.host->hubPort()))
          ->IOCommand(protocol::CMD_GET_SERVER_STATUS_INFO, 1, nullptr, &self, sizeof self,
                      nullptr, 0, nullptr, 0, &record, sizeof record, nullptr, 0, &result, true,
                      false, 60000);
    }
    peerSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["seconds"] = seconds / runs;
  state.counters["peer_status_requests_seconds"] = peerSeconds / runs;
  state.counters["status_logs_sent"] = static_cast<double>(logs) / runs;
  state.counters["share_of_600s_interval"] = seconds / runs / 600;
  s.storeServers(0);
}
BENCHMARK(BM_StatusRound)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The first scan server's log drained after 1,000 new infections.
void BM_LogDrain(benchmark::State& state) {
  Site& s = site();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  constexpr int kRecords = 1000;
  constexpr int kFetchCount = 50;
  s.stopThreads();
  s.storeServers(0);
  entproduct::InfoServer tree("127.0.0.1", static_cast<int>(s.host->hubPort()));
  tree.SetEntityGuid(kAgentGuid);
  if (!tree.RegisterConsoleToIS()) return state.SkipWithError("no console registration");
  (void)tree.RegisterToOV(true);
  entproduct::NormalServer* first = tree.LookupNSByName(s.host->computer());
  if (first == nullptr) return state.SkipWithError("the first server is not in the tree");
  console::testing::KeeperRows keeper;
  if (!keeper.failure().empty()) return state.SkipWithError(keeper.failure().c_str());
  // Rounds until one ends without a record sent.
  const auto drain = [&] {
    int rounds = 0;
    for (;;) {
      const std::uint64_t before = first->LogPointer();
      first->SetFetchDelay(0);
      (void)first->SendLogs(kFetchCount);
      ++rounds;
      if (first->LogPointer() == before) return rounds;
    }
  };
  double seconds = 0;
  double peerSeconds = 0;
  std::size_t sent = 0;
  int rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)drain();  // what the log held before
    if (keeper.addInfections(kRecords / 2) != 0) return state.SkipWithError("no rows written");
    fs::remove(s.serverFile.string() + ".log");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    rounds += drain();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    const std::string received = vg::testing::fileText(s.serverFile.string() + ".log");
    sent += occurrences(received, "1703 ") + occurrences(received, "1501 ");
    const auto peerStart = std::chrono::steady_clock::now();
    const auto read = testing::runProgram(
        "/usr/bin/python3",
        {"-c", "import sys\nfrom dbfread import DBF\nprint(sum(1 for _ in DBF(sys.argv[1], "
               "encoding='latin-1')))",
         (s.host->home() / "VglrLog" / "VglrLog.dbf").string()});
    peerSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();
    if (read.exitCode != 0) return state.SkipWithError("the dBASE reader failed");
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["seconds"] = seconds / runs;
  state.counters["logs_sent"] = static_cast<double>(sent) / runs;
  state.counters["rounds"] = rounds / runs;
  state.counters["logs_per_second"] = static_cast<double>(sent) / seconds;
  state.counters["design_cap_seconds"] = static_cast<double>(sent) / runs / 20 * 60;
  state.counters["peer_dbfread_seconds"] = peerSeconds / runs;
}
BENCHMARK(BM_LogDrain)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  g_site.reset();
  benchmark::Shutdown();
  return 0;
}
