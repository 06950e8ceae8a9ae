// One log search.
#include "logstore/log_search.h"

#include <thread>

#include "logstore/log_key.h"
#include "logstore/reader_gate.h"
#include "platform/core/error.h"
#include "platform/xbase/table.h"

namespace vg::logstore {

using platform::xbase::Position;
using platform::xbase::Table;

namespace {

// Walks the log table in key order, forwards or backwards, and stops at records that match a
// filter. open must return 0 first: it enters the gate as a reader, takes a table handle from
// SearchTables and selects the filter's tag. moveFirst and moveLast then start a walk and moveNext
// and movePrevious go on with it, each step handing its code to a match loop. Positions and error
// codes share one DWORD, in which 0 means standing on a record. The destructor gives the handle
// back and leaves the gate.
DWORD positionCode(const Expected<Position>& position) {
  return position ? static_cast<DWORD>(*position) : position.code();
}

// A walk over records that do not match gives the processor up after every so many of them, so
// a long search does not starve other threads (a yield per record would cost more than the walk).
constexpr unsigned kRecordsPerYield = 64;

void yieldNowAndThen(unsigned& stepped) {
  if (++stepped % kRecordsPerYield == 0) std::this_thread::yield();
}

}  // namespace

SearchTables::SearchTables(std::filesystem::path tableFile) : m_tableFile(std::move(tableFile)) {}

SearchTables::~SearchTables() = default;

Expected<std::unique_ptr<Table>> SearchTables::take() {
  // Goes on until an idle handle is still good or none is left. The lock covers only the list, so
  // the file check and the open below do not hold up other searches.
  for (;;) {
    std::unique_ptr<Table> table;
    {
      std::lock_guard lock(m_mutex);
      if (m_idle.empty()) break;
      table = std::move(m_idle.back());
      m_idle.pop_back();
    }
    // A table removed and made anew (rotation at load, a replaced file) needs a new handle.
    if (table->stillAtItsPath()) return table;
  }
  platform::xbase::OpenOptions options;
  options.readOnly = true;
  options.mapRecords = true;  // the pack waits until no search is left
  return Table::open(m_tableFile, options);
}

void SearchTables::give(std::unique_ptr<Table> table) {
  std::lock_guard lock(m_mutex);
  // With kKept handles already idle, this one is closed when the parameter goes out of scope.
  if (m_idle.size() < kKept) m_idle.push_back(std::move(table));
}

LogSearch::LogSearch(ReaderGate& gate, SearchTables& tables, const SearchFilter& filter)
    : m_gate(gate), m_tables(tables), m_filter(filter) {}

LogSearch::~LogSearch() {
  // The handle goes back while this search still counts as a reader, so a pack cannot begin in
  // between.
  if (m_table) m_tables.give(std::move(m_table));
  if (m_reader) m_gate.leaveAsReader();
}

DWORD LogSearch::open() {
  // Tested before the gate is entered, so there is nothing to undo on this return.
  if (m_filter.fromTime > m_filter.toTime) return err::kInvalidParameter;
  if (auto entered = m_gate.enterAsReader(); !entered) return entered.code();
  m_reader = true;
  // Undoes what open has done so far, for every failure after the gate. Clearing m_reader keeps
  // the destructor from leaving the gate a second time.
  auto leave = [this](DWORD code) {
    m_table.reset();
    m_gate.leaveAsReader();
    m_reader = false;
    return code;
  };
  auto table = m_tables.take();
  if (!table) return leave(table.code());
  m_table = std::move(*table);
  auto fields = findFields(*m_table);
  if (!fields) return leave(fields.code());
  m_fields = *fields;
  if (auto selected = m_table->selectTag(tagFor(m_filter)); !selected)
    return leave(selected.code());
  return 0;
}

DWORD LogSearch::skip(long count) {
  return positionCode(m_table->skip(count));
}

void LogSearch::read(LogStoreRecord& record) const {
  readRow(*m_table, m_fields, record);
}

DWORD LogSearch::moveFirst() {
  // Makes moveNext seek the start of the range and not step on from the current record. A moveNext
  // on a new search therefore acts like moveFirst.
  m_started = false;
  return moveNext();
}

DWORD LogSearch::moveLast() {
  m_started = false;
  return movePrevious();
}

DWORD LogSearch::firstForward() {
  m_started = true;
  // Eight digits are only the time part of a key, so this finds the first record of that second:
  // 255 seeks "000000FF". If no key has it, the next later record is just as good a start, so
  // After becomes 0.
  const DWORD sought = positionCode(m_table->seek(hexDigits(m_filter.fromTime, 8)));
  return sought == static_cast<DWORD>(Position::After) ? 0 : sought;
}

DWORD LogSearch::moveNext() {
  return matchForward(m_started ? skip(1) : firstForward());
}

DWORD LogSearch::matchForward(DWORD step) {
  unsigned stepped = 0;
  while (step == 0) {
    const std::string_view key = m_table->fieldBytes(m_fields[TI]);
    // Keys rise along the tag, so the first one past the to-time ends the search; nothing behind
    // it can match.
    if (m_filter.hasUpperBound() && keyTime(key) > m_filter.toTime) return kStepOutOfRange;
    auto level = m_table->integerField(m_fields[LE]);
    auto category = m_table->integerField(m_fields[CA]);
    auto event = m_table->integerField(m_fields[EV]);
    // A field that cannot be read is compared as 0.
    if (recordMatches(m_filter, static_cast<WORD>(level ? *level : 0),
                      static_cast<WORD>(category ? *category : 0),
                      static_cast<WORD>(event ? *event : 0))) {
      return 0;
    }
    yieldNowAndThen(stepped);
    step = skip(1);
  }
  return step;
}

DWORD LogSearch::firstBackward() {
  m_started = true;
  if (!m_filter.hasUpperBound()) {
    // Goes behind the last record, so that one step back lands on it.
    if (auto end = m_table->goEnd(); !end) return end.code();
    return skip(-1);
  }
  const DWORD sought = positionCode(m_table->seek(hexDigits(m_filter.toTime, 8)));
  if (sought == static_cast<DWORD>(Position::Found)) {
    // On the first record of the to-time's second: go to the last one of it.
    const DWORD after = positionCode(m_table->seek(hexDigits(m_filter.toTime + 1, 8)));
    if (after == static_cast<DWORD>(Position::End)) return positionCode(m_table->bottom());
    return after == 0 || after == static_cast<DWORD>(Position::After) ? skip(-1) : after;
  }
  // Stands on the first record later than the to-time, so the one before it is the last in range.
  if (sought == static_cast<DWORD>(Position::After)) return skip(-1);
  // All keys are below the to-time, so the walk starts at the bottom.
  if (sought == static_cast<DWORD>(Position::End)) {
    const DWORD last = positionCode(m_table->bottom());
    return last == static_cast<DWORD>(Position::End) ? kStepStart : last;  // an empty tag
  }
  return sought;
}

DWORD LogSearch::movePrevious() {
  DWORD step = m_started ? skip(-1) : firstBackward();
  if (step == static_cast<DWORD>(Position::End)) step = kStepStart;  // nothing before: an empty tag
  return matchBackward(step);
}

DWORD LogSearch::matchBackward(DWORD step) {
  unsigned stepped = 0;
  while (step == 0) {
    const std::string_view key = m_table->fieldBytes(m_fields[TI]);
    // The mirror of matchForward: keys fall on the way back, so the first one before the from-time
    // ends the search.
    if (m_filter.hasLowerBound() && keyTime(key) < m_filter.fromTime) return kStepOutOfRange;
    auto level = m_table->integerField(m_fields[LE]);
    auto category = m_table->integerField(m_fields[CA]);
    auto event = m_table->integerField(m_fields[EV]);
    if (recordMatches(m_filter, static_cast<WORD>(level ? *level : 0),
                      static_cast<WORD>(category ? *category : 0),
                      static_cast<WORD>(event ? *event : 0))) {
      return 0;
    }
    yieldNowAndThen(stepped);
    step = skip(-1);
    // Running out of records while going back is reported as kStepStart, the same code
    // movePrevious gives for an empty tag.
    if (step == static_cast<DWORD>(Position::End)) step = kStepStart;
  }
  return step;
}

}  // namespace vg::logstore
