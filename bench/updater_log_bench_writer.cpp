// A writer process of the updater log benchmark: writes N events through the logging channel
// and prints the 99th percentile of its write times in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vglrsvc/logging/log_channel_writer.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  vg::vglrsvc::LogChannelWriter writer;
  std::vector<double> micros;
  micros.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    writer.write({.eventId = 0xC003004C, .fileName = u"1722"});
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%.1f\n", micros.empty() ? 0.0 : micros[micros.size() * 99 / 100]);
  return 0;
}
