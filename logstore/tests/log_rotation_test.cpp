// Rotation of the log by age and by size, before appends and at load, with backup copies.
#include "logstore/tests/log_store_fixture.h"

#include <ctime>
#include <fstream>

#include "logstore/log_settings.h"
#include "logstore/rotation.h"
#include "platform/core/trace.h"
#include "platform/registry/registry.h"

namespace vg::logstore {
namespace {

using testing::LogStoreTest;

// Month counts from 1 here but from 0 in tm, so March is stored as 2. The -1 in tm_isdst leaves it
// to mktime to decide whether summer time applies on that date.
platform::WallTime localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(::mktime(&tm));
}

class LogRotationTest : public LogStoreTest {
 protected:
  platform::RegistryKey settings() {
    auto key = serviceKey();
    EXPECT_TRUE(key);
    return *key;
  }
  // `kind` is the letter before the extension: D for a backup by age, S for one by size. Names
  // come in directory order, which is unspecified, so tests use [0] only after checking that there
  // is exactly one.
  std::vector<std::string> backups(char kind) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("VGLR") && name.ends_with(std::string("_") + kind + ".dbf"))
        names.push_back(name);
    }
    return names;
  }
  // Rows in a table file, from its header.
  static DWORD rowsIn(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[8] = {};
    in.read(header, 8);
    // Bytes 4 to 7 hold the count, lowest byte first: 313 rows read as 39 01 00 00. The unsigned
    // char casts keep a byte above 0x7F from being sign-extended over the others.
    return static_cast<DWORD>(
        static_cast<unsigned char>(header[4]) | static_cast<unsigned char>(header[5]) << 8 |
        static_cast<unsigned char>(header[6]) << 16 | static_cast<unsigned char>(header[7]) << 24);
  }
};

// A 7-day period begun on 1 March at 15:00 ends on 8 March at 00:00, not at 15:00. The age is
// checked before the row is written, so the third append leaves two rows in the backup and puts
// its own in the live table.
TEST_F(LogRotationTest, ByAgeAtMidnightAfterTheLastDay) {
  ASSERT_TRUE(settings().setDword(std::string_view("MaxDbDay"), 7));
  ASSERT_TRUE(
      settings().setQword(u"LogStoreBackUpTime", localFiletime(localTime(2024, 3, 1, 15, 0, 0))));
  m_clock.setNow(localTime(2024, 3, 7, 23, 59, 59));
  append();
  append();
  EXPECT_TRUE(backups('D').empty());
  m_clock.setNow(localTime(2024, 3, 8, 0, 0, 0));
  const std::string key = append();
  ASSERT_EQ(backups('D').size(), 1u);
  EXPECT_EQ(rowsIn(logFolder() / backups('D')[0]), 2u);
  EXPECT_EQ(allKeys(), std::vector<std::string>{key});  // the append went into the emptied table
  // The rotation time becomes the start of the next period.
  EXPECT_EQ(*settings().qwordValue(u"LogStoreBackUpTime"),
            localFiletime(localTime(2024, 3, 8, 0, 0, 0)));
}

// No start time is stored yet, so the first append records the current one instead of rotating.
// One day from noon on 1 March then ends at the next midnight, 12 hours later.
TEST_F(LogRotationTest, FirstAgeCheckOnlyStartsThePeriod) {
  ASSERT_TRUE(settings().setDword(std::string_view("MaxDbDay"), 1));
  m_clock.setNow(localTime(2024, 3, 1, 12, 0, 0));
  append();
  EXPECT_EQ(*settings().qwordValue(u"LogStoreBackUpTime"), localFiletime(m_clock.now()));
  // From noon, 11 h and 3599 s lead to 23:59:59, the last second of the period.
  m_clock.advance(std::chrono::seconds(11 * 3600 + 3599));
  append();
  EXPECT_TRUE(backups('D').empty());
  m_clock.advance(std::chrono::seconds(1));  // midnight
  append();
  EXPECT_EQ(backups('D').size(), 1u);
  for (const DWORD off : {0u, 0xFFFFFFFFu}) {  // no rotation by age
    ASSERT_TRUE(settings().setDword(std::string_view("MaxDbDay"), off));
    m_clock.advance(std::chrono::hours(24 * 30));
    append();
    EXPECT_EQ(backups('D').size(), 1u);
  }
}

TEST_F(LogRotationTest, BySizeWhenTheTableReachesTheLimit) {
  ASSERT_TRUE(settings().setDword(std::string_view("MaxDbSize"), 1));
  // 642 bytes are the header and end mark, 3363 one row. 311 rows make 1046535 bytes, still below
  // 1048576; 312 make 1049898. The size is checked before writing, so the 312th append still fits
  // and the 313th rotates.
  const auto limitRows = (1048576 - 642) / 3363 + 1;  // the first count whose file reaches 1 MB
  for (int i = 0; i < limitRows; ++i) {
    append();
    m_clock.advance(std::chrono::seconds(1));
  }
  EXPECT_TRUE(backups('S').empty());
  EXPECT_GE(std::filesystem::file_size(logFolder() / "VglrLog.dbf"), 1048576u);
  const std::string key = append();
  ASSERT_EQ(backups('S').size(), 1u);
  EXPECT_EQ(rowsIn(logFolder() / backups('S')[0]), static_cast<DWORD>(limitRows));
  EXPECT_EQ(allKeys(), std::vector<std::string>{key});
}

// A failed rename must cost no records: the append still succeeds, into the table that stayed in
// place, and the failure shows only in the trace.
TEST_F(LogRotationTest, ABackupNameInUseKeepsTheTable) {
  platform::TraceSettings trace;
  trace.flags = platform::kTraceToFile;
  trace.mask = kTraceLogStore;
  trace.level = 1;
  trace.file = "rotation.log";
  platform::setTraceSettings(trace);
  ASSERT_TRUE(settings().setDword(std::string_view("MaxDbSize"), 1));
  for (int i = 0; i < 312; ++i) append();
  // Backup names are exact to the second and the test clock stands still, so this is the very name
  // the next append will try. The temporary stream closes at the end of the statement, leaving the
  // file in place.
  std::ofstream(logFolder() / backupFileName(BackupKind::BySize, m_clock.now())) << "earlier";
  append();
  platform::setTraceSettings({});
  EXPECT_EQ(allKeys().size(), 313u);  // not emptied
  std::ifstream log(m_root.path() / "log" / "rotation.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Rename Old DB failed"), std::string::npos);
}

// EnableDBIssueFix moves rotation from the appends to the load. The table therefore grows past its
// limit to 313 rows, and only the reload puts them all into a backup and starts an empty table.
TEST_F(LogRotationTest, AtLoadTheTableFileIsReplaced) {
  ASSERT_TRUE(settings().setDword(std::string_view("MaxDbSize"), 1));
  ASSERT_TRUE(settings().setDword(std::string_view("EnableDBIssueFix"), 1));
  for (int i = 0; i < 312; ++i) append();
  append();  // with the fix on, appends never rotate
  EXPECT_TRUE(backups('S').empty());
  reload();
  ASSERT_EQ(logLibrary()->status(), 0u);
  ASSERT_EQ(backups('S').size(), 1u);
  EXPECT_EQ(rowsIn(logFolder() / backups('S')[0]), 313u);
  EXPECT_TRUE(allKeys().empty());
  append();
  EXPECT_EQ(allKeys().size(), 1u);
}

}  // namespace
}  // namespace vg::logstore
