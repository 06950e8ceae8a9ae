// The server list of an older information server with 1,000 servers (20 domains of 50) on a
// second host behind its own sshd: the list read as 0x12001 and 0x12002 read it (count, then
// all records) through the remote registry over one session, beside a loop of
// `ssh <host> vgreg query <key>`, one command for the list key and one per domain key.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "infohub/older_is_list.h"
#include "nodelink/records.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "testing/far_host.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDomains = 20;
constexpr int kServersPerDomain = 50;
constexpr char kFarName[] = "oldhub";

std::string domainName(int domain) {
  return "DOMAIN" + std::to_string(domain);
}

// One far host for the whole run, its older list written into its store once.
struct OlderHost {
  vg::testing::FarHost far{vg::platform::hostRoot(), kFarName};
  bool ready = false;

  OlderHost() {
    if (!far.started()) return;
    far.server().authorise(vg::testing::makeClientKey());
    if (!far.trust()) return;
    vg::platform::remote::installRemoteConnectors();
    if (vg::platform::remote::connectHost(u"oldhub", nullptr) != 0) return;
    auto root = vg::platform::connectRegistry(u"oldhub", vg::platform::RootKey::LocalMachine);
    if (!root) return;
    auto list = root->createSubkey(vg::infohub::kOlderServerListKey);
    if (!list) return;
    for (int domain = 0; domain < kDomains; ++domain) {
      auto created = list->key.createSubkey(domainName(domain) + "\\$DomainConfig$");
      if (!created) return;
      for (int server = 0; server < kServersPerDomain; ++server) {
        const std::string name =
            domainName(domain) + "\\SERVER" + std::to_string(domain * kServersPerDomain + server);
        if (!list->key.createSubkey(name)) return;
      }
    }
    ready = true;
  }
};

// Destroyed at exit, which stops its sshd.
OlderHost& olderHost() {
  static OlderHost host;
  return host;
}

void BM_OlderListThroughRemoteRegistry(benchmark::State& state) {
  OlderHost& host = olderHost();
  if (!host.ready) {
    state.SkipWithError("the far host could not be set up");
    return;
  }
  vg::infohub::C4XVGLR list;
  std::vector<vg::nodelink::structServerName> servers;
  for (auto _ : state) {
    vg::DWORD count = 0;
    if (list.GetServerList(u"oldhub", nullptr, &count) != 0 ||
        count != kDomains * kServersPerDomain) {
      state.SkipWithError("the count failed");
      break;
    }
    servers.assign(count, {});
    if (list.GetServerList(u"oldhub", servers.data(), &count) != 0) {
      state.SkipWithError("the list failed");
      break;
    }
    benchmark::DoNotOptimize(servers.data());
  }
  state.SetItemsProcessed(state.iterations() * kDomains * kServersPerDomain);
}
BENCHMARK(BM_OlderListThroughRemoteRegistry)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: one `ssh` command per key read (the list key, then each domain key), each running
// vgreg on the far host root.
void BM_SshVgregQueryPerKeyPeer(benchmark::State& state) {
  OlderHost& host = olderHost();
  if (!host.ready) {
    state.SkipWithError("the far host could not be set up");
    return;
  }
  const auto knownHosts = vg::platform::configDir() / "ssh" / "known_hosts";
  const std::string vgreg = (vg::testing::buildBinDir() / "vgreg").string();
  const std::string list = "HKLM\\" + std::string(vg::infohub::kOlderServerListKey);
  std::vector<std::string> keys{list};
  for (int domain = 0; domain < kDomains; ++domain)
    keys.push_back(list + "\\" + domainName(domain));
  for (auto _ : state) {
    for (const auto& key : keys) {
      const auto run = vg::testing::runProgram(
          "/usr/bin/ssh",
          {"-p", std::to_string(host.far.server().port()), "-i",
           (vg::platform::configDir() / "ssh" / "id_ed25519").string(), "-o", "BatchMode=yes", "-o",
           "UserKnownHostsFile=" + knownHosts.string(), "-o", "GlobalKnownHostsFile=/dev/null",
           "root@127.0.0.1", "env", "VIGILOR_ROOT=" + host.far.root().string(), vgreg, "query",
           "'" + key + "'"});
      if (run.exitCode != 0) {
        state.SkipWithError(("ssh vgreg failed: " + run.err).c_str());
        return;
      }
      benchmark::DoNotOptimize(run.out.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * kDomains * kServersPerDomain);
}
BENCHMARK(BM_SshVgregQueryPerKeyPeer)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
