// The task performer: one run of a task's items on the run's own thread, each item logged, and
// the pieces it is made of (the log-size gate, file names from consoles, the statistics report).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/task_records.h"
#include "engine/engcore/detail/working_tasks.h"
#include "logstore/keeper/log_keeper.h"
#include "platform/core/types.h"

namespace vg::engine {

// Log events of a run (text 1 is the task's name).
inline constexpr DWORD kEventTaskStarted = 0x4006012D;
inline constexpr DWORD kEventTaskEnded = 0x4006012E;
inline constexpr DWORD kEventTaskScanStarted = 0x40020010;
inline constexpr DWORD kEventTaskScanEnded = 0x40020012;

// The success and failure events of an item type; nothing for an unknown type.
struct TaskItemEvents {
  DWORD success;
  DWORD failure;
};
std::optional<TaskItemEvents> taskItemEvents(DWORD type);

// The thread of one run: the log-size gate of a purge task, then the run.
void performTaskThread(const common::structTaskHeader& header, DWORD startTime);
// Runs the task's items in order and logs the run; the run is in the working-task chain meanwhile.
void performTask(WorkingTask& task);

// ---- The log-size gate
// True when the task is the one "TaskPurgeLogCheckSize" of VGNSOPT.DAT in the service program's
// folder names (letter case ignored).
bool needToCheckLogDatabase(std::u16string_view taskName);
// True when the log table has reached "MaxDbSize" megabytes of the service key (10 when not
// stored; 0: no limit, never too large).
bool logDatabaseTooLarge();
// The limit in bytes (64-bit: large megabyte values do not wrap).
constexpr std::uint64_t logSizeLimitBytes(DWORD megabytes) {
  return std::uint64_t{megabytes} << 20;
}
// The folder holding VGNSOPT.DAT of the service program (default: this program's folder).
void setServiceProgramFolder(std::optional<std::filesystem::path> folder);

// ---- Names and texts
// The updater's option word for an update item's dwUpdateOption.
WORD updateOptionWord(DWORD updateOption);
// A file name a console gave for a file in the home folder, with "/" separators: nothing when it
// is empty, absolute, starts with a drive letter, or climbs out of the folder through "..".
std::optional<std::u16string> homeRelativeName(std::u16string_view name);
// The path with its extension (from the last "." of its last part, or its end) replaced by the
// local time "%04d%02d%02d%02d%02d%02d.CSV".
std::u16string timeStampedName(std::u16string_view path, const std::tm& local);

// The nine caption/value rows of a statistics report.
using StatisticRows = std::vector<std::pair<std::u16string, std::u16string>>;
StatisticRows statisticRows(const common::structOutputTaskRunStatisticInfo& item,
                            const LogStatistics& statistics, std::u16string_view computer,
                            std::int64_t from, std::int64_t to);
// The rows as the statistics file holds them: "\"caption\",\"value\"\r\n" each, UTF-8.
std::string statisticCsv(const StatisticRows& rows);

// ---- Outside calls
// What an update item hands the updater.
struct PatternUpdateRequest {
  WORD options = 0;
  DWORD virusPattern = 0;
  DWORD cleanupEngine32 = 0;
  DWORD cleanupService = 0;
  DWORD cleanupTemplate = 0;
  DWORD spywarePattern = 0;
};
// Starts the updater and returns its result (default: GdCommon's launch). Empty restores it.
void setPatternUpdateLauncher(std::function<DWORD(const PatternUpdateRequest&)> launcher);

}  // namespace vg::engine
