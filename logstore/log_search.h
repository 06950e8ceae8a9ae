// One log search: its own read-only handle on the table, walked through a tag in key order.
#pragma once

#include <filesystem>
#include <memory>

#include "logstore/log_fields.h"
#include "logstore/search_filter.h"
#include "platform/core/expected.h"

namespace vg::platform::xbase {
class Table;
}

namespace vg::logstore {

class ReaderGate;

// Walk results: 0 on a matching record, 3 no further match forward, 4 none backward, 259 the
// next match lies outside the time range, or a table error.
inline constexpr DWORD kStepEnd = 3;
inline constexpr DWORD kStepStart = 4;
inline constexpr DWORD kStepOutOfRange = 259;

// Holds the reader role from a successful open until it is destroyed. One thread at a time.
class LogSearch {
 public:
  LogSearch(ReaderGate& gate, const SearchFilter& filter) : m_gate(gate), m_filter(filter) {}
  ~LogSearch();
  LogSearch(const LogSearch&) = delete;
  LogSearch& operator=(const LogSearch&) = delete;

  // 87 for a reversed range (before anything is touched), -210 for a table without the log's
  // fields, or the table's error; on failure the reader role is not held.
  DWORD open(const std::filesystem::path& tableFile);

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
  SearchFilter m_filter;
  std::unique_ptr<platform::xbase::Table> m_table;
  FieldHandles m_fields{};
  bool m_reader = false;
  bool m_started = false;  // false at the start (or end) position: the next step seeks
};

}  // namespace vg::logstore
