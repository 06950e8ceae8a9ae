// Infection statistics across servers: merging the servers' records, the attribute values the
// statistics dialog shows, prints and exports, and the wrapping of long values into rows.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "console/datetime/date_time.h"
#include "protocol/log_console_records.h"

namespace vg::console {

// Sums the counts and merges each top-ten list by ten picks: each pick takes the greatest count
// among the servers' next entries (the server listed first wins a tie). Entries of one name from
// two servers stay apart. A list ends at its first empty name.
LogStatistics mergeStatistics(std::span<const LogStatistics> servers);

// The eight attributes (string 32784), in order.
inline constexpr int kStatisticsAttributeCount = 8;

// The value texts of the attributes. `servers` are all selected servers' names; `allDatesText`
// is shown as the period when start is 0 and end 0x7FFFFFFF.
std::vector<std::string> statisticsValues(const LogStatistics& merged,
                                          const std::vector<std::string>& servers, DWORD start,
                                          DWORD end, const std::string& allDatesText);

// The server names joined by ", ", ending with "..." instead of a name that would make the text
// longer than 260 characters.
std::string joinServerNames(const std::vector<std::string>& servers);

// A value cut into display lines: while the rest is 35 characters or longer, it breaks after the
// first comma at or after position 34 (one leading blank of the next line dropped); a rest
// without such a comma is the last line.
std::vector<std::string> wrapStatisticsValue(const std::string& value);

// The rows of the two-column list: the attribute name on a group's first row, one line each,
// the group number with bit 16 on the group's last row.
struct StatisticsRow {
  std::string name;
  std::string line;
  DWORD data = 0;
};
inline constexpr DWORD kLastRowOfGroup = 0x10000;
std::vector<StatisticsRow> statisticsRows(const std::vector<std::string>& names,
                                          const std::vector<std::string>& values);

}  // namespace vg::console
