// Lines of the comma-separated export, read back by Python's csv module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "logstore/keeper/csv_line.h"
#include "logstore/keeper/log_keeper.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::logstore {
namespace {

// Builds search records by hand and checks the export line made from them, first against exact
// strings and then through Python's csv reader, so that an independent parser judges the quoting.
// The helper starts from a zeroed record and stops each copy one byte short of its array, so a
// text too long for its field is cut but still terminated. The upper 32 bits of the key hold the
// time in seconds, which puts the keys 0 to 3 at second 0.
LogEventRecordEx record(std::uint64_t key, const char* level, const char* category, WORD code,
                        const char* user, const char* computer, const std::string& message) {
  LogEventRecordEx r{};
  r.event.recordKey = key;
  r.event.eventCode = code;
  std::strncpy(r.levelText, level, sizeof(r.levelText) - 1);
  std::strncpy(r.event.categoryText, category, sizeof(r.event.categoryText) - 1);
  std::strncpy(r.event.userName, user, sizeof(r.event.userName) - 1);
  std::strncpy(r.event.computerName, computer, sizeof(r.event.computerName) - 1);
  std::strncpy(r.message, message.c_str(), sizeof(r.message) - 1);
  return r;
}

TEST(CsvFieldTest, QuotesOnlyWhatAReaderWouldSplit) {
  EXPECT_EQ(csvField("plain text"), "plain text");
  EXPECT_EQ(csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  // A lone line break stays in the field; the quotes are what keep a reader from ending the row
  // there.
  EXPECT_EQ(csvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(csvField(""), "");
}

TEST(CsvLineTest, LineHasTheLocalTimeAndEndsInCrLf) {
  // The expected text is converted in the machine's own zone, so the test does not depend on where
  // it runs.
  const std::time_t when = 1700000000;
  std::tm local{};
  localtime_r(&when, &local);
  char expected[64];
  std::strftime(expected, sizeof(expected),
                "%m/%d/%Y,%H:%M:%S,Error,Virus,101,alice,HOST,found\r\n", &local);
  const auto line = formatExportLine(
      record(std::uint64_t{1700000000} << 32 | 3, "Error", "Virus", 101, "alice", "HOST", "found"));
  EXPECT_EQ(line, expected);
}

TEST(CsvLineTest, MessageLineBreaksBecomeTwoBlanks) {
  const auto line =
      formatExportLine(record(0, "Information", "Scan", 13, "u", "h", "first\r\nsecond"));
  EXPECT_NE(line.find(",first  second\r\n"), std::string::npos) << line;
  // The first CR LF found is the closing one, so the message has kept none.
  EXPECT_EQ(line.find("\r\n"), line.size() - 2);
}

TEST(CsvLineTest, LongMessageIsCutToTheLineLimitAndStaysOneField) {
  // 915 characters, with quotes to double and commas that force quoting: the cut must still leave
  // room for the closing quote.
  const std::string message = "\"quoted\", " + std::string(900, 'x') + ",tail";
  const auto line = formatExportLine(record(0, "Error", "Virus", 101, "u", "h", message));
  EXPECT_LE(line.size() - 2, kMaxExportLineLength);
  EXPECT_EQ(line.substr(line.size() - 3), "\"\r\n");  // the quoted message still closes
}

TEST(CsvLineTest, PythonCsvReaderSeesEveryFieldWhole) {
  ASSERT_EQ(::access(vg::testing::kPython, X_OK), 0)
      << "python3 (Debian) is needed: scripts/install-deps";
  vg::testing::TempHostRoot root;
  const std::vector<LogEventRecordEx> rows = {
      record(1, "Error", "Virus", 101, "alice", "HOST", "found W32.Test in C:\\a,b.exe"),
      record(2, "Warning", "Scan, manual", 102, "bob \"the\" admin", "HOST",
             "a\rb and a lone\nbreak"),
      record(3, "Information", "Service", 74, "", "", "café ünïcode, ok"),
  };
  const auto file = root.path() / "lines.csv";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& row : rows) out << formatExportLine(row);
  }
  // newline='' hands the line ends to the csv module untouched. The date and time columns are not
  // printed, as they vary with the zone; the count still covers all eight.
  const std::string script = R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.reader(f):
        print(len(row), '|'.join(row[2:]).replace('\r', '<CR>').replace('\n', '<LF>'))
)";
  const auto [code, seen, errors] = vg::testing::runPython(script, {file.string()});
  ASSERT_EQ(code, 0) << seen << errors;
  EXPECT_EQ(seen,
            "8 Error|Virus|101|alice|HOST|found W32.Test in C:\\a,b.exe\n"
            "8 Warning|Scan, manual|102|bob \"the\" admin|HOST|a<CR>b and a lone<LF>break\n"
            "8 Information|Service|74|||café ünïcode, ok\n");
}

}  // namespace
}  // namespace vg::logstore
