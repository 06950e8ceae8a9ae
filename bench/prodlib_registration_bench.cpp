// The registration of the information server's tree of 1,000 scan servers (4 domains of 250 in the
// store, no GUIDs yet), with an information server that answers every request at once and a
// management server that answers every registration at once:
// - the product library's walk (command 2001 asked again until it answers 3001): each answer's
//   data built into an SDK message, the message read by the management server's stand-in;
// - beside it in the same run, the first-generation plug-in's registration of the same store
//   (every domain, then each of its servers, through the agent utility library and the entity
//   library's stand-in).
// Both make and store a new GUID per entity, keep RegEntity.dat, and ask the information server
// about each server. Counters: entities described (the library's walk includes the product
// entity) or registered, information-server requests per server, and the time per server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/agent_generations.h"
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
namespace ep = vg::entproduct;
namespace pl = vg::prodlib;
using Clock = std::chrono::steady_clock;

constexpr int kDomains = 4;
constexpr int kPerDomain = 250;
constexpr int kServers = kDomains * kPerDomain;
constexpr const char16_t* kAgentGuid = u"11111111-2222-4333-8444-555555555555";

using Site = bench::GenerationsSite;

// One site for the run, left to the process's end.
Site& site() {
  static Site* made = new Site(kDomains, kPerDomain, 0);
  return *made;
}

void report(benchmark::State& state, double seconds, double entities, double requests) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["entities"] = entities / runs;
  state.counters["is_requests_per_server"] = requests / runs / kServers;
  state.counters["us_per_server"] = seconds * 1e6 / runs / kServers;
}

void BM_ProdLibRegistrationWalkOf1000Servers(benchmark::State& state) {
  Site& s = site();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  const agent2::SdkApi* api = bench::productLibrarySdk(true);
  pl::RegistrationContext context;
  context.files.productIni = s.root.path() / "Product.ini";
  context.files.agentIni = s.root.path() / "Agent.ini";
  context.files.components.productIni = context.files.productIni;
  context.files.components.serverIni = s.root.path() / "server.ini";
  context.agentGuid = [] { return std::optional<std::u16string>(kAgentGuid); };
  context.probe = pl::informationServerProbe();
  double seconds = 0, entities = 0, requests = 0;
  for (auto _ : state) {
    bench::resetStoredEntities(s.root.path(), kDomains, kPerDomain);
    pl::ProdLibInfoServer tree("127.0.0.1", s.infoServer.port());
    pl::RegistrationWalk walk;
    const std::uint64_t asked = s.infoServer.requests();
    const auto start = Clock::now();
    int result = agent2::kCommandMore;
    int answers = 0;
    while (result == agent2::kCommandMore && answers <= kServers + kDomains) {
      agent2::EnHandle message = 0;
      (void)api->msgCreate(&message);
      result = walk.next(message, tree, context);
      (void)bench::answerSendAtOnce(0, message, 0, 0);
      (void)api->msgFree(message);
      ++answers;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    if (result != agent2::kCommandCompleted || answers != 1 + kDomains + kServers)
      return state.SkipWithError("the walk did not describe the whole tree");
    entities += answers;
    requests += static_cast<double>(s.infoServer.requests() - asked);
  }
  report(state, seconds, entities, requests);
}
BENCHMARK(BM_ProdLibRegistrationWalkOf1000Servers)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Peer_EntProductRegistrationOf1000Servers(benchmark::State& state) {
  Site& s = site();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  double seconds = 0, entities = 0, requests = 0;
  for (auto _ : state) {
    bench::resetStoredEntities(s.root.path(), kDomains, kPerDomain);
    ep::InfoServer tree("127.0.0.1", s.infoServer.port());
    tree.SetEntityGuid(bench::kFirstGenerationAgentGuid);
    const std::uint64_t asked = s.infoServer.requests();
    const auto start = Clock::now();
    (void)tree.RegisterToOV(true);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    int registered = 0;
    for (ep::NormalServer* server = tree.FindNextNS(nullptr); server != nullptr;
         server = tree.FindNextNS(server))
      registered += server->Registered() ? 1 : 0;
    int domains = 0;
    for (ep::DomainServer* domain = tree.FindNextDomain(nullptr); domain != nullptr;
         domain = tree.FindNextDomain(domain))
      domains += domain->GetEntityGuid().empty() ? 0 : 1;
    if (registered != kServers || domains != kDomains) {
      std::fprintf(stderr, "registered %d of %d servers, %d of %d domains\n", registered, kServers,
                   domains, kDomains);
      return state.SkipWithError("the plug-in did not register the whole tree");
    }
    entities += domains + registered;  // the agent registers the product entity itself
    requests += static_cast<double>(s.infoServer.requests() - asked);
  }
  report(state, seconds, entities, requests);
}
BENCHMARK(BM_Peer_EntProductRegistrationOf1000Servers)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
