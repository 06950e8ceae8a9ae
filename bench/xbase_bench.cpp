// xBase kit speed: appends with five tags kept, and selective searches over 30,000 rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/xbase/table.h"

namespace {

using namespace vg::platform::xbase;

// The log table's shape: 19 fields, 3,363-byte records, five tags on the key.
std::vector<FieldSpec> logFields() {
  std::vector<FieldSpec> fields = {{"TI", FieldType::Character, 16}};
  for (const char* name : {"LE", "CA", "EV"}) fields.push_back({name, FieldType::Numeric, 8});
  fields.push_back({"FU", FieldType::Character, 42});
  fields.push_back({"VN", FieldType::Character, 40});
  for (const char* name : {"VT", "CL", "IO"}) fields.push_back({name, FieldType::Numeric, 8});
  fields.push_back({"PN", FieldType::Character, 40});
  fields.push_back({"EI", FieldType::Character, 40});
  for (const char* name : {"DA", "AR"}) fields.push_back({name, FieldType::Numeric, 8});
  for (const char* name : {"FP", "FN", "FX", "RM", "R1", "R2"})
    fields.push_back({name, FieldType::Character, 520});
  return fields;
}

std::vector<TagSpec> logTags() {
  const std::string copies = ".NOT. DELETED() .AND. CA = 16 .AND. ";
  return {{"TI_TAG", "TI", ".NOT. DELETED()"},
          {"R_TI_TAG", "TI", copies + "(EV = 101 .OR. EV = 104) "},
          {"M_TI_TAG", "TI", copies + "(EV = 102 .OR. EV = 105) "},
          {"S_TI_TAG", "TI", copies + "(EV = 103 .OR. EV = 106) "},
          {"T_TI_TAG", "TI", copies + "(EV = 107 .OR. EV = 108) "}};
}

std::filesystem::path freshFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vg-xbase-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Row i: one in a hundred is a manual-scan infection copy, the rest plain events.
void appendRow(Table& table, unsigned i) {
  char key[17];
  std::snprintf(key, sizeof(key), "%08X%08X", 0x60000000u + i / 4, i % 4);
  const bool copy = i % 100 == 0;
  table.blank();
  (void)table.setCharacter(0, key);
  (void)table.setInteger(1, copy ? 300 : 100);
  (void)table.setInteger(2, copy ? 16 : 2);
  (void)table.setInteger(3, copy ? 102 : 7);
  std::string path(520, '\0');
  for (int c = 0; c < 40; ++c)
    path[2 * static_cast<std::size_t>(c)] = static_cast<char>('a' + c % 26);
  (void)table.setCharacter(16, path);
  if (!table.append()) std::abort();
}

void BM_AppendWithIndex(benchmark::State& state) {
  const auto folder = freshFolder();
  auto table = Table::create(folder / "log.dbf", logFields(), logTags());
  if (!table) std::abort();
  unsigned i = 0;
  for (auto _ : state) appendRow(**table, i++);
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
  table->reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AppendWithIndex)->Unit(benchmark::kMicrosecond);

// A table of 30,000 rows shared by the search benchmarks.
struct SearchTable {
  SearchTable() : folder(freshFolder()) {
    auto table = Table::create(folder / "log.dbf", logFields(), logTags());
    if (!table) std::abort();
    for (unsigned i = 0; i < 30000; ++i) appendRow(**table, i);
  }
  ~SearchTable() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

std::filesystem::path searchTable() {
  static const SearchTable table;
  return table.folder / "log.dbf";
}

// A search as the log does one: a new read-only handle, a filtered tag, seek and walk.
void BM_SearchFilteredTag(benchmark::State& state) {
  const auto path = searchTable();
  OpenOptions options;
  options.readOnly = true;
  for (auto _ : state) {
    auto table = Table::open(path, options);
    if (!table || !(*table)->selectTag("M_TI_TAG")) std::abort();
    int found = 0;
    for (auto at = (*table)->seek("00000000"); at && *at != Position::End; at = (*table)->skip(1))
      ++found;
    if (found != 300) std::abort();
  }
}
BENCHMARK(BM_SearchFilteredTag)->Unit(benchmark::kMillisecond);

// The worst case: every row of the main tag read and its numbers tested (a level mask search).
void BM_SearchScanningEveryRow(benchmark::State& state) {
  const auto path = searchTable();
  OpenOptions options;
  options.readOnly = true;
  for (auto _ : state) {
    auto table = Table::open(path, options);
    if (!table || !(*table)->selectTag("TI_TAG")) std::abort();
    int found = 0;
    for (auto at = (*table)->top(); at && *at == Position::Found; at = (*table)->skip(1)) {
      if (*(*table)->integerField(1) == 300) ++found;
    }
    if (found != 300) std::abort();
  }
}
BENCHMARK(BM_SearchScanningEveryRow)->Unit(benchmark::kMillisecond);

}  // namespace
