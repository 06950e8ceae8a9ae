// Measures open()+read()+close() of many small files: p50 and p99 in microseconds and opens per
// second, for the first pass and for a second pass over the same files, with one or more reader
// threads. With --driver PATTERN_FOLDER it first opens the filter-driver channel and starts
// real-time scanning (the driver program must be running). With --expect-denied FILE it writes the
// EICAR test file there and times nothing until opening it is refused (the scanner under test
// intercepts). A pass in which any open or read failed is not reported: the program fails.
//
//   realtime_latency [--driver PATTERN_FOLDER] [--make] [--readers N] [--expect-denied FILE]
//                    FOLDER COUNT
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/iot/iot.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/error.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pass {
  std::vector<double> micros;  // sorted
  double seconds = 0;
  std::size_t failures = 0;
};

Pass pass(const std::vector<std::string>& files, unsigned readers) {
  Pass result;
  std::vector<std::vector<double>> perReader(readers);
  std::atomic<std::size_t> failures{0};
  auto read = [&](unsigned first) {
    auto& micros = perReader[first];
    char buffer[4096];
    for (std::size_t i = first; i < files.size(); i += readers) {
      const auto start = Clock::now();
      const int fd = ::open(files[i].c_str(), O_RDONLY);
      if (fd < 0) {
        ++failures;
        continue;
      }
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
      }
      if (n < 0) ++failures;
      ::close(fd);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  };
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < readers; ++t) threads.emplace_back(read, t);
  for (auto& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& micros : perReader)
    result.micros.insert(result.micros.end(), micros.begin(), micros.end());
  std::sort(result.micros.begin(), result.micros.end());
  result.failures = failures;
  return result;
}

// False (with a message) when the pass had failures: failed opens are no work done.
bool report(const char* name, const Pass& pass) {
  if (pass.failures != 0 || pass.micros.empty()) {
    std::fprintf(stderr, "%s: %zu of %zu opens or reads failed; nothing is reported\n", name,
                 pass.failures, pass.failures + pass.micros.size());
    return false;
  }
  auto at = [&](double q) {
    return pass.micros[static_cast<std::size_t>(q * static_cast<double>(pass.micros.size() - 1))];
  };
  std::printf("%-8s p50 %8.2f us  p99 %8.2f us  %10.0f opens/s\n", name, at(0.50), at(0.99),
              static_cast<double>(pass.micros.size()) / pass.seconds);
  return true;
}

// Writes the EICAR test file and waits (at most 30 s) until opening it is refused.
bool interceptsTestVirus(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file))
    vg::filterdriver::test::writeFile(file, vg::filterdriver::test::eicarText());
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0 && (errno == EPERM || errno == EACCES)) return true;
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "opening %s was never refused: the scanner does not intercept\n",
               file.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string patterns;
  std::filesystem::path denied;
  bool make = false;
  unsigned readers = 1;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--driver" && i + 1 < argc) {
      patterns = argv[++i];
    } else if (arg == "--expect-denied" && i + 1 < argc) {
      denied = argv[++i];
    } else if (arg == "--readers" && i + 1 < argc) {
      readers = static_cast<unsigned>(std::max(1, std::stoi(argv[++i])));
    } else if (arg == "--make") {
      make = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    std::fprintf(stderr,
                 "usage: realtime_latency [--driver PATTERN_FOLDER] [--make] [--readers N] "
                 "[--expect-denied FILE] FOLDER COUNT\n");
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
      // Contents differ from any earlier run's, so that no scanner's cache of contents answers.
      const std::string content = "small clean file " + file + " " +
                                  std::to_string(Clock::now().time_since_epoch().count()) + "\n";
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
  bool ok = denied.empty() || interceptsTestVirus(denied);
  ok = ok && report("first", pass(files, readers));
  ok = ok && report("re-open", pass(files, readers));
  if (!patterns.empty()) vg::engine::IOT_DeInitializeDeviceAndScanEngine();
  return ok ? 0 : 1;
}
