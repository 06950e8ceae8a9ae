// The existing-tasks list's rules: the cell texts of its seven column kinds, the row images, the
// row order per column and which commands the selected rows allow.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "console/tasks/task_entry.h"

namespace vg::console {

// The column kinds, by their position in the column names "Task Name,Task Owner,…".
enum TaskColumn : int {
  kTaskNameColumn = 0, kTaskOwnerColumn, kTaskContentsColumn, kTaskTargetsColumn,
  kTaskStatusColumn, kTaskLastRunColumn, kTaskNextRunColumn
};
inline constexpr int kTaskColumnCount = 7;

// The list's cell markers (not shown): bold, dark blue, green, dark red.
inline constexpr char kMarkBold[] = "\rB";
inline constexpr char kMarkBlue[] = "\nB";
inline constexpr char kMarkGreen[] = "\nG";
inline constexpr char kMarkRed[] = "\nR";

inline constexpr char kSeeDetail[] = " (See detail...)";
inline constexpr char kNoTime[] = "---";
// The target-server cell is cut to this many characters.
inline constexpr std::size_t kTargetCellChars = 519;
inline constexpr std::size_t kContentsChars = 63;

// The name of an item kind ("" for an unknown one).
const char* taskItemKindName(DWORD kind);
// The item kinds' names in run order joined by ", ", at most 63 characters.
std::string taskContentsText(std::span<const DWORD> kinds);
// UTF-8 of a fixed wide field (up to its first 0).
std::string taskText(std::span<const WCHAR> field);

// The cell of a column kind, markers included. `firstTargetBias` is the bias of the task's
// first target (seconds), used for the last run; the next run is shown in the zone of the server
// that gave it.
std::string taskCellText(const TaskRow& row, int column, LONG firstTargetBias);
// The row image: 4 not available; scheduled 3 (default task) or 2; else 1 (default task) or 0.
int taskRowImage(const TaskRow& row);
// <0, 0, >0 as `a` sorts before, with or after `b` by a column kind.
int compareTaskRows(const TaskRow& a, const TaskRow& b, int column);

// Which commands the selected rows allow.
struct TaskButtons {
  bool perform = false;
  bool stop = false;
  bool modify = false;
  bool remove = false;
  bool view = false;
};
TaskButtons taskButtons(std::span<const TaskRow* const> selected);

// The reporting server of a pushed working-task event: its record at the head of the payload.
// False for a payload shorter than a server record or a name without a terminator.
bool taskEventServer(std::span<const std::byte> payload, nodelink::structServerName& server);

// The text shown without its leading marker, and which marker it had (0 when none: 'B' bold
// for "\r", else the colour letter).
struct MarkedText {
  std::string text;
  char bold = 0;
  char colour = 0;
};
MarkedText splitMarker(const std::string& cell);

}  // namespace vg::console
