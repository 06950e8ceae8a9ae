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

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <optional>

#include "console/islog/is_log_dialog.h"
#include "console/islog/is_log_reader.h"
#include "console/islog/is_log_rows.h"
#include "console/islog/upgrade_old_server.h"
#include "console/lists/report_list.h"
#include "console/state/profile.h"
#include "console/tasks/log_view.h"
#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "console/tests/scan_test_support.h"
#include "console/tree/remote_operation.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "protocol/remote_operation_records.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/cups_server.h"
#include "testing/free_port.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

using testing::control;

// Builds one log record out of plain values. The record starts zeroed and the copies stop at 15,
// 51 and 47 characters, so a long argument is cut and the rest of a short field stays zero. The
// time is the same for each record; tests that need other times set them afterwards.
AgentLogRecord logRecord(DWORD command, DWORD result, std::u16string console = u"CON1",
                         std::string source = "SRC", std::string target = "DST",
                         std::u16string text = u"") {
  AgentLogRecord record{};
  record.dwSize = sizeof(record);
  record.dwTime = 1700000000;
  // memcpy counts bytes, hence the factor 2 for the UTF-16 fields: a 17-letter console name is
  // capped at 15 units, so 30 bytes are copied.
  std::memcpy(record.wszConsoleName, console.data(),
              std::min<std::size_t>(console.size(), 15) * 2);
  std::memcpy(record.Server1.szServerName, source.data(), std::min<std::size_t>(source.size(), 51));
  std::memcpy(record.Server2.szServerName, target.data(), std::min<std::size_t>(target.size(), 51));
  record.dwCommand = command;
  record.dwResult = result;
  std::memcpy(record.wszText, text.data(), std::min<std::size_t>(text.size(), 47) * 2);
  return record;
}

// Fixed result texts in place of the real lookups, so the expected strings do not depend on the
// machine the test runs on.
IsLogResultTexts lookups() {
  IsLogResultTexts texts;
  // Knows code 5 alone. Any other code yields nullopt, which lets a test reach the fallback text:
  // 12345 ends up as "Failure (12345)".
  texts.systemText = [](DWORD code) -> std::optional<std::string> {
    if (code == 5) return std::string("Access is denied.");
    return std::nullopt;
  };
  // Repeats the code in the text, so a row shows both that this lookup was used and which code it
  // was given.
  texts.updateText = [](DWORD code) { return "update text " + std::to_string(code); };
  return texts;
}

// Runs one table through makeIsLogRow: commands with and without the record's text in the action,
// results with a text of their own, results that go through the lookups, and values no table
// knows. Unknown values are printed in decimal: command 0x4242 becomes 16962 and result 0x2012FFFF
// becomes 538116095.
TEST(IsLogRowsTest, ActionResultAndImageFollowTheCommandAndResultTables) {
  struct Case {
    DWORD command;
    DWORD result;
    std::u16string text;
    std::string action;
    std::string resultText;
    // 0 goes with a success and 1 with a failure. It does not simply follow a zero result: 0xE006
    // with result 6 still expects 0.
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
  // The command and result are streamed into each expectation, since the loop would otherwise not
  // tell which table entry failed.
  for (const Case& c : cases) {
    const IsLogRow row = makeIsLogRow(logRecord(c.command, c.result, u"CON1", "SRC", "DST", c.text),
                                      lookups());
    EXPECT_EQ(row.action, c.action) << c.command;
    EXPECT_EQ(row.resultText, c.resultText) << c.command << "/" << c.result;
    EXPECT_EQ(row.image, c.image) << c.command << "/" << c.result;
  }
}

// The inputs are longer than the fields: 17 console letters end at the fifteenth, "O", 60 source
// letters become 51, and 60 text characters become 47 inside the action's brackets. The second
// half checks that the sign of compareIsLogRows depends on the column asked for.
TEST(IsLogRowsTest, FieldsAreCutToTheRowRecordAndSortedBytewise) {
  const AgentLogRecord record = logRecord(0x9006, 0, u"ABCDEFGHIJKLMNOPQ",
                                          std::string(60, 'S'), "T", std::u16string(60, u'x'));
  const IsLogRow row = makeIsLogRow(record, lookups());
  EXPECT_EQ(row.console, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(row.source, std::string(51, 'S'));
  EXPECT_EQ(row.action, "Perform a task (" + std::string(47, 'x') + ").");

  IsLogRow a = makeIsLogRow(logRecord(2, 0, u"alpha"), lookups());
  IsLogRow b = makeIsLogRow(logRecord(2, 0, u"Beta"), lookups());
  // In UTF-8 this name begins with byte 0xC3, which is above "a" (0x61) as an unsigned value but
  // negative as a signed char. A comparison of signed bytes would put it first and fail the check
  // against "alpha".
  IsLogRow c = makeIsLogRow(logRecord(2, 0, u"\u00e9t\u00e9"), lookups());
  // Case-sensitive, bytes as unsigned values: "Beta" < "alpha" < "été".
  EXPECT_GT(compareIsLogRows(a, b, static_cast<int>(IsLogColumn::Console)), 0);
  EXPECT_LT(compareIsLogRows(a, c, static_cast<int>(IsLogColumn::Console)), 0);
  EXPECT_EQ(compareIsLogRows(a, a, static_cast<int>(IsLogColumn::Console)), 0);
  // 86340 seconds on is the next day, one minute earlier on the clock. The Date column must
  // therefore put a first and the Time column b first, which shows that Time ignores the day.
  b.time = a.time + 86400 - 60;  // a later day, an earlier time of day
  EXPECT_LT(compareIsLogRows(a, b, static_cast<int>(IsLogColumn::Date)), 0);
  EXPECT_GT(compareIsLogRows(a, b, static_cast<int>(IsLogColumn::Time)), 0);
}

// The count in a page comes from the other side, so the usable number of records is the smallest
// of three limits: the stated count, the 50 slots of the page, and the whole records that fit in
// the bytes received.
TEST(IsLogRowsTest, PageRecordsAreBoundByCountSlotsAndArrivedBytes) {
  AgentLogPage page{};
  page.dwCount = 20;
  EXPECT_EQ(isLogPageRecords(page, sizeof(page)), 20u);
  page.dwCount = 0xFFFFFFFF;
  EXPECT_EQ(isLogPageRecords(page, sizeof(page)), 50u);
  // 900 bytes less the 8 bytes ahead of the records leave 892, which is three records of 264 and
  // 100 bytes over. The partial fourth record is dropped.
  EXPECT_EQ(isLogPageRecords(page, 8 + 3 * 264 + 100), 3u);
  // Four bytes do not even cover the 8 bytes ahead of the records, so the answer must be 0 and not
  // a wrapped unsigned difference.
  EXPECT_EQ(isLogPageRecords(page, 4), 0u);
}

// The export: the fixed column order, every field quoted, quotes doubled, no markup prefix.
TEST(IsLogRowsTest, ExportWritesRfc4180FieldsWithoutMarkup) {
  vg::testing::TempHostRoot dir;
  // The values carry the awkward cases: a leading "\nB" on the console name that must be gone from
  // the export, quotes together with a comma in the source, a line break inside the target, and
  // quotes that reach the action through the record's text.
  IsLogRow row = makeIsLogRow(logRecord(0x9006, 0, u"\nBCON", "A \"quoted\", server", "line\nbreak",
                                        u"say \"hi\""),
                              lookups());
  const std::vector<std::string> names = {"Date", "Time", "Console", "Source Server",
                                          "Target Server", "Action", "Result"};
  const auto file = dir.path() / "ADMIN.CSV";
  // exportIsLogCsv returns 0 on success. The last check of this test writes into a folder that
  // does not exist and expects a nonzero code.
  ASSERT_EQ(exportIsLogCsv(file, names, {&row}), 0u);
  // Binary mode keeps the bytes as written, so the CR LF at the end of a row and the bare LF
  // inside the target field are both compared exactly.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string csv = text.str();
  // Date and time are taken from the row's own texts, so the expected line does not fix how they
  // are formatted.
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
  // Given out with a served page and expected back with each next-page request. The value is
  // arbitrary but nonzero, so a handle left at zero would be noticed.
  DWORD handle = 77;
  // Position in the log across pages. The first-page request does not reset it, so one ScriptedLog
  // serves a single read.
  int served = 0;
  // The command codes in the order they came in, refused ones included; the tests use it to check
  // what was sent last and how often.
  std::vector<DWORD> codes;
  std::vector<DWORD> closedHandles;
  // If set, the flag is raised while the second page is being answered, so the reader gets a valid
  // page with the closing flag already up.
  std::atomic<bool>* closeAfterFirstPage = nullptr;

  // Plays the server's side of one exchange. A close only notes its handle; a first or next
  // request is either refused with the configured code or answered with up to 50 records from the
  // current position.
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
    // Refused before the page is written, so the reader has received no handle and has nothing to
    // close.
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
    // 120 records give 50, 50 and 20. An empty log still gives one page, with a count of 0.
    const int count = std::min(50, records - served);
    page->dwCount = static_cast<DWORD>(count);
    // The result field carries the record's position in the whole log, 0 to 119 for 120 records.
    // This is how the reader test recognises lost, repeated or reordered rows.
    for (int index = 0; index < count; ++index)
      page->Records[index] = logRecord(2, static_cast<DWORD>(served + index));
    served += count;
    // The end of the log is reported together with the last records, not by an extra empty page:
    // 50 records end on the first page. That outcome has ok false although its page is valid, so a
    // reader that looked at ok alone would lose the last rows.
    outcome.result = served >= records ? kIsLogEndOfFile : 0;
    outcome.ok = outcome.result == 0;
    // The size is that of a full page even for a short one, so the page's count decides how many
    // slots hold records.
    outcome.dataBytes = sizeof(AgentLogPage);
    return outcome;
  }
};

// Runs readIsLog over whole, empty and refused logs, and compares the pages, rows and close
// requests. The rule behind the closes column is that a handle that was received is given back
// once, also when a later page fails, and that without a handle no close is sent.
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
  // A refused page is not counted: with 10060 on the second request, one page and its 50 rows
  // remain. An empty log does count its one page, and its handle is closed too.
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
    // std::ref makes the reader call this very object. With a copy, the handles and codes noted
    // during the read would be missing from log afterwards.
    const IsLogReadSummary summary = readIsLog(
        std::ref(log), closing, lookups(), [&](std::vector<IsLogRow> rows) {
          batches.push_back(rows.size());
          for (const IsLogRow& row : rows) results.push_back(row.result);
        });
    EXPECT_EQ(summary.pages, c.pages) << c.name;
    EXPECT_EQ(summary.rows, c.rows) << c.name;
    EXPECT_EQ(static_cast<int>(log.closedHandles.size()), c.closes) << c.name;
    for (DWORD handle : log.closedHandles) EXPECT_EQ(handle, 77u) << c.name;
    // ScriptedLog numbers its records from 0 through the result field, so row i must carry result
    // i across the page borders.
    for (std::size_t index = 0; index < results.size(); ++index)
      ASSERT_EQ(results[index], index) << c.name << ": rows keep the log's order";
  }
}

// The flag goes up while the second page is answered. Its 50 records arrive but are not handed on,
// so the rows stay at 50, the third page is not asked for, and the close is the last request sent.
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

// The log of `records` entries in the fake information server: 0xE, 0xF and 0x10 as the
// information server answers them.
struct FakeIsLog {
  // Fills the log by a fixed pattern: even entries are registrations, odd ones tasks, and each
  // fifth entry, from 0 on, is a refusal. Entry 0 is thus a refused registration and entry 1 a
  // successful task. The handlers keep a pointer to this object, so it must stay in place for as
  // long as the fake server may call them.
  explicit FakeIsLog(testing::FakeInfoServer& fake, int count) {
    for (int index = 0; index < count; ++index) {
      std::u16string console = u"CON" + platform::toUtf16(std::to_string(index % 7));
      records.push_back(logRecord(index % 2 == 0 ? 0x2 : 0x9006,
                                  index % 5 == 0 ? 0x20120414u : 0u, console, "SRC",
                                  "TGT" + std::to_string(index), u"Task \"Q\", weekly"));
      // One minute apart, so the entries have distinct times that rise in log order.
      records.back().dwTime = 1700000000 + static_cast<DWORD>(index) * 60;
    }
    fake.on(protocol::CMD_GET_FIRST_AGENT_LOG,
            [this](const testing::FakeRequest&) { return page(true); });
    fake.on(protocol::CMD_GET_NEXT_AGENT_LOG,
            [this](const testing::FakeRequest&) { return page(false); });
    fake.on(protocol::CMD_CLOSE_AGENT_LOG, [this](const testing::FakeRequest&) {
      ++closes;
      return testing::FakeReply::answer(0);
    });
  }
  // Serves the next 50 records or what is left of them. The fake server sends raw bytes, hence the
  // copy of the finished page into a byte vector.
  testing::FakeReply page(bool first) {
    // A first-page request starts over, so the same log can be read again by another viewer.
    if (first) served = 0;
    AgentLogPage reply{};
    reply.dwHandle = 5;
    const int count = std::min<int>(50, static_cast<int>(records.size()) - served);
    reply.dwCount = static_cast<DWORD>(count);
    for (int index = 0; index < count; ++index) reply.Records[index] = records[served + index];
    served += count;
    std::vector<std::byte> bytes(sizeof(reply));
    std::memcpy(bytes.data(), &reply, sizeof(reply));
    // The page that reaches the end carries result 38 along with its records. With 120 entries
    // that is the third page, with 20 of them.
    return testing::FakeReply::answer(served >= static_cast<int>(records.size()) ? 38 : 0, 0,
                                      std::move(bytes));
  }
  std::vector<AgentLogRecord> records;
  int served = 0;
  // Atomic, so a test can read the count without a lock while the fake server's handler may still
  // be raising it.
  std::atomic<int> closes{0};
};

// Connects to the fake information server before each test, so that a viewer can start reading as
// soon as it is built.
class IsLogViewerTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    connect();
  }
  void TearDown() override {
    // The dialogs are static and outlast the test, while a replacement may capture the test's
    // local variables by reference. Resetting them here keeps a later test from calling into
    // variables that are gone.
    CVGViewLog::setDialogs({});
    ScanViewFixture::TearDown();
  }
  // Waits until the viewer's reader ended.
  static bool readEnded(CViewISLog& viewer) {
    return testing::processUntil([&] { return viewer.readEnded(); });
  }
  // The column's texts from top to bottom as the model shows them, so the result reflects the
  // current sorting.
  QStringList column(CViewISLog& viewer, int position) {
    QStringList texts;
    for (int row = 0; row < viewer.model()->rowCount(); ++row)
      texts << viewer.model()->index(row, position).data().toString();
    return texts;
  }
};

TEST_F(IsLogViewerTest, ThreePagesFillTheListSortedExportedAndPrinted) {
  FakeIsLog log(*m_fake, 120);
  CViewISLog viewer;
  viewer.show();
  ASSERT_TRUE(readEnded(viewer));
  EXPECT_EQ(viewer.model()->rowCount(), 120);
  // One first-page and two next-page requests make the three pages, which is why the count of next
  // requests below is 2.
  EXPECT_EQ(viewer.readSummary().pages, 3);
  EXPECT_EQ(log.closes.load(), 1);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_GET_NEXT_AGENT_LOG), 2);
  EXPECT_EQ(viewer.model()->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Result"));
  // Entry 0 is even and a multiple of five: a registration with the result 0x20120414, shown as
  // "Password error". Entry 1 is a task, with the log's text placed in its brackets.
  EXPECT_EQ(viewer.model()->index(0, 5).data().toString(),
            QStringLiteral("Console registers to the Information Server."));
  EXPECT_EQ(viewer.model()->index(0, 6).data().toString(), QStringLiteral("Password error"));
  EXPECT_EQ(viewer.model()->index(1, 5).data().toString(),
            QStringLiteral("Perform a task (Task \"Q\", weekly)."));
  testing::saveScreenshot(&viewer, "is_log_viewer");

  // A click on the Target Server header sorts by it (bytes), a second one reverses.
  CDragHeaderCtrl* header = viewer.list()->dragHeader();
  // The header's signal is emitted directly in place of a mouse click. Column 4 is the target
  // server; true asks for ascending and false for descending order.
  emit header->sortColumn(4, true);
  QStringList targets = column(viewer, 4);
  QStringList sorted = targets;
  // Compares UTF-8 bytes, as the rows do. Byte order is not number order: "TGT119" comes before
  // "TGT99", so TGT99 is the last of the 120 names and leads the list once the order is reversed.
  std::sort(sorted.begin(), sorted.end(),
            [](const QString& a, const QString& b) { return a.toStdString() < b.toStdString(); });
  EXPECT_EQ(targets, sorted);
  emit header->sortColumn(4, false);
  EXPECT_EQ(column(viewer, 4).front(), sorted.back());

  // Export: csvkit reads the cell with the quote and the comma back as it was.
  const auto file = m_root.path() / "ADMIN.CSV";
  // Starts from the defaults and replaces only the two choices that would wait for a user, the
  // file and the printer.
  LogViewDialogs dialogs = LogViewDialogs::defaults();
  dialogs.chooseExportFile = [&](QWidget*, const QString& name) {
    EXPECT_EQ(name, QStringLiteral("ADMIN"));
    return file;
  };
  std::string chosenPrinter;
  dialogs.choosePrinter = [&](QWidget*, const std::vector<std::string>& printers,
                              const std::string&) { return printers.front(); };
  CVGViewLog::setDialogs(dialogs);
  control<QPushButton>(&viewer, CViewISLog::kExport)->click();
  // Needs csvcut on the machine. Entry 99 is odd and therefore a task, so its exported action
  // contains quotes and a comma; csvcut quotes that cell again on output, while TGT99 needs no
  // quotes.
  const auto kit = vg::testing::runProgram("csvcut", {"-c", "Action,Target Server", file.string()});
  ASSERT_EQ(kit.exitCode, 0) << kit.err;
  EXPECT_NE(kit.out.find("\"Perform a task (Task \"\"Q\"\", weekly).\",TGT99"), std::string::npos)
      << kit.out;
  // The heading and 120 entries make 121 rows of 7 cells. The first data row is TGT99, so the
  // export follows the order shown in the list and not the order of the log.
  const auto count = vg::testing::runPython(
      "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='')))\n"
      "print(len(rows), len(rows[0]), rows[1][4])\n",
      {file.string()});
  EXPECT_EQ(count.out, "121 7 TGT99\n") << count.err;

  // Print: no printer, then the table on a private cupsd's text queue.
  {
    // A print server without queues, in a block of its own so that it is gone before the second
    // one is started and made the local server.
    vg::testing::CupsServer none(m_root.path() / "cups0", {});
    ASSERT_TRUE(none.started());
    none.useAsLocalServer();
    control<QPushButton>(&viewer, CViewISLog::kPrint)->click();
    ASSERT_FALSE(m_prompts.texts().isEmpty());
    EXPECT_TRUE(m_prompts.texts().back().startsWith(QStringLiteral("Error: No printer found.")));
  }
  vg::testing::CupsServer cups(m_root.path() / "cups", {"islog"});
  ASSERT_TRUE(cups.started());
  cups.useAsLocalServer();
  // A print that works shows no message, so the number of prompts must be unchanged after the
  // click.
  const auto before = m_prompts.texts().size();
  control<QPushButton>(&viewer, CViewISLog::kPrint)->click();
  EXPECT_EQ(m_prompts.texts().size(), before);
  const std::string page = cups.waitForOutput("islog", "TGT99");
  EXPECT_EQ(page.rfind("View Information Server Log\n", 0), 0u) << page;
  EXPECT_NE(page.find("Target Server"), std::string::npos) << page;
}

TEST_F(IsLogViewerTest, PurgeAsksFirstAndShowsTheRefusalAsItComes) {
  FakeIsLog log(*m_fake, 3);
  // This viewer is not shown, yet its read runs to the end: reading begins with construction, not
  // with show().
  CViewISLog viewer;
  ASSERT_TRUE(readEnded(viewer));
  ASSERT_EQ(viewer.model()->rowCount(), 3);
  // Holds for the first question. The later purges set no answer and rest on the fixture's
  // default, which lets them go ahead, as the request count of 1 shows.
  m_prompts.answer(IDNO);
  viewer.onPurgeAll();
  EXPECT_EQ(m_prompts.texts().back(), QStringLiteral("Are you sure to purge all the log entries?"));
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_PURGE_AGENT_LOG), 0);
  EXPECT_EQ(viewer.model()->rowCount(), 3);

  // A console without the right: the information server's answer is shown, the rows stay.
  m_fake->queue(protocol::CMD_PURGE_AGENT_LOG, testing::FakeReply::answer(0x20120415));
  viewer.onPurgeAll();
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_PURGE_AGENT_LOG), 1);
  EXPECT_EQ(viewer.model()->rowCount(), 3);
  EXPECT_NE(m_prompts.texts().back(), QStringLiteral("Are you sure to purge all the log entries?"));

  // From here on the purge is accepted, and the list must be empty as soon as onPurgeAll returns.
  m_fake->on(protocol::CMD_PURGE_AGENT_LOG,
             [](const testing::FakeRequest&) { return testing::FakeReply::answer(0); });
  viewer.onPurgeAll();
  EXPECT_EQ(viewer.model()->rowCount(), 0);
}

TEST_F(IsLogViewerTest, ClosingWhileAPageIsOnItsWayStopsTheReaderAndClosesTheHandleOnce) {
  FakeIsLog log(*m_fake, 120);
  // Held back before the viewer exists, since its reader may ask for the second page at any moment
  // after construction.
  m_fake->hold(protocol::CMD_GET_NEXT_AGENT_LOG);
  {
    // The block ends the viewer's life before the counts are compared, so the reader can no longer
    // send anything that would change them.
    CViewISLog viewer;
    viewer.show();
    ASSERT_TRUE(m_fake->waitForRequests(protocol::CMD_GET_NEXT_AGENT_LOG, 1));
    // Waiting for 50 rows makes sure the first page is in the list while the second is still held,
    // which is the state the click has to meet.
    ASSERT_TRUE(testing::processUntil([&] { return viewer.model()->rowCount() == 50; }));
    control<QPushButton>(&viewer, CViewISLog::kClose)->click();
    EXPECT_FALSE(viewer.isVisible());
    // Let go before the viewer is destroyed at the end of the block, so that the reader gets the
    // answer it is waiting for and can close its handle.
    m_fake->release();
  }
  EXPECT_EQ(log.closes.load(), 1);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_GET_NEXT_AGENT_LOG), 1);
  // The column order and widths were kept.
  EXPECT_FALSE(getProfileString("ADMINServer", "ViewISLogHeaderDisplay", "").empty());
  EXPECT_FALSE(getProfileString("ADMINServer", "ViewISLogWidthList", "").empty());
}

// Starts InfoHub with its RPC server and console port on free ports of its own; the console
// port it took, or 0.
DWORD startInfoHub(std::optional<vg::testing::ChildProgram>& hub) {
  // The ports go into the configuration before the program starts, as it is meant to come up on
  // them. EXPECT is used here because a failed ASSERT returns without a value, which a function
  // returning a DWORD does not allow; failures further down are reported by returning 0.
  for (const auto& [section, key] : {std::pair{"RpcPorts", "3628"},
                                     std::pair{"NodeLink", "FirstConsolePort"},
                                     std::pair{"NodeLink", "FirstCallbackPort"}})
    EXPECT_TRUE(platform::ini::writeString(platform::productConfigFile(), section, key,
                                           std::to_string(vg::testing::freeTcpPort())));
  // The information server's log-on password, as its store keeps it (the CryptText).
  const std::u16string agentPath = std::u16string(common::kHomeKeyPath) + u"\\Agent";
  auto agent = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             std::u16string_view(agentPath));
  char16_t crypt[common::kWideCryptTextSize] = {};
  // The checks run left to right: the key must have been opened before its value is set, and
  // EncryptStringW returning 0 means there is no text to store.
  if (!agent || common::EncryptStringW(u"hub-s3cret", crypt) == 0 ||
      !agent->key.setString(std::u16string_view(u"AgentPassword"), crypt))
    return 0;
  // The program runs from a folder of this test's own, since its event log ("ISLog") lies beside
  // it.
  const auto program = vg::testing::installBuildProgram(
      platform::configDir().parent_path() / "program", "InfoHub");
  // Created inside the caller's optional, so the program keeps running after this function returns
  // and the caller decides when it stops.
  hub.emplace(program.string(), std::vector<std::string>{"-debug"});
  if (!hub->started()) return 0;
  // Read back from the configuration, with "0" if the entry is missing. The port is returned only
  // once it accepts connections, so a caller can register at once.
  const auto port = std::stoul(platform::ini::readString(platform::productConfigFile(),
                                                         "NodeLink", "FirstConsolePort", "0"));
  return hub->waitForTcpPort(static_cast<std::uint16_t>(port)) ? static_cast<DWORD>(port) : 0;
}

// The viewer against the information server program, whose event log was filled by 56 console
// registrations and sign-outs and 8 refused registrations: 120 records in three pages.
TEST_F(IsLogViewerTest, TheInformationServersOwnLogArrivesInThreePages) {
  std::optional<vg::testing::ChildProgram> hubProgram;
  // The folder must exist before startInfoHub writes the ports into the configuration file.
  ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
  const DWORD port = startInfoHub(hubProgram);
  ASSERT_NE(port, 0u);
  ASSERT_NE(DUDU_CreateListenThread([](char*, int, int) {}), 0);
  // Consoles log on with the password's CryptText.
  char16_t crypt[common::kWideCryptTextSize] = {};
  ASSERT_NE(common::EncryptStringW(u"hub-s3cret", crypt), 0);
  // Rounds 7, 15 and so on up to 63 are refused, 8 in all. The other 56 log a registration and a
  // sign-out each, so the log holds 56 * 2 + 8 = 120 entries, read as 50, 50 and 20.
  for (int round = 0; round < 64; ++round) {
    char16_t name[52] = {};
    const bool refused = round % 8 == 7;
    ASSERT_EQ(DUDU_RegisterConsole("127.0.0.1", static_cast<int>(port),
                                   nodelink::kConsoleTypeInteractive,
                                   refused ? u"wrong" : crypt, 0, name, 52, 60000),
              refused ? 0x20120414u : 0u);
    // A refused round has no registration to end, so it leaves a single entry in the log.
    if (!refused) {
      ASSERT_TRUE(DUDU_UnRegisterConsole("127.0.0.1", static_cast<int>(port), 60000));
    }
  }
  // The viewer's console: a program console of this computer (its registration is not logged).
  char16_t name[52] = {};
  ASSERT_EQ(DUDU_RegisterConsole("127.0.0.1", static_cast<int>(port),
                                 nodelink::kConsoleTypeProgram, u"", 0, name, 52, 60000),
            0u);
  // The shared pointer to the channel is cleared before the channel itself is destroyed, so
  // nothing can reach a dead object. Then a new connection goes to the real program in place of
  // the fake server that SetUp connected to.
  CommandChannel::setInstance(nullptr);
  m_channel.reset();
  connectTo("127.0.0.1", port);

  // Held in an optional so that the viewer can be destroyed and built anew later in the test,
  // which reads the log again.
  std::optional<CViewISLog> viewer;
  viewer.emplace();
  ASSERT_TRUE(readEnded(*viewer));
  EXPECT_EQ(viewer->readSummary().pages, 3) << viewer->readSummary().result;
  EXPECT_EQ(viewer->readSummary().closes, 1);
  ASSERT_EQ(viewer->model()->rowCount(), 120);
  EXPECT_EQ(viewer->model()->index(0, 5).data().toString(),
            QStringLiteral("Console registers to the Information Server."));
  EXPECT_EQ(viewer->model()->index(1, 5).data().toString(),
            QStringLiteral("Console signs out from the Information Server."));
  // Entry 119 is round 63, the last refusal, and entry 118 is the sign-out of round 62.
  EXPECT_EQ(viewer->model()->index(119, 6).data().toString(), QStringLiteral("Password error"));
  EXPECT_EQ(viewer->model()->index(118, 6).data().toString(), QStringLiteral("Success"));

  // Print: the table through a private cupsd to cups-pdf; the PDF read back holds every row.
  vg::testing::CupsServer cups(m_root.path() / "cups", {}, false, {"islogpdf"});
  ASSERT_TRUE(cups.started());
  cups.useAsLocalServer();
  LogViewDialogs dialogs = LogViewDialogs::defaults();
  dialogs.choosePrinter = [](QWidget*, const std::vector<std::string>& printers,
                             const std::string&) { return printers.front(); };
  CVGViewLog::setDialogs(dialogs);
  const auto prompts = m_prompts.texts().size();
  control<QPushButton>(&*viewer, CViewISLog::kPrint)->click();
  EXPECT_EQ(m_prompts.texts().size(), prompts);
  // The last row is the eighth refused registration.
  const std::string printed = cups.waitForPdfText("islogpdf", "Password error");
  // Counts how often a text occurs in the printed table, resuming one character after each hit.
  const auto times = [&](const std::string& text) {
    int count = 0;
    for (auto at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(times("View Information Server Log"), 1) << printed;
  // 56 accepted and 8 refused registrations make 64. "Success" belongs to the accepted
  // registrations and their sign-outs, so it occurs 112 times.
  EXPECT_EQ(times("Console registers to the Information Server."), 64) << printed;
  EXPECT_EQ(times("Console signs out from the Information Server."), 56);
  EXPECT_EQ(times("Password error"), 8);
  EXPECT_EQ(times("Success"), 112);

  // The purge asks first, empties the list, and the log then holds only the purge's own entry.
  viewer->onPurgeAll();
  EXPECT_EQ(m_prompts.texts().back(), QStringLiteral("Are you sure to purge all the log entries?"));
  EXPECT_EQ(viewer->model()->rowCount(), 0);
  // emplace destroys the old viewer first; the new one reads from the server again, so this row
  // comes from the log itself and not from the emptied list.
  viewer.emplace();
  ASSERT_TRUE(readEnded(*viewer));
  ASSERT_EQ(viewer->model()->rowCount(), 1);
  EXPECT_EQ(viewer->model()->index(0, 5).data().toString(),
            QStringLiteral("Purge Information Server log(s)."));
  // The viewer goes before the program it is connected to is stopped. After that the test asks
  // only that the program ended within the time limit; the exit code is not compared.
  viewer.reset();
  const auto code = hubProgram->stop(60000);
  ASSERT_TRUE(code.has_value());
}

// The older servers' list through the fake information server: the account's password arrives
// as CryptText and the old information server's servers fill the found list.
class UpgradeOldServerTest : public IsLogViewerTest {
 protected:
  void SetUp() override {
    IsLogViewerTest::SetUp();
    // One handler serves both commands, since both requests begin with the old server's name
    // record followed by the account. It checks the account first and then answers either the
    // number of servers or their records.
    for (DWORD code : {protocol::CMD_4_GET_SERVER_NUMBER, protocol::CMD_4_GET_ALL_SERVER}) {
      m_fake->on(code, [this, code](const testing::FakeRequest& request) {
        // The length is checked before the account is copied out from behind the name record, so a
        // short request is answered with 87 and not read past its end.
        if (request.payload.size() < sizeof(nodelink::structServerName) + sizeof(OldServerAccount))
          return testing::FakeReply::answer(87);
        OldServerAccount account{};
        std::memcpy(&account, request.payload.data() + sizeof(nodelink::structServerName),
                    sizeof(account));
        // Noted before the password is checked, so refused attempts are in the list as well.
        m_passwords.push_back(std::u16string(platform::fieldText(
            std::span<const char16_t>(account.password))));
        char16_t plain[common::kWidePlainSize] = {};
        // Accepts a password only if it has the prefix, can be decrypted and gives the expected
        // text. The order matters: plain is looked at only after DecryptStringW has reported
        // success.
        if (std::u16string_view(account.password).substr(0, 7) != u"!CRYPT!" ||
            common::DecryptStringW(account.password, plain) == 0 ||
            std::u16string_view(plain) != u"old-pass")
          return testing::FakeReply::answer(1326);
        // The number counts the empty name too: the default list answers 4, although the dialog
        // will show 3.
        if (code == protocol::CMD_4_GET_SERVER_NUMBER)
          return testing::FakeReply::answer(0, static_cast<DWORD>(m_servers.size()));
        // The vector starts zeroed and each name is copied to the start of its record without a
        // terminator. The zeros behind it end the string, and an empty name leaves a record of
        // zeros.
        std::vector<std::byte> bytes(m_servers.size() * sizeof(nodelink::structServerName));
        for (std::size_t index = 0; index < m_servers.size(); ++index)
          std::memcpy(bytes.data() + index * sizeof(nodelink::structServerName),
                      m_servers[index].data(), m_servers[index].size());
        return testing::FakeReply::answer(0, static_cast<DWORD>(m_servers.size()),
                                          std::move(bytes));
      });
    }
  }
  // Contains an empty name and the old information server itself, the two entries the dialog has
  // to treat differently. It is read when a request arrives, so a test may replace it before the
  // search.
  std::vector<std::string> m_servers = {"alpha", "", "OLDIS", "bravo"};
  std::vector<std::u16string> m_passwords;
};

TEST_F(UpgradeOldServerTest, FindsTheOldServersAndRefusesTheInformationServerItself) {
  CUpgradeOldServer dialog;
  dialog.show();
  auto* find = control<QPushButton>(&dialog, CUpgradeOldServer::kFind);
  auto* found = control<QListWidget>(&dialog, CUpgradeOldServer::kFound);
  auto* chosen = control<QListWidget>(&dialog, CUpgradeOldServer::kChosen);
  auto* upgrade = control<QPushButton>(&dialog, CUpgradeOldServer::kUpgrade);
  EXPECT_FALSE(dialog.expanded());
  EXPECT_FALSE(upgrade->isEnabled());

  // A blank field: the question for all of them, nothing asked of the server.
  control<QLineEdit>(&dialog, CUpgradeOldServer::kName)->setText(QStringLiteral("OldIS"));
  find->click();
  EXPECT_EQ(m_prompts.texts().back(), QStringLiteral("Fill in all the blank fields before proceeding."));
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_4_GET_SERVER_NUMBER), 0);

  control<QLineEdit>(&dialog, CUpgradeOldServer::kUser)->setText(QStringLiteral("admin"));
  control<QLineEdit>(&dialog, CUpgradeOldServer::kPassword)->setText(QStringLiteral("old-pass"));
  find->click();
  EXPECT_TRUE(dialog.expanded());
  ASSERT_EQ(found->count(), 3) << "the empty name is left out";
  // The server sent "alpha"; the dialog lists names in capitals and keeps the server's order, so
  // the information server itself is the second entry.
  EXPECT_EQ(found->item(0)->text(), QStringLiteral("ALPHA"));
  EXPECT_EQ(found->item(1)->text(), QStringLiteral("OLDIS"));
  ASSERT_FALSE(m_passwords.empty());
  for (const std::u16string& sent : m_passwords) {
    // rfind with position 0 tests for a prefix: it can match at the start of the string and
    // nowhere else.
    EXPECT_EQ(sent.rfind(u"!CRYPT!", 0), 0u);
    EXPECT_EQ(sent.find(u"old-pass"), std::u16string::npos) << "never in plain text";
  }
  testing::saveScreenshot(&dialog, "upgrade_old_server");

  // Moving names: Add All, then the information server itself keeps the dialog open.
  control<QPushButton>(&dialog, CUpgradeOldServer::kAddAll)->click();
  EXPECT_EQ(found->count(), 0);
  ASSERT_EQ(chosen->count(), 3);
  EXPECT_TRUE(upgrade->isEnabled());
  // All three names are chosen, the information server's own among them, so the dialog must refuse
  // and stay open.
  upgrade->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(m_prompts.texts().back().startsWith(QStringLiteral("Upgrade failed.")));
  // Removing it lets OK close the dialog with the rest in list order.
  chosen->item(1)->setSelected(true);
  control<QPushButton>(&dialog, CUpgradeOldServer::kRemove)->click();
  EXPECT_EQ(found->count(), 1);
  upgrade->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.servers(), (QStringList{QStringLiteral("ALPHA"), QStringLiteral("BRAVO")}));
  EXPECT_EQ(std::string(dialog.oldServerRecord().szServerName), "OLDIS");
}

TEST_F(UpgradeOldServerTest, AWrongAccountShowsTheServersAnswer) {
  CUpgradeOldServer dialog;
  control<QLineEdit>(&dialog, CUpgradeOldServer::kName)->setText(QStringLiteral("OLDIS"));
  control<QLineEdit>(&dialog, CUpgradeOldServer::kUser)->setText(QStringLiteral("admin"));
  control<QLineEdit>(&dialog, CUpgradeOldServer::kPassword)->setText(QStringLiteral("wrong"));
  dialog.onFind();
  // Once asked again after the information server's account was checked, then the answer.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_4_GET_SERVER_NUMBER), 2);
  // The list of servers is not asked for once the request for their number has been refused.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_4_GET_ALL_SERVER), 0);
  EXPECT_EQ(control<QListWidget>(&dialog, CUpgradeOldServer::kFound)->count(), 0);
  ASSERT_FALSE(m_prompts.texts().isEmpty());
  // Another search with the same account adds one request and not two: the repeat after a refusal
  // happens only in the first search.
  dialog.onFind();
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_4_GET_SERVER_NUMBER), 3);
}

// The tree's Upgrade through the dialog: the chosen servers upgraded one by one, the results
// listed, and the upgraded ones taken off the older information server's list, also one whose
// upgrade waits for a restart ahead of an upgraded one.
TEST_F(UpgradeOldServerTest, TheTreesUpgradeSendsEachChosenServerAndCleansTheOldList) {
  // The order puts a server waiting for its restart first, a failed one second and an upgraded one
  // third. The names to be taken off the old list are therefore not neighbours, which catches a
  // cleanup that simply takes the first ones.
  m_servers = {"alpha", "bravo", "charlie", "OLDIS"};
  m_fake->setDomains({{"Sales", {"S1"}}});
  m_fake->on(protocol::CMD_GET_SERVER_INFO_EX, [](const testing::FakeRequest&) {
    return testing::FakeReply::answer(0, 0, std::vector<std::byte>(840));
  });
  // Guards the values below, which the fake server's handlers write and the test reads. They are
  // declared before the handlers that capture them by reference.
  std::mutex mutex;
  std::vector<std::string> upgraded;
  m_fake->on(protocol::CMD_UPGRADE_SERVER, [&](const testing::FakeRequest& request) {
    protocol::AgentMoveRequest sent{};
    // Copies no more than arrived and no more than the structure holds; a short request leaves the
    // remaining fields zero.
    std::memcpy(&sent, request.payload.data(), std::min(request.payload.size(), sizeof(sent)));
    const std::string name(sent.Target.szServerName, strnlen(sent.Target.szServerName, 52));
    std::lock_guard lock(mutex);
    upgraded.push_back(name);
    // BRAVO fails, ALPHA answers 3010, the restart case, and CHARLIE succeeds with 0.
    return testing::FakeReply::answer(name == "BRAVO" ? 0x20120303u : (name == "ALPHA" ? 3010u : 0u));
  });
  std::vector<std::byte> cleaned;
  DWORD cleanedCount = 0;
  m_fake->on(protocol::CMD_4_DELETE_SERVER, [&](const testing::FakeRequest& request) {
    std::lock_guard lock(mutex);
    cleaned = request.payload;
    cleanedCount = request.count;
    return testing::FakeReply::answer(0);
  });
  openWithServers({"S1"});
  ServerTreeView& tree = *m_window->tree();
  tree.presence().windowsReachable = true;
  tree.ClearSelection();
  // The domain is the single selected node when the command runs.
  tree.selectNode(ServerTree::findTreeNode(tree.treeModel().tree().top(), "Sales", kKindDomain));

  // The answers to the three dialogs are set up before the command, because the dialogs open while
  // it is being carried out and the test could not reach them afterwards.
  testing::whenDialog("11187", [](QDialog* dialog) {
    control<QLineEdit>(dialog, CUpgradeOldServer::kName)->setText(QStringLiteral("OLDIS"));
    control<QLineEdit>(dialog, CUpgradeOldServer::kUser)->setText(QStringLiteral("admin"));
    control<QLineEdit>(dialog, CUpgradeOldServer::kPassword)->setText(QStringLiteral("old-pass"));
    control<QPushButton>(dialog, CUpgradeOldServer::kFind)->click();
    auto* found = control<QListWidget>(dialog, CUpgradeOldServer::kFound);
    // Selects the names in capitals, as the dialog lists them; front() relies on each one being
    // found. OLDIS is left out, since choosing it would keep the dialog open.
    for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"})
      found->findItems(QString::fromLatin1(name), Qt::MatchExactly).front()->setSelected(true);
    control<QPushButton>(dialog, CUpgradeOldServer::kAdd)->click();
    control<QPushButton>(dialog, CUpgradeOldServer::kUpgrade)->click();
  });
  testing::whenDialog("223", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1240)->setText(QStringLiteral("admin"));
    control<QLineEdit>(dialog, 1241)->setText(QStringLiteral("pw"));
    control<QCheckBox>(dialog, 1261)->setChecked(true);
    control<QPushButton>(dialog, IDOK)->click();
  });
  testing::whenDialog("226", [](QDialog* dialog) {
    control<QPushButton>(dialog, IDOK)->click();
  });
  m_window->runCommand(32837);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  // The operation may not exist yet when the wait begins, hence the pointer test before active().
  ASSERT_TRUE(testing::processUntil([&]() -> bool {
    return tree.remoteOperation() && !tree.remoteOperation()->active();
  }));
  {
    std::lock_guard lock(mutex);
    // The exact order shows that the servers were taken in the order of the chosen list, and that
    // BRAVO's failure did not keep CHARLIE from its turn.
    EXPECT_EQ(upgraded, (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
    // The upgraded server and the one waiting for its restart leave the old list (the failed
    // one stays), with the old server's record and account.
    EXPECT_EQ(cleanedCount, 2u);
    // The request is the old server's record (56 bytes), the account (512) and one 56-byte record
    // per server: 680 bytes for two. The first server's name thus starts at 56 + 512 = 568 and the
    // second at 624.
    ASSERT_EQ(cleaned.size(), 56u + 512u + 2 * 56u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cleaned.data())), "OLDIS");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cleaned.data() + 568)), "ALPHA");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cleaned.data() + 568 + 56)), "CHARLIE");
    OldServerAccount account{};
    std::memcpy(&account, cleaned.data() + 56, sizeof(account));
    EXPECT_EQ(std::u16string_view(account.password).substr(0, 7), u"!CRYPT!");
  }
  const QStringList texts = m_prompts.texts();
  ASSERT_GE(texts.size(), 2);
  EXPECT_TRUE(texts.contains(QStringLiteral(
      "Please make sure the older version console program running on target server(s) is "
      "closed. Otherwise, the upgrade process will fail.")));
  // ALPHA appears under the failures although it was taken off the old list, because its upgrade
  // still waits for a restart. Only the beginning of the message is compared, so what follows
  // ALPHA is left open.
  EXPECT_TRUE(texts.back().startsWith(
      QStringLiteral("Successfully upgrade the following server(s):\r\nCHARLIE\r\n"
                     "Failed to upgrade the following server(s):\r\nALPHA")))
      << texts.back().toStdString();
}

}  // namespace
}  // namespace vg::console
