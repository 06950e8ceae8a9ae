// Scanning speed of the filter-driver core: single-file scans of a /usr subset against the
// engine's command-line scanner with the same databases, and the time real-time scanning adds to
// open + read + close of small clean files (first open and cached re-open) against no scanning.
// The real-time figures need root (fanotify and a private tmpfs).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/small_files.h"
#include "bench/usr_files.h"
#include "filterdriver/realtime_watcher.h"
#include "filterdriver/scanner.h"

namespace fd = vg::filterdriver;

extern char** environ;

namespace {

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
constexpr std::uint64_t kSubsetBytes = 64ull << 20;
constexpr int kSmallFiles = 10000;

// Files of /usr/bin and /usr/lib, up to kSubsetBytes, the same list every run.
const std::vector<std::filesystem::path>& usrSubset(std::uint64_t* bytes = nullptr) {
  static const vg::bench::UsrFiles subset = vg::bench::usrFiles(kSubsetBytes);
  if (bytes) *bytes = subset.bytes;
  return subset.files;
}

fd::Scanner& scanner() {
  static fd::Scanner instance(
      fd::ScannerOptions{std::filesystem::temp_directory_path() / "vigilor-bench", {}, {}});
  static const bool loaded = instance.loadPatternFolder(kPatterns).ok();
  if (!loaded) throw std::runtime_error("test patterns do not load");
  return instance;
}

void BM_ScanFiles(benchmark::State& state) {
  std::uint64_t bytes = 0;
  const auto& files = usrSubset(&bytes);
  auto& engine = scanner();
  for (auto _ : state) {
    for (const auto& file : files) benchmark::DoNotOptimize(engine.scanFile(file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(files.size() * state.iterations()));
}
BENCHMARK(BM_ScanFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files through the command-line scanner (one run: includes its ~30 ms start and load).
void BM_ClamscanFiles(benchmark::State& state) {
  std::uint64_t bytes = 0;
  const auto& files = usrSubset(&bytes);
  const auto list = std::filesystem::temp_directory_path() / "vigilor-bench-files.txt";
  vg::bench::writeFileList({files, bytes}, list);
  const std::string virus = (kPatterns / "db/virus").string();
  const std::string spyware = (kPatterns / "db/spyware").string();
  std::vector<std::string> argv = {
      "clamscan", "--no-summary", "--quiet", "--alert-exceeds-max=yes",     "-d",
      virus,      "-d",           spyware,   "--file-list=" + list.string()};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "clamscan", nullptr, nullptr, args.data(), environ) != 0) {
      state.SkipWithError("clamscan is not installed");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(files.size() * state.iterations()));
}
BENCHMARK(BM_ClamscanFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

vg::bench::SmallFiles& smallFiles() {
  static vg::bench::SmallFiles files(kSmallFiles);
  return files;
}

// Mode 0: real-time scanning off; 1: on, every open a first open; 2: on, re-opens from the cache.
// The second argument is the number of reader threads.
void BM_RealtimeOpenReadClose(benchmark::State& state) {
  auto& files = smallFiles();
  if (!files.error.empty()) {
    state.SkipWithError(files.error.c_str());
    return;
  }
  const int mode = static_cast<int>(state.range(0));
  const int readers = static_cast<int>(state.range(1));
  fd::ReportQueue reports;
  fd::RealtimeWatcher watcher(scanner(), reports);
  if (mode != 0) {
    fd::RealtimeSettings settings;
    settings.folders = {files.folder};
    settings.cacheSettleMillis = 0;
    if (!watcher.start(settings)) {
      state.SkipWithError("fanotify was refused (needs root)");
      return;
    }
    if (mode == 2) openAllInChild(files);  // fills the cache
  }
  double totalSeconds = 0;
  for (auto _ : state) {
    if (mode == 1) watcher.clearCache();
    const double seconds = openAllInChild(files, readers);
    if (seconds < 0) {
      state.SkipWithError("the child could not open every file");
      return;
    }
    state.SetIterationTime(seconds);
    totalSeconds += seconds;
  }
  const double opens = static_cast<double>(kSmallFiles) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(opens));
  state.counters["us_per_open"] = totalSeconds * 1e6 / opens;
  state.counters["opens_per_s"] = opens / totalSeconds;
  if (mode == 1 && watcher.counters().scanned < static_cast<std::uint64_t>(opens)) {
    state.SkipWithError("fewer scans than first opens: real-time scanning did not intercept");
  }
}
BENCHMARK(BM_RealtimeOpenReadClose)
    ->ArgNames({"off0_first1_cached2", "readers"})
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
