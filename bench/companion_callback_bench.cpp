// Callbacks of the update library through the updater's shared block: the companion's side posts
// a file request and waits for FINISH, the updater's side serves it from the block. Reported
// beside the bare event round trip (DO set, FINISH set) measured in the same run.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "updater/companion/companion.h"
#include "testing/host_root.h"
#include "updater/companion_link.h"

namespace {

using namespace vg;
using namespace vg::updater;

testing::TempHostRoot g_root;

constexpr int kCallbacks = 1000;
constexpr DWORD kStopCode = 0xFFFF;

void report(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// withBlock: a file request served through the block; else the two events alone.
void roundTrips(benchmark::State& state, bool withBlock) {
  auto block = CreateSHM();
  auto doCallback = platform::NamedEvent::create(kShmDoCallbackEvent, platform::ResetMode::Auto);
  auto finish = platform::NamedEvent::create(kShmFinishCallbackEvent, platform::ResetMode::Auto);
  if (!block || !doCallback || !finish) {
    state.SkipWithError("block or events not created");
    return;
  }
  UpdateShm& shm = shmOf(*block);
  std::thread updater([&] {
    const CompanionCallback serve = [](DWORD, void* parameter) {
      static_cast<nvupdate::FileInfoRequest*>(parameter)->done = 1;
      return kTrue;
    };
    while (platform::waitOne(*doCallback, kInfinite) == platform::kWaitObject0) {
      if (shm.callbackCode == kStopCode) break;
      if (withBlock) ReadCommandFromSHM(shm, serve);
      (void)finish->set();
    }
  });
  std::vector<double> micros;
  micros.reserve(kCallbacks);
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < kCallbacks; ++i) {
      nvupdate::FileInfoRequest request{"qzx$pat.B24", "/srv/vigilor/PT_Wv-Rb.tmp/NvuDownload/qzx$pat.B24",
                                        1, 2, 0};
      const auto start = std::chrono::steady_clock::now();
      if (withBlock) {
        benchmark::DoNotOptimize(companion::postCallback(shm, *doCallback, *finish, 12, &request));
      } else {
        (void)doCallback->set();
        (void)platform::waitOne(*finish, kInfinite);
      }
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  report(state, micros);
  shm.callbackCode = kStopCode;
  (void)doCallback->set();
  updater.join();
}

BENCHMARK_CAPTURE(roundTrips, file_request_through_block, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(roundTrips, bare_events, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

