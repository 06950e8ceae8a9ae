// The comma-separated export read back by Python's csv module, and the statistics of a period.
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "logstore/keeper/tests/keeper_fixture.h"
#include "platform/core/text.h"

namespace vg::logstore::testing {
namespace {

// Logs a few rows through the LM_Add exports under a clock the test sets, then reads them back as
// an export file and as the statistics of a period. The export side has Python parse the file, so
// the header, the quoting and the choice of rows are checked from outside the library. The
// statistics side fills the output with stale bytes before the call and compares the counts with a
// small set of rows picked to hit each counting rule.
constexpr DWORD kRealTimeVirus = 0xC0010065;
// The upper word ends in the category and the low word is the code: 0x80050065 is a warning of
// category 5, code 101.
constexpr DWORD kArchiveVirus = 0x80050065;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The date and time are joined by a bar because the script prints its columns joined that way.
std::string localDateTime(std::int64_t seconds) {
  const std::time_t when = seconds;
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%m/%d/%Y|%H:%M:%S", &local);
  return text;
}

using LogKeeperExportTest = LogKeeperTest;

TEST_F(LogKeeperExportTest, EmptyRangeGivesEndOfRecordsAndNoFile) {
  char16_t name[260] = {};
  EXPECT_EQ(lm.LM_ExportLogFile(name, 0, kForever, 0xFFFF, 0xFFFF, 0), err::kHandleEof);
  EXPECT_EQ(name[0], 0);
  // Either the folder was never made or it is empty: an export with no rows leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(m_root.path() / "tmp") &&
               !std::filesystem::is_empty(m_root.path() / "tmp"));
}

TEST_F(LogKeeperExportTest, PythonCsvReaderReadsTheSameRows) {
  ASSERT_EQ(::access(vg::testing::kPython, X_OK), 0)
      << "python3 (Debian) is needed: scripts/install-deps";
  m_clock.setSeconds(kStart);
  // A text with commas, quotes and a line break of its own (the message inserts it).
  ASSERT_EQ(lm.LM_AddEventRecord(0xC00400C9, nullptr, u"crash in \"scan\", code 5\r\nsee log",
                                 nullptr, nullptr, nullptr, 0),
            0u);
  // 61 seconds apart, so both the minute and the second differ between the two rows.
  m_clock.setSeconds(kStart + 61);
  ASSERT_EQ(lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"W32.A,B", 2, 1, 1, 1, u"C:\\x.exe",
                                     nullptr, 0),
            0u);

  char16_t name[260];
  // With no zero in the buffer beforehand, the path reads correctly only if the export terminates
  // the name itself.
  std::fill(std::begin(name), std::end(name), u'x');
  ASSERT_EQ(lm.LM_ExportLogFile(name, 0, kForever, 0xFFFF, 0xFFFF, 1033), 0u);
  const std::filesystem::path file = platform::toUtf8(name);
  EXPECT_EQ(file.parent_path(), m_root.path() / "tmp");
  EXPECT_EQ(file.filename().string().substr(0, 3), "Log");
  EXPECT_EQ(file.extension(), ".tmp");

  const std::string text = readFile(file);
  EXPECT_EQ(text.substr(0, 61), "Date,Time,Level,Category,Event ID,User,Computer,Description\r\n");
  EXPECT_NE(text.find("code 5  see log"), std::string::npos);  // the break became two blanks

  // Columns 5 and 6, user and computer, are left out because they depend on the machine; the
  // printed count is still that of the whole row.
  const std::string script = R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.reader(f):
        print(len(row), '|'.join(row[:5] + row[7:]))
)";
  const auto [code, seen, errors] = vg::testing::runPython(script, {file.string()});
  ASSERT_EQ(code, 0) << seen << errors;
  EXPECT_EQ(seen,
            "8 Date|Time|Level|Category|Event ID|Description\n"
            "8 " +
                localDateTime(kStart) +
                "|Error|File access|201|"
                "The scan service stopped unexpectedly: crash in \"scan\", code 5  see log\n"
                "8 " +
                localDateTime(kStart + 61) +
                "|Error|Virus|101|"
                "Real-time scan found virus W32.A,B in C:\\x.exe: Cleaned\n");  // no copy
  // The file outlives the call that made it, so the test removes it.
  std::filesystem::remove(file);

  // Only the infection copies match: nothing to export.
  EXPECT_EQ(lm.LM_ExportLogFile(name, 0, kForever, 0xFFFF, 0x8000, 0), err::kHandleEof);
}

TEST_F(LogKeeperExportTest, StatisticsOfAPeriod) {
  LogStatistics out;
  // Stale bytes everywhere: a count the call did not write would not read as 0.
  std::memset(&out, 0xCC, sizeof(out));
  EXPECT_EQ(lm.LM_GetStatisticsData(&out, 0, kForever, 0xFFFF), 0u);
  EXPECT_EQ(out.userCount + out.fileCount + out.virusCount + out.topViruses[0].count, 0u);

  // Clean flags 0 here and 1 in the next record, whose name differs only in case. Both count as
  // one virus, and the single 0 is enough to keep it in virusCountClZero.
  ASSERT_EQ(
      lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"W32.A", 1, 0, 1, 1, u"C:\\a", nullptr, 0),
      0u);
  ASSERT_EQ(
      lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"w32.a", 1, 1, 1, 1, u"C:\\b", nullptr, 0),
      0u);
  // Category 1 with virus type 0 is left out of all three tallies, so C:\c is not among the files
  // either.
  ASSERT_EQ(lm.LM_AddInfectionRecord(kRealTimeVirus, nullptr, u"NoType", 0, 1, 1, 1, u"C:\\c",
                                     nullptr, 0),
            0u);
  // Virus type 0 again, but category 5 counts regardless of it.
  ASSERT_EQ(lm.LM_AddInfectionRecord(kArchiveVirus, nullptr, u"Arc", 0, 1, 1, 1, u"C:\\d.zip",
                                     nullptr, 0),
            0u);
  ASSERT_EQ(lm.LM_AddEventRecord(0x4002000D, nullptr, u"C:\\e", nullptr, nullptr, nullptr, 0), 0u);
  std::memset(&out, 0xCC, sizeof(out));
  ASSERT_EQ(lm.LM_GetStatisticsData(&out, 0, kForever, 0xFFFF), 0u);
  EXPECT_EQ(out.virusCount, 2u);  // W32.A (either case) and Arc; the copies and NoType do not count
  EXPECT_EQ(out.fileCount, 3u);
  EXPECT_EQ(out.userCount, 1u);
  EXPECT_EQ(std::u16string(out.topViruses[0].name), u"W32.A");
  EXPECT_EQ(out.topViruses[0].count, 2u);
  EXPECT_EQ(out.topViruses[1].count, 1u);
  EXPECT_EQ(out.topViruses[2].count, 0u);
  // The records of W32.A, w32.a and Arc, all logged under the same user.
  EXPECT_EQ(out.topUsers[0].count, 3u);
  EXPECT_EQ(out.virusCountClZero, 1u);
  // Only C:\a has clean flags 0; the second W32.A record names another file.
  EXPECT_EQ(out.fileCountClZero, 1u);
  // Scheduled-task scans only (event mask 4): nothing.
  ASSERT_EQ(lm.LM_GetStatisticsData(&out, 0, kForever, 4), 0u);
  // The structure still held the previous result, with 2 viruses, so the call has to reset it even
  // when nothing matches.
  EXPECT_EQ(out.virusCount, 0u);
}

}  // namespace
}  // namespace vg::logstore::testing
