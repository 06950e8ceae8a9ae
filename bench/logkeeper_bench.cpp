// Speed of the log keeper: one infection written end to end (row, copy, index, signal) and the
// statistics of a period over 30000 rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "logstore/keeper/log_keeper.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace {

using namespace vg;

constexpr DWORD kRealTimeVirus = 0xC0010065;
constexpr DWORD kArchiveVirus = 0x80050065;

// The keeper loaded by name on a temporary host root (its log database opens the table at load).
struct LoadedKeeper {
  vg::testing::TempHostRoot root;
  platform::ModuleHandle module = nullptr;
  decltype(&LM_AddInfectionRecord) addInfection = nullptr;
  decltype(&LM_GetStatisticsData) statistics = nullptr;

  LoadedKeeper() {
    (void)vg::logstore::testing::storeHomeFolder(root.path());
    // 30000 rows pass the default size limit (10 MB): measure without rotation.
    if (auto key = platform::RegistryKey::create(
            platform::RootKey::LocalMachine,
            std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService"))) {
      (void)key->key.setDword(std::string_view("MaxDbSize"), 0);
    }
    auto loaded = platform::loadModule("LogKeeper");
    if (!loaded) return;
    module = *loaded;
    addInfection = reinterpret_cast<decltype(addInfection)>(
        *platform::moduleSymbol(module, "LM_AddInfectionRecord"));
    statistics = reinterpret_cast<decltype(statistics)>(
        *platform::moduleSymbol(module, "LM_GetStatisticsData"));
  }
};

LoadedKeeper& keeper() {
  static LoadedKeeper loaded;
  return loaded;
}

void BM_AddInfectionRecord(benchmark::State& state) {
  auto& lm = keeper();
  if (!lm.addInfection) return state.SkipWithError("LogKeeper not loaded");
  for (auto _ : state) {
    const DWORD result = lm.addInfection(kRealTimeVirus, nullptr, u"W32.Bench", 1, 1, 2, 1,
                                         u"C:\\shares\\data\\invoice.exe", nullptr, 0);
    if (result != 0) return state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddInfectionRecord)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_StatisticsOf30000Rows(benchmark::State& state) {
  auto& lm = keeper();
  if (!lm.statistics) return state.SkipWithError("LogKeeper not loaded");
  static bool filled = false;
  if (!filled) {
    // Archive-member infections: one row each, 200 viruses, 50 users, 5000 files.
    for (int i = 0; i < 30000; ++i) {
      const std::u16string virus = platform::toUtf16("Virus." + std::to_string(i % 200));
      const std::u16string file =
          platform::toUtf16("D:\\files\\" + std::to_string(i % 5000) + ".zip");
      if (lm.addInfection(kArchiveVirus, nullptr, virus.c_str(), 1, i % 3, 1, 1, file.c_str(),
                          nullptr, 0) != 0) {
        return state.SkipWithError("append failed");
      }
    }
    filled = true;
  }
  LogStatistics out{};
  for (auto _ : state) {
    if (lm.statistics(&out, 0, 0x7FFFFFFF, 0xFFFF) != 0)
      return state.SkipWithError("statistics failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["viruses"] = out.virusCount;
  state.counters["files"] = out.fileCount;
}
BENCHMARK(BM_StatisticsOf30000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
