// Latencies of a benchmark's iterations reported as its p50, p99 and maximum counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vg::bench {

// Latencies in seconds as the counters p50_ms, p99_ms and max_ms.
inline void reportPercentiles(benchmark::State& state, std::vector<double> seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  const auto at = [&](double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(seconds.size() - 1));
    return seconds[index] * 1000;
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = seconds.back() * 1000;
}

}  // namespace vg::bench
