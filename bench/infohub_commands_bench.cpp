// The information server's setting commands on loopback: CMD_GET_REALTIME_SCAN from 1, 50 and 200
// consoles at once through InfoHub to one scan server (p50 and p99 of the round trip), beside
// the same number of threads calling the scan server directly with the RPC client; and
// CMD_SET_REALTIME_SCAN on 200 scan-server names (eight real scan servers, each name its own
// connection). A console's whole tree read over 2,000 servers in 50 domains beside the plain
// ping of the same console; CMD_GET_SERVER_INFO_EX through InfoHub beside impacket's direct
// 0xA0036 to the same scan server; CMD_NEW_TASK on the 200 names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/infohub_site.h"
#include "common/task_records.h"
#include "infohub/data/information_server_store.h"
#include "bench/scan_server_host.h"
#include "infohub/console_registry.h"
#include "infohub/info_hub.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/other_os_support.h"
#include "infohub/thread_base.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "protocol/is_commands.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include <fstream>

namespace {

using vg::BYTE;
using vg::DWORD;
namespace ih = vg::infohub;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";
constexpr int kRealServers = 8;
constexpr int kSetTargets = 200;
constexpr int kCallsPerConsole = 40;
constexpr int kTreeDomains = 50;
constexpr int kTreeServersPerDomain = 40;

// The zero-filled record ends the name, since no terminator is copied. The length is not checked,
// so a name must be shorter than szServerName, as REAL and SRV199 are.
ih::structServerName Target(const std::string& name) {
  ih::structServerName record{};
  std::memcpy(record.szServerName, name.data(), name.size());
  return record;
}

// The body holds the target records first and the payload after them, and the header's count
// covers the targets only. Commands that carry a record as payload pass an empty target list and
// so send a count of 0.
std::vector<BYTE> Command(DWORD command, DWORD callbackPort,
                          const std::vector<ih::structServerName>& targets,
                          const std::vector<BYTE>& payload = {}) {
  std::vector<BYTE> body(targets.size() * sizeof(ih::structServerName));
  std::memcpy(body.data(), targets.data(), body.size());
  body.insert(body.end(), payload.begin(), payload.end());
  return ih::testing::Package(command, body, callbackPort, static_cast<DWORD>(targets.size()));
}

// Scan servers (GdRpcSrv with the engine stand-in) on loopback addresses of their own: REAL, and
// SRV<n> spread over eight of them; an information server with consoles registered as programs
// of this computer, each with a callback listener of its own.
struct Site : vg::bench::InfoHubSite {
  // Keeps the listening sockets open for the life of the site, so each registered callback port
  // stays taken by its console.
  std::vector<vg::platform::Socket> callbacks;
  ih::InformationServerStore store{dataMan};
  std::string realAddress;
  ih::CInfoHub hub;

  // A console registered as a program of this computer: its callback port.
  DWORD console() {
    // Port 0 lets the system pick a free port, which is then read back from the socket. The
    // function returns 0 both when listening fails and when the registration is refused.
    auto socket = vg::platform::Socket::listenOn(vg::platform::SocketAddress::loopback(0));
    if (!socket) return 0;
    const DWORD port = socket->localAddress()->port();
    callbacks.push_back(std::move(*socket));
    vg::nodelink::structConsoleRegistration registration{};
    std::memcpy(registration.szComputerName, "BENCH", 5);
    registration.dwCallbackPort = port;
    registration.dwConsoleType = vg::nodelink::kConsoleTypeProgram;
    vg::WCHAR name[52] = {};
    return dataMan.Console().RegisterConsole(registration, "127.0.0.1", name, 52) == 0 ? port : 0;
  }

  Site() : InfoHubSite(kKey) {
    auto homeKey = home();
    std::vector<std::string> addresses;
    for (int i = 0; i < kRealServers; ++i) addresses.push_back(ih::testing::UniqueLoopbackAddress());
    // REAL shares the first address with SRV0, SRV8, SRV16 and so on, so its requests reach the
    // same scan server as theirs.
    realAddress = addresses[0];
    alias(homeKey, "REAL", addresses[0]);
    // The names go round the eight addresses, 25 names to each: SRV0 and SRV8 share address 0, and
    // SRV199 gets address 199 % 8 = 7.
    for (int i = 0; i < kSetTargets; ++i)
      alias(homeKey, "SRV" + std::to_string(i),
            addresses[static_cast<std::size_t>(i % kRealServers)]);
    for (const std::string& address : addresses)
      start("vg_infohub_scan_server", address, {vg::bench::engineDouble()});
    // The tree a large site shows: 50 domains of 40 servers, written straight into the store's
    // keys (adding them by command would test each server first).
    for (int d = 0; d < kTreeDomains; ++d) {
      for (int n = 0; n < kTreeServersPerDomain; ++n) {
        // Host numbers run on across domains, so no name repeats: TREE0 holds HOST0 to HOST39,
        // TREE1 starts at HOST40 and TREE49 ends at HOST1999.
        const std::string key = "InformationServer\\TREE" + std::to_string(d) + "\\HOST" +
                                std::to_string(d * kTreeServersPerDomain + n) + "-0";
        // Once ready is false the short-circuit creates no more keys, and the benchmarks skip
        // themselves.
        ready = ready && homeKey.createSubkey(key).ok();
      }
    }
    // The keys were written without going through the store, so it has to read them again before
    // it is handed to the data manager.
    store.ReloadKeys();
    dataMan.SetInformationServer(&store);
    ready = ready && dataMan.Tasks().InitTaskKey(false);
    (void)dataMan.SetAgentPassword(u"secret");
    // The hub starts only after the store, the task key and the password are set up, and not at
    // all if an earlier step failed.
    ready = ready && hub.Start(vg::testing::freeTcpPort()) == 0;
    // Clears the event so that a stop signalled earlier in this process does not carry over to
    // this hub.
    ih::ServiceStopEvent()->reset();
  }
  // The hub stops first, while the data manager still has its store. The pointer is then cleared
  // because the store, a member here, is destroyed before dataMan, which belongs to the base.
  ~Site() {
    hub.Stop();
    dataMan.SetInformationServer(nullptr);
  }
};

// Built on first use and shared by the benchmarks below. Each calls it before its timed loop, so
// the set-up is not measured.
Site& site() {
  static Site instance;
  return instance;
}

// Sorts the caller's samples in place and turns microseconds into milliseconds. With no samples it
// sets no counters at all, not even failed.
void Report(benchmark::State& state, std::vector<double>& micros, int failed) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  state.counters["p50_ms"] = micros[micros.size() / 2] / 1000.0;
  // 8,000 samples give index 7,920. With 40 samples the index is 39, the slowest call, so p99 is
  // then simply the maximum.
  state.counters["p99_ms"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)] / 1000.0;
  state.counters["calls"] = static_cast<double>(micros.size());
  state.counters["failed"] = failed;
}

// `consoles` threads at once, each its own connection and registration, 40 gets each.
void BM_GetThroughInfoHub(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server or information server");
  const int consoles = static_cast<int>(state.range(0));
  // Kept between runs, so going from 1 to 50 to 200 consoles registers only the 49 and then the
  // 150 that are still needed. It is filled before the threads start, and they only read it.
  static std::vector<DWORD> ports;
  while (static_cast<int>(ports.size()) < consoles) ports.push_back(s.console());
  std::vector<double> micros;
  int failed = 0;
  for (auto _ : state) {
    // Each thread writes to its own slot of perThread and failures, so no lock disturbs the
    // timing; the slots are merged after the join.
    std::vector<std::vector<double>> perThread(static_cast<std::size_t>(consoles));
    std::vector<int> failures(static_cast<std::size_t>(consoles), 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < consoles; ++c) {
      threads.emplace_back([&, c] {
        ih::testing::RawClient client(s.hub.Port());
        const auto package = Command(vg::protocol::CMD_GET_REALTIME_SCAN,
                                     ports[static_cast<std::size_t>(c)], {Target("REAL")});
        (void)client.Exchange(package);  // binds the console's connection to the scan server
        for (int i = 0; i < kCallsPerConsole; ++i) {
          const auto start = Clock::now();
          const auto reply = client.Exchange(package);
          const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start);
          // A failed call is counted and its time is still recorded, so failures are part of the
          // percentiles as well.
          if (!reply || ih::testing::HeaderOf(*reply).Result != 0) ++failures[c];
          perThread[static_cast<std::size_t>(c)].push_back(took.count());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int c = 0; c < consoles; ++c) {
      micros.insert(micros.end(), perThread[c].begin(), perThread[c].end());
      failed += failures[c];
    }
  }
  Report(state, micros, failed);
}
BENCHMARK(BM_GetThroughInfoHub)->Arg(1)->Arg(50)->Arg(200)->Iterations(1)->UseRealTime();

// The same gets straight from the RPC client, one binding per thread.
void BM_GetDirect(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  const int threadsWanted = static_cast<int>(state.range(0));
  std::vector<double> micros;
  int failed = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> perThread(static_cast<std::size_t>(threadsWanted));
    std::vector<int> failures(static_cast<std::size_t>(threadsWanted), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsWanted; ++t) {
      threads.emplace_back([&, t] {
        CGdRpcClient client;
        // A thread without a binding reports all 40 of its calls as failed and adds no times, so
        // calls can be lower than threads × 40.
        if (client.CreateBinding("REAL", 0, 1) != 0) {
          failures[t] = kCallsPerConsole;
          return;
        }
        // One 1,640-byte buffer serves all of the thread's calls. The first call is left untimed,
        // as in the run through InfoHub, so both compare calls on a connection already in use.
        std::vector<BYTE> record(1640);
        (void)client.IO(0x30003, record.data(), 1640);
        for (int i = 0; i < kCallsPerConsole; ++i) {
          const auto start = Clock::now();
          const DWORD result = client.IO(0x30003, record.data(), 1640);
          const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start);
          if (result != 0) ++failures[t];
          perThread[static_cast<std::size_t>(t)].push_back(took.count());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < threadsWanted; ++t) {
      micros.insert(micros.end(), perThread[t].begin(), perThread[t].end());
      failed += failures[t];
    }
  }
  Report(state, micros, failed);
}
BENCHMARK(BM_GetDirect)->Arg(1)->Arg(50)->Arg(200)->Iterations(1)->UseRealTime();

// One set of the real-time settings on 200 scan-server names, after a first set bound them.
void BM_SetOn200Servers(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  const DWORD port = s.console();
  std::vector<ih::structServerName> targets;
  for (int i = 0; i < kSetTargets; ++i) targets.push_back(Target("SRV" + std::to_string(i)));
  ih::testing::RawClient client(s.hub.Port());
  // The settings come from SRV0, so the sets below write back real values. The size check, a
  // 28-byte header plus 1,640 bytes of settings, makes the slice on the next line valid.
  const auto got = client.Exchange(Command(vg::protocol::CMD_GET_REALTIME_SCAN, port, {targets[0]}));
  if (!got || got->size() != 28 + 1640) return state.SkipWithError("no settings");
  const std::vector<BYTE> settings(got->begin() + 28, got->end());
  // All 200 targets travel in one command, so one exchange below stands for a set on every name.
  const auto package = Command(vg::protocol::CMD_SET_REALTIME_SCAN, port, targets, settings);
  (void)client.Exchange(package);
  DWORD failures = 0;
  for (auto _ : state) {
    const auto reply = client.Exchange(package);
    if (!reply) return state.SkipWithError("no reply");
    // The reply's Count is added up as the number of targets that failed. The sum runs over all
    // five iterations, so 200 failing names would show as 1,000.
    failures += ih::testing::HeaderOf(*reply).Count;
  }
  state.counters["failed_targets"] = failures;
}
BENCHMARK(BM_SetOn200Servers)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// A console's whole tree: the number of domains, their records, then each domain's servers.
void BM_TreeRead(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no information server");
  const DWORD port = s.console();
  ih::testing::RawClient client(s.hub.Port());
  std::vector<double> micros;
  std::size_t servers = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto number = client.Exchange(Command(vg::protocol::CMD_GET_DOMAIN_NUMBER, port, {}));
    if (!number) return state.SkipWithError("no domain number");
    const auto domains = client.Exchange(Command(vg::protocol::CMD_GET_ALL_DOMAINNAME, port, {}));
    if (!domains) return state.SkipWithError("no domains");
    // Reset for each pass, so the counter shows the servers of one tree and not the sum over 50
    // iterations.
    servers = 0;
    const DWORD count = ih::testing::HeaderOf(*domains).Count;
    for (DWORD d = 0; d < count; ++d) {
      ih::structServerName domain{};
      // Record d starts behind the 28-byte reply header, so with d = 2 the offset is 28 plus two
      // record sizes.
      std::memcpy(&domain, domains->data() + 28 + d * sizeof(domain), sizeof(domain));
      DWORD inDomain = 0;
      // The reply keeps a domain's server count at byte 52 of the record, while the request wants
      // it in dwServerCount. It is copied out bytewise and then moved there.
      std::memcpy(&inDomain, reinterpret_cast<const BYTE*>(&domain) + 52, sizeof(inDomain));
      domain.dwServerCount = inDomain;
      std::vector<BYTE> body(sizeof(domain));
      std::memcpy(body.data(), &domain, sizeof(domain));
      // The domain record goes as payload with no targets, so the header's count is 0.
      const auto listed =
          client.Exchange(Command(vg::protocol::CMD_GET_ALL_SERVERNAME, port, {}, body));
      if (!listed) return state.SkipWithError("no server list");
      servers += ih::testing::HeaderOf(*listed).Count;
    }
    // One sample is a whole tree: with 50 domains that is 52 round trips, two for the domains and
    // one for each server list.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Failures are passed as 0 because a missing reply has already ended the benchmark above.
  Report(state, micros, 0);
  state.counters["servers"] = static_cast<double>(servers);
  // The floor: one round trip of the same console that touches no store.
  std::vector<double> pings;
  // Runs after the timed loop on the same connection, so the pings do not add to the tree's time.
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    (void)client.Exchange(Command(vg::protocol::CMD_GET_DOMAIN_NUMBER, port, {}));
    pings.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(pings.begin(), pings.end());
  state.counters["one_request_p50_ms"] = pings[pings.size() / 2] / 1000.0;
}
BENCHMARK(BM_TreeRead)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

// CMD_GET_SERVER_INFO_EX for REAL through InfoHub, beside impacket asking REAL for 0xA0036
// directly in the same run.
void BM_ServerInfoExThroughInfoHub(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no information server");
  const DWORD port = s.console();
  ih::testing::RawClient client(s.hub.Port());
  // The server's record is sent as payload and not as a target, as in the tree read. The package
  // is built once and reused, so the loop times the exchange alone.
  const auto package = Command(vg::protocol::CMD_GET_SERVER_INFO_EX, port, {}, [] {
    const ih::structServerName target = Target("REAL");
    std::vector<BYTE> body(sizeof(target));
    std::memcpy(body.data(), &target, sizeof(target));
    return body;
  }());
  (void)client.Exchange(package);
  std::vector<double> micros;
  int failed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto reply = client.Exchange(package);
    // The time is taken before the reply is checked, so a failed call counts in the percentiles
    // too.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!reply || ih::testing::HeaderOf(*reply).Result != 0) ++failed;
  }
  Report(state, micros, failed);
  const auto results = s.root.path() / "latency.txt";
  // The peer script gets the key as hex text on its command line, derived from the same key the
  // site was built with.
  const auto key = vg::testing::hexOf(vg::rpc::detail::keyBytes(s.key));
  // Runs after the loop, so the two clients do not compete for the scan server.
  const auto run = vg::testing::runProgram(
      vg::testing::kPython, {VG_RPC_PEER_SCRIPT, "latency", s.realAddress,
                             std::to_string(s.rpcPort), key, "500", results.string()});
  if (run.exitCode != 0) return state.SkipWithError(("impacket: " + run.err).c_str());
  std::ifstream in(results);
  std::string name;
  double p50 = 0;
  double p99 = 0;
  // Each row is a name followed by p50 and p99 in microseconds. Reading stops at the first row
  // that does not have this form, and rows with other names are passed over.
  while (in >> name >> p50 >> p99) {
    if (name != "info-ex" && name != "ping") continue;
    state.counters["impacket_" + name + "_p50_ms"] = p50 / 1000.0;
    state.counters["impacket_" + name + "_p99_ms"] = p99 / 1000.0;
  }
}
// 1,000 iterations make p99 the sample at index 990, with nine slower ones above it.
BENCHMARK(BM_ServerInfoExThroughInfoHub)->Iterations(1000)->UseRealTime();

// CMD_NEW_TASK on the 200 names: each gets the delete of a stale copy and the new task.
void BM_NewTaskOn200Servers(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no information server");
  const DWORD port = s.console();
  std::vector<ih::structServerName> targets;
  for (int i = 0; i < kSetTargets; ++i) targets.push_back(Target("SRV" + std::to_string(i)));
  ih::testing::RawClient client(s.hub.Port());
  // Gives each iteration a task name of its own, BENCH0 to BENCH4 over the five iterations.
  int round = 0;
  DWORD failures = 0;
  for (auto _ : state) {
    vg::common::structTaskHeader task{};
    const std::u16string name = u"BENCH" + vg::platform::toUtf16(std::to_string(round++));
    // The size is in bytes, two for each UTF-16 unit. The zero-filled header supplies the
    // terminator, so the name must stay shorter than the field.
    std::memcpy(task.Name, name.data(), name.size() * sizeof(char16_t));
    task.OptionFlag = 1;
    std::vector<BYTE> body(sizeof(task));
    std::memcpy(body.data(), &task, sizeof(task));
    // The command is built inside the timed loop because the task name changes each time; that
    // cost is part of the measured time.
    const auto reply = client.Exchange(Command(vg::protocol::CMD_NEW_TASK, port, targets, body));
    if (!reply) return state.SkipWithError("no reply");
    // Summed over all iterations, as in the settings benchmark, so 0 means that no name failed in
    // any round.
    failures += ih::testing::HeaderOf(*reply).Count;
  }
  state.counters["failed_targets"] = failures;
}
BENCHMARK(BM_NewTaskOn200Servers)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
