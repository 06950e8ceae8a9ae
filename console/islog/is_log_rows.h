// Rows of the information server's own event log as the console shows them: the page records,
// each row's seven texts and image, the column order of two rows, and the comma-separated export.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::console {

// One entry of the information server's event log as a page carries it.
struct AgentLogRecord {
  DWORD dwSize;
  DWORD dwTime;  // seconds since 1970 (UTC)
  char16_t wszConsoleName[16];
  nodelink::structServerName Server1;  // the source server
  nodelink::structServerName Server2;  // the target server
  DWORD dwCommand;
  DWORD dwResult;
  char16_t wszText[48];
  BYTE Reserved[8];
};
static_assert(sizeof(AgentLogRecord) == 264);
static_assert(offsetof(AgentLogRecord, Server1) == 40);
static_assert(offsetof(AgentLogRecord, dwCommand) == 152);
static_assert(offsetof(AgentLogRecord, wszText) == 160);

inline constexpr DWORD kIsLogPageRecords = 50;
inline constexpr DWORD kIsLogPageHeaderBytes = 8;

// One page of the log: the reader handle, the record count, 50 slots.
struct AgentLogPage {
  DWORD dwHandle;
  DWORD dwCount;
  AgentLogRecord Records[kIsLogPageRecords];
};
static_assert(sizeof(AgentLogPage) == 13208);

// The records a page really holds: its count, at most 50 and at most the whole records among
// the `dataBytes` that arrived behind the reply's header.
DWORD isLogPageRecords(const AgentLogPage& page, DWORD dataBytes);

// The columns (string 3480), in their fixed order.
enum class IsLogColumn { Date = 0, Time, Console, Source, Target, Action, Result };
inline constexpr int kIsLogColumnCount = 7;

// One row of the viewer, its texts cut to the row record's fields.
struct IsLogRow {
  DWORD time = 0;
  DWORD command = 0;
  DWORD result = 0;
  std::string console;  // at most 15 characters
  std::string source;   // at most 51
  std::string target;   // at most 51
  std::string action;   // at most 127
  std::string resultText;
  int image = 0;  // 0 success, 1 failure
};

// The texts a result code may take from outside the viewer's own table.
struct IsLogResultTexts {
  // The system's message text for a code, when it has one.
  std::function<std::optional<std::string>(DWORD)> systemText;
  // The update service's text for a code (without parentheses).
  std::function<std::string(DWORD)> updateText;
};

std::string isLogActionText(DWORD command, const std::string& text);
std::string isLogResultText(DWORD command, DWORD result, const IsLogResultTexts& texts);
int isLogRowImage(DWORD command, DWORD result);
IsLogRow makeIsLogRow(const AgentLogRecord& record, const IsLogResultTexts& texts);

// A cell's text: date and time in the console's local zone, the others as the row holds them.
std::string isLogCellText(const IsLogRow& row, int column);
// The order of two rows by a column (<0, 0, >0): the date by the time value, the time by the
// local time of day, texts byte-wise as unsigned values.
int compareIsLogRows(const IsLogRow& a, const IsLogRow& b, int column);

// Writes the column names and every row's seven cells (columns 0 to 6, markup prefixes left
// out) as comma-separated lines; 0, or the file's error code.
DWORD exportIsLogCsv(const std::filesystem::path& file, const std::vector<std::string>& names,
                     const std::vector<const IsLogRow*>& rows);

// The seven texts of a row in the fixed column order, as printed and exported.
std::array<std::string, kIsLogColumnCount> isLogRowTexts(const IsLogRow& row);

}  // namespace vg::console
