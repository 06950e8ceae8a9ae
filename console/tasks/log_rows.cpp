// Decoding, texts and orders of the log viewer's rows.
#include "console/tasks/log_rows.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include <ctime>

namespace vg::console {

// Turns the log records a server sends into what the list, the printout and the export show.
// Record times reach the texts and the orders through recordKeyOf, directly or by way of timeOf.
// logColumnText and compareLogRows switch over the same columns, so a new column needs a case in
// both. Their zones differ: the texts use the server's bias, while the time-of-day order uses the
// console's own local time.
std::optional<DWORD> batchRecordCount(DWORD count, DWORD dataBytes, std::size_t recordSize) {
  if (count > protocol::kLogBatchRecords) return std::nullopt;
  // The count and handle words come first.
  constexpr std::size_t kBatchHead = 8;
  // An empty batch passes even with no data, while one with records also needs the 8 head bytes: 2
  // records of 100 bytes need 208. The count is bounded first and widened to size_t, so the
  // product cannot wrap.
  if (std::size_t{count} * recordSize + (count > 0 ? kBatchHead : 0) > dataBytes)
    return std::nullopt;
  return count;
}

void ServerNameRule::apply(LogEventRecord& record) {
  if (!m_replace) {
    // m_replace stays empty until the first record and is then kept, so a rule object serves one
    // server's read; reused for another, it would keep the old answer.
    const std::string name(fieldText(record.computerName));
    m_replace = strncasecmp(name.c_str(), m_server.c_str(), sizeof(record.computerName)) != 0;
  }
  if (*m_replace) setFieldText(record.computerName, m_server);
}

protocol::LogRecordKey recordKeyOf(const LogEventRecord& record) {
  protocol::LogRecordKey key{};
  // Copied as bytes rather than read through a cast pointer, so alignment does not matter;
  // recordKey must span at least sizeof(key) bytes.
  std::memcpy(&key, &record.recordKey, sizeof(key));
  return key;
}

namespace {

LONG timeOf(const LogEventRecord& record) {
  return static_cast<LONG>(recordKeyOf(record).dwTime);
}

// Each CR and LF becomes its own blank, so a CR LF pair gives two and the length stays the same.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

long logTimeOfDay(DWORD time) {
  const time_t value = static_cast<time_t>(time);
  tm parts{};
  if (!localtime_r(&value, &parts)) return 0;
  // 13:05:09 gives 46800 + 300 + 9 = 47109; a time that cannot be converted counts as midnight.
  return parts.tm_hour * 3600L + parts.tm_min * 60L + parts.tm_sec;
}

int compareRowBytes(std::string_view a, std::string_view b) {
  const int order = a.compare(b);  // char_traits<char> compares as unsigned char
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string logColumnText(const LogEventRecord& record, int column, LONG serverBias) {
  switch (static_cast<LogColumn>(column)) {
    case LogColumn::ServerName:
      return std::string(fieldText(record.computerName));
    case LogColumn::Date: {
      std::string date;
      FormatServerDateAndTime(timeOf(record), &date, nullptr, serverBias);
      return date;
    }
    case LogColumn::Time: {
      std::string time;
      FormatServerDateAndTime(timeOf(record), nullptr, &time, serverBias);
      return time;
    }
    case LogColumn::Category:
      return std::string(fieldText(record.categoryText));
    case LogColumn::Event:
      return std::to_string(record.eventCode);
    case LogColumn::UserName:
      return std::string(fieldText(record.userName));
  }
  return {};
}

int compareLogRows(const LogEventRecord& a, const LogEventRecord& b, int column) {
  switch (static_cast<LogColumn>(column)) {
    case LogColumn::ServerName:
      return compareRowBytes(fieldText(a.computerName), fieldText(b.computerName));
    case LogColumn::Date:
      return compareRowValues(recordKeyOf(a).dwTime, recordKeyOf(b).dwTime);
    case LogColumn::Time:
      // The date plays no part here, so rows of different days mix by clock time.
      return compareRowValues(logTimeOfDay(static_cast<DWORD>(timeOf(a))),
                              logTimeOfDay(static_cast<DWORD>(timeOf(b))));
    case LogColumn::Category:
      return compareRowBytes(fieldText(a.categoryText), fieldText(b.categoryText));
    case LogColumn::Event:
      return compareRowValues(a.eventCode, b.eventCode);
    case LogColumn::UserName:
      return compareRowBytes(fieldText(a.userName), fieldText(b.userName));
  }
  return 0;
}

int logLevelImage(int level) {
  switch (level) {
    case 100:
      return 0;
    case 200:
      return 1;
    case 300:
      return 2;
    default:
      return 3;
  }
}

std::array<std::string, kLogPrintColumnCount> logPrintTexts(const LogEventRecordEx& detail,
                                                            LONG serverBias) {
  // The slots pair by index with kLogPrintWidths, so a change of order must be made in both.
  std::array<std::string, kLogPrintColumnCount> texts;
  FormatServerDateAndTime(timeOf(detail.event), &texts[0], &texts[1], serverBias);
  texts[2] = fieldText(detail.event.categoryText);
  texts[3] = fieldText(detail.event.userName);
  texts[4] = fieldText(detail.event.computerName);
  texts[5] = fieldText(detail.levelText);
  // Narrow texts of every server are UTF-8 here, so other-OS servers need no conversion.
  texts[6] = oneLine(std::string(fieldText(detail.message)));
  return texts;
}

// The fields a"b and c give "a""b","c" and the line end; a count of 0 gives the line end alone.
std::string csvLine(const std::string* fields, std::size_t count) {
  std::string line;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) line += ',';
    line += '"';
    for (const char c : fields[i]) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += "\r\n";
  return line;
}

}  // namespace vg::console
