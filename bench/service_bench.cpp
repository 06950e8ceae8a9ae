// The scan service's start (start request to RUNNING) and stop (stop request to STOPPED, no scan
// running) through the service manager, beside clamd's start (launch to a PONG on its socket)
// with the same test databases, in the same run; and the information server's start and stop
// (empty store) through its own -start verb and the service manager; and the scan service's
// return after a crash beside its plain stop and start. The services are installed
// on a temporary host root as an installation lays them out (bin/<program> beside lib/), the test
// patterns in the scan service's home. States are looked at every 5 ms.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/clamd_peer.h"
#include "filterdriver/driver_service.h"
#include "infohub/tests/discovery_support.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_manager.h"
#include "testing/child_program.h"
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

// The one process of the program other than a crash's restarter; 0 when none or several run.
pid_t serviceProcess(const fs::path& program) {
  pid_t found = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (!fs::equivalent(fs::read_symlink(entry.path() / "exe", unreadable), program, unreadable))
      continue;
    std::ifstream commandLine(entry.path() / "cmdline", std::ios::binary);
    const std::string words((std::istreambuf_iterator<char>(commandLine)),
                            std::istreambuf_iterator<char>());
    if (words.find(std::string("-crash") + '\0') != std::string::npos) continue;
    if (found != 0) return 0;
    found = static_cast<pid_t>(std::stol(name));
  }
  return found;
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
  // The driver stand-in is installed first with the folder real time watches.
  fs::create_directories(root.path() / "watched");
  auto manager = ServiceManager::open();
  if (!manager ||
      !vg::filterdriver::installFilterDriverService({"--watch", (root.path() / "watched").string()},
                                                    vg::testing::buildBinDir() / "vgfilterd") ||
      vg::testing::runProgram(bin / "VglrSvc", {"/i"}).exitCode != 0) {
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
  // A crash (SIGSEGV) until the service runs again in a new process, beside the plain stop and
  // start above.
  if (service.start() && becomes([&] { return current() == vg::platform::kServiceRunning; })) {
    const auto crashed = serviceProcess(bin / "VglrSvc");
    const auto began = std::chrono::steady_clock::now();
    if (crashed != 0 && ::kill(crashed, SIGSEGV) == 0 && becomes([&] {
          const pid_t now = serviceProcess(bin / "VglrSvc");
          return now != 0 && now != crashed && current() == vg::platform::kServiceRunning;
        })) {
      state.counters["crash_to_running_ms"] = secondsSince(began) * 1000;
    }
    (void)service.control(vg::platform::kServiceControlStop);
    (void)becomes([&] { return current() == vg::platform::kServiceStopped; });
  }
  (void)vg::testing::runProgram(bin / "VglrSvc", {"/u"});
  (void)vg::platform::shutdownServiceSupervisor();
}
BENCHMARK(BM_ScanServiceStartAndStop)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The information server with an empty store: `InfoHub -start` until it has returned with the
// service RUNNING (start_verb_ms; the verb looks at the state every 100 ms at most), the start
// request until RUNNING (the iteration's time), and the stop request until STOPPED (stop_ms).
void BM_InfoHubStartAndStop(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const fs::path bin = root.path() / "bin";
  const fs::path program = bin / "InfoHub";
  fs::create_directories(bin);
  fs::create_symlink(vg::testing::buildBinDir(), root.path() / "lib");
  fs::copy_file(vg::testing::buildBinDir() / "InfoHub", program);
  fs::create_symlink(vg::testing::buildBinDir() / "vgsvcd", bin / "vgsvcd");
  fs::copy_file(vg::testing::buildBinDir() / "EvtText2.mc", bin / "EvtText2.mc");
  vg::platform::ensureDirectory(vg::platform::configDir());
  const int discovery = vg::infohub::testing::FreeDiscoveryBase();
  for (const auto& [section, key, value] : std::vector<std::tuple<const char*, const char*, int>>{
           {"NodeLink", "FirstDiscoveryPort", discovery},
           {"NodeLink", "FirstCallbackPort", vg::testing::freeTcpPort()},
           {"RpcPorts", "3628", vg::testing::freeTcpPort()}}) {
    (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), section, key,
                                         std::to_string(value));
  }
  auto manager = ServiceManager::open();
  if (discovery == 0 || !manager || vg::testing::runProgram(program, {"-install"}).exitCode != 0) {
    state.SkipWithError("not installed");
    return;
  }
  auto service = manager->openService(u"InfoHub").value();
  auto current = [&] {
    auto status = service.queryStatus();
    return status ? status->currentState : 0;
  };
  auto stop = [&] {
    (void)service.control(vg::platform::kServiceControlStop);
    return becomes([&] { return current() == vg::platform::kServiceStopped; });
  };
  double verbSeconds = 0;
  double stopSeconds = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    if (vg::testing::runProgram(program, {"-start"}).exitCode != 0 ||
        current() != vg::platform::kServiceRunning) {
      state.SkipWithError("-start did not start the service");
      break;
    }
    verbSeconds += secondsSince(began);
    if (!stop()) {
      state.SkipWithError("the service did not stop");
      break;
    }
    began = std::chrono::steady_clock::now();
    if (!service.start() ||
        !becomes([&] { return current() != vg::platform::kServiceStartPending; }) ||
        current() != vg::platform::kServiceRunning) {
      state.SkipWithError("the service did not start");
      break;
    }
    state.SetIterationTime(secondsSince(began));
    began = std::chrono::steady_clock::now();
    if (!stop()) {
      state.SkipWithError("the service did not stop");
      break;
    }
    stopSeconds += secondsSince(began);
  }
  if (state.iterations() > 0) {
    state.counters["start_verb_ms"] = verbSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["stop_ms"] = stopSeconds * 1000 / static_cast<double>(state.iterations());
  }
  (void)vg::testing::runProgram(program, {"-remove"});
  (void)vg::platform::shutdownServiceSupervisor();
}
BENCHMARK(BM_InfoHubStartAndStop)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClamdStartToPong(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  vg::bench::ClamdPeer clamd(root.path(),
                             {patternsDir() / "db" / "virus", patternsDir() / "db" / "spyware"});
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    if (!clamd.start(std::chrono::milliseconds(5), std::chrono::seconds(120))) {
      state.SkipWithError("clamd did not answer");
      break;
    }
    state.SetIterationTime(secondsSince(began));
    clamd.stop();
  }
}
BENCHMARK(BM_ClamdStartToPong)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
