// Speed of the scan settings: the filter driver's per-open file selection with 10,000 folder and
// 1,000 extension exclusions against none (mean and p99 per check), the first-open latency under
// real-time scanning with and without those lists, and a full settings apply (stop, push of the
// real-time record, restart) through the engine into the driver in this process; and single-file
// scans through ENG_ScanAFile over a 300 MiB tree beside the engine's command-line scanner with the
// same databases. The real-time figures need root (fanotify and a private tmpfs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/clamscan_run.h"
#include "bench/small_files.h"
#include "bench/usr_files.h"
#include "engine/engcore/detail/kernel_push.h"
#include "engine/engcore/detail/record_defaults.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_core.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "filterdriver/file_selection.h"
#include "filterdriver/realtime_watcher.h"
#include "filterdriver/scanner.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace fd = vg::filterdriver;
namespace engine = vg::engine;

extern char** environ;

namespace {

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
constexpr int kFolderExclusions = 10000;
constexpr int kExtensionExclusions = 1000;
constexpr int kSmallFiles = 5000;

std::vector<std::string> folderExclusions() {
  std::vector<std::string> folders;
  // Spreads the folders over 100 shares of 100 each. For i = 1234 the entry is
  // /srv/share34/dept1234/cache, and the dept number keeps all entries distinct.
  for (int i = 0; i < kFolderExclusions; ++i) {
    folders.push_back("/srv/share" + std::to_string(i % 100) + "/dept" + std::to_string(i) +
                      "/cache");
  }
  return folders;
}

std::u16string extensionExclusions() {
  std::string joined;
  // The extensions form one string with no separator but the leading dot, from .X1000 to .X1999.
  // Starting at 1000 gives them all the same length.
  for (int i = 0; i < kExtensionExclusions; ++i) joined += ".X" + std::to_string(1000 + i);
  return vg::platform::toUtf16(joined);
}

fd::FileSelection selection(bool withLists) {
  fd::FileSelection s;
  // Set with or without the exclusions, so the two benchmark arguments differ only in the
  // exclusion lists.
  s.setScanExtensions(u"*");
  if (withLists) {
    s.setExcludedFolders(folderExclusions());
    s.setExcludedExtensions(extensionExclusions());
  }
  return s;
}

// Paths as real-time scanning sees them: six levels deep, mostly not excluded.
std::vector<std::string> openedPaths() {
  std::vector<std::string> paths;
  // 1024 is a power of two, which lets the callers wrap their index with & 1023. Changing one
  // means changing the other.
  for (int i = 0; i < 1024; ++i) {
    // One path in 16, 64 in all, lies in an excluded folder when the lists are on. For i = 16 the
    // folder is /srv/share16/dept16/cache, which folderExclusions() also makes for 16. The largest
    // such i is 1008, well below the 10,000 entries. The other paths match neither list.
    if (i % 16 == 0) {
      paths.push_back("/srv/share" + std::to_string(i % 100) + "/dept" + std::to_string(i) +
                      "/cache/tmp" + std::to_string(i) + ".dat");  // excluded
    } else {
      paths.push_back("/srv/share" + std::to_string(i % 100) + "/users/u" + std::to_string(i) +
                      "/documents/report" + std::to_string(i) + ".docx");
    }
  }
  return paths;
}

// 0: no lists; 1: 10,000 folder and 1,000 extension exclusions.
void BM_DriverExclusionCheck(benchmark::State& state) {
  const fd::FileSelection s = selection(state.range(0) != 0);
  const auto paths = openedPaths();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.selects(paths[i++ & 1023]));
  }
  // The tail: one check at a time, timed on its own.
  std::vector<double> nanos;
  // Reserving the full size keeps the vector from growing, and so from disturbing the caches,
  // between samples.
  nanos.reserve(200000);
  for (int n = 0; n < 200000; ++n) {
    const auto& path = paths[n & 1023];
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s.selects(path));
    // Each sample includes the cost of reading the clock, so these percentiles are not directly
    // comparable with the mean from the loop above.
    nanos.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(nanos.begin(), nanos.end());
  // With 200,000 sorted samples, p50 is the one at index 100,000 and p99 the one at index 198,000.
  state.counters["p50_ns"] = nanos[nanos.size() / 2];
  state.counters["p99_ns"] = nanos[nanos.size() * 99 / 100];
}
BENCHMARK(BM_DriverExclusionCheck)->ArgName("lists")->DenseRange(0, 1);

// Made on the first call and shared by the benchmarks that need it. Callers check its error text
// before using the folder.
vg::bench::SmallFiles& smallFiles() {
  static vg::bench::SmallFiles files(kSmallFiles);
  return files;
}

fd::Scanner& scanner() {
  static fd::Scanner instance(
      fd::ScannerOptions{std::filesystem::temp_directory_path() / "vigilor-bench", {}, {}});
  // Loading in a static initialiser makes it happen once, on the first call, so both runs of the
  // first-open benchmark share one loaded scanner.
  static const bool loaded = instance.loadPatternFolder(kPatterns).ok();
  (void)loaded;
  return instance;
}

// Every open a first open (the verdicts forgotten between passes); 0: no lists, 1: the lists.
void BM_RealtimeFirstOpen(benchmark::State& state) {
  auto& files = smallFiles();
  if (!files.error.empty()) {
    state.SkipWithError(files.error.c_str());
    return;
  }
  const auto folder = files.folder;
  fd::ReportQueue reports;
  fd::RealtimeWatcher watcher(scanner(), reports);
  fd::RealtimeSettings settings;
  settings.folders = {folder};
  settings.cacheSettleMillis = 0;
  // The selection is built once and stored inside the callable, so it stays valid as long as the
  // settings or a copy of them does, and building the 10,000 entries is not part of any open.
  settings.selects = [s = selection(state.range(0) != 0)](const std::filesystem::path& file) {
    return s.selects(file.native());
  };
  if (!watcher.start(settings)) {
    state.SkipWithError("fanotify was refused (needs root)");
    return;
  }
  double totalSeconds = 0;
  for (auto _ : state) {
    // Without this, later passes could be answered from remembered verdicts and would no longer
    // measure first opens.
    watcher.clearCache();
    // The time reported is the one returned by the child's pass over the files, so clearing the
    // cache is not counted. A negative value means failure.
    const double seconds = openAllInChild(files);
    if (seconds < 0) {
      state.SkipWithError("the child could not open the files");
      return;
    }
    state.SetIterationTime(seconds);
    totalSeconds += seconds;
  }
  // Total microseconds divided by all opens: 2 seconds over 4 passes of 5,000 files would give
  // 2,000,000 / 20,000 = 100.
  state.counters["us_per_open"] =
      totalSeconds * 1e6 / static_cast<double>(kSmallFiles * state.iterations());
}
BENCHMARK(BM_RealtimeFirstOpen)
    ->ArgName("lists")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The driver in this process, the engine's channel open, real-time scanning watching the tmpfs.
struct EngineSetup {
  // Declared first, so the temporary root is in place before the constructor writes the registry
  // and the files, and goes only after the other members.
  vg::testing::TempHostRoot root;
  std::unique_ptr<fd::DriverCore> core;
  std::unique_ptr<fd::DriverServer> server;
  std::string error;
  EngineSetup() {
    auto home = vg::platform::RegistryKey::create(
        vg::platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    const auto homeFolder = root.path() / "home";
    std::filesystem::create_directories(homeFolder / "Virus");
    // The pattern files are copied into the home folder that is handed to the engine below, so
    // they must be there before it is initialised.
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(kPatterns / name, homeFolder / name);
    if (!home || !home->key.setString(std::string_view("HomeDirectory"), homeFolder.string())) {
      error = "the home folder cannot be stored";
      return;
    }
    fd::DriverOptions options;
    options.scanner.workFolder = root.path() / "work";
    options.watchFolders = {smallFiles().folder};
    core = std::make_unique<fd::DriverCore>(options);
    server = std::make_unique<fd::DriverServer>(*core);
    // The server has to be listening before the engine opens its channel. The || also skips the
    // engine call when the server did not start.
    if (!server->start() ||
        !engine::IOT_InitializeDeviceAndScanEngine(homeFolder.u16string().c_str(), nullptr,
                                                   nullptr, 4)) {
      error = "the driver channel does not open";
    }
    engine::setRealTimeScanInitialised(true);
  }
  ~EngineSetup() {
    // Undoes the setup in reverse: scanning stops while the channel is still open, then the engine
    // closes its side. The server goes before the core because it was built on a reference to it.
    engine::stopRealTimeScan();
    engine::setRealTimeScanInitialised(false);
    engine::IOT_DeInitializeDeviceAndScanEngine();
    server.reset();
    core.reset();
  }
};

// Applying a real-time record that switches scanning on: stop, push of every setting, restart.
void BM_FullSettingsApply(benchmark::State& state) {
  if (!smallFiles().error.empty()) {
    state.SkipWithError(smallFiles().error.c_str());
    return;
  }
  EngineSetup setup;
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  engine::STRUCT_RealTimeConfigInfoEx record;
  // Starts from the engine's current settings, so the loop changes only the enable switch and the
  // decompression layer.
  ENG_GetRealTimeScanConfigInfo(&record);
  for (auto _ : state) {
    state.PauseTiming();
    record.structRealTimeConfigInfo.bEnableRealTimeScan = 0;
    // The untimed apply switches scanning off, so every timed apply begins from the same state and
    // has to start it.
    engine::applyRealTimeRecord(record, engine::kConfigOriginRequest);
    record.structRealTimeConfigInfo.bEnableRealTimeScan = 1;
    // Flips the two lowest bits, so each timed record differs from the timed one before it: 2
    // becomes 1, then 2 again.
    record.structRealTimeConfigInfo.dwDecompressLayer ^= 3;
    state.ResumeTiming();
    // The return value alone is not enough; the driver core is asked as well whether real-time
    // scanning really runs.
    if (!engine::applyRealTimeRecord(record, engine::kConfigOriginRequest) ||
        !setup.core->realtimeRunning()) {
      state.SkipWithError("the apply did not start real-time scanning");
      return;
    }
  }
}
BENCHMARK(BM_FullSettingsApply)->Unit(benchmark::kMillisecond)->UseRealTime();


// The driver in this process with its channel open and no folder watched: the engine's
// single-file scans.
struct ScanSetup {
  vg::testing::TempHostRoot root;
  std::unique_ptr<fd::DriverCore> core;
  std::unique_ptr<fd::DriverServer> server;
  // Holds the "none" value until a context is made, so the destructor can tell whether there is
  // one to release after the constructor returned early.
  engine::DriverContext context = engine::kNoDriverContext;
  std::string error;
  ScanSetup() {
    const auto home = root.path() / "home";
    std::filesystem::create_directories(home);
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(kPatterns / name, home / name);
    fd::DriverOptions options;
    options.scanner.workFolder = root.path() / "work";
    core = std::make_unique<fd::DriverCore>(options);
    server = std::make_unique<fd::DriverServer>(*core);
    if (!server->start() ||
        !engine::IOT_InitializeDeviceAndScanEngine(home.u16string().c_str(), nullptr, nullptr, 4)) {
      error = "the driver channel does not open";
      return;
    }
    // Made only once the channel is open, and released in the destructor before the engine closes
    // it.
    context = ENG_InitializeManualScanContext(nullptr, nullptr);
    if (context == engine::kNoDriverContext) error = "no scan context";
  }
  ~ScanSetup() {
    if (context != engine::kNoDriverContext) ENG_DeInitializeManualScanContext(context);
    engine::IOT_DeInitializeDeviceAndScanEngine();
    server.reset();
    core.reset();
  }
};

const vg::bench::UsrFiles& scanTree() {
  // 300 shifted left by 20 is 314,572,800 bytes, or 300 MiB. The static keeps one file set for
  // both scan benchmarks, so their rates cover the same data.
  static const vg::bench::UsrFiles files = vg::bench::usrFiles(300ull << 20);
  return files;
}

// ENG_ScanAFile over the 300 MiB tree, one file after another (one thread).
void BM_EngScanAFile(benchmark::State& state) {
  const auto& tree = scanTree();
  ScanSetup setup;
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  std::vector<std::u16string> paths;
  // The paths are converted before the loop so that the conversion is not timed.
  for (const auto& file : tree.files) paths.push_back(file.u16string());
  for (auto _ : state) {
    for (const auto& path : paths) {
      // Only a negative result counts as a failed scan; zero and positive results pass. The first
      // failure ends the benchmark.
      if (ENG_ScanAFile(setup.context, path.c_str()) < 0) {
        state.SkipWithError("a scan failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(tree.bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(tree.files.size() * state.iterations()));
}
BENCHMARK(BM_EngScanAFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same files and databases through the engine's command-line scanner (its start and database
// load included, ~30 ms).
void BM_ClamscanTree(benchmark::State& state) {
  const auto& tree = scanTree();
  const auto list = std::filesystem::temp_directory_path() / "vigilor-engscan-files.txt";
  if (!vg::bench::writeFileList(tree, list)) {
    state.SkipWithError("the file list cannot be written");
    return;
  }
  const std::string virus = (kPatterns / "db/virus").string();
  const std::string spyware = (kPatterns / "db/spyware").string();
  // Both database folders are given, each with its own -d, and the files come from one list, so a
  // single scanner run covers the whole tree.
  const std::vector<std::string> arguments = {"--no-summary", "--quiet", "-d", virus, "-d", spyware,
                                              "--file-list=" + list.string()};
  for (auto _ : state) {
    // A null result means success; otherwise it is the text of the error.
    if (const char* error = vg::bench::runClamscan(arguments)) {
      state.SkipWithError(error);
      return;
    }
  }
  std::filesystem::remove(list);
  state.SetBytesProcessed(static_cast<std::int64_t>(tree.bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(tree.files.size() * state.iterations()));
}
// Real time, because the scanning happens in a separate process whose CPU time this thread would
// not show.
BENCHMARK(BM_ClamscanTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
