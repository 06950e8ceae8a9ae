// Printing and exporting the log viewer's rows: each row's detail is asked of its server and
// its seven texts are printed as one table line or written as one comma-separated line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "console/datetime/date_time.h"
#include "protocol/log_console_records.h"

namespace vg::console {

struct LogReportOutcome {
  int written = 0;  // rows printed or exported
  int skipped = 0;  // rows whose detail could not be had (left out)
  DWORD error = 0;  // the file's or the print job's failure, 0 when none
  // The report is whole only when nothing failed and no row is missing.
  bool complete() const { return error == 0 && skipped == 0; }
};

// The detail request of a row goes to the selected server of the row's computer name (letter
// case aside; type 0 and the console's own zone when none is selected).
LogReportOutcome exportLogRows(const std::filesystem::path& file,
                               const std::vector<LogEventRecord>& rows,
                               const std::vector<ServerTimeZoneRecord>& servers,
                               const std::vector<std::string>& columnNames);
LogReportOutcome printLogRows(const std::string& printer, const std::string& title,
                              const std::vector<LogEventRecord>& rows,
                              const std::vector<ServerTimeZoneRecord>& servers,
                              const std::vector<std::string>& columnNames);

// A comma-separated file of name/value pairs under a header line (the statistics export).
DWORD exportPairs(const std::filesystem::path& file, const std::vector<std::string>& header,
                  const std::vector<std::string>& names, const std::vector<std::string>& values);

}  // namespace vg::console
