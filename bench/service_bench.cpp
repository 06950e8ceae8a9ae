// The scan service's start (start request to RUNNING) and stop (stop request to STOPPED, no scan
// running) through the service manager, beside clamd's start (launch to a PONG on its socket)
// with the same test databases, in the same run. The service is installed on a temporary host
// root as an installation lays it out (bin/VglrSvc beside lib/), the test patterns in its home.
// States are looked at every 5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

#include "platform/os/process.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using vg::platform::ServiceManager;

bool becomes(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

double secondsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

fs::path patternsDir() {
  return vg::testing::buildBinDir().parent_path() / "test-patterns";
}

void BM_ScanServiceStartAndStop(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(vg::testing::buildBinDir(), root.path() / "lib");
  fs::copy_file(vg::testing::buildBinDir() / "VglrSvc", bin / "VglrSvc");
  fs::create_symlink(vg::testing::buildBinDir() / "vgsvcd", bin / "vgsvcd");
  for (const char* name : {"qzx$pat.B23", "spwpat.105"}) {
    fs::copy_file(patternsDir() / name, bin / name);
  }
  auto manager = ServiceManager::open();
  if (!manager || vg::testing::runProgram(bin / "VglrSvc", {"/i"}).exitCode != 0) {
    state.SkipWithError("not installed");
    return;
  }
  auto service = manager->openService(u"VglrSvc").value();
  auto current = [&] {
    auto status = service.queryStatus();
    return status ? status->currentState : 0;
  };
  double startSeconds = 0;
  double stopSeconds = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    if (!service.start() ||
        !becomes([&] { return current() != vg::platform::kServiceStartPending; }) ||
        current() != vg::platform::kServiceRunning) {
      state.SkipWithError("the service did not start");
      break;
    }
    const double start = secondsSince(began);
    startSeconds += start;
    began = std::chrono::steady_clock::now();
    (void)service.control(vg::platform::kServiceControlStop);
    if (!becomes([&] { return current() == vg::platform::kServiceStopped; })) {
      state.SkipWithError("the service did not stop");
      break;
    }
    stopSeconds += secondsSince(began);
    state.SetIterationTime(start);
  }
  if (state.iterations() > 0) {
    state.counters["start_ms"] = startSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["stop_ms"] = stopSeconds * 1000 / static_cast<double>(state.iterations());
  }
  (void)vg::testing::runProgram(bin / "VglrSvc", {"/u"});
  (void)vg::platform::shutdownServiceSupervisor();
}
BENCHMARK(BM_ScanServiceStartAndStop)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ClamdStartToPong(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const fs::path db = root.path() / "clamdb";
  fs::create_directories(db);
  for (const char* kind : {"virus", "spyware"}) {
    for (const auto& entry : fs::directory_iterator(patternsDir() / "db" / kind)) {
      fs::copy_file(entry.path(), db / entry.path().filename(), fs::copy_options::skip_existing);
    }
  }
  const fs::path socketPath = root.path() / "clamd.sock";
  const fs::path config = root.path() / "clamd.conf";
  std::ofstream(config) << "Foreground yes\nLocalSocket " << socketPath.string()
                        << "\nDatabaseDirectory " << db.string()
                        << "\nTemporaryDirectory /tmp\nLogFile "
                        << (root.path() / "clamd.log").string() << "\nUser root\n";
  auto pong = [&] {
    auto address = vg::platform::SocketAddress::local(socketPath);
    auto socket = vg::platform::Socket::open(vg::platform::AddressFamily::Local,
                                             vg::platform::SocketType::Stream);
    if (!address || !socket || !socket->connect(*address, 1000)) return false;
    const char ping[] = "zPING";
    if (!socket->sendAll(ping, sizeof ping)) return false;
    char answer[8] = {};
    auto got = socket->receive(answer, sizeof answer);
    return got && *got >= 4 && std::string_view(answer, 4) == "PONG";
  };
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto clamd = vg::platform::Process::start("clamd", {"--config-file=" + config.string()});
    if (!clamd || !becomes(pong)) {
      state.SkipWithError("clamd did not answer");
      break;
    }
    state.SetIterationTime(secondsSince(began));
    (void)clamd->terminate(0);
    (void)clamd->wait(vg::kInfinite);
    fs::remove(socketPath);
  }
}
BENCHMARK(BM_ClamdStartToPong)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
