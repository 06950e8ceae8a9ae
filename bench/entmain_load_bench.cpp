// The agent program under a load of 10,000 commands sent through a running router at a fixed
// rate to a plug-in export that takes 50 ms, beside a minimal router client that only receives
// and replies (bqx_sdk_peer), loaded the same way in the same run.
//
// The agent logs on with the test management server (bqx_sdk_peer ms); this process sends the
// commands to the agent's token from 40 threads, each command due at its slot of the fixed rate.
// Figures: the rate reached, reply latency p50/p99 (from the command's due time), the most
// handlers in hand at once (the stub plug-in counts them), the agent's peak RSS while loaded.
// BM_EntMainProductCommands: product commands through the handlers' frame beside unsupported
// messages, as fast as the senders go.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/router_host.h"
#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/msgbuf.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCommands = 10000;
constexpr int kSenders = 40;
constexpr int kPrivateType = 2201;  // the type the stub plug-in claims
constexpr int kEchoType = 1101;     // the minimal client's echoed request

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The router and the management server, shared by the benchmarks of the run.
struct Host {
  vg::testing::TempHostRoot root;
  std::unique_ptr<vg::testing::ChildProgram> router;
  std::unique_ptr<vg::testing::ChildProgram> server;
  std::uint16_t inner = 0;
  bool ready = false;

  Host() {
    inner = vg::bench::startRouter(root.path(), router);
    if (inner == 0) return;
    const fs::path serverFile = root.path() / "server";
    server = std::make_unique<vg::testing::ChildProgram>(
        "bqx_sdk_peer", std::vector<std::string>{std::to_string(inner), serverFile.string(), "ms"});
    if (!server->waitFor([&] { return fs::exists(serverFile); }, 60000)) return;
    ready = vg::mgmt::MR_connect("127.0.0.1", inner) == 0;
  }

  // The token that last logged on with the management server.
  std::string loggedOnToken() const {
    std::string token;
    std::ifstream senders(root.path() / "server.senders");
    for (std::string line; std::getline(senders, line);)
      if (line.rfind("224 ", 0) == 0) token = line.substr(4);
    return token;
  }
};

// Ended at the program's exit, which stops the router and the server.
Host& host() {
  static Host shared;
  return shared;
}

long residentKilobytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct LoadResult {
  double seconds = 0;
  int failures = 0;
  int firstFailure = 0;  // the first failed request's code, or its reply type
  std::vector<double> latencyMs;
};

// Sends kCommands requests of `type` to `tokenText`, one due every 1/rate s (rate 0: as fast as
// the senders go), each from one of kSenders threads, expecting reply `replyType` (type + 1 when
// 0). Each body is `body` when given, else a text of its own.
LoadResult sendLoad(const std::string& tokenText, int type, double rate, int expectedReply = 0,
                    const std::string& fixedBody = {}) {
  if (expectedReply == 0) expectedReply = type + 1;
  vg::mgmt::BQX_Token* token = nullptr;
  LoadResult result;
  if (vg::mgmt::MR_strToToken(tokenText.c_str(), &token) != 0) {
    result.failures = kCommands;
    return result;
  }
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::atomic<int> firstFailure{0};
  std::mutex lock;
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&] {
      std::vector<double> mine;
      for (int i = next++; i < kCommands; i = next++) {
        const Clock::time_point due = rate > 0
                                          ? start + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(i / rate))
                                          : Clock::now();
        std::this_thread::sleep_until(due);
        vg::mgmt::KHV_MsgbufDesc* body = nullptr;
        vg::mgmt::KHV_allocMsgbuf(&body, 0);
        if (fixedBody.empty())
          vg::mgmt::KHV_putBufString(("TRACK-" + std::to_string(i)).c_str(), body);
        else
          vg::mgmt::KHV_putBufStringL(fixedBody.data(),
                                      static_cast<std::uint32_t>(fixedBody.size()), body);
        std::uint16_t security = 0, replyType = 0, version = 0;
        vg::mgmt::KHV_MsgbufDesc* reply = nullptr;
        const int sent = vg::mgmt::MR_request(token, static_cast<std::uint16_t>(type), 1, body, 5,
                                              0, 60, &security, &replyType, &version, &reply);
        const Clock::time_point answered = Clock::now();
        if (sent != 0 || replyType != expectedReply) {
          int none = 0;
          firstFailure.compare_exchange_strong(none, sent != 0 ? sent : replyType);
          ++failures;
        }
        if (reply) vg::mgmt::KHV_freeMsgbuf(reply);
        vg::mgmt::KHV_freeMsgbuf(body);
        mine.push_back(std::chrono::duration<double, std::milli>(answered - due).count());
      }
      std::lock_guard guard(lock);
      result.latencyMs.insert(result.latencyMs.end(), mine.begin(), mine.end());
    });
  for (std::thread& sender : senders) sender.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.failures = failures;
  result.firstFailure = firstFailure;
  vg::mgmt::MR_freeToken(token);
  std::sort(result.latencyMs.begin(), result.latencyMs.end());
  return result;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

void report(benchmark::State& state, const LoadResult& load) {
  state.counters["commands_per_s"] = kCommands / load.seconds;
  state.counters["p50_ms"] = percentile(load.latencyMs, 0.50);
  state.counters["p99_ms"] = percentile(load.latencyMs, 0.99);
  state.counters["failures"] = load.failures;
  if (load.failures != 0)
    state.SkipWithError(("requests failed: " + std::to_string(load.failures) + ", the first with " +
                         std::to_string(load.firstFailure))
                            .c_str());
}

// The agent with the stub plug-in's 50 ms export, at 400 commands a second (the 25 permits
// allow at most 500).
void BM_EntMainCommandLoad(benchmark::State& state) {
  Host& shared = host();
  if (!shared.ready) {
    state.SkipWithError("no router or management server");
    return;
  }
  const fs::path work = shared.root.path() / "work";
  fs::create_directories(work);
  std::ofstream(work / "Entity.cfg") << "DM_Activate=x\nLOG_level=2\n";
  const fs::path bin = vg::testing::buildBinDir();
  const fs::path stats = shared.root.path() / "stub-stats";
  const fs::path record = shared.root.path() / "calls.txt";
  vg::testing::ChildProgram agent(
      "EntMain", {"-r=" + work.string()},
      {{"VG_ENTPRODUCT_PATH", (bin / "libEntProductStub.so").string()},
       {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
       {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()},
       {"VG_STUB_SERVICE_DOWN", (shared.root.path() / "service-down").string()},
       {"VG_STUB_PRIVATE_TYPE", std::to_string(kPrivateType)},
       {"VG_STUB_PRIVATE_DELAY_MS", "50"},
       {"VG_STUB_STATS", stats.string()},
       {"VG_STUB_RECORD", record.string()}});
  if (!agent.waitFor(
          [&] {
            return readFile(record).find("EN_initialProduct") != std::string::npos &&
                   !shared.loggedOnToken().empty();
          },
          60000)) {
    state.SkipWithError("the agent did not log on");
    return;
  }
  const std::string token = shared.loggedOnToken();
  for (auto _ : state) {
    std::atomic<bool> loading{true};
    long mostResident = 0;
    std::thread sampler([&] {
      while (loading) {
        mostResident = std::max(mostResident, residentKilobytes(agent.process().id()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const LoadResult load = sendLoad(token, kPrivateType, 400);
    loading = false;
    sampler.join();
    report(state, load);
    state.counters["agent_rss_mb"] = mostResident / 1024.0;
  }
  std::ofstream(work / "STOP_Entity.cmd") << "";
  if (agent.process().wait(60000) != 0 || agent.process().exitCode().valueOr(1) != 0)
    state.SkipWithError("the agent did not end in order");
  const std::string counts = readFile(stats);
  std::map<std::string, int> values;
  std::istringstream words(counts);
  for (std::string key; words >> key;) words >> values[key];
  state.counters["most_in_hand"] = values["most_in_hand"];
  state.counters["handled"] = values["calls"];
  if (values["most_in_hand"] > 25) state.SkipWithError("more handlers in hand than permits");
}
BENCHMARK(BM_EntMainCommandLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A start-real-time-scan command as the management server sends it: total, product type, source
// ID and document.
std::string startRealtimeBody() {
  const std::string document =
      "<?xml version='1.0' encoding='UTF-8'?><Document SrcType='SLF_PRODUCT_KZDQ' SrcID='server' "
      "DstType='SLF_PRODUCT_VIGILOR_NETAPP' DstID='0123456789AB-CDEF0123-4567-89AB-CDEF' "
      "Version='2.0'><MSG Type='EN_CMD_START_REALTIME_SCAN_REQUEST'><P Name='WaitingTime' "
      "Value='0'/><P Name='ELF_TrackingID' Value='TRACK'/></MSG></Document>";
  const std::string rest =
      std::string("SLF_PRODUCT_KZDQ") + '\0' + "server" + '\0' + document + '\0';
  const auto total = static_cast<std::uint32_t>(4 + rest.size());
  return std::string{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                     static_cast<char>(total >> 8), static_cast<char>(total)} +
         rest;
}

// Product commands through the router as fast as the senders go: a start-real-time-scan command
// through the handlers' frame to the stub's export (which does nothing but look the stored
// document up), beside messages of a type nobody handles, answered at once with the unsupported
// reply, in the same agent.
void BM_EntMainProductCommands(benchmark::State& state) {
  Host& shared = host();
  if (!shared.ready) {
    state.SkipWithError("no router or management server");
    return;
  }
  const fs::path work = shared.root.path() / "work-commands";
  fs::create_directories(work);
  std::ofstream(work / "Entity.cfg") << "DM_Activate=x\nLOG_level=2\n";
  const fs::path bin = vg::testing::buildBinDir();
  const std::string before = shared.loggedOnToken();
  vg::testing::ChildProgram agent(
      "EntMain", {"-r=" + work.string()},
      {{"VG_ENTPRODUCT_PATH", (bin / "libEntProductStub.so").string()},
       {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
       {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()},
       {"VG_STUB_SERVICE_DOWN", (shared.root.path() / "service-down").string()}});
  if (!agent.waitFor(
          [&] {
            const std::string token = shared.loggedOnToken();
            return !token.empty() && token != before;
          },
          60000)) {
    state.SkipWithError("the agent did not log on");
    return;
  }
  const std::string token = shared.loggedOnToken();
  const std::string body = startRealtimeBody();
  for (auto _ : state) {
    const LoadResult command = sendLoad(token, 1005, 0, 1006, body);
    const LoadResult unknown = sendLoad(token, 9999, 0, 1);
    report(state, command);
    state.counters["unsupported_per_s"] = kCommands / unknown.seconds;
    state.counters["unsupported_p50_ms"] = percentile(unknown.latencyMs, 0.50);
  }
  std::ofstream(work / "STOP_Entity.cmd") << "";
  if (agent.process().wait(60000) != 0 || agent.process().exitCode().valueOr(1) != 0)
    state.SkipWithError("the agent did not end in order");
}
BENCHMARK(BM_EntMainProductCommands)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Peer: a minimal client that receives each request and replies at once, loaded by the same
// senders: first at the agent's fixed rate, then as fast as they go.
void BM_PlainReceiveReplyPeer(benchmark::State& state) {
  Host& shared = host();
  if (!shared.ready) {
    state.SkipWithError("no router");
    return;
  }
  const fs::path tokenFile = shared.root.path() / "echo";
  fs::remove(tokenFile);  // an earlier run's client's
  vg::testing::ChildProgram echo("bqx_sdk_peer",
                                 {std::to_string(shared.inner), tokenFile.string()});
  if (!echo.waitFor([&] { return fs::exists(tokenFile); }, 60000)) {
    state.SkipWithError("the minimal client did not connect");
    return;
  }
  const std::string token = readFile(tokenFile);
  for (auto _ : state) report(state, sendLoad(token, kEchoType, state.range(0)));
}
BENCHMARK(BM_PlainReceiveReplyPeer)
    ->Arg(400)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
