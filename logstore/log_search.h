// One log search: its own read-only handle on the table, walked through a tag in key order.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "logstore/log_fields.h"
#include "logstore/search_filter.h"
#include "platform/core/expected.h"

namespace vg::platform::xbase {
class Table;
}

namespace vg::logstore {

class ReaderGate;

// Read-only handles on the log table kept between searches of this process. A kept handle
// catches up with the index journal (usually nothing to read); a new one reads and checks the
// whole index. Thread-safe; each handle serves one search at a time.
class SearchTables {
 public:
  explicit SearchTables(std::filesystem::path tableFile);
  ~SearchTables();
  SearchTables(const SearchTables&) = delete;
  SearchTables& operator=(const SearchTables&) = delete;

  // A kept handle still on the table's files, else a new one. The caller holds the reader role.
  Expected<std::unique_ptr<platform::xbase::Table>> take();
  // Keeps the handle for a later search (up to kKept handles).
  void give(std::unique_ptr<platform::xbase::Table> table);

  static constexpr std::size_t kKept = 4;

 private:
  std::filesystem::path m_tableFile;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<platform::xbase::Table>> m_idle;
};

// Walk results: 0 on a matching record, 3 no further match forward, 4 none backward, 259 the
// next match lies outside the time range, or a table error.
inline constexpr DWORD kStepEnd = 3;
inline constexpr DWORD kStepStart = 4;
inline constexpr DWORD kStepOutOfRange = 259;

// Holds the reader role from a successful open until it is destroyed. One thread at a time.
class LogSearch {
 public:
  LogSearch(ReaderGate& gate, SearchTables& tables, const SearchFilter& filter);
  ~LogSearch();
  LogSearch(const LogSearch&) = delete;
  LogSearch& operator=(const LogSearch&) = delete;

  // 87 for a reversed range (before anything is touched), -210 for a table without the log's
  // fields, or the table's error; on failure the reader role is not held.
  DWORD open();

  DWORD moveFirst();
  DWORD moveNext();
  DWORD moveLast();
  DWORD movePrevious();

  // The current row.
  void read(LogStoreRecord& record) const;

 private:
  DWORD firstForward();
  DWORD firstBackward();
  DWORD matchForward(DWORD step);
  DWORD matchBackward(DWORD step);
  DWORD skip(long count);

  ReaderGate& m_gate;
  SearchTables& m_tables;
  SearchFilter m_filter;
  std::unique_ptr<platform::xbase::Table> m_table;
  FieldHandles m_fields{};
  bool m_reader = false;
  bool m_started = false;  // false at the start (or end) position: the next step seeks
};

}  // namespace vg::logstore
