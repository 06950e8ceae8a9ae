// Log library speed: appends in one and in four processes (each beside its SQLite peer), a
// selective search over 30,000 rows, and the pack after 500 deletions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sqlite_log_rows.h"
#include "logstore/log_library.h"
#include "logstore/log_settings.h"
#include "logstore/log_store.h"
#include "logstore/tests/home_setting.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "testing/host_root.h"

namespace {

using namespace vg::logstore;
using vg::DWORD;
using vg::WORD;

// A loaded library on a fresh host root, without rotation by size.
struct LoadedLog {
  // The home folder and the size setting are stored before the library is attached, so both are in
  // place when it starts.
  LoadedLog() {
    (void)vg::logstore::testing::storeHomeFolder(root.path());
    if (auto key = serviceKey()) (void)key->setDword(std::string_view("MaxDbSize"), 0);
    attachLogLibrary();
  }
  // The destructor body runs before the members are destroyed, so the library is detached while
  // its folder under root still exists.
  ~LoadedLog() { detachLogLibrary(); }
  vg::testing::TempHostRoot root;
};

// The same i gives the same record. Rows 0, 100, 200 and so on are the infection copies, so 30,000
// rows hold 300 of them.
LogStoreRecord row(int i) {
  LogStoreRecord record;
  std::memset(&record, 0, sizeof(record));
  const bool infection = i % 100 == 0;  // 1 % infection copies of manual scans
  record.LE = infection ? 300 : 200;
  record.CA = infection ? 16 : 3;
  record.EV = infection ? 102 : 7;
  record.IO = 4;
  // The path is exactly 31 characters and copy() adds no terminator; the zero after it comes from
  // the memset above.
  std::u16string(u"/srv/share/some/folder/file.txt").copy(record.FP, 31);
  return record;
}

void BM_AppendOneProcess(benchmark::State& state) {
  LoadedLog log;
  int i = 0;
  for (auto _ : state) {
    // A fresh record for each append, because DB_AppendRecord writes into the one it is given: the
    // pack benchmark reads the new key from TI afterwards.
    LogStoreRecord record = row(i++);
    if (DB_AppendRecord(&record) != 0) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendOneProcess)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// Runs `program` with `arguments(p)` in `processes` processes at once: false (and the benchmark
// skipped) when one could not start or failed, so that no figure counts work not done.
template <typename Arguments>
bool runPeers(benchmark::State& state, const std::string& program, int processes,
              Arguments arguments) {
  // All processes are started before the first wait, so they run side by side; waiting inside the
  // start loop would run them one after another.
  std::vector<vg::platform::Process> peers;
  for (int p = 0; p < processes; ++p) {
    auto started = vg::platform::Process::start(program, arguments(p));
    if (!started) {
      state.SkipWithError((program + " cannot be started").c_str());
      return false;
    }
    peers.push_back(std::move(*started));
  }
  bool allDone = true;
  for (auto& process : peers) {
    process.wait(vg::kInfinite);
    // A process without an exit code counts as failed and is reported as 4294967295. The loop goes
    // on after a failure, so the remaining peers are still waited for.
    if (const auto code = process.exitCode(); !code || *code != 0) {
      state.SkipWithError((program + " failed with exit code " +
                           std::to_string(code ? *code : 0xFFFFFFFFu))
                              .c_str());
      allDone = false;
    }
  }
  return allDone;
}

// Four times 5,000 rows makes 20,000, the iteration count of the one-process benchmarks, so both
// forms write the same number of rows.
constexpr int kPeers = 4;
constexpr int kPeerRows = 5000;

void BM_AppendFourProcesses(benchmark::State& state) {
  LoadedLog log;
  const auto peer = (vg::platform::executableDir() / "logstore_peer").string();
  for (auto _ : state) {
    // The manual time spans process start, the appends and process exit. The SQLite version
    // measures the same span, which keeps the two comparable.
    const auto start = std::chrono::steady_clock::now();
    if (!runPeers(state, peer, kPeers, [&](int p) {
          return std::vector<std::string>{
              "append", std::to_string(kPeerRows),
              (log.root.path() / ("keys" + std::to_string(p))).string()};
        })) {
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kPeers * kPeerRows);
}
BENCHMARK(BM_AppendFourProcesses)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The peers of the two append benchmarks: SQLite rows of the same size, one transaction each.
void BM_SqliteInsertPeerOneProcess(benchmark::State& state) {
  // Declared before log, so the database object is destroyed first and the folder holding log.db
  // after it.
  vg::testing::TempHostRoot root;
  vg::bench::SqliteLogRows log;
  if (!log.open((root.path() / "log.db").string())) {
    state.SkipWithError("the database cannot be made");
    return;
  }
  for (auto _ : state) {
    if (!log.insert()) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteInsertPeerOneProcess)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_SqliteInsertPeerFourProcesses(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const auto peer = (vg::platform::executableDir() / "sqlite_append_peer").string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // All four processes get the same log.db and so compete for one database, while each has its
    // own keys path, keys0 to keys3.
    if (!runPeers(state, peer, kPeers, [&](int p) {
          return std::vector<std::string>{std::to_string(kPeerRows),
                                          (root.path() / "log.db").string(),
                                          (root.path() / ("keys" + std::to_string(p))).string()};
        })) {
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kPeers * kPeerRows);
}
BENCHMARK(BM_SqliteInsertPeerFourProcesses)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 30,000 rows; arg 0: the manual-scan copies through their tag, arg 1: level 300 by the mask.
void BM_Search30k(benchmark::State& state) {
  LoadedLog log;
  for (int i = 0; i < 30000; ++i) {
    LogStoreRecord record = row(i);
    DB_AppendRecord(&record);
  }
  // 0xFFFF leaves a criterion open. Arg 0 narrows category and event, arg 1 only the level; both
  // aim at the 300 infection copies among the 30,000 rows, so the two timings compare ways to
  // reach the same result.
  const WORD category = state.range(0) == 0 ? 0x8000 : 0xFFFF;
  const WORD event = state.range(0) == 0 ? 0x0002 : 0xFFFF;
  const WORD level = state.range(0) == 0 ? 0xFFFF : 0x0004;
  std::size_t found = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the rows counter shows one pass and not the sum of all.
    found = 0;
    LogStoreRecord record{};
    LogSearchHandle search = DB_FindFirstRecord(&record, 0, 0x7FFFFFFF, level, category, event);
    // The result of the first find comes through lastError, so it must be read before any other
    // call can change it. A zero means record already holds a match, which the first round counts.
    for (DWORD step = vg::lastError(); step == 0; step = DB_FindNextRecord(search, &record))
      ++found;
    DB_CloseFindRecord(&search);
  }
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_Search30k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// From the deletion that passes 500 until the pack thread has packed 1,000 rows down to 499.
void BM_PackAfter500Deletions(benchmark::State& state) {
  LoadedLog log;
  // A running total over all iterations, as waitForPacks takes a cumulative count. Each iteration
  // uses two: the first waits for 1 and 2, the second for 3 and 4.
  std::uint64_t packs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DB_DeleteAllRecord(0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    // Waits for the pack that follows the clearing, so that it cannot run on into the timed part
    // or be taken for the measured one.
    logLibrary()->waitForPacks(++packs, std::chrono::milliseconds::max());
    std::vector<std::string> keys;
    for (int i = 0; i < 1000; ++i) {
      LogStoreRecord record = row(i);
      DB_AppendRecord(&record);
      keys.push_back(record.TI);
    }
    // Keys 0 to 499 are deleted untimed. Deleting keys[500] is the 501st deletion, the one that
    // passes the limit, and leaves 1,000 - 501 = 499 rows.
    for (int i = 0; i < 500; ++i) DB_DeleteTheRecord(keys[static_cast<std::size_t>(i)].c_str());
    state.ResumeTiming();
    DB_DeleteTheRecord(keys[500].c_str());
    logLibrary()->waitForPacks(++packs, std::chrono::milliseconds::max());
  }
}
BENCHMARK(BM_PackAfter500Deletions)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
