// Merging and showing infection statistics.
#include "console/tasks/log_statistics.h"

#include <cstring>
#include <ctime>

#include "console/tasks/log_rows.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

// Merges the infection statistics of several servers into one record and turns it into texts and
// list rows. mergeStatistics adds up the counters and has mergeTop build each top list;
// statisticsValues formats the result by fixed position, and statisticsRows wraps each text and
// tags its lines with their group. Position is the link between the steps: value i belongs to name
// i. No state is kept between calls.
constexpr std::size_t kTopEntries = 10;
constexpr std::size_t kServerTextLimit = 260;

template <std::size_t N>
bool emptyName(const char16_t (&name)[N]) {
  return name[0] == 0;
}

// Ten picks over the servers' lists of one kind (`list` gives a server's array).
template <typename Entry, typename List>
void mergeTop(std::span<const LogStatistics> servers, List list, Entry (&merged)[kTopEntries]) {
  // Each cursor is the index of a server's next untaken entry. Because one entry per server is
  // compared, the result is in falling order only if the servers' lists are. Counts 9, 4 from the
  // first server and 7, 4 from the second merge as 9, 7, 4, 4, with the first server's 4 ahead
  // since the comparison is strict.
  std::vector<std::size_t> cursors(servers.size(), 0);
  for (std::size_t pick = 0; pick < kTopEntries; ++pick) {
    std::size_t best = servers.size();
    for (std::size_t server = 0; server < servers.size(); ++server) {
      if (cursors[server] >= kTopEntries) continue;
      const Entry& entry = list(servers[server])[cursors[server]];
      // A cursor resting on an empty name does not move again, so that server is out for the
      // remaining picks.
      if (emptyName(entry.name)) continue;
      if (best == servers.size() || entry.count > list(servers[best])[cursors[best]].count)
        best = server;
    }
    // All lists are used up. The slots left over keep the zeros of the merged record, and their
    // empty name is where topText stops.
    if (best == servers.size()) return;
    merged[pick] = list(servers[best])[cursors[best]];
    ++cursors[best];
  }
}

template <std::size_t N>
std::string nameText(const char16_t (&name)[N]) {
  // A name may fill its array without a terminator, so the scan is bounded by N as well.
  std::size_t length = 0;
  while (length < N && name[length] != 0) ++length;
  return platform::toUtf8(std::u16string_view(name, length));
}

template <typename Entry>
std::string topText(const Entry (&entries)[kTopEntries]) {
  std::string text;
  for (const Entry& entry : entries) {
    if (emptyName(entry.name)) break;
    if (!text.empty()) text += ", ";
    text += nameText(entry.name) + "(" + std::to_string(entry.count) + ")";
  }
  return text;
}

std::string localDateTime(DWORD time) {
  const time_t value = static_cast<time_t>(time);
  tm parts{};
  if (!localtime_r(&value, &parts)) return {};
  LocalTime local;
  local.wYear = static_cast<WORD>(parts.tm_year + 1900);
  local.wMonth = static_cast<WORD>(parts.tm_mon + 1);
  local.wDay = static_cast<WORD>(parts.tm_mday);
  local.wHour = static_cast<WORD>(parts.tm_hour);
  local.wMinute = static_cast<WORD>(parts.tm_min);
  local.wSecond = static_cast<WORD>(parts.tm_sec);
  std::string date;
  std::string clock;
  FormatDateAndTimeNow(&local, &date, &clock, true);
  return date + "  " + clock;
}

}  // namespace

LogStatistics mergeStatistics(std::span<const LogStatistics> servers) {
  LogStatistics merged{};
  for (const LogStatistics& server : servers) {
    merged.userCount += server.userCount;
    merged.fileCount += server.fileCount;
    merged.virusCount += server.virusCount;
    merged.virusCountClZero += server.virusCountClZero;
    merged.fileCountClZero += server.fileCountClZero;
  }
  mergeTop(servers, [](const LogStatistics& s) -> const auto& { return s.topViruses; },
           merged.topViruses);
  mergeTop(servers, [](const LogStatistics& s) -> const auto& { return s.topUsers; },
           merged.topUsers);
  return merged;
}

std::string joinServerNames(const std::vector<std::string>& servers) {
  std::string text;
  for (const std::string& name : servers) {
    // Sizes are in bytes and include the separator. With 250 bytes so far, a 9-byte name would
    // make 261, so the text ends as those 250 and the dots. The dots are not counted in the limit,
    // and a first name over 260 leaves just the dots.
    const std::size_t added = (text.empty() ? 0 : 2) + name.size();
    if (text.size() + added > kServerTextLimit) {
      text += "...";
      break;
    }
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

std::vector<std::string> statisticsValues(const LogStatistics& merged,
                                          const std::vector<std::string>& servers, DWORD start,
                                          DWORD end, const std::string& allDatesText) {
  std::vector<std::string> values(kStatisticsAttributeCount);
  values[0] = joinServerNames(servers);
  values[1] = start == protocol::kLogTimeFirst && end == protocol::kLogTimeLast
                  ? allDatesText
                  : localDateTime(start) + " --- " + localDateTime(end);
  values[2] = std::to_string(merged.userCount);
  values[3] = std::to_string(merged.fileCount);
  values[4] = topText(merged.topViruses);
  values[5] = topText(merged.topUsers);
  values[6] = std::to_string(merged.virusCountClZero);
  values[7] = std::to_string(merged.fileCountClZero);
  return values;
}

std::vector<std::string> wrapStatisticsValue(const std::string& value) {
  constexpr std::size_t kWrapLength = 35;
  constexpr std::size_t kCommaFrom = 34;
  std::vector<std::string> lines;
  std::string rest = value;
  while (rest.size() >= kWrapLength) {
    // In a value of 40 characters with commas at 10 and 36, the first comma is passed over and the
    // line ends after the second: 37 characters, then the remaining 3 less a leading blank.
    const std::size_t comma = rest.find(',', kCommaFrom);
    if (comma == std::string::npos) break;
    lines.push_back(rest.substr(0, comma + 1));
    rest.erase(0, comma + 1);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  }
  // Runs for an empty value too, so each group has at least one row to carry its name and its
  // last-row bit.
  lines.push_back(rest);
  return lines;
}

std::vector<StatisticsRow> statisticsRows(const std::vector<std::string>& names,
                                          const std::vector<std::string>& values) {
  std::vector<StatisticsRow> rows;
  for (std::size_t group = 0; group < values.size(); ++group) {
    const std::vector<std::string> lines = wrapStatisticsValue(values[group]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      StatisticsRow row;
      if (i == 0 && group < names.size()) row.name = names[group];
      row.line = lines[i];
      // Group 4 wrapped into three lines gives 4, 4 and 0x10004. The group number has to stay
      // below 0x10000 to keep clear of the bit.
      row.data = static_cast<DWORD>(group) | (i + 1 == lines.size() ? kLastRowOfGroup : 0);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace vg::console
