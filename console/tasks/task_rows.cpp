// The existing-tasks list's rules.
#include "console/tasks/task_rows.h"

#include <algorithm>
#include <cstring>

#include "console/datetime/date_time.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

// Takes long long so that differences of 32-bit times keep their sign: 5 - 4000000000 is negative
// here, but would wrap to 294967301 as a DWORD.
int sign(long long value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Compares code units, so case counts. A 0 ends the text and sorts below other characters, which
// puts "ab" before "abc"; `length` bounds fields that have no terminator.
int compareWide(const WCHAR* a, const WCHAR* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

}  // namespace

// Kinds are matched as whole values and not as bit masks: 3 gives "" and not two names.
const char* taskItemKindName(DWORD kind) {
  switch (kind) {
    case 1: return "Real-time Scan";
    case 2: return "Scan Now";
    case 4: return "Deploy";
    case 8: return "Purge logs";
    case 16: return "Export logs";
    case 32: return "Print logs";
    case 64: return "Run statistics";
    default: return "";
  }
}

std::string taskContentsText(std::span<const DWORD> kinds) {
  std::string text;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) text += ", ";
    text += taskItemKindName(kinds[i]);
  }
  // The cut may fall inside a name: the first six kinds joined make 69 characters, and cutting to
  // 63 leaves "Prin" at the end.
  if (text.size() > kContentsChars) text.resize(kContentsChars);
  return text;
}

std::string taskText(std::span<const WCHAR> field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  // A field filled to its end without a 0 is taken whole.
  return platform::toUtf8(std::u16string_view(field.data(), length));
}

// A marker, where there is one, stands at the very front of the cell, the only place splitMarker()
// looks for it. An unknown column gives an empty cell.
std::string taskCellText(const TaskRow& row, int column, LONG firstTargetBias) {
  const std::size_t targets = row.targets.size();
  switch (column) {
    case kTaskNameColumn:
      return kMarkBold + taskText(row.header.Name);
    case kTaskOwnerColumn:
      return taskText(row.header.Owner);
    case kTaskContentsColumn:
      return row.contents;
    case kTaskTargetsColumn: {
      std::string text;
      for (std::size_t i = 0; i < targets; ++i) {
        if (i > 0) text += ", ";
        const auto& name = row.targets[i].szServerName;
        // strnlen keeps the read inside the name's array when it has no terminator.
        text.append(name, strnlen(name, sizeof(name)));
        // Later names would be cut away anyway. A text of exactly 519 goes on, so that another
        // target still brings the dots.
        if (text.size() > kTargetCellChars) break;
      }
      if (text.size() > kTargetCellChars) {
        // Cut first, then the last three bytes are overwritten: 600 bytes become 516 of names plus
        // "...", 519 in all.
        text.resize(kTargetCellChars);
        text.replace(kTargetCellChars - 3, 3, "...");
      }
      return text;
    }
    case kTaskStatusColumn:
      // Tested before the number of targets, so an unavailable task says so even with several
      // servers.
      if (row.state == kTaskNotAvailable) return "Not available";
      // One state cannot speak for several servers, so the cell points to the details.
      if (targets >= 2) return kSeeDetail;
      return row.state == kTaskRunning ? std::string(kMarkRed) + "Running"
                                       : std::string(kMarkGreen) + "Pending";
    case kTaskLastRunColumn: {
      // An unavailable task with several targets passes this test and shows the last run its row
      // holds, or dashes.
      if (row.state != kTaskNotAvailable && targets >= 2) return kSeeDetail;
      if (row.schedule.dwLastPerformTime == 0) return kNoTime;
      std::string text;
      FormatServerDateTime(static_cast<LONG>(row.schedule.dwLastPerformTime), text,
                           firstTargetBias);
      return text;
    }
    case kTaskNextRunColumn: {
      if (row.schedule.bScheduled == 0 || row.nextRun == 0) return kNoTime;
      // The server's wall clock of the time it gave (the shifted value, formatted in the
      // console's zone, would be an hour off across a daylight-saving change).
      std::string text;
      FormatServerDateTime(static_cast<LONG>(row.nextRunUtc), text, row.nextRunBias);
      text = kMarkBlue + text;
      // The suffix follows the time, so the blue marker stays in front and covers both.
      if (row.state != kTaskNotAvailable && targets > 1) text += kSeeDetail;
      return text;
    }
    default:
      return {};
  }
}

int taskRowImage(const TaskRow& row) {
  if (row.state == kTaskNotAvailable) return 4;
  // An OptionFlag of 0 marks a default task: scheduled gives image 3, unscheduled 1.
  const bool defaultTask = row.header.OptionFlag == 0;
  if (row.schedule.bScheduled != 0) return defaultTask ? 3 : 2;
  return defaultTask ? 1 : 0;
}

int compareTaskRows(const TaskRow& a, const TaskRow& b, int column) {
  switch (column) {
    case kTaskOwnerColumn:
      return compareWide(a.header.Owner, b.header.Owner, 48);
    case kTaskContentsColumn:
      return sign(std::strcmp(a.contents.c_str(), b.contents.c_str()));
    case kTaskTargetsColumn:
      // A row without targets sorts first: with only `a` empty this is 0 - 1, so -1.
      if (a.targets.empty() || b.targets.empty())
        return sign(static_cast<int>(!a.targets.empty()) - static_cast<int>(!b.targets.empty()));
      return sign(strncmp(a.targets.front().szServerName, b.targets.front().szServerName, 52));
    case kTaskStatusColumn:
      // Orders by the state's number, not by the text shown in the cell.
      return sign(static_cast<long long>(a.state) - b.state);
    case kTaskLastRunColumn:
      return sign(static_cast<long long>(a.schedule.dwLastPerformTime) -
                  b.schedule.dwLastPerformTime);
    case kTaskNextRunColumn:
      return sign(static_cast<long long>(a.nextRun) - b.nextRun);
    default:
      // Any other column, the task name included, sorts by name.
      return compareWide(a.header.Name, b.header.Name, 48);
  }
}

// An empty selection allows nothing. One pending and one running row together allow perform and
// stop, but not remove, which a single running row forbids.
TaskButtons taskButtons(std::span<const TaskRow* const> selected) {
  bool pending = false, running = false, notAvailable = false;
  for (const TaskRow* row : selected) {
    pending = pending || row->state == kTaskPending;
    running = running || row->state == kTaskRunning;
    notAvailable = notAvailable || row->state == kTaskNotAvailable;
  }
  TaskButtons buttons;
  const std::size_t count = selected.size();
  buttons.modify = count == 1 && pending;
  buttons.remove = count >= 1 && !running;
  buttons.perform = pending;
  buttons.stop = running;
  buttons.view = count == 1 && !notAvailable;
  return buttons;
}

bool taskEventServer(std::span<const std::byte> payload, nodelink::structServerName& server) {
  if (payload.size() < sizeof(server)) return false;
  // Copied because payload bytes need not be aligned for the record. `server` is overwritten even
  // when the name check then returns false.
  std::memcpy(&server, payload.data(), sizeof(server));
  return std::memchr(server.szServerName, 0, sizeof(server.szServerName)) != nullptr;
}

MarkedText splitMarker(const std::string& cell) {
  MarkedText marked;
  // For "\nRRunning" the colour is 'R' and the text "Running". A cell shorter than two characters
  // is left as it is.
  if (cell.size() >= 2 && cell[0] == '\r') {
    marked.bold = cell[1];
    marked.text = cell.substr(2);
  } else if (cell.size() >= 2 && cell[0] == '\n') {
    marked.colour = cell[1];
    marked.text = cell.substr(2);
  } else {
    marked.text = cell;
  }
  return marked;
}

}  // namespace vg::console
