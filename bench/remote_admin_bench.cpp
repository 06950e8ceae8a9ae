// Remote administration over SSH: a 200 MB folder of 2,000 files copied to a second host with
// DUDU_CopyAllFiles beside OpenSSH's `sftp -r` of the same folder to the same sshd, and remote
// registry reads over one session beside local `vgreg` reads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "common/gdcommon/detail/remote_share.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "testing/far_host.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 100 * 1000;  // 2,000 × 100 kB = 200 MB

// One far host for the whole run: its root, its sshd, the folder to copy.
struct FarHost {
  vg::testing::FarHost far{vg::platform::hostRoot(), "farhost"};
  fs::path root = far.root();
  fs::path source = vg::platform::hostRoot() / "copyset";

  FarHost() {
    if (!far.started()) return;
    far.server().authorise(vg::testing::makeClientKey());
    (void)far.trust();
    vg::common::detail::installShareLayer();
    std::mt19937 random(7);
    std::string bytes(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      const fs::path folder = source / ("d" + std::to_string(i / 100));
      fs::create_directories(folder);
      for (auto& byte : bytes) byte = static_cast<char>(random());
      std::ofstream(folder / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
    }
  }
};

// Destroyed at exit, which stops its sshd.
FarHost& farHost() {
  static FarHost host;
  return host;
}

void BM_CopyAllFilesToSecondHost(benchmark::State& state) {
  FarHost& host = farHost();
  if (!host.far.started()) {
    state.SkipWithError("sshd did not start");
    return;
  }
  const fs::path target = host.root / "copied";
  const std::u16string share = u"\\\\farhost\\C$";
  if (DUDU_NetAddConnection2(u"farhost", share.c_str(), u"", u"") != 0) {
    state.SkipWithError("no connection");
    return;
  }
  const std::u16string source = vg::platform::toUtf16(host.source.string());
  const std::u16string remote = share + vg::platform::toUtf16(target.string());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    if (DUDU_CopyAllFiles(source.c_str(), remote.c_str(), 1, 0, 0, 0, 0, nullptr, nullptr) != 0) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_CopyAllFilesToSecondHost)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: OpenSSH's sftp client putting the same folder to the same sshd.
void BM_SftpRecursivePeer(benchmark::State& state) {
  FarHost& host = farHost();
  const fs::path target = host.root / "copied";
  const fs::path batch = vg::platform::hostRoot() / "sftp.batch";
  std::ofstream(batch) << "put -r " << host.source.string() << " " << target.string() << "\n";
  const auto knownHosts = vg::platform::configDir() / "ssh" / "known_hosts";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    const auto run = vg::testing::runProgram(
        "/usr/bin/sftp",
        {"-q", "-b", batch.string(), "-P", std::to_string(host.far.server().port()), "-i",
         (vg::platform::configDir() / "ssh" / "id_ed25519").string(), "-o", "BatchMode=yes", "-o",
         "UserKnownHostsFile=" + knownHosts.string(), "-o", "GlobalKnownHostsFile=/dev/null",
         "root@127.0.0.1"});
    if (run.exitCode != 0) {
      state.SkipWithError(("sftp failed: " + run.err).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_SftpRecursivePeer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoteRegistryRead(benchmark::State& state) {
  FarHost& host = farHost();
  auto far = vg::platform::connectRegistry(u"\\\\farhost", vg::platform::RootKey::LocalMachine);
  if (!far) {
    state.SkipWithError("no remote registry");
    return;
  }
  auto key = far->openSubkey(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  if (!key) {
    state.SkipWithError("no key");
    return;
  }
  (void)host;
  for (auto _ : state) benchmark::DoNotOptimize(key->stringValue(u"CurrentVersion").valueOr(u""));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteRegistryRead)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: the same read on the far host's own store by a local `vgreg` process.
void BM_LocalVgregReadPeer(benchmark::State& state) {
  FarHost& host = farHost();
  vg::testing::RunOptions options;
  options.environment = {{"VIGILOR_ROOT", host.root.string()}};
  for (auto _ : state) {
    const auto run = vg::testing::runBuildProgram(
        "vgreg",
        {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion"},
        options);
    if (run.exitCode != 0) {
      state.SkipWithError("vgreg failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalVgregReadPeer)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
