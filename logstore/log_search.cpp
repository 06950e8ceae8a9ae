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

DWORD positionCode(const Expected<Position>& position) {
  return position ? static_cast<DWORD>(*position) : position.code();
}

}  // namespace

LogSearch::~LogSearch() {
  m_table.reset();
  if (m_reader) m_gate.leaveAsReader();
}

DWORD LogSearch::open(const std::filesystem::path& tableFile) {
  if (m_filter.fromTime > m_filter.toTime) return err::kInvalidParameter;
  if (auto entered = m_gate.enterAsReader(); !entered) return entered.code();
  m_reader = true;
  auto leave = [this](DWORD code) {
    m_table.reset();
    m_gate.leaveAsReader();
    m_reader = false;
    return code;
  };
  platform::xbase::OpenOptions options;
  options.readOnly = true;
  auto table = Table::open(tableFile, options);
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
  m_started = false;
  return moveNext();
}

DWORD LogSearch::moveLast() {
  m_started = false;
  return movePrevious();
}

DWORD LogSearch::firstForward() {
  m_started = true;
  const DWORD sought = positionCode(m_table->seek(hexDigits(m_filter.fromTime, 8)));
  return sought == static_cast<DWORD>(Position::After) ? 0 : sought;
}

DWORD LogSearch::moveNext() {
  return matchForward(m_started ? skip(1) : firstForward());
}

DWORD LogSearch::matchForward(DWORD step) {
  while (step == 0) {
    const std::string_view key = m_table->fieldBytes(m_fields[TI]);
    if (m_filter.hasUpperBound() && keyTime(key) > m_filter.toTime) return kStepOutOfRange;
    auto level = m_table->integerField(m_fields[LE]);
    auto category = m_table->integerField(m_fields[CA]);
    auto event = m_table->integerField(m_fields[EV]);
    if (recordMatches(m_filter, static_cast<WORD>(level ? *level : 0),
                      static_cast<WORD>(category ? *category : 0),
                      static_cast<WORD>(event ? *event : 0))) {
      return 0;
    }
    std::this_thread::yield();
    step = skip(1);
  }
  return step;
}

DWORD LogSearch::firstBackward() {
  m_started = true;
  if (!m_filter.hasUpperBound()) {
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
  if (sought == static_cast<DWORD>(Position::After)) return skip(-1);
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
  while (step == 0) {
    const std::string_view key = m_table->fieldBytes(m_fields[TI]);
    if (m_filter.hasLowerBound() && keyTime(key) < m_filter.fromTime) return kStepOutOfRange;
    auto level = m_table->integerField(m_fields[LE]);
    auto category = m_table->integerField(m_fields[CA]);
    auto event = m_table->integerField(m_fields[EV]);
    if (recordMatches(m_filter, static_cast<WORD>(level ? *level : 0),
                      static_cast<WORD>(category ? *category : 0),
                      static_cast<WORD>(event ? *event : 0))) {
      return 0;
    }
    std::this_thread::yield();
    step = skip(-1);
    if (step == static_cast<DWORD>(Position::End)) step = kStepStart;
  }
  return step;
}

}  // namespace vg::logstore
