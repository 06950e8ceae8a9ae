// Log forwarding of 200 scan servers (4 domains of 50 in the store) with 1,000 virus records each:
// every server's log round of 1,000 records, each record fetched from an information server that
// answers at once and sent to a management server that answers at once:
// - through the product library (its scan-server entities: each record an SDK virus message, read
//   by the management server's stand-in);
// - beside it in the same run, through the first-generation plug-in (each record a virus log
//   document sent through the agent utility library to the router's stand-in, whose reply is
//   checked).
// Counters: records fetched, records per second and the time per record.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/agent_generations.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
namespace ep = vg::entproduct;
namespace pl = vg::prodlib;
using Clock = std::chrono::steady_clock;

constexpr int kDomains = 4;
constexpr int kPerDomain = 50;
constexpr int kServers = kDomains * kPerDomain;
constexpr int kRecords = 1000;

using Site = bench::GenerationsSite;

// One site for the run, left to the process's end.
Site& site() {
  static Site* made = new Site(kDomains, kPerDomain, kRecords);
  return *made;
}

// Every server of the tree, named in its generation's GUID shape, runs one log round of
// kRecords; the time of the whole pass and the records fetched.
template <typename Tree>
void forwardLogs(benchmark::State& state, const char* guidFormat, bool throughSdk) {
  Site& s = site();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  double seconds = 0, records = 0;
  for (auto _ : state) {
    bench::resetStoredEntities(s.root.path(), kDomains, kPerDomain);
    Tree tree("127.0.0.1", s.infoServer.port());
    int number = 0;
    for (ep::NormalServer* server = tree.FindNextNS(nullptr); server != nullptr;
         server = tree.FindNextNS(server)) {
      char guid[40];
      std::snprintf(guid, sizeof guid, guidFormat, ++number);
      server->SetEntityGuid(guid);
    }
    if (number != kServers) return state.SkipWithError("the tree is not the store's");
    const std::uint64_t fetched = s.infoServer.logRecords();
    const std::uint64_t answered = bench::answeredSends();
    const auto start = Clock::now();
    for (ep::NormalServer* server = tree.FindNextNS(nullptr); server != nullptr;
         server = tree.FindNextNS(server))
      if (server->SendLogs(kRecords) != 0) return state.SkipWithError("a log round failed");
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    const auto got = static_cast<double>(s.infoServer.logRecords() - fetched);
    if (got != static_cast<double>(kServers) * kRecords)
      return state.SkipWithError("not every record was fetched");
    // The product library's records reach the SDK's send; the plug-in's the router's (a failed
    // send would have ended its round early).
    if (bench::answeredSends() - answered != (throughSdk ? static_cast<std::uint64_t>(got) : 0))
      return state.SkipWithError("not every record was sent through the SDK");
    records += got;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["records"] = records / runs;
  state.counters["records_per_s"] = records / seconds;
  state.counters["us_per_record"] = seconds * 1e6 / records;
}

void BM_ProdLibLogForwarding200x1000(benchmark::State& state) {
  forwardLogs<pl::ProdLibInfoServer>(state, "CCCCCCCC-DDDD-4EEE-8FFF-%012d", true);
}
BENCHMARK(BM_ProdLibLogForwarding200x1000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Peer_EntProductLogForwarding200x1000(benchmark::State& state) {
  forwardLogs<ep::InfoServer>(state, "%012d-11223344-5566-7788-99AA", false);
}
BENCHMARK(BM_Peer_EntProductLogForwarding200x1000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
