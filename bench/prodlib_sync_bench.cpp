// The product library's tree synchronisation adding 50 new scan servers while a command arrives
// every 100 ms and looks its entity up under the tree's guard with the command exports' 5-second
// wait. Each registration takes 100 ms, as a management server's answer would; the
// synchronisation makes them without the guard.
// Beside it, in the same run: the same pass with the guard held from its start to its end, as the
// registrations held it before (the guard is a mutex its owner may take again, so the pass runs
// unchanged inside the hold). Counters: commands dropped (their wait gave up), the longest and the
// mean wait of a command for the guard, and the pass's own time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/server_sync.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "mgmt/agent2/prodlib/scan_server.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace {

namespace ep = vg::entproduct;
namespace pl = vg::prodlib;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 50;
constexpr auto kRegistration = std::chrono::milliseconds(100);
constexpr auto kCommandEvery = std::chrono::milliseconds(100);
constexpr int kCommandWaitSeconds = 5;
constexpr const char* kDomainGuid = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

// The library's scan servers whose registration takes as long as a management server's answer.
class SlowServers : public pl::ProdLibServers {
 public:
  int CreateGuid(std::string& guid) override {
    char text[37];
    std::snprintf(text, sizeof text, "CCCCCCCC-DDDD-4EEE-8FFF-%012d", ++m_made);
    guid = text;
    return 0;
  }
  int RegisterAccount(ep::NormalServer&, const char*) override {
    std::this_thread::sleep_for(kRegistration);
    return 0;
  }
  int UnregisterAccount(const std::string&) override { return 0; }

 private:
  std::atomic<int> m_made{0};
};

struct Outcome {
  int commands = 0;
  int dropped = 0;
  double longestWaitMs = 0;
  double meanWaitMs = 0;
  double passMs = 0;
};

Outcome runPass(bool guardHeldThroughout) {
  vg::testing::TempHostRoot root;
  const std::string store = vg::platform::toUtf8(vg::common::kHomeKeyPath) + "\\InformationServer";
  {
    auto home = vg::platform::RegistryKey::create(vg::platform::RootKey::LocalMachine,
                                                  vg::common::kHomeKeyPath);
    (void)home->key.setString(std::string_view("HomeDirectory"), root.path().string());
    auto domain = vg::platform::RegistryKey::create(vg::platform::RootKey::LocalMachine,
                                                    ep::domainKeyPath("Sales"));
    (void)domain->key.setString(std::string_view(pl::kNvOvGuidValue),
                                std::string_view(kDomainGuid));
  }
  ep::EntityTreeGuard& guard = ep::entityTreeGuard();
  if (!guard.valid()) (void)guard.create();
  SlowServers servers;
  pl::ProdLibInfoServer tree("127.0.0.1", 5005);
  tree.SetServerMaker([&servers](const vg::nodelink::structServerName& name,
                                 const std::string& domain, int port,
                                 const ep::TreeRules& rules) {
    return std::make_unique<ep::NormalServer>(name, domain, port, rules.answers, &servers);
  });
  {
    auto domain = vg::platform::RegistryKey::open(vg::platform::RootKey::LocalMachine,
                                                  ep::domainKeyPath("Sales"));
    for (int i = 0; i < kServers; ++i)
      (void)domain->createSubkey(std::string_view("ns" + std::to_string(i) + "-0"));
  }

  std::atomic<bool> done{false};
  Outcome outcome;
  std::mutex lock;
  std::vector<double> waits;
  // Each command on a thread of its own, as the agent's command threads take them.
  std::vector<std::thread> running;
  std::thread commands([&] {
    auto next = Clock::now();
    while (!done) {
      std::this_thread::sleep_until(next);
      next += kCommandEvery;
      running.emplace_back([&] {
        const auto asked = Clock::now();
        const bool held = guard.WaitToRead(kCommandWaitSeconds);
        const double waited =
            std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        if (held) {
          (void)tree.LookupEntityGuid(kDomainGuid);
          guard.Release();
        }
        std::lock_guard hold(lock);
        waits.push_back(waited);
        ++outcome.commands;
        if (!held) ++outcome.dropped;
      });
    }
    for (std::thread& command : running) command.join();
  });
  const auto start = Clock::now();
  if (guardHeldThroughout) (void)guard.WaitToWrite(kCommandWaitSeconds);
  ep::SynchronizeVGLRwithNVOV(tree);
  if (guardHeldThroughout) guard.Release();
  outcome.passMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // One more command after the pass.
  std::this_thread::sleep_for(2 * kCommandEvery);
  done = true;
  commands.join();
  for (double wait : waits) outcome.longestWaitMs = std::max(outcome.longestWaitMs, wait);
  double sum = 0;
  for (double wait : waits) sum += wait;
  outcome.meanWaitMs = waits.empty() ? 0 : sum / static_cast<double>(waits.size());
  int added = 0;
  for (ep::NormalServer* server = tree.FindNextNS(nullptr); server != nullptr;
       server = tree.FindNextNS(server))
    added += server->Registered() ? 1 : 0;
  if (added != kServers) std::fprintf(stderr, "only %d of %d servers registered\n", added, kServers);
  return outcome;
}

void report(benchmark::State& state, bool guardHeldThroughout) {
  Outcome outcome;
  for (auto _ : state) outcome = runPass(guardHeldThroughout);
  state.counters["commands"] = outcome.commands;
  state.counters["dropped"] = outcome.dropped;
  state.counters["longest_wait_ms"] = outcome.longestWaitMs;
  state.counters["mean_wait_ms"] = outcome.meanWaitMs;
  state.counters["pass_ms"] = outcome.passMs;
}

void BM_SyncOf50NewServersUnderCommands(benchmark::State& state) {
  report(state, false);
}
void BM_Peer_GuardHeldThroughThePass(benchmark::State& state) {
  report(state, true);
}

BENCHMARK(BM_SyncOf50NewServersUnderCommands)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_GuardHeldThroughThePass)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
