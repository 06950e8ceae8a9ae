// The task items over the log: purge, CSV export, list printing and the statistics report; the
// log-size gate of the purge task and the checks of file names from consoles.
#include "engine/engcore/detail/task_log_items.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/detail/task_performer.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"

namespace vg::engine {
namespace {

using common::structTaskHeader;

constexpr WORD kAllLevels = 0xFFFF;
constexpr WORD kAllEvents = 0xFFFF;
// The purge-check task also takes the categories above the console's.
constexpr DWORD kPurgeCheckCategories = 0xFF00;
// purgeLogItem passes this as its cut-off when the item gives 0 days. daysToRange answers 0 days
// with a start of 0, which as a cut-off would lie before the records instead of after them.
constexpr std::int64_t kEverything = 0x7FFFFFFF;
constexpr DWORD kDefaultMaxDbSizeMb = 10;

// Guards g_programFolder, which stays unset until setServiceProgramFolder is called; until then
// the executable's folder is used.
std::mutex g_folderMutex;
std::optional<std::filesystem::path> g_programFolder;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

// The range of the last `days` days up to now (from 0 for all).
struct TimeRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
};
// The product is taken in 64 bits because a large day count passes 32: 100000 days are 8640000000
// seconds. A start that would fall below 0 is held at 0, so such a count means the same as 0 days.
TimeRange daysToRange(DWORD days) {
  TimeRange range;
  range.to = static_cast<DWORD>(nowSeconds());
  if (days != 0) range.from = std::max<std::int64_t>(0, range.to - std::int64_t{days} * 86400);
  return range;
}

std::u16string taskName(const structTaskHeader& header) {
  return std::u16string(platform::fieldText(std::span<const char16_t>(header.Name)));
}

// Returns false in every case, so an item can return its result directly. The error set here is
// the code that the task's failure event then carries.
bool missingNeighbour(const char* name) {
  engineTraceError("> no log keeper or alert library for %s", name);
  setLastError(err::kProcNotFound);
  return false;
}

// The file below the home folder that a console named; nothing (87) when the name is refused.
std::optional<std::filesystem::path> homeFile(std::u16string_view name) {
  const auto home = homeFolder();
  if (!home) {
    engineTraceError("!! DUDU_GetHomeDirectory() failed.");
    setLastError(err::kPathNotFound);
    return std::nullopt;
  }
  // The check comes before the join because operator/ on a path drops its left side when the right
  // side is absolute, and the home folder would be lost.
  const auto relative = homeRelativeName(name);
  if (!relative) {
    engineTraceError("!! refused file name [%s]", std::u16string(name));
    setLastError(err::kInvalidParameter);
    return std::nullopt;
  }
  return std::filesystem::path(platform::toUtf8(*home)) / platform::toUtf8(*relative);
}

// localtime_r fills the caller's own structure, so tasks running on several threads do not share
// one static result.
std::tm localTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&time, &local);
  return local;
}

// The "%c" form follows the C locale of the process, so the text of a period can differ between
// installations.
std::u16string localDateTime(std::int64_t seconds) {
  const std::tm local = localTime(seconds);
  char text[128] = {};
  std::strftime(text, sizeof text, "%c", &local);
  return platform::toUtf16(text);
}

// The first empty name ends the list, so used entries must be packed at the front. Entries A with
// 3 and B with 1 followed by an empty one give "A(3), B(1)"; the length comes from the array, not
// from a fixed ten.
template <typename Entry, std::size_t N>
std::u16string topTen(const Entry (&entries)[N]) {
  std::u16string joined;
  for (const Entry& entry : entries) {
    const auto name = platform::fieldText(std::span<const char16_t>(entry.name));
    if (name.empty()) break;
    if (!joined.empty()) joined += u", ";
    joined += name;
    joined += platform::formatWide(u"(%d)", entry.count);
  }
  return joined;
}

std::u16string field(std::span<const char16_t> text) {
  return std::u16string(platform::fieldText(text));
}

}  // namespace

// ---- The log-size gate

void setServiceProgramFolder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_folderMutex);
  g_programFolder = std::move(folder);
}

// Compares the task's name with the one configured in the INI file, ignoring case. A match
// switches on three things: the size gate in performTaskThread, the wider category mask of purge
// and export, and the time stamp in the export's file name. With no configured name no task
// matches.
bool needToCheckLogDatabase(std::u16string_view name) {
  std::filesystem::path folder;
  {
    // The folder is copied under the lock so that the INI file is read without holding it.
    std::lock_guard lock(g_folderMutex);
    folder = g_programFolder ? *g_programFolder : platform::executableDir();
  }
  if (folder.empty()) return false;
  const std::string value =
      platform::ini::readString(folder / "VGNSOPT.DAT", "OPTION", "TaskPurgeLogCheckSize", "");
  engineTrace("NeedToCheckLogDatabase(): [%s][%s]", value, std::u16string(name));
  return !value.empty() && platform::equalsNoCase(platform::toUtf16(value), name);
}

// Each failure in here answers false, and performTaskThread then skips the whole run. A purge
// therefore needs a readable table that has reached the limit.
bool logDatabaseTooLarge() {
  DWORD limit = kDefaultMaxDbSizeMb;
  platform::RegistryKey key;
  // The default of 10 stays when the key cannot be opened or has no such value. A stored 0 is
  // different: it means no limit.
  if (DUDU_OpenHomeKey(common::kHomeKeyVglrService, &key) == 0) {
    if (auto stored = key.dwordValue(u"MaxDbSize")) limit = *stored;
  }
  if (limit == 0) {
    engineTrace("LogDatabaseTooLarge()::dwMaxSize=0. Database size has no limit");
    return false;
  }
  const auto home = homeFolder();
  if (!home) {
    engineTraceError("LogDatabaseTooLarge()::DUDU_GetHomeDirectory() failed[%d]", lastError());
    return false;
  }
  const auto table = std::filesystem::path(platform::toUtf8(*home)) / "VglrLog" / "VglrLog.dbf";
  std::error_code error;
  // The error_code overload reports a missing table through error instead of throwing out of the
  // task thread.
  const std::uint64_t size = std::filesystem::file_size(table, error);
  if (error) {
    engineTraceError("LogDatabaseTooLarge()::check file fail(%s) error=%lu", table.string(),
                     error.value());
    return false;
  }
  // The 64-bit size is traced as its high and low words: 5 GiB appears as [1][1073741824].
  engineTrace("LogDatabaseTooLarge()::database size[%u][%u], limit[%u][%d MB]",
              static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), limit, limit);
  // A table exactly at the limit already counts as too large.
  const bool tooLarge = size >= logSizeLimitBytes(limit);
  if (tooLarge) engineTrace("LogDatabaseTooLarge(): End=TRUE");
  return tooLarge;
}

// ---- Names and texts

std::optional<std::u16string> homeRelativeName(std::u16string_view name) {
  // Names that start at a root or carry a drive letter are refused, including the form "C:x",
  // which has no separator.
  if (name.empty() || name[0] == u'/' || name[0] == u'\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == u':') return std::nullopt;
  std::u16string relative(name);
  for (auto& c : relative)
    if (c == u'\\') c = u'/';
  // depth counts the folders below home as the parts are walked, and a step above home refuses the
  // name at once. "a/../b" goes 1, 0, 1 and passes; "a/../../b" reaches -1 and is refused.
  int depth = 0;
  bool hasName = false;
  std::size_t start = 0;
  // The bound includes size() so that the part after a trailing separator is also seen; it is
  // empty and changes nothing. The last step sets start to size() + 1, which ends the loop.
  while (start <= relative.size()) {
    std::size_t end = relative.find(u'/', start);
    if (end == std::u16string::npos) end = relative.size();
    const std::u16string_view part(relative.data() + start, end - start);
    if (part == u"..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != u".") {
      ++depth;
      hasName = true;
    }
    start = end + 1;
  }
  // A depth of 0 at the end names the home folder itself, as "a/.." does, and is no file.
  if (!hasName || depth == 0) return std::nullopt;
  // Separators are now all slashes, but "." and ".." parts are kept as given.
  return relative;
}

std::u16string timeStampedName(std::u16string_view path, const std::tm& local) {
  const std::size_t separator = path.find_last_of(u"/\\");
  const std::size_t partStart = separator == std::u16string_view::npos ? 0 : separator + 1;
  // Only a dot in the last part counts as the start of an extension. "logs.d/day" has its dot in
  // the folder, so the stamp goes at the very end; "logs/day.txt" loses ".txt" and gets the stamp
  // and ".CSV".
  std::size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos || dot < partStart) dot = path.size();
  return std::u16string(path.substr(0, dot)) +
         platform::formatWide(u"%04d%02d%02d%02d%02d%02d.CSV", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec);
}

// The order of the rows matters to statisticItem: it prints row 0 as the two column titles and the
// rest as lines. The CSV form writes row 0 as its first line.
StatisticRows statisticRows(const common::structOutputTaskRunStatisticInfo& item,
                            const LogStatistics& statistics, std::u16string_view computer,
                            std::int64_t from, std::int64_t to) {
  // With 0 days the range starts at second 0, which would print as a date in 1970, so the item's
  // own text is shown instead.
  const std::u16string period =
      item.dwFromDaysAgo == 0 ? field(item.AllDatesString)
                              : localDateTime(from) + u" --- " + localDateTime(to);
  auto count = [](DWORD value) { return platform::formatWide(u"%d", value); };
  return {
      {field(item.AttributeNameString), field(item.ReportValueString)},
      {field(item.ServerString), std::u16string(computer)},
      {field(item.PeriodString), period},
      {field(item.NumberOfInfectedUsersString), count(statistics.userCount)},
      {field(item.NumberOfInfectedFilesString), count(statistics.fileCount)},
      {field(item.Top10VirusName), topTen(statistics.topViruses)},
      {field(item.Top10InfectedUserName), topTen(statistics.topUsers)},
      {field(item.NumberOfNonCleanableViruses), count(statistics.virusCountClZero)},
      {field(item.NumberOfNonCleanableInfectedFiles), count(statistics.fileCountClZero)},
  };
}

// The quotes keep a value such as "A(3), B(1)" in one column despite its comma.
std::string statisticCsv(const StatisticRows& rows) {
  std::string text;
  for (const auto& [caption, value] : rows)
    text += "\"" + platform::toUtf8(caption) + "\",\"" + platform::toUtf8(value) + "\"\r\n";
  return text;
}

// ---- Items

bool purgeLogItem(const structTaskHeader& header) {
  common::TaskLogRange range{};
  if (!ENG_GetTaskPurgeLogItem(&header, &range)) return false;
  // The mask is widened only for the task named in the INI file; other tasks keep to the
  // categories stored in their item.
  DWORD mask = range.dwLogMask;
  if (needToCheckLogDatabase(taskName(header))) mask |= kPurgeCheckCategories;
  // The start of the last-days range serves as the end of what is purged. With 30 days the call
  // gets 0 up to now minus 2592000 seconds.
  const std::int64_t cutOff = range.dwFromDaysAgo != 0 ? daysToRange(range.dwFromDaysAgo).from
                                                       : kEverything;
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.deleteAllRecord) return missingNeighbour("LM_DeleteAllRecord");
  calls.deleteAllRecord(0, cutOff, kAllLevels, static_cast<WORD>(mask), kAllEvents);
  return true;
}

bool exportLogItem(const structTaskHeader& header) {
  common::TaskLogRange range{};
  WCHAR fileName[256] = {};
  if (!ENG_GetTaskExportLogItem(&header, &range, fileName)) {
    engineTraceError("!! ENG_GetTaskExportLogItem() failed.");
    return false;
  }
  // The target is settled before the export runs, so a refused name fails without leaving a
  // temporary file behind.
  auto target = homeFile(platform::fieldText(std::span<const char16_t>(fileName)));
  if (!target) return false;
  DWORD mask = range.dwLogMask;
  if (needToCheckLogDatabase(taskName(header))) {
    mask |= kPurgeCheckCategories;
    // The stamp gives each run its own name, down to the second. Without it the copy below would
    // replace the previous export.
    target = std::filesystem::path(platform::toUtf8(
        timeStampedName(platform::toUtf16(target->string()), localTime(nowSeconds()))));
  }
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.exportLogFile) return missingNeighbour("LM_ExportLogFile");
  const TimeRange when = daysToRange(range.dwFromDaysAgo);
  // Filled by the export call with the name of the file it wrote, which is then copied to the
  // target and removed.
  char16_t temporary[260] = {};
  if (const DWORD exported = calls.exportLogFile(temporary, when.from, when.to, kAllLevels,
                                                 static_cast<WORD>(mask), 0);
      exported != 0) {
    engineTraceError("!! LM_ExportLogFile() failed. Error=%d", exported);
    setLastError(exported);
    return false;
  }
  const std::filesystem::path source(platform::toUtf8(platform::fieldText(std::span<const char16_t>(temporary))));
  bool ok = true;
  std::error_code error;
  // A copy also works when the temporary file lies on another file system, where a rename would
  // fail.
  if (!std::filesystem::copy_file(source, *target,
                                  std::filesystem::copy_options::overwrite_existing, error)) {
    engineTraceError("!! CopyFile(%s, %s)failed. Error=%d", source.string(), target->string(),
                     error.value());
    setLastError(err::fromErrno(error.value()));
    ok = false;
  }
  // The temporary file is removed even after a failed copy. remove() also returns false, with no
  // error code, when the file did not exist, hence the separate file-not-found code.
  if (!std::filesystem::remove(source, error)) {
    engineTraceError("!! _wremove(%s) failed.", source.string());
    // After a failed copy its error is kept, as it is the one that explains the failed export.
    if (ok) setLastError(error ? err::fromErrno(error.value()) : err::kFileNotFound);
    ok = false;
  }
  return ok;
}

bool printLogItem(const structTaskHeader& header) {
  common::TaskLogRange range{};
  common::PrintLogListInfo print{};
  if (!ENG_GetTaskPrintLogItem(&header, &range, &print)) return false;
  const NeighbourCalls calls = neighbourCalls();
  // All six calls are checked before the first is used, so a missing one cannot strand an open
  // search or print job.
  if (!calls.findFirstEventRecord || !calls.findNextEventRecord || !calls.closeFindLog ||
      !calls.openListPrinter || !calls.doListPrinter || !calls.closeListPrinter)
    return missingNeighbour("the list printing");
  const TimeRange when = daysToRange(range.dwFromDaysAgo);
  LogEventRecordEx record{};
  // The search opens before the printer, so a log with no matching record starts no print job.
  LmSearchHandle search = calls.findFirstEventRecord(&record, when.from, when.to, kAllLevels,
                                                     static_cast<WORD>(range.dwLogMask), 0);
  if (search == nullptr) {
    // A null search without an error is taken as no matching record. The item still fails, and
    // this code is what gets logged.
    if (lastError() == 0) setLastError(err::kHandleEof);
    return false;
  }
  notify::NotifyPrinterConfig printer{};
  // The item keeps the printer settings as raw bytes; the assertion stops the build if the two
  // sizes drift apart, which the memcpy relies on.
  static_assert(sizeof printer == sizeof print.structConfigurePrintJobs);
  std::memcpy(&printer, print.structConfigurePrintJobs, sizeof printer);
  notify::ListPrintLayout layout{};
  static_assert(sizeof layout == sizeof print.ListPrintLayout);
  std::memcpy(&layout, print.ListPrintLayout, sizeof layout);
  notify::ListPrintJob job{};
  if (const DWORD opened = calls.openListPrinter(&job, &printer, &layout); opened != 0) {
    // From here on the search is open, so each way out has to close it.
    calls.closeFindLog(&search);
    setLastError(opened);
    return false;
  }
  // The search call has already delivered the first record, so the body runs before the next one
  // is fetched.
  do {
    const std::string_view message = platform::fieldText(std::span<const char>(record.message));
    // szColumn7 takes a text of variable length at the end of the row. The buffer is sized up to
    // that column plus the message plus one byte, and its zero fill supplies the terminator.
    std::vector<char> buffer(offsetof(notify::ListPrintRow, szColumn7) + message.size() + 1, 0);
    auto* row = reinterpret_cast<notify::ListPrintRow*>(buffer.data());
    // The upper 32 bits of the record key hold the time of the event.
    row->dwTime = static_cast<DWORD>(record.event.recordKey >> 32);
    platform::copyToField(std::span<char>(row->szColumn3), platform::fieldText(std::span<const char>(record.event.categoryText)));
    platform::copyToField(std::span<char>(row->szColumn4), platform::fieldText(std::span<const char>(record.event.userName)));
    platform::copyToField(std::span<char>(row->szColumn5), platform::fieldText(std::span<const char>(record.event.computerName)));
    platform::copyToField(std::span<char>(row->szColumn6), platform::fieldText(std::span<const char>(record.levelText)));
    std::memcpy(buffer.data() + offsetof(notify::ListPrintRow, szColumn7), message.data(),
                message.size());
    (void)calls.doListPrinter(job, row);
    // Clears the record so that no text of the previous one remains in fields the next call does
    // not fill.
    record = {};
  } while (calls.findNextEventRecord(search, &record) == 0);
  calls.closeFindLog(&search);
  // Rows that fail do not stop the list; the result of closing the job decides whether the item
  // succeeded.
  const DWORD closed = calls.closeListPrinter(job, printer.szDeviceName);
  setLastError(closed);
  return closed == 0;
}

bool statisticItem(const structTaskHeader& header) {
  common::structOutputTaskRunStatisticInfo item{};
  if (!ENG_GetTaskRunStatisticItem(&header, &item)) return false;
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.getStatisticsData) return missingNeighbour("LM_GetStatisticsData");
  const TimeRange when = daysToRange(item.dwFromDaysAgo);
  LogStatistics statistics{};
  if (const DWORD result = calls.getStatisticsData(&statistics, when.from, when.to, 7);
      result != 0) {
    engineTraceError(" !!!PerformTask: LM_GetStatisticsData,iLM_Result[%x]", result);
    setLastError(result);
    return false;
  }
  // A computer name that cannot be read leaves the value of its row empty and does not fail the
  // report.
  const auto computer = platform::computerName();
  const StatisticRows rows = statisticRows(
      item, statistics, computer ? platform::toUtf16(*computer) : std::u16string(), when.from,
      when.to);
  if (item.bOutputToFile != 0) {
    const auto target = homeFile(platform::fieldText(std::span<const char16_t>(item.wsFullPathName)));
    std::ofstream out;
    if (target) out.open(*target, std::ios::binary | std::ios::trunc);
    // homeFile has already set the last error for a refused name, so only a failed open takes its
    // code from errno.
    if (!target || !out) {
      engineTraceError(" !!!PerformTask: CreateFile:structOutputTaskRunStatisticInfo.wsFullPathName[%s]",
                       field(item.wsFullPathName));
      if (target) setLastError(err::fromErrno(errno));
      return false;
    }
    out << statisticCsv(rows);
    // Buffered output may reach the disk only at close, so the stream is tested after it; a full
    // disk would otherwise pass as success.
    out.close();
    if (!out) {
      setLastError(err::kWriteFault);
      return false;
    }
    return true;
  }
  // Checked only on the printing path, so a report to a file works without any printing calls.
  if (!calls.openSummaryPrinter || !calls.doSummaryPrinter || !calls.closeListPrinter)
    return missingNeighbour("the summary printing");
  notify::NotifyPrinterConfig printer{};
  static_assert(sizeof printer == sizeof item.structConfigurePrintJobs);
  std::memcpy(&printer, item.structConfigurePrintJobs, sizeof printer);
  notify::SummaryPrintLayout layout{};
  platform::copyToField(std::span<char>(layout.szTitle), field(item.PageTitleString));
  platform::copyToField(std::span<char>(layout.szColumnTitle1), rows[0].first);
  platform::copyToField(std::span<char>(layout.szColumnTitle2), rows[0].second);
  notify::ListPrintJob job{};
  if (const DWORD opened = calls.openSummaryPrinter(&job, &printer, &layout); opened != 0) {
    setLastError(opened);
    return false;
  }
  // Starts at 1 because row 0 went into the layout as the column titles.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    (void)calls.doSummaryPrinter(job, platform::toUtf8(rows[i].first).c_str(),
                                 platform::toUtf8(rows[i].second).c_str());
  }
  const DWORD closed = calls.closeListPrinter(job, printer.szDeviceName);
  setLastError(closed);
  return closed == 0;
}

}  // namespace vg::engine
