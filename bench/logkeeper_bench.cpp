// Speed of the log keeper: one infection written end to end (row, copy, index, signal), the
// statistics of a period over 30000 rows, and both management feeds walking 30000 rows one call
// at a time beside the log database's own next-record call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "logstore/keeper/log_keeper.h"
#include "logstore/log_store.h"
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
  decltype(&LM_OV2_GetNextLog) managementFeed = nullptr;
  decltype(&LM_KZDQ_GetNextRecord) legacyFeed = nullptr;
  decltype(&DB_GetNextRecord) nextRecord = nullptr;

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
    managementFeed = reinterpret_cast<decltype(managementFeed)>(
        *platform::moduleSymbol(module, "LM_OV2_GetNextLog"));
    legacyFeed = reinterpret_cast<decltype(legacyFeed)>(
        *platform::moduleSymbol(module, "LM_KZDQ_GetNextRecord"));
    if (auto store = platform::loadModule("LogStore")) {
      nextRecord = reinterpret_cast<decltype(nextRecord)>(
          *platform::moduleSymbol(*store, "DB_GetNextRecord"));
    }
  }
};

LoadedKeeper& keeper() {
  static LoadedKeeper loaded;
  return loaded;
}

// Archive-member infections: one row each, 200 viruses, 50 users, 5000 files.
bool fill30000Rows(LoadedKeeper& lm) {
  static bool filled = false;
  if (filled) return true;
  for (int i = 0; i < 30000; ++i) {
    const std::u16string virus = platform::toUtf16("Virus." + std::to_string(i % 200));
    const std::u16string file = platform::toUtf16("/files/" + std::to_string(i % 5000) + ".zip");
    if (lm.addInfection(kArchiveVirus, nullptr, virus.c_str(), 1, i % 3, 1, 1, file.c_str(),
                        nullptr, 0) != 0) {
      return false;
    }
  }
  filled = true;
  return true;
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
  if (!fill30000Rows(lm)) return state.SkipWithError("append failed");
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

// The whole log from the oldest record, one call per record: 0 the log database's next record,
// 1 the management agent's feed, 2 the legacy feed.
void BM_FeedOfTheLog(benchmark::State& state) {
  auto& lm = keeper();
  if (!lm.managementFeed || !lm.legacyFeed || !lm.nextRecord)
    return state.SkipWithError("LogKeeper not loaded");
  if (!fill30000Rows(lm)) return state.SkipWithError("append failed");
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    std::uint64_t key = 0;
    LogStoreRecord row{};
    std::memset(row.TI, '0', 16);  // from key 0
    ManagementLogRecord management;
    LegacyLogRecord legacy;
    for (;;) {
      DWORD result = 0;
      if (state.range(0) == 0) {
        result = lm.nextRecord(&row);
      } else if (state.range(0) == 1) {
        result = lm.managementFeed(&key, &management);
      } else {
        result = lm.legacyFeed(&key, &legacy);
      }
      if (result != 0) break;
      ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_FeedOfTheLog)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
