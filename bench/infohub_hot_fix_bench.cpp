// Hot-fix distribution: a signed 50 MB set (five files of 10 MB) fetched by 20 scan servers at
// once, each through the event-back 0x1F0045 (the set verified against its signed manifest, then
// every file sent by the composite upload to that server), beside the same files sent to the same
// 20 servers by the composite upload alone. Wall time until every server has the set, and the
// longest a single server waited (the own run waits at most six minutes for the others).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/infohub_site.h"
#include "infohub/common_exports.h"
#include "infohub/hot_fix.h"
#include "infohub/home_key.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/text.h"
#include "platform/rpc/agent_link/ag_rpc_client.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "testing/code_signing.h"
#include "testing/run_program.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace ih = vg::infohub;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 20;
constexpr int kFiles = 5;
constexpr std::size_t kFileBytes = 10u << 20;
constexpr DWORD kDoHotFix = 0x1F0045;
constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";

// The information server (its event-back server, its HotFix folder with the signed set) and 20
// real scan servers SCAN0..SCAN19 on loopback addresses of their own.
struct Site : vg::bench::InfoHubSite {
  ih::CRpcServerThread server{nullptr};
  std::unique_ptr<vg::testing::TestPublisher> publisher;
  std::vector<std::filesystem::path> homes;  // each server's folder the files go below
  std::string error;

  Site() : InfoHubSite(kKey) {
    const std::uint16_t agentPort = vg::testing::freeTcpPort();
    if (!vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts", "3628",
                                        std::to_string(agentPort))) {
      error = "no configuration";
      return;
    }
    auto homeKey = home();
    const std::string isKey = useInformationServerHome(root.path() / "home");
    if (isKey.empty()) {
      error = "no information server key";
      return;
    }
    ih::CRpcServerThread::LoadLocalKey();
    vg::platform::rpc::setAgentLinkIdentity(vg::bench::scanServerLinkIdentity(isKey, u"SCAN0"));
    if (ih::CRpcServerThread::RpcServerStart() != 0) {
      error = "the event-back server does not start";
      return;
    }
    for (int i = 0; i < kServers; ++i) {
      const std::string address = ih::testing::UniqueLoopbackAddress();
      alias(homeKey, "SCAN" + std::to_string(i), address);
      start("vg_infohub_scan_server", address, {vg::bench::engineDouble()});
      homes.push_back(root.path() / ("scan-host-" + address) / "home");
      std::filesystem::create_directories(homes.back());
    }
    if (!ready) {
      error = "a scan server does not listen";
      return;
    }
    MakeSet();
  }
  ~Site() { (void)NvRpcServerStop(); }

  void MakeSet() {
    publisher = std::make_unique<vg::testing::TestPublisher>(root.path() / "publisher", "Norvale Soft");
    publisher->install(root.path());
    const auto folder = ih::HotFixFolder();
    std::filesystem::create_directories(folder / "NT");
    std::string manifest;
    for (int f = 0; f < kFiles; ++f) {
      const std::string name = "fix" + std::to_string(f) + ".dll";
      std::string bytes(kFileBytes, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + f) >> 3);
      std::ofstream(folder / "NT" / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      const auto digest = vg::testing::runProgram("sha256sum", {(folder / "NT" / name).string()});
      manifest += digest.out.substr(0, 64) + "  NT/" + name + "\n";
    }
    std::ofstream(folder / ih::kHotFixManifestName) << manifest;
    std::ofstream(ih::GetHotFixIniPath()) << "[COMMON]\nRead=1\n[NT]\nPath=NT\n";
    const auto signing = vg::testing::runProgram(
        "openssl", {"dgst", "-sha256", "-sign", publisher->privateKey().string(), "-out",
                    (folder / ih::kHotFixSignatureName).string(),
                    (folder / ih::kHotFixManifestName).string()});
    if (signing.exitCode != 0) error = "the set cannot be signed";
  }

  // True when every server holds every file of the set with its size.
  bool Delivered() const {
    for (const auto& home : homes)
      for (int f = 0; f < kFiles; ++f) {
        std::error_code failed;
        if (std::filesystem::file_size(home / "VglrHotFix" / ("fix" + std::to_string(f) + ".dll"),
                                       failed) != kFileBytes)
          return false;
      }
    return true;
  }
  void Clear() const {
    for (const auto& home : homes) std::filesystem::remove_all(home / "VglrHotFix");
  }
};

Site& site() {
  static Site made;
  return made;
}

// Runs `fetch(i)` for every server at once: false when one failed; the longest single time in
// *longest (seconds).
template <typename Fetch>
bool AllAtOnce(Fetch fetch, double* longest) {
  std::atomic<bool> failed{false};
  std::vector<double> times(kServers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kServers; ++i)
    threads.emplace_back([&, i] {
      const auto began = Clock::now();
      if (!fetch(i)) failed = true;
      times[static_cast<std::size_t>(i)] = std::chrono::duration<double>(Clock::now() - began).count();
    });
  for (auto& thread : threads) thread.join();
  *longest = *std::max_element(times.begin(), times.end());
  return !failed;
}

// Times `fetch` run for every server at once on servers that hold nothing yet, until every server
// holds the set; the longest single server's time as "longest_server_s".
template <typename Fetch>
void TimeDelivery(benchmark::State& state, Site& s, Fetch fetch) {
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.Clear();
    state.ResumeTiming();
    if (!AllAtOnce(fetch, &longest) || !s.Delivered())
      return state.SkipWithError("a server did not get the set");
  }
  state.counters["longest_server_s"] = longest;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kServers * kFiles *
                          static_cast<std::int64_t>(kFileBytes));
}

void BM_HotFixFetchedByTwentyServers(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  TimeDelivery(state, s, [&](int i) {
    std::vector<BYTE> record(620, 0);
    (void)vg::platform::copyToField(
        std::span<char16_t>(reinterpret_cast<char16_t*>(record.data()), 48),
        vg::platform::toUtf16("SCAN" + std::to_string(i)));
    (void)vg::platform::copyToField(
        std::span<char16_t>(reinterpret_cast<char16_t*>(record.data() + 98), 210),
        vg::platform::toUtf16(s.homes[static_cast<std::size_t>(i)].string()));
    CAgRpcClient client;
    return client.CreateBinding(u"127.0.0.1") == 0 &&
           client.IO(kDoHotFix, record.data(), static_cast<DWORD>(record.size())) == 0;
  });
}
BENCHMARK(BM_HotFixFetchedByTwentyServers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Peer: the same files to the same servers by the composite upload alone (no event-back, no
// verification).
void BM_CompositeUploadOfTheSameFilesPeer(benchmark::State& state) {
  Site& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  TimeDelivery(state, s, [&](int i) {
    for (int f = 0; f < kFiles; ++f) {
      const std::string name = "fix" + std::to_string(f) + ".dll";
      const std::u16string destination = vg::platform::toUtf16(
          s.homes[static_cast<std::size_t>(i)].string() + "\\VglrHotFix\\" + name);
      if (ih::SendFile("SCAN" + std::to_string(i), destination,
                       (ih::HotFixFolder() / "NT" / name).string()) != 0)
        return false;
    }
    return true;
  });
}
BENCHMARK(BM_CompositeUploadOfTheSameFilesPeer)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
