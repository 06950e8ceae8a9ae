// Uncontended round trips on the named objects: take and give back a mutex, set and take an event;
// and a hand-off between two threads beside the same hand-off while many other threads wait on
// objects of their own (a change must wake only the waiters of the object that changed).
#include <stdlib.h>

#include <filesystem>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/os/thread.h"
#include "platform/sync/named_objects.h"

namespace {

using namespace vg::platform;

// A host root of its own for the run.
class BenchRoot {
 public:
  BenchRoot() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vigilor-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    ::setenv("VIGILOR_ROOT", m_path.c_str(), 1);
  }
  ~BenchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }

 private:
  std::filesystem::path m_path;
};

BenchRoot g_root;

void mutexRoundTrip(benchmark::State& state, const char* name) {
  auto mutex = NamedMutex::create(name);
  if (!mutex) {
    state.SkipWithError("mutex not created");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(waitOne(*mutex, vg::kInfinite));
    benchmark::DoNotOptimize(mutex->release());
  }
}

void eventRoundTrip(benchmark::State& state, const char* name) {
  auto event = NamedEvent::create(name, ResetMode::Auto);
  if (!event) {
    state.SkipWithError("event not created");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(event->set());
    benchmark::DoNotOptimize(waitOne(*event, vg::kInfinite));
  }
}

void openAndClose(benchmark::State& state) {
  auto keep = NamedEvent::create("Event_GdLogging", ResetMode::Auto);
  for (auto _ : state) {
    auto opened = NamedEvent::open("Event_GdLogging");
    benchmark::DoNotOptimize(opened.ok());
  }
}

// Two threads hand a turn back and forth through two unnamed auto-reset events while
// state.range(0) other threads wait on their own stop events, created in between.
void handOffBesideIdleWaiters(benchmark::State& state) {
  std::vector<vg::platform::WorkerThread> idle;
  auto ping = NamedEvent::create("", ResetMode::Auto);
  auto pong = NamedEvent::create("", ResetMode::Auto);
  if (!ping || !pong) {
    state.SkipWithError("events not created");
    return;
  }
  for (std::int64_t i = 0; i < state.range(0); ++i)
    idle.emplace_back([](const vg::platform::StopEvent& stop) { (void)stop.waitFor(vg::kInfinite); });
  std::atomic<bool> done{false};
  std::thread partner([&] {
    while (waitOne(*ping, vg::kInfinite) == kWaitObject0 && !done.load()) (void)pong->set();
  });
  for (auto _ : state) {
    (void)ping->set();
    (void)waitOne(*pong, vg::kInfinite);
  }
  done = true;
  (void)ping->set();
  partner.join();
}

BENCHMARK_CAPTURE(mutexRoundTrip, named, "NameOfMutexForPatternOperation");
BENCHMARK_CAPTURE(mutexRoundTrip, unnamed, "");
BENCHMARK_CAPTURE(eventRoundTrip, named, "Event_NewInfection");
BENCHMARK_CAPTURE(eventRoundTrip, unnamed, "");
BENCHMARK(openAndClose);
BENCHMARK(handOffBesideIdleWaiters)->Arg(0)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace
