// Speed of the updater's events into the log: one event through the logging channel with the scan
// service's reader (and the log keeper it holds) beside one written directly through the log
// keeper, and four writer processes sharing the channel's one slot.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "logstore/tests/home_setting.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "updater/update_events.h"
#include "vglrsvc/logging/log_channel_reader.h"
#include "vglrsvc/logging/log_channel_writer.h"

namespace {

using namespace vg;

const vglrsvc::LogChannelEvent kEvent = {.eventId = updater::kEventFileRequestFailed,
                                         .fileName = u"1722",
                                         .addToEventLog = false};

struct Host {
  vg::testing::TempHostRoot root;
  Host() { (void)vg::logstore::testing::storeHomeFolder(root.path()); }
};

// Waits until the reader handed the last record on (its slot is free again), then frees it.
bool drain() {
  auto slot = platform::NamedSemaphore::open(vglrsvc::kLogSlotSemaphoreName);
  if (!slot || platform::waitOne(*slot, 30000) != platform::kWaitObject0) return false;
  return slot->release().ok();
}

// As the updater writes without the service: the log keeper loaded for the record, then freed.
void BM_EventDirectKeeperLoadedPerRecord(benchmark::State& state) {
  Host host;
  vglrsvc::LogChannelWriter writer;
  for (auto _ : state) writer.write(kEvent);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventDirectKeeperLoadedPerRecord)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The direct write alone: the log keeper already in the process.
void BM_EventDirectKeeperHeld(benchmark::State& state) {
  Host host;
  auto keeper = platform::loadModule("LogKeeper");
  if (!keeper) return state.SkipWithError("LogKeeper not loaded");
  vglrsvc::LogChannelWriter writer;
  for (auto _ : state) writer.write(kEvent);
  state.SetItemsProcessed(state.iterations());
  (void)platform::freeModule(*keeper);
}
BENCHMARK(BM_EventDirectKeeperHeld)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Through the channel: the reader (as in the service) writes each record with the log keeper it
// holds; a write waits for the slot that the previous record still holds.
void BM_EventThroughChannel(benchmark::State& state) {
  Host host;
  auto keeper = platform::loadModule("LogKeeper");
  if (!keeper) return state.SkipWithError("LogKeeper not loaded");
  {
    vglrsvc::LogChannelReader reader;
    if (!reader.start()) return state.SkipWithError("reader not started");
    vglrsvc::LogChannelWriter writer;
    for (auto _ : state) writer.write(kEvent);
    if (!drain()) state.SkipWithError("the last record was not taken");
    state.SetItemsProcessed(state.iterations());
  }
  (void)platform::freeModule(*keeper);
}
BENCHMARK(BM_EventThroughChannel)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

// Four writer processes, 500 records each, through one reader: records per second and the
// writers' p99 time per write (the wait for the slot and the copy).
void BM_FourWriterProcesses(benchmark::State& state) {
  Host host;
  auto keeper = platform::loadModule("LogKeeper");
  if (!keeper) return state.SkipWithError("LogKeeper not loaded");
  vglrsvc::LogChannelReader reader;
  if (!reader.start()) return state.SkipWithError("reader not started");
  const auto writerProgram = platform::executableDir() / "updater_log_bench_writer";
  constexpr int kWriters = 4;
  constexpr int kEach = 500;
  double worstP99 = 0;
  for (auto _ : state) {
    std::vector<int> pipes;
    std::vector<platform::Process> writers;
    std::vector<std::FILE*> outputs;
    for (int i = 0; i < kWriters; ++i) {
      int fds[2];
      if (::pipe(fds) != 0) return state.SkipWithError("pipe");
      platform::StartOptions options;
      options.standardOutput = fds[1];
      auto started = platform::Process::start(writerProgram.string(), {std::to_string(kEach)},
                                              options);
      ::close(fds[1]);
      if (!started) return state.SkipWithError("writer not started");
      writers.push_back(std::move(*started));
      outputs.push_back(::fdopen(fds[0], "r"));
    }
    for (int i = 0; i < kWriters; ++i) {
      double p99 = 0;
      if (std::fscanf(outputs[i], "%lf", &p99) != 1) state.SkipWithError("no figure");
      worstP99 = std::max(worstP99, p99);
      std::fclose(outputs[i]);
      (void)writers[i].wait(60000);
    }
    if (!drain()) state.SkipWithError("the last record was not taken");
  }
  state.SetItemsProcessed(state.iterations() * kWriters * kEach);
  state.counters["p99_slot_wait_us"] = worstP99;
  reader.stop();
  (void)platform::freeModule(*keeper);
}
BENCHMARK(BM_FourWriterProcesses)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
