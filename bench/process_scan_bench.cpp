// The process scan: IOT_ScanProcesses over this machine's processes (the filter driver served in
// this process with a fresh verdict cache each time, the walk through vgcommd's snapshot) beside
// clamscan of the same unique image and module files with the same test databases, in the same
// run. The set of files is taken once; processes that come and go meanwhile change both sides
// alike only roughly, so the file count is reported beside each.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/clamscan_run.h"
#include "engine/iot/iot.h"
#include "engine/iot/process_scan.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/process_modules.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

namespace fs = std::filesystem;
const fs::path kPatterns = VG_TEST_PATTERNS_DIR;

// The unique files the scan hands to the driver: every process's image and modules.
std::vector<fs::path> processFiles() {
  std::set<fs::path> files;
  for (auto id : vg::platform::runningProcesses()) {
    if (auto image = vg::platform::processImagePath(id)) files.insert(*image);
    if (auto modules = vg::platform::processModules(id)) files.insert(modules->begin(), modules->end());
  }
  std::vector<fs::path> out;
  for (const auto& file : files) {
    if (vg::engine::scannableModule(vg::platform::toUtf16(file.string()))) out.push_back(file);
  }
  return out;
}

struct Host {
  vg::testing::TempHostRoot root;
  fs::path home = root.path() / "home";
  Host() {
    fs::create_directories(home);
    for (const char* name : {"qzx$pat.B23", "qzx$pat.B22", "spwpat.105"})
      fs::copy_file(kPatterns / name, home / name);
  }
};

void BM_IotScanProcesses(benchmark::State& state) {
  Host host;
  vg::testing::ChildProgram commDriver("vgcommd", {});
  if (!commDriver.waitForLocalSocket(vg::platform::runDir() / "devices" / "NVCOMM"))
    return state.SkipWithError("vgcommd does not serve");
  const std::size_t files = processFiles().size();
  for (auto _ : state) {
    state.PauseTiming();
    vg::filterdriver::DriverOptions options;
    options.scanner.workFolder = host.root.path() / "work";
    options.manualCacheSettleMillis = 0;
    auto core = std::make_unique<vg::filterdriver::DriverCore>(options);
    auto server = std::make_unique<vg::filterdriver::DriverServer>(*core);
    if (!server->start() || vg::engine::IOT_InitializeDeviceAndScanEngine(
                                host.home.u16string().c_str(), nullptr, nullptr, 4) != 1)
      return state.SkipWithError("the filter driver did not start");
    const auto context = vg::engine::IOT_InitializeManualScanContext(nullptr, nullptr);
    state.ResumeTiming();
    if (vg::engine::IOT_ScanProcesses(context, 0) < 0)
      return state.SkipWithError("the process scan failed");
    state.PauseTiming();
    vg::engine::IOT_DeInitializeManualScanContext(context);
    vg::engine::IOT_DeInitializeDeviceAndScanEngine();
    server.reset();
    core.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_IotScanProcesses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same files through the engine's command-line scanner (its start and database load included).
void BM_ClamscanProcessFiles(benchmark::State& state) {
  const auto files = processFiles();
  const auto list = fs::temp_directory_path() / "vigilor-process-files.txt";
  {
    std::ofstream out(list);
    for (const auto& file : files) out << file.string() << '\n';
  }
  const std::string virus = (kPatterns / "db/virus").string();
  const std::string spyware = (kPatterns / "db/spyware").string();
  const std::vector<std::string> arguments = {"--no-summary", "--quiet", "-d", virus, "-d", spyware,
                                              "--file-list=" + list.string()};
  for (auto _ : state) {
    if (const char* error = vg::bench::runClamscan(arguments)) return state.SkipWithError(error);
  }
  fs::remove(list);
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ClamscanProcessFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
