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

#include "bench/engine_host.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/detail/task_scheduler.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/text.h"

namespace engine = vg::engine;

namespace {

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
constexpr int kTasks = 500;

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
  vg::bench::EngineHost host(kPatterns);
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
  vg::bench::EngineHost host(kPatterns);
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
