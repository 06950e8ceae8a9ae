// Measures open()+read()+close() of many small files: p50 and p99 in microseconds, for the first
// pass and for a second pass over the same files. With --driver PATTERN_FOLDER it first opens the
// filter-driver channel and starts real-time scanning (the driver program must be running).
//
//   realtime_latency [--driver PATTERN_FOLDER] [--make] FOLDER COUNT
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/iot/iot.h"
#include "platform/core/error.h"

namespace {

std::vector<double> pass(const std::vector<std::string>& files) {
  std::vector<double> micros;
  micros.reserve(files.size());
  char buffer[4096];
  for (const auto& file : files) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd >= 0) {
      while (::read(fd, buffer, sizeof(buffer)) > 0) {
      }
      ::close(fd);
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  return micros;
}

void report(const char* name, const std::vector<double>& micros) {
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  std::printf("%-8s p50 %8.2f us  p99 %8.2f us\n", name, at(0.50), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  std::string patterns;
  bool make = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--driver" && i + 1 < argc) {
      patterns = argv[++i];
    } else if (arg == "--make") {
      make = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    std::fprintf(stderr,
                 "usage: realtime_latency [--driver PATTERN_FOLDER] [--make] FOLDER COUNT\n");
    return 2;
  }
  const std::filesystem::path folder = positional[0];
  const int count = std::stoi(positional[1]);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i)
    files.push_back((folder / ("f" + std::to_string(i) + ".txt")).string());
  if (make) {
    std::filesystem::create_directories(folder);
    for (const auto& file : files) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const std::string content = "small clean file " + file + "\n";
      [[maybe_unused]] const auto n = ::write(fd, content.data(), content.size());
      ::close(fd);
    }
    ::sleep(1);  // past the verdict cache's settle time
  }
  if (!patterns.empty()) {
    using namespace vg::engine;
    const std::u16string folder16 = std::filesystem::path(patterns).u16string();
    if (!IOT_InitializeDeviceAndScanEngine(folder16.c_str(), nullptr, nullptr, 4) ||
        !IOT_SetScanDirection(0x1FF) || !IOT_StartRealTimeScan()) {
      std::fprintf(stderr, "cannot start real-time scanning: 0x%X\n", vg::lastError());
      return 1;
    }
  }
  report("first", pass(files));
  report("re-open", pass(files));
  if (!patterns.empty()) vg::engine::IOT_DeInitializeDeviceAndScanEngine();
  return 0;
}
