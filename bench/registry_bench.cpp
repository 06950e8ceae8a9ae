// Registry store: values read and written per second (settings are re-read on hot paths), and
// a plain SQLite point SELECT on the same file as the peer of the reads.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/paths.h"
#include "platform/registry/key_names.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace {

using vg::platform::RegistryKey;
using vg::platform::RootKey;

// Must name the parent of the path that engineKey() spells out in full, because
// BM_OpenHomeSubkeyAndQuery appends "\\Engine" to it and expects to find that key.
constexpr std::u16string_view kHome = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

// Fills the key that the benchmarks here work on. Each caller constructs its TempHostRoot first,
// so the store is set up before anything is written.
RegistryKey engineKey() {
  auto made = RegistryKey::create(RootKey::LocalMachine,
                                  u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine");
  RegistryKey key = made->key;
  (void)key.setDword(u"SkipUtilCPU", 1);
  std::vector<vg::BYTE> record(1640, 0x5A);
  (void)key.setBinary(u"RealTimeScanCfg", record);
  // Neighbours for the lookup to choose among. The suffix runs from 'A' at i = 0 to 'r' at i = 49.
  for (int i = 0; i < 50; ++i)
    (void)key.setDword(u"Filler" + std::u16string(1, char16_t(u'A' + i)), 1);
  return key;
}

void BM_QueryDwordOnOpenKey(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  RegistryKey key = engineKey();
  for (auto _ : state) benchmark::DoNotOptimize(key.dwordValue(u"SkipUtilCPU").valueOr(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryDwordOnOpenKey);

// The peer of BM_QueryDwordOnOpenKey: a plain SQLite point SELECT of the same value on the same
// database file (WAL, its own connection, the statement prepared once, the key's id known).
void BM_SqlitePointSelectPeer(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  // Called only to fill the store; the SELECT below reads what it wrote.
  engineKey();
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database. NOMUTEX is
  // allowed because one thread uses this connection.
  if (sqlite3_open_v2((vg::platform::dataDir() / "registry.db").c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    state.SkipWithError("the store cannot be opened");
    return;
  }
  sqlite3_busy_timeout(db, 60000);
  const std::string fold = vg::platform::foldName(u"SkipUtilCPU");
  sqlite3_stmt* find = nullptr;
  // Searching by name alone is enough, as engineKey() writes this value under one key only.
  sqlite3_prepare_v2(db, "SELECT key FROM vals WHERE fold = ?1", -1, &find, nullptr);
  // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so fold must outlive both
  // statements.
  sqlite3_bind_blob(find, 1, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
  const sqlite3_int64 key = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
  sqlite3_finalize(find);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v3(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2", -1,
                     SQLITE_PREPARE_PERSISTENT, &select, nullptr);
  for (auto _ : state) {
    sqlite3_bind_int64(select, 1, key);
    sqlite3_bind_blob(select, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
    if (sqlite3_step(select) != SQLITE_ROW) {
      state.SkipWithError("the value is missing");
      break;
    }
    vg::DWORD value = 0;
    // The column's pointer is valid only until the statement is stepped or reset, so the value is
    // copied out before the reset. The reset in turn must precede the next round's binds, which
    // SQLite refuses on a statement still in progress.
    std::memcpy(&value, sqlite3_column_blob(select, 1), sizeof(value));
    benchmark::DoNotOptimize(value);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqlitePointSelectPeer);

void BM_QueryRecordOnOpenKey(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  RegistryKey key = engineKey();
  std::vector<vg::BYTE> buffer(1708);
  for (auto _ : state) {
    // The call gets a pointer to size, so each round starts again from the full 1708 bytes, enough
    // for the 1640-byte record.
    vg::DWORD size = static_cast<vg::DWORD>(buffer.size());
    benchmark::DoNotOptimize(
        key.queryValue(u"RealTimeScanCfg", nullptr, buffer.data(), &size).ok());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryRecordOnOpenKey);

// Opening by path and releasing the key are both timed, which is the difference from
// BM_QueryDwordOnOpenKey. The path string is built beforehand.
void BM_OpenHomeSubkeyAndQuery(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  engineKey();
  const std::u16string path = std::u16string(kHome) + u"\\Engine";
  for (auto _ : state) {
    auto key = RegistryKey::open(RootKey::LocalMachine, std::u16string_view(path));
    benchmark::DoNotOptimize(key->dwordValue(u"SkipUtilCPU").valueOr(0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenHomeSubkeyAndQuery);

void BM_SetDword(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  RegistryKey key = engineKey();
  vg::DWORD n = 0;
  // A new number each round means that no write repeats the stored value.
  for (auto _ : state) benchmark::DoNotOptimize(key.setDword(u"LastScanTime", ++n).ok());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetDword);

void BM_SetRecord(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  RegistryKey key = engineKey();
  std::vector<vg::BYTE> record(1640, 0x11);
  for (auto _ : state) {
    // Changes one byte so that successive records differ. It starts at 0x11 (17) and wraps to 0 in
    // round 239.
    record[0]++;
    benchmark::DoNotOptimize(key.setBinary(u"RealTimeScanCfg", record).ok());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRecord);

}  // namespace
