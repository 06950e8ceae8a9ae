// Printing and exporting log rows and statistics.
#include "console/tasks/log_report.h"

#include <cerrno>
#include <fstream>

#include "console/tasks/log_commands.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/table_print.h"
#include "console/text/console_trace.h"
#include "platform/core/error.h"

namespace vg::console {
namespace {

// The texts of each row whose detail arrived; `line` gets them in order.
template <typename Line>
int forEachDetail(const std::vector<LogEventRecord>& rows,
                  const std::vector<ServerTimeZoneRecord>& servers, Line line) {
  int skipped = 0;
  const DWORD language = GetLogLanguageID();
  // Makes one request per row. A failed one is counted and passed over, so the rows handed to
  // `line` and the returned count add up to rows.size().
  for (const LogEventRecord& row : rows) {
    const std::string computer(fieldText(row.computerName));
    LONG bias = 0;
    const BYTE type = FindServerTimeZone(servers.data(), static_cast<int>(servers.size()),
                                         computer.c_str(), &bias);
    nodelink::structServerName server{};
    setFieldText(server.szServerName, computer);
    server.ServerType = type;
    LogEventRecordEx detail{};
    if (getEventDetail(server, recordKeyOf(row), language, detail) != 0) {
      ++skipped;
      continue;
    }
    // The texts are a temporary that ends with this statement; a callback that keeps them must
    // copy, as printLogRows does.
    line(logPrintTexts(detail, bias));
  }
  return skipped;
}

DWORD fileError() {
  // A stream reports failure without a code and errno may still be 0; the write fault keeps such a
  // failure from being returned as success.
  return errno != 0 ? err::fromErrno(errno) : err::kWriteFault;
}

}  // namespace

LogReportOutcome exportLogRows(const std::filesystem::path& file,
                               const std::vector<LogEventRecord>& rows,
                               const std::vector<ServerTimeZoneRecord>& servers,
                               const std::vector<std::string>& columnNames) {
  LogReportOutcome outcome;
  // Library calls do not reset errno on success, so an older error would otherwise be reported for
  // this file.
  errno = 0;
  // Binary mode writes the line ends just as csvLine made them. An existing file is emptied here,
  // even if no detail can be fetched afterwards.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    outcome.error = fileError();
    TracePrintf("Open file [%s] failed. Error %d\n", file.string().c_str(), outcome.error);
    return outcome;
  }
  out << csvLine(columnNames.data(), columnNames.size());
  outcome.skipped = forEachDetail(rows, servers, [&](const auto& texts) {
    out << csvLine(texts.data(), texts.size());
    ++outcome.written;
  });
  // Pushes buffered data out so that a late failure such as a full disk shows in the stream state.
  // That state is sticky, so one test covers the earlier writes too.
  out.flush();
  if (!out) outcome.error = fileError();
  return outcome;
}

LogReportOutcome printLogRows(const std::string& printer, const std::string& title,
                              const std::vector<LogEventRecord>& rows,
                              const std::vector<ServerTimeZoneRecord>& servers,
                              const std::vector<std::string>& columnNames) {
  LogReportOutcome outcome;
  TablePrint table;
  table.title = title;
  table.names = columnNames;
  // Pads a short list with empty names and cuts a long one, to match the fixed print columns.
  table.names.resize(kLogPrintColumnCount);
  table.widths.assign(kLogPrintWidths.begin(), kLogPrintWidths.end());
  outcome.skipped = forEachDetail(rows, servers, [&](const auto& texts) {
    table.lines.emplace_back(texts.begin(), texts.end());
    ++outcome.written;
  });
  // Printing starts only after the details have been collected, so requests to the servers do not
  // run during the print job.
  outcome.error = printTable(printer, table);
  // A failed job counts no row as written, while `skipped` keeps its value. An export differs: it
  // leaves the count standing beside the error.
  if (outcome.error != 0) outcome.written = 0;
  return outcome;
}

DWORD exportPairs(const std::filesystem::path& file, const std::vector<std::string>& header,
                  const std::vector<std::string>& names, const std::vector<std::string>& values) {
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    const DWORD error = fileError();
    TracePrintf("Open file [%s] failed. Error %d\n", file.string().c_str(), error);
    return error;
  }
  out << csvLine(header.data(), header.size());
  // Stops at the shorter list: three names and two values give two lines.
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    const std::string pair[] = {names[i], values[i]};
    out << csvLine(pair, 2);
  }
  out.flush();
  // Tested after the flush, so a failure in any of the writes above is returned as an error.
  return out ? err::kSuccess : fileError();
}

}  // namespace vg::console
