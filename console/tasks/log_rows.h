// Rows of the log viewer: decoding the search replies, the server-name rule, the list's column
// texts and orders, and the texts a printed or exported row carries.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console/datetime/date_time.h"
#include "console/tree/server_node_info.h"
#include "protocol/log_console_records.h"

namespace vg::console {

// The records a batch reply really holds: its count when that is at most 30 and the records fit
// in the `dataBytes` that arrived after the header; nothing (a refused reply) otherwise.
std::optional<DWORD> batchRecordCount(DWORD count, DWORD dataBytes, std::size_t recordSize);

// Writes a text into a fixed field, cut to leave its terminator, zero-filled behind.
template <std::size_t N>
void setFieldText(char (&field)[N], std::string_view text) {
  const std::size_t length = text.size() < N ? text.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < length ? text[i] : 0;
}

// The server-name rule of one server's read: decided at its first record, it writes the server's
// name over the computer name of that record and every later one when the first record's name
// differs from the server's (letter case aside, over 32 characters).
class ServerNameRule {
 public:
  explicit ServerNameRule(std::string serverName) : m_server(std::move(serverName)) {}
  void apply(LogEventRecord& record);

 private:
  std::string m_server;
  std::optional<bool> m_replace;
};

// The list's columns (string 61637).
enum class LogColumn { ServerName = 0, Date = 1, Time = 2, Category = 3, Event = 4, UserName = 5 };
inline constexpr int kLogColumnCount = 6;

protocol::LogRecordKey recordKeyOf(const LogEventRecord& record);

// A column's text; date and time in the zone of `serverBias` (seconds, UTC - local).
std::string logColumnText(const LogEventRecord& record, int column, LONG serverBias);
// The column's order of two rows (<0, 0, >0): texts byte-wise, the date by record time, the time
// by the console's local time of day, the event numerically; other columns 0.
int compareLogRows(const LogEventRecord& a, const LogEventRecord& b, int column);
// The list image of a level: 0, 1, 2 for 100, 200, 300; 3 otherwise.
int logLevelImage(int level);

// The seven printed and exported texts of one entry (string 32785), from its detail.
inline constexpr int kLogPrintColumnCount = 7;
inline constexpr std::array<DWORD, kLogPrintColumnCount> kLogPrintWidths = {30, 30, 30, 40,
                                                                            40, 30, 60};
std::array<std::string, kLogPrintColumnCount> logPrintTexts(const LogEventRecordEx& detail,
                                                            LONG serverBias);

// A comma-separated line: every field between double quotes, a quote inside doubled, CR LF at
// the end.
std::string csvLine(const std::string* fields, std::size_t count);

// The order of the console's log lists: each gives -1, 0 or 1. Times of day are seconds since
// midnight of the console's local time; texts compare by unsigned bytes.
long logTimeOfDay(DWORD time);
int compareRowBytes(std::string_view a, std::string_view b);
template <typename T>
int compareRowValues(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace vg::console
