// The information server's log viewer: row texts, the paged reader, the export, and the viewer
// and the older servers' upgrade dialog offscreen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/islog/is_log_reader.h"
#include "console/islog/is_log_rows.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

AgentLogRecord logRecord(DWORD command, DWORD result, std::u16string console = u"CON1",
                         std::string source = "SRC", std::string target = "DST",
                         std::u16string text = u"") {
  AgentLogRecord record{};
  record.dwSize = sizeof(record);
  record.dwTime = 1700000000;
  std::memcpy(record.wszConsoleName, console.data(),
              std::min<std::size_t>(console.size(), 15) * 2);
  std::memcpy(record.Server1.szServerName, source.data(), std::min<std::size_t>(source.size(), 51));
  std::memcpy(record.Server2.szServerName, target.data(), std::min<std::size_t>(target.size(), 51));
  record.dwCommand = command;
  record.dwResult = result;
  std::memcpy(record.wszText, text.data(), std::min<std::size_t>(text.size(), 47) * 2);
  return record;
}

IsLogResultTexts lookups() {
  IsLogResultTexts texts;
  texts.systemText = [](DWORD code) -> std::optional<std::string> {
    if (code == 5) return std::string("Access is denied.");
    return std::nullopt;
  };
  texts.updateText = [](DWORD code) { return "update text " + std::to_string(code); };
  return texts;
}

TEST(IsLogRowsTest, ActionResultAndImageFollowTheCommandAndResultTables) {
  struct Case {
    DWORD command;
    DWORD result;
    std::u16string text;
    std::string action;
    std::string resultText;
    int image;
  };
  const Case cases[] = {
      {0x2, 0, u"", "Console registers to the Information Server.", "Success", 0},
      {0x3, 0x20120407, u"", "Console signs out from the Information Server.",
       "Console unregistered error", 1},
      {0x11, 0x20120415, u"", "Purge Information Server log(s).",
       "Error: Console didn't log on to the Information Server", 1},
      {0x9006, 0, u"Nightly", "Perform a task (Nightly).", "Success", 0},
      {0x9007, 5, u"Old", "Delete a task (Old).", "Access is denied.", 1},
      {0x1100D, 0, u"", "Install the Vigilor server.", "Success", 0},
      {0x11008, 0, u"", "Upgrade the Vigilor server.", "Success", 0},
      // The update duplication: the update service's text, code 6 (already up to date) a success.
      {0xE006, 6, u"", "Duplicate the update information.", "update text 6", 0},
      {0xE006, 9, u"", "Duplicate the update information.", "update text 9", 1},
      // Outside every table.
      {0x4242, 0x2012FFFF, u"", "Command: 16962.", "Failure (538116095)", 1},
      {0x1B, 12345, u"", "Do hotfix update.", "Failure (12345)", 1},
  };
  for (const Case& c : cases) {
    const IsLogRow row = makeIsLogRow(logRecord(c.command, c.result, u"CON1", "SRC", "DST", c.text),
                                      lookups());
    EXPECT_EQ(row.action, c.action) << c.command;
    EXPECT_EQ(row.resultText, c.resultText) << c.command << "/" << c.result;
    EXPECT_EQ(row.image, c.image) << c.command << "/" << c.result;
  }
}

TEST(IsLogRowsTest, FieldsAreCutToTheRowRecordAndSortedBytewise) {
  const AgentLogRecord record = logRecord(0x9006, 0, u"ABCDEFGHIJKLMNOPQ",
                                          std::string(60, 'S'), "T", std::u16string(60, u'x'));
  const IsLogRow row = makeIsLogRow(record, lookups());
  EXPECT_EQ(row.console, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(row.source, std::string(51, 'S'));
  EXPECT_EQ(row.action, "Perform a task (" + std::string(47, 'x') + ").");

  IsLogRow a = makeIsLogRow(logRecord(2, 0, u"alpha"), lookups());
  IsLogRow b = makeIsLogRow(logRecord(2, 0, u"Beta"), lookups());
  IsLogRow c = makeIsLogRow(logRecord(2, 0, u"\u00e9t\u00e9"), lookups());
  // Case-sensitive, bytes as unsigned values: "Beta" < "alpha" < "été".
  EXPECT_GT(compareIsLogRows(a, b, static_cast<int>(IsLogColumn::Console)), 0);
  EXPECT_LT(compareIsLogRows(a, c, static_cast<int>(IsLogColumn::Console)), 0);
  EXPECT_EQ(compareIsLogRows(a, a, static_cast<int>(IsLogColumn::Console)), 0);
  b.time = a.time + 86400 - 60;  // a later day, an earlier time of day
  EXPECT_LT(compareIsLogRows(a, b, static_cast<int>(IsLogColumn::Date)), 0);
  EXPECT_GT(compareIsLogRows(a, b, static_cast<int>(IsLogColumn::Time)), 0);
}

TEST(IsLogRowsTest, PageRecordsAreBoundByCountSlotsAndArrivedBytes) {
  AgentLogPage page{};
  page.dwCount = 20;
  EXPECT_EQ(isLogPageRecords(page, sizeof(page)), 20u);
  page.dwCount = 0xFFFFFFFF;
  EXPECT_EQ(isLogPageRecords(page, sizeof(page)), 50u);
  EXPECT_EQ(isLogPageRecords(page, 8 + 3 * 264 + 100), 3u);
  EXPECT_EQ(isLogPageRecords(page, 4), 0u);
}

// The export: the fixed column order, every field quoted, quotes doubled, no markup prefix.
TEST(IsLogRowsTest, ExportWritesRfc4180FieldsWithoutMarkup) {
  vg::testing::TempHostRoot dir;
  IsLogRow row = makeIsLogRow(logRecord(0x9006, 0, u"\nBCON", "A \"quoted\", server", "line\nbreak",
                                        u"say \"hi\""),
                              lookups());
  const std::vector<std::string> names = {"Date", "Time", "Console", "Source Server",
                                          "Target Server", "Action", "Result"};
  const auto file = dir.path() / "ADMIN.CSV";
  ASSERT_EQ(exportIsLogCsv(file, names, {&row}), 0u);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string csv = text.str();
  const auto texts = isLogRowTexts(row);
  const std::string expected =
      "\"Date\",\"Time\",\"Console\",\"Source Server\",\"Target Server\",\"Action\",\"Result\"\r\n"
      "\"" + texts[0] + "\",\"" + texts[1] +
      "\",\"CON\",\"A \"\"quoted\"\", server\",\"line\nbreak\",\"Perform a task (say \"\"hi\"\").\","
      "\"Success\"\r\n";
  EXPECT_EQ(csv, expected);
  EXPECT_NE(exportIsLogCsv(dir.path() / "missing" / "ADMIN.CSV", names, {&row}), 0u);
}

// A scripted information server's log of `records` entries, served in pages of 50.
struct ScriptedLog {
  int records = 0;
  DWORD firstResult = 0;  // a failure of the first page
  DWORD nextFailure = 0;  // a failure of every next page
  DWORD handle = 77;
  int served = 0;
  std::vector<DWORD> codes;
  std::vector<DWORD> closedHandles;
  std::atomic<bool>* closeAfterFirstPage = nullptr;

  CommandOutcome operator()(const CommandRequest& request) {
    codes.push_back(request.code);
    CommandOutcome outcome;
    outcome.exchanged = true;
    if (request.code == protocol::CMD_CLOSE_AGENT_LOG) {
      DWORD given = 0;
      std::memcpy(&given, request.in[0].data, sizeof(given));
      closedHandles.push_back(given);
      outcome.ok = true;
      return outcome;
    }
    if (request.code == protocol::CMD_GET_FIRST_AGENT_LOG && firstResult != 0) {
      outcome.result = firstResult;
      return outcome;
    }
    if (request.code == protocol::CMD_GET_NEXT_AGENT_LOG) {
      DWORD given = 0;
      std::memcpy(&given, request.in[0].data, sizeof(given));
      EXPECT_EQ(given, handle);
      if (nextFailure != 0) {
        outcome.result = nextFailure;
        return outcome;
      }
      if (closeAfterFirstPage) closeAfterFirstPage->store(true);
    }
    auto* page = static_cast<AgentLogPage*>(request.out1.data);
    page->dwHandle = handle;
    const int count = std::min(50, records - served);
    page->dwCount = static_cast<DWORD>(count);
    for (int index = 0; index < count; ++index)
      page->Records[index] = logRecord(2, static_cast<DWORD>(served + index));
    served += count;
    outcome.result = served >= records ? kIsLogEndOfFile : 0;
    outcome.ok = outcome.result == 0;
    outcome.dataBytes = sizeof(AgentLogPage);
    return outcome;
  }
};

TEST(IsLogReaderTest, PagesArriveInOrderAndTheHandleIsClosedOnce) {
  struct Case {
    const char* name;
    int records;
    DWORD firstResult;
    DWORD nextFailure;
    int pages;
    int rows;
    int closes;
  };
  const Case cases[] = {
      {"three pages, the last with Result 38", 120, 0, 0, 3, 120, 1},
      {"an empty log", 0, 0, 0, 1, 0, 1},
      {"exactly one full page", 50, 0, 0, 1, 50, 1},
      {"the first page refused: nothing to close", 120, 0x20120407, 0, 0, 0, 0},
      {"a later page refused: the handle still closed", 120, 0, 10060, 1, 50, 1},
  };
  for (const Case& c : cases) {
    ScriptedLog log;
    log.records = c.records;
    log.firstResult = c.firstResult;
    log.nextFailure = c.nextFailure;
    std::atomic<bool> closing{false};
    std::vector<std::size_t> batches;
    std::vector<DWORD> results;
    const IsLogReadSummary summary = readIsLog(
        std::ref(log), closing, lookups(), [&](std::vector<IsLogRow> rows) {
          batches.push_back(rows.size());
          for (const IsLogRow& row : rows) results.push_back(row.result);
        });
    EXPECT_EQ(summary.pages, c.pages) << c.name;
    EXPECT_EQ(summary.rows, c.rows) << c.name;
    EXPECT_EQ(static_cast<int>(log.closedHandles.size()), c.closes) << c.name;
    for (DWORD handle : log.closedHandles) EXPECT_EQ(handle, 77u) << c.name;
    for (std::size_t index = 0; index < results.size(); ++index)
      ASSERT_EQ(results[index], index) << c.name << ": rows keep the log's order";
  }
}

TEST(IsLogReaderTest, ClosingPartWayStopsAtTheNextRecordAndClosesTheHandle) {
  ScriptedLog log;
  log.records = 120;
  std::atomic<bool> closing{false};
  log.closeAfterFirstPage = &closing;  // the viewer closes while the second page is on its way
  int rows = 0;
  const IsLogReadSummary summary =
      readIsLog(std::ref(log), closing, lookups(),
                [&](std::vector<IsLogRow> batch) { rows += static_cast<int>(batch.size()); });
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(rows, 50);
  ASSERT_EQ(log.closedHandles.size(), 1u);
  EXPECT_EQ(log.codes.back(), protocol::CMD_CLOSE_AGENT_LOG);
  EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), protocol::CMD_GET_NEXT_AGENT_LOG), 1);
}

}  // namespace
}  // namespace vg::console
