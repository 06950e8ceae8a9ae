// Remote administration over SSH: a 200 MB folder of 2,000 files copied to a second host with
// DUDU_CopyAllFiles beside OpenSSH's `sftp -r` of the same folder to the same sshd; a whole
// scan-service install of about 60 MB beside OpenSSH's `scp -r` of the same files; and remote
// registry reads over one session beside local `vgreg` reads.
#include <benchmark/benchmark.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/gdcommon/detail/remote_share.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/service/service_manager.h"
#include "testing/far_host.h"
#include "testing/host_root.h"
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

// OpenSSH's client options that reach the far host's sshd as root with this host root's key.
std::vector<std::string> sshOptions(FarHost& host) {
  const auto ssh = vg::platform::configDir() / "ssh";
  return {"-P", std::to_string(host.far.server().port()), "-i",
          (ssh / "id_ed25519").string(), "-o", "BatchMode=yes", "-o",
          "UserKnownHostsFile=" + (ssh / "known_hosts").string(), "-o",
          "GlobalKnownHostsFile=/dev/null"};
}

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
  std::vector<std::string> arguments{"-q", "-b", batch.string()};
  for (auto& option : sshOptions(host)) arguments.push_back(std::move(option));
  arguments.push_back("root@127.0.0.1");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    const auto run = vg::testing::runProgram("/usr/bin/sftp", arguments);
    if (run.exitCode != 0) {
      state.SkipWithError(("sftp failed: " + run.err).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_SftpRecursivePeer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();


// ---- A whole scan-service install ---------------------------------------------------------------

constexpr int kInstallFiles = 60;
constexpr std::size_t kInstallFileBytes = 1000 * 1000;  // with the programs, about 60 MB

// The install's source folder: the tests' scan-service program with the libraries it loads, its
// settings, a pattern file and the data files, all named by the file list.
const fs::path& installSource() {
  static const fs::path source = [] {
    const fs::path folder = vg::platform::hostRoot() / "scan-source";
    fs::create_directories(folder);
    const fs::path bin = vg::testing::buildBinDir();
    std::vector<std::string> listed{"VglrSvc", "mode", "key"};
    fs::copy_file(bin / "vg_far_scan_service", folder / "VglrSvc");
    for (const char* library : {"libvg_service_manager.so", "libvg_registry.so", "libvg_platform.so"}) {
      fs::copy_file(bin / library, folder / library);
      listed.push_back(library);
    }
    std::ofstream(folder / "mode") << "normal";
    std::ofstream(folder / "key") << "!CRYPT!BENCH";
    std::mt19937 random(11);
    std::string bytes(kInstallFileBytes, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(folder / "qzx$pat.100", std::ios::binary) << bytes;
    for (int i = 0; i < kInstallFiles - 1; ++i) {
      for (auto& byte : bytes) byte = static_cast<char>(random());
      const std::string name = "data" + std::to_string(i) + ".bin";
      std::ofstream(folder / name, std::ios::binary) << bytes;
      listed.push_back(name);
    }
    std::ofstream list(folder / "VG5NSLst.ini");
    list << "[Normal Server]\nFileCount=" << listed.size() << "\n";
    for (std::size_t i = 0; i < listed.size(); ++i) list << "File" << i << "=" << listed[i] << "\n";
    return folder;
  }();
  return source;
}

std::uint64_t folderBytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() != "VG5NSLst.ini") total += entry.file_size();
  return total;
}

// Stops and removes the far scan service and its folder: each round installs anew.
void clearFarInstall(const fs::path& target) {
  if (auto manager = vg::platform::ServiceManager::open(u"\\\\farhost")) {
    if (auto service = manager->openService(u"VglrSvc")) {
      (void)service->control(vg::platform::kServiceControlStop);
      for (int look = 0; look < 500; ++look) {
        auto status = service->queryStatus();
        if (!status || status->currentState == vg::platform::kServiceStopped) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      (void)service->remove();
    }
  }
  fs::remove_all(target);
}

struct CopyPhase {
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point setUp;
  bool copying = false;
};

void timeCopyPhase(const vg::WCHAR* text, vg::BYTE percent, void* context) {
  auto& phase = *static_cast<CopyPhase*>(context);
  const std::string line = vg::platform::toUtf8(text);
  if (line.starts_with("Copy") && !phase.copying) {
    phase.copying = true;
    phase.first = std::chrono::steady_clock::now();
  }
  if (percent == 76) phase.setUp = std::chrono::steady_clock::now();
}

void BM_RemoteSetupScanService(benchmark::State& state) {
  FarHost& host = farHost();
  if (!host.far.started()) {
    state.SkipWithError("sshd did not start");
    return;
  }
  const fs::path target = host.root / "scan";
  const std::u16string source = vg::platform::toUtf16(installSource().string());
  // The waits of the install (the 25 s pause, the 5 s polls) pass a thousand times faster.
  vg::platform::ScaledClock fast(1000);
  vg::platform::setClock(&fast);
  double copySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clearFarInstall(target);
    state.ResumeTiming();
    CopyPhase phase;
    char key[128] = {};
    const vg::DWORD result = DUDU_RemoteSetupVglrSvc(
        source.c_str(), u"farhost", vg::platform::toUtf16(target.string()).c_str(), u"", u"", 1033,
        timeCopyPhase, &phase, key);
    if (result != 0) {
      state.SkipWithError(("the install failed: " + std::to_string(result)).c_str());
      break;
    }
    // The copy ends where the pause before the far store begins (25 ms on this clock).
    copySeconds += std::chrono::duration<double>(phase.setUp - phase.first).count() - 0.025;
  }
  vg::platform::setClock(nullptr);
  clearFarInstall(target);
  const auto bytes = static_cast<double>(folderBytes(installSource()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  if (state.iterations() > 0 && copySeconds > 0) {
    state.counters["copy_MBps"] = bytes * static_cast<double>(state.iterations()) / copySeconds / 1e6;
  }
}
BENCHMARK(BM_RemoteSetupScanService)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: OpenSSH's scp copying the same files to the same sshd.
void BM_ScpRecursivePeer(benchmark::State& state) {
  FarHost& host = farHost();
  const fs::path target = host.root / "scp";
  std::vector<std::string> arguments{"-q", "-r"};
  for (auto& option : sshOptions(host)) arguments.push_back(std::move(option));
  arguments.push_back(installSource().string());
  arguments.push_back("root@127.0.0.1:" + target.string());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    const auto run = vg::testing::runProgram("/usr/bin/scp", arguments);
    if (run.exitCode != 0) {
      state.SkipWithError(("scp failed: " + run.err).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(folderBytes(installSource())));
}
BENCHMARK(BM_ScpRecursivePeer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
