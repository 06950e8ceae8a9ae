// Speed of scheduled tasks and of the engine's start and stop: one scheduler pass over 500 stored
// tasks (it reads every task's header, schedule and next time) beside reading the 500 headers
// alone; the engine library's start to ready and its stop (no scan running) beside opening and
// closing the driver channel alone, with the test patterns, the driver in this process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/detail/task_scheduler.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_task.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace fd = vg::filterdriver;
namespace engine = vg::engine;

namespace {

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
constexpr int kTasks = 500;

// A host root with its home folder (patterns copied in) and the driver serving in this process.
struct Host {
  vg::testing::TempHostRoot root;
  std::filesystem::path home = root.path() / "home";
  std::unique_ptr<fd::DriverCore> core;
  std::unique_ptr<fd::DriverServer> server;
  std::string error;
  Host() {
    auto key = vg::platform::RegistryKey::create(
        vg::platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    std::filesystem::create_directories(home);
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(kPatterns / name, home / name);
    if (!key || !key->key.setString(std::string_view("HomeDirectory"), home.string())) {
      error = "the home folder cannot be stored";
      return;
    }
    fd::DriverOptions options;
    options.scanner.workFolder = root.path() / "work";
    core = std::make_unique<fd::DriverCore>(options);
    server = std::make_unique<fd::DriverServer>(*core);
    if (!server->start()) error = "the driver does not start";
  }
};

void makeTasks(int count) {
  for (int i = 0; i < count; ++i) {
    vg::common::structTaskHeader header{};
    vg::platform::copyToField(std::span<char16_t>(header.Name), "Task" + std::to_string(i));
    vg::platform::copyToField(std::span<char16_t>(header.Owner), std::string_view("admin"));
    vg::common::structTaskScheduleInfo schedule{};
    schedule.bScheduled = 1;
    schedule.wFrequency = vg::common::ZQ41_FREQUENCY_DAILY;
    schedule.wHour = static_cast<vg::WORD>(i % 24);
    schedule.wMinute = static_cast<vg::WORD>(i % 60);
    ENG_NewTask(&header);
    ENG_SetTaskSchedule(&header, &schedule);
  }
}

// Arg 0: the whole pass; arg 1: the headers alone (the peer).
void BM_SchedulerPass(benchmark::State& state) {
  Host host;
  if (!host.error.empty()) {
    state.SkipWithError(host.error.c_str());
    return;
  }
  makeTasks(kTasks);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      if (!engine::chooseDueTask(now)) state.SkipWithError("no task chosen");
    } else {
      std::vector<vg::common::structTaskHeader> headers(kTasks);
      if (!engine::taskList(headers)) state.SkipWithError("the list was not read");
    }
  }
}
BENCHMARK(BM_SchedulerPass)->ArgName("headers_only")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Arg 0: ENG_LibraryStart and ENG_LibraryStop; arg 1: the driver channel's open and close alone.
// Manual time: "start" is reported; the stop's time is the counter "stop_ms".
void BM_EngineStartStop(benchmark::State& state) {
  Host host;
  if (!host.error.empty()) {
    state.SkipWithError(host.error.c_str());
    return;
  }
  // This driver watches no folder: real-time scanning stays off.
  engine::STRUCT_RealTimeConfigInfoEx settings;
  ENG_GetRealTimeScanConfigInfo(&settings);
  settings.structRealTimeConfigInfo.bEnableRealTimeScan = 0;
  ENG_SetRealTimeScanConfigInfo(&settings);
  double stopSeconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const bool ok = state.range(0) == 0 ? ENG_LibraryStart() == 0 : ENG_InitialRealTimeScan() != 0;
    const auto ready = std::chrono::steady_clock::now();
    if (state.range(0) == 0) {
      ENG_LibraryStop();
    } else {
      ENG_DeinitialRealTimeScan();
    }
    const auto stopped = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("the engine did not start");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(ready - started).count());
    stopSeconds += std::chrono::duration<double>(stopped - ready).count();
  }
  state.counters["stop_ms"] =
      benchmark::Counter(stopSeconds * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EngineStartStop)
    ->ArgName("driver_only")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
