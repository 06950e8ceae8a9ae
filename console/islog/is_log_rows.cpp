/*
 * Turns the raw records of a log page into display rows and serves those rows to a list, a
 * printout and a comma-separated file. Building a row resolves its texts and image once, while
 * date and time stay a number that is formatted when a cell is asked for. Sorting therefore
 * compares the stored values, not the formatted dates. The export passes through the same cell
 * texts as the list, less the markup prefixes.
 */
#include "console/islog/is_log_rows.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <span>
#include <string_view>

#include "console/datetime/date_time.h"
#include "console/lists/cell_markup.h"
#include "console/tasks/log_rows.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "console/text/console_trace.h"

namespace vg::console {
namespace {

constexpr std::size_t kConsoleChars = 15;
constexpr std::size_t kServerChars = 51;
constexpr std::size_t kTextChars = 127;

struct CodeText {
  DWORD code;
  const char* text;
};

// Searched after the system's own message text, so an entry shows only for a code the system has
// no text for.
constexpr CodeText kResultTable[] = {
    {0x20120400, "RPC error"},
    {0x20120404, "IPX error"},
    {0x20120406, "Out of memory error"},
    {0x20120407, "Console unregistered error"},
    {0x2012040D, "Write remote registry error"},
    {0x20120410, "Information Server locked error"},
    {0x20120411, "Failed to lock information server"},
    {0x20120412, "Set Information Server password error"},
    {0x20120413, "Failed to log on to the Information Server"},
    {0x20120414, "Password error"},
    {0x20120415, "Error: Console didn't log on to the Information Server"},
};

// Searched from the top for an exact code. Tasks 0x9006 and 0x9007 are not here because their
// texts include the record's own text.
constexpr CodeText kActionTable[] = {
    {0x2, "Console registers to the Information Server."},
    {0x3, "Console signs out from the Information Server."},
    {0x9, "Set Information Server password."},
    {0xA, "Log in to the Information Server."},
    {0x11, "Purge Information Server log(s)."},
    {0x1B, "Do hotfix update."},
    {0xC001, "Move the Information Server."},
    {0xC004, "Backup Information Server data."},
    {0xC005, "Restore Information Server data."},
    {0xE006, "Duplicate the update information."},
    {0x11007, "Install the Vigilor server."},
    {0x1100D, "Install the Vigilor server."},
    {0x11008, "Upgrade the Vigilor server."},
    {0x11009, "Uninstall the Vigilor server."},
};

// This command's results have their own meaning: they are looked up through updateText, and result
// 6 counts as a success for the image.
constexpr DWORD kCommandDuplicateUpdate = 0xE006;
constexpr DWORD kUpdateAlreadyCurrent = 6;

std::string cut(std::string text, std::size_t chars) {
  if (text.size() > chars) text.resize(chars);
  return text;
}

std::string wideField(std::span<const char16_t> field, std::size_t chars) {
  // The field's text is limited in UTF-16 units before the conversion, so the UTF-8 result may
  // hold more bytes than the limit.
  std::u16string_view text = platform::fieldText(field);
  return platform::toUtf8(text.substr(0, std::min(text.size(), chars)));
}

std::string serverName(const nodelink::structServerName& record) {
  return std::string(platform::fieldText(std::span<const char>(record.szServerName))
                         .substr(0, kServerChars));
}

// The text without a leading markup prefix that the list would not show.
std::string shownText(const std::string& text) {
  const std::u16string wide = platform::toUtf16(text);
  return platform::toUtf8(cellShownText(wide));
}

// A stream reports only that it failed, so the cause is taken from errno; if that is still 0, a
// general write fault is returned and a failure never looks like success.
DWORD fileError() { return errno != 0 ? err::fromErrno(errno) : err::kWriteFault; }

}  // namespace

DWORD isLogPageRecords(const AgentLogPage& page, DWORD dataBytes) {
  // The reply's length bounds the count the page claims. With 636 bytes, 628 follow the header and
  // hold two whole records of 264, so a count of 50 gives 2. The test against the header size
  // keeps the unsigned subtraction from wrapping on a short reply.
  const DWORD arrived =
      dataBytes > kIsLogPageHeaderBytes ? (dataBytes - kIsLogPageHeaderBytes) / sizeof(AgentLogRecord)
                                        : 0;
  return std::min({page.dwCount, kIsLogPageRecords, arrived});
}

std::string isLogActionText(DWORD command, const std::string& text) {
  // The record's text goes into the sentence for these two commands alone: 0x9006 with "Weekly"
  // gives "Perform a task (Weekly)."
  if (command == 0x9006) return cut("Perform a task (" + text + ").", kTextChars);
  if (command == 0x9007) return cut("Delete a task (" + text + ").", kTextChars);
  for (const CodeText& entry : kActionTable)
    if (entry.code == command) return entry.text;
  // An unlisted code is shown as a signed number, so 0xFFFFFFFF becomes "Command: -1."
  return "Command: " + std::to_string(static_cast<int>(command)) + ".";
}

std::string isLogResultText(DWORD command, DWORD result, const IsLogResultTexts& texts) {
  // This test must come before the system lookup, which would explain the same number as a system
  // error. Result 0 is left to the next line, and without an updateText callback the code falls
  // through to the general lookups.
  if (command == kCommandDuplicateUpdate && result != 0 && texts.updateText)
    return cut(texts.updateText(result), kTextChars);
  if (result == 0) return "Success";
  if (texts.systemText) {
    if (std::optional<std::string> text = texts.systemText(result)) return cut(*text, kTextChars);
  }
  for (const CodeText& entry : kResultTable)
    if (entry.code == result) return entry.text;
  // The last resort, again signed: 0xFFFFFFFF gives "Failure (-1)".
  return "Failure (" + std::to_string(static_cast<int>(result)) + ")";
}

int isLogRowImage(DWORD command, DWORD result) {
  if (result == 0) return 0;
  // Command 0xE006 with result 6 gets the success image although its text comes from updateText;
  // result 6 of another command gets the failure image.
  return command == kCommandDuplicateUpdate && result == kUpdateAlreadyCurrent ? 0 : 1;
}

IsLogRow makeIsLogRow(const AgentLogRecord& record, const IsLogResultTexts& texts) {
  IsLogRow row;
  row.time = record.dwTime;
  row.command = record.dwCommand;
  row.result = record.dwResult;
  row.console = wideField(record.wszConsoleName, kConsoleChars);
  row.source = serverName(record.Server1);
  row.target = serverName(record.Server2);
  // 47 leaves out the last of the field's 48 units. The action text is built from this shortened
  // text, then cut again to its own limit.
  row.action = isLogActionText(record.dwCommand, wideField(record.wszText, 47));
  row.resultText = isLogResultText(record.dwCommand, record.dwResult, texts);
  row.image = isLogRowImage(record.dwCommand, record.dwResult);
  return row;
}

std::string isLogCellText(const IsLogRow& row, int column) {
  switch (static_cast<IsLogColumn>(column)) {
    case IsLogColumn::Date: {
      std::string date;
      // One formatter fills both halves; a null pointer leaves out the half this column does not
      // show.
      FormatServerDateAndTime(static_cast<LONG>(row.time), &date, nullptr, consoleBias());
      return date;
    }
    case IsLogColumn::Time: {
      std::string time;
      FormatServerDateAndTime(static_cast<LONG>(row.time), nullptr, &time, consoleBias());
      return time;
    }
    case IsLogColumn::Console:
      return row.console;
    case IsLogColumn::Source:
      return row.source;
    case IsLogColumn::Target:
      return row.target;
    case IsLogColumn::Action:
      return row.action;
    case IsLogColumn::Result:
      return row.resultText;
  }
  // A column outside the seven yields an empty text.
  return {};
}

int compareIsLogRows(const IsLogRow& a, const IsLogRow& b, int column) {
  switch (static_cast<IsLogColumn>(column)) {
    case IsLogColumn::Date:
      return compareRowValues(a.time, b.time);
    case IsLogColumn::Time:
      // The day is left out: 09:00 on a later date sorts before 17:00 on an earlier one.
      return compareRowValues(logTimeOfDay(a.time), logTimeOfDay(b.time));
    case IsLogColumn::Console:
      return compareRowBytes(a.console, b.console);
    case IsLogColumn::Source:
      return compareRowBytes(a.source, b.source);
    case IsLogColumn::Target:
      return compareRowBytes(a.target, b.target);
    case IsLogColumn::Action:
      return compareRowBytes(a.action, b.action);
    case IsLogColumn::Result:
      return compareRowBytes(a.resultText, b.resultText);
  }
  // An unknown column makes all rows equal, so it imposes no order.
  return 0;
}

std::array<std::string, kIsLogColumnCount> isLogRowTexts(const IsLogRow& row) {
  std::array<std::string, kIsLogColumnCount> texts;
  for (int column = 0; column < kIsLogColumnCount; ++column)
    texts[static_cast<std::size_t>(column)] = shownText(isLogCellText(row, column));
  return texts;
}

DWORD exportIsLogCsv(const std::filesystem::path& file, const std::vector<std::string>& names,
                     const std::vector<const IsLogRow*>& rows) {
  // Cleared so that an error left by earlier work is not reported as this file's.
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    const DWORD error = fileError();
    TracePrintf("Open file [%s] failed. Error %d\n", file.string().c_str(), error);
    return error;
  }
  std::array<std::string, kIsLogColumnCount> header;
  // The header has seven cells whatever the caller passes: missing names leave empty cells and
  // surplus names are ignored, so it stays in line with the rows.
  for (std::size_t column = 0; column < header.size() && column < names.size(); ++column)
    header[column] = names[column];
  out << csvLine(header.data(), header.size());
  for (const IsLogRow* row : rows) {
    if (row == nullptr) continue;
    const auto texts = isLogRowTexts(*row);
    out << csvLine(texts.data(), texts.size());
  }
  // Buffered bytes may fail only when written out, so the flush comes before the test. A failure
  // during the loop stays set in the stream and is caught here too.
  out.flush();
  if (!out) return fileError();
  return err::kSuccess;
}

}  // namespace vg::console
