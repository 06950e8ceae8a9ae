// Manual-scan throughput through the engine library's ENG_ manual-scan path (folder walk, driver
// listings, one driver scan per file, reports to the engine) with the filter driver in this
// process, beside clamscan over the same tree with the same databases. Figures: MiB/s and
// files/s; the engine's with one target folder and with the tree split into four (one folder
// thread each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engcore/detail/manual_scan.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace fd = vg::filterdriver;
namespace engine = vg::engine;

namespace {

const std::filesystem::path kPatterns = VG_TEST_PATTERNS_DIR;
constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 500;
constexpr std::size_t kFileBytes = 64 * 1024;

// A tree of kFolders × kFilesPerFolder files of pseudo-random bytes (the same every run).
struct Tree {
  vg::testing::TempHostRoot root;
  std::filesystem::path top = root.path() / "tree";
  std::uint64_t bytes = 0;
  int files = 0;
  Tree() {
    std::mt19937_64 random(19);
    std::string content(kFileBytes, '\0');
    for (int folder = 0; folder < kFolders; ++folder) {
      const auto dir = top / ("part" + std::to_string(folder)) / "sub";
      std::filesystem::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        for (auto& c : content) c = static_cast<char>(random());
        std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << content;
        bytes += content.size();
        ++files;
      }
    }
  }
};

Tree& tree() {
  static Tree* made = new Tree;
  return *made;
}

struct Engine {
  vg::testing::TempHostRoot root;
  std::unique_ptr<fd::DriverCore> core;
  std::unique_ptr<fd::DriverServer> server;
  std::string error;
  Engine() {
    auto home = vg::platform::RegistryKey::create(
        vg::platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    const auto homeFolder = root.path() / "home";
    std::filesystem::create_directories(homeFolder / "Virus");
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(kPatterns / name, homeFolder / name);
    if (!home || !home->key.setString(std::string_view("HomeDirectory"), homeFolder.string())) {
      error = "the home folder cannot be stored";
      return;
    }
    fd::DriverOptions options;
    options.scanner.workFolder = root.path() / "work";
    core = std::make_unique<fd::DriverCore>(options);
    server = std::make_unique<fd::DriverServer>(*core);
    if (!server->start() ||
        !engine::IOT_InitializeDeviceAndScanEngine(homeFolder.u16string().c_str(), nullptr,
                                                   nullptr, 4)) {
      error = "the driver channel does not open";
    }
  }
  ~Engine() {
    engine::endAllManualScans();
    engine::IOT_DeInitializeDeviceAndScanEngine();
    server.reset();
    core.reset();
  }
};

std::vector<vg::BYTE> targetList(const std::vector<std::filesystem::path>& folders) {
  std::vector<vg::BYTE> bytes(engine::targetFolderListLength(folders.size()));
  auto* list = reinterpret_cast<engine::structTargetFolderList*>(bytes.data());
  list->dwTotalLength = static_cast<vg::DWORD>(bytes.size());
  list->dwTotalTargetFolderItems = static_cast<vg::DWORD>(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    engine::structTargetFolderItem item{};
    vg::platform::copyToField(std::span<char16_t>(item.wszFolder), folders[i].u16string());
    item.bIncludeSub = 1;
    std::memcpy(bytes.data() + engine::kTargetFolderListHeader + i * sizeof item, &item,
                sizeof item);
  }
  return bytes;
}

void report(benchmark::State& state, const Tree& t) {
  state.counters["MiB/s"] = benchmark::Counter(
      static_cast<double>(t.bytes) / (1024.0 * 1024.0) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(t.files) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// The whole tree through ENG_NewManualScan; arg: 1 target folder or kFolders of them.
void BM_EngineManualScan(benchmark::State& state) {
  Tree& t = tree();
  Engine setup;
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  std::vector<std::filesystem::path> folders;
  if (state.range(0) == 1) {
    folders.push_back(t.top);
  } else {
    for (int i = 0; i < kFolders; ++i) folders.push_back(t.top / ("part" + std::to_string(i)));
  }
  const auto list = targetList(folders);
  engine::STRUCT_NewVirusScanDirectorEx record{};
  ENG_GetManualScanConfigInfo(&record);
  record.bScanAllLocalVolume = 0;
  record.bScanAllFileTypes = 1;
  record.structActionInfo.dwActionForFile = engine::kScanActionPass;
  for (auto _ : state) {
    const auto scan = ENG_NewManualScan(
        &record, 0, reinterpret_cast<const engine::structTargetFolderList*>(list.data()), 0);
    const vg::platform::SyncHandle* event = scan ? ENG_GetEventHandle(scan) : nullptr;
    engine::structVirusScanStatus status{};
    // The event is pulsed at every folder end and set at the scan's end.
    while (event && !(vg::platform::waitOne(*event, 1000) == 0 &&
                      vg::platform::waitOne(*event, 0) == 0)) {
    }
    if (!event || !ENG_ReadManualScanStatus(scan, &status) ||
        status.dwFilesScanned != static_cast<vg::DWORD>(t.files)) {
      state.SkipWithError("the scan did not scan the whole tree");
      return;
    }
  }
  report(state, t);
}
BENCHMARK(BM_EngineManualScan)
    ->ArgName("targets")
    ->Arg(1)
    ->Arg(kFolders)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The peer: clamscan over the same tree with the same databases (its load included).
void BM_ClamscanPeer(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    const auto run = vg::testing::runProgram(
        "clamscan", {"-r", "--no-summary", "--infected", "-d", (kPatterns / "db" / "virus").string(),
                     "-d", (kPatterns / "db" / "spyware").string(), t.top.string()});
    if (run.exitCode != 0) {
      state.SkipWithError(("clamscan failed: " + run.err).c_str());
      return;
    }
  }
  report(state, t);
}
BENCHMARK(BM_ClamscanPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
