// Uncontended round trips on the named objects: take and give back a mutex, set and take an event.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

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

BENCHMARK_CAPTURE(mutexRoundTrip, named, "NameOfMutexForPatternOperation");
BENCHMARK_CAPTURE(mutexRoundTrip, unnamed, "");
BENCHMARK_CAPTURE(eventRoundTrip, named, "Event_NewInfection");
BENCHMARK_CAPTURE(eventRoundTrip, unnamed, "");
BENCHMARK(openAndClose);

}  // namespace
