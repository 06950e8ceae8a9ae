// Keys, searches, reads, changes and deletions through the DB_ entry points.
#include "logstore/tests/log_store_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "logstore/log_fields.h"
#include "platform/xbase/table.h"

namespace vg::logstore {
namespace {

using testing::kPackBound;
using testing::LogStoreTest;
using testing::makeRecord;

constexpr std::int64_t kNoon = 1709294400;  // the fixture's start: 2024-03-01 12:00 UTC

TEST_F(LogStoreTest, KeysCountWithinASecondAndReuseADeletedLastOne) {
  const std::string second = "65E1C340";  // kNoon in hex
  EXPECT_EQ(append(), second + "00000000");
  EXPECT_EQ(append(), second + "00000001");
  DB_DeleteTheRecord((second + "00000001").c_str());
  EXPECT_EQ(append(), second + "00000001");
  EXPECT_EQ(append(), second + "00000002");
  m_clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(append(), "65E1C34100000000");
  m_clock.setSeconds(-20);  // a clock before 1970 writes the largest positive time
  EXPECT_EQ(append(), "7FFFFFFF00000000");
}

TEST_F(LogStoreTest, AppendedRowsReadBackWhole) {
  LogStoreRecord record = makeRecord(300, 16, 102, u"C:\\share\\eicar.com");
  std::u16string(u"EICAR").copy(record.VN, 5);
  std::u16string(u"Administrator").copy(record.FU, 13);
  std::u16string(std::u16string(300, u'x')).copy(record.RM, 260);  // fills the member to its end
  record.VT = 7;
  record.DA = 1;
  record.AR = 2;
  ASSERT_EQ(DB_AppendRecord(&record), 0u);
  LogStoreRecord read{};
  std::memcpy(read.TI, record.TI, sizeof(read.TI));
  ASSERT_EQ(DB_GetTheRecord(&read), 0u);
  EXPECT_EQ(std::u16string(read.FP), u"C:\\share\\eicar.com");
  EXPECT_EQ(std::u16string(read.VN), u"EICAR");
  EXPECT_EQ(std::u16string(read.FU), u"Administrator");
  EXPECT_EQ(std::u16string(read.RM),
            std::u16string(259, u'x'));  // the last character is always the end
  EXPECT_EQ(read.VT, 7);
  EXPECT_EQ(read.IO, 4);
  EXPECT_EQ(read.DA, 1);
  EXPECT_EQ(read.AR, 2);
}

TEST_F(LogStoreTest, ReadingAnUnreadInfectionCopyMarksItRead) {
  const std::string copy = append(300, 16, 101);
  const std::string event = append(300, 1, 101);
  LogStoreRecord record{};
  std::memcpy(record.TI, copy.c_str(), 17);
  ASSERT_EQ(DB_GetTheRecord(&record), 0u);
  EXPECT_EQ(record.LE, 300);
  ASSERT_EQ(DB_GetTheRecord(&record), 0u);
  EXPECT_EQ(record.LE, 200);
  std::memcpy(record.TI, event.c_str(), 17);
  ASSERT_EQ(DB_GetTheRecord(&record), 0u);
  ASSERT_EQ(DB_GetTheRecord(&record), 0u);
  EXPECT_EQ(record.LE, 300);  // only category-16 copies are marked
}

TEST_F(LogStoreTest, MissingKeysAndTheNextRecord) {
  const std::string first = append();
  const std::string second = append();
  LogStoreRecord record{};
  std::memcpy(record.TI, "0000000000000000", 17);
  EXPECT_EQ(DB_GetTheRecord(&record), 2u);
  std::memcpy(record.TI, "FFFFFFFF00000000", 17);
  EXPECT_EQ(DB_GetTheRecord(&record), 38u);
  EXPECT_EQ(DB_ModifyTheRecord(&record), 38u);

  std::memcpy(record.TI, "0000000000000000", 17);
  ASSERT_EQ(DB_GetNextRecord(&record), 0u);
  EXPECT_EQ(std::string(record.TI), first);
  ASSERT_EQ(DB_GetNextRecord(&record), 0u);
  EXPECT_EQ(std::string(record.TI), second);
  EXPECT_EQ(DB_GetNextRecord(&record), 38u);
  DB_DeleteTheRecord(second.c_str());
  std::memcpy(record.TI, first.c_str(), 17);
  EXPECT_EQ(DB_GetNextRecord(&record), 38u);  // deleted rows are never returned
  DB_DeleteTheRecord("0123456789ABCDEF");     // unknown keys are ignored
}

TEST_F(LogStoreTest, ChangeKeepsKeyCodeAndVersions) {
  LogStoreRecord record = makeRecord(200, 1, 5);
  std::u16string(u"7.100").copy(record.PN, 5);
  ASSERT_EQ(DB_AppendRecord(&record), 0u);
  LogStoreRecord changed = record;
  changed.LE = 100;
  changed.IO = 9;
  std::memset(changed.PN, 0, sizeof(changed.PN));
  std::u16string(u"9.999").copy(changed.PN, 5);
  std::u16string(u"remark").copy(changed.RM, 6);
  ASSERT_EQ(DB_ModifyTheRecord(&changed), 0u);
  LogStoreRecord read{};
  std::memcpy(read.TI, record.TI, 17);
  ASSERT_EQ(DB_GetTheRecord(&read), 0u);
  EXPECT_EQ(read.LE, 100);
  EXPECT_EQ(std::u16string(read.RM), u"remark");
  EXPECT_EQ(read.IO, 4);
  EXPECT_EQ(std::u16string(read.PN), u"7.100");
}

// Rows of three seconds: levels, categories and events for the mask cases.
class LogSearchTest : public LogStoreTest {
 protected:
  void SetUp() override {
    LogStoreTest::SetUp();
    a0 = append(0, 2, 10);  // second kNoon
    a1 = append(100, 1, 101);
    m_clock.advance(std::chrono::seconds(1));
    b0 = append(300, 16, 102);  // second kNoon + 1
    b1 = append(200, 16, 105);
    b2 = append(300, 16, 101);
    m_clock.advance(std::chrono::seconds(1));
    c0 = append(200, 16, 103);  // second kNoon + 2
    c1 = append(300, 10, 5);
  }
  std::string a0, a1, b0, b1, b2, c0, c1;
};

TEST_F(LogSearchTest, BothDirectionsHonourRangeAndMasks) {
  using Keys = std::vector<std::string>;
  struct Case {
    std::int64_t from, to;
    WORD level, category, event;
    Keys forward;
  } cases[] = {
      {0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, {a0, a1, b0, b1, b2, c0, c1}},
      {kNoon + 1, kNoon + 1, 0xFFFF, 0xFFFF, 0xFFFF, {b0, b1, b2}},
      {kNoon + 1, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, {b0, b1, b2, c0, c1}},
      {0, 0x7FFFFFFF, 0x0001, 0xFFFF, 0xFFFF, {a1}},  // never the level-0 row
      {0, 0x7FFFFFFF, 0x0004, 0xFFFF, 0xFFFF, {b0, b2, c1}},
      {0, 0x7FFFFFFF, 0xFFFF, 0x8000, 0x0002, {b0, b1}},  // manual-scan copies
      {0, 0x7FFFFFFF, 0xFFFF, 0x8000, 0x0001, {b2}},      // real-time copies
      {0, 0x7FFFFFFF, 0xFFFF, 0x8000, 0x0004, {c0}},      // scheduled-scan copies
      {0, 0x7FFFFFFF, 0xFFFF, 0x0201, 0xFFFF, {a1, c1}},  // categories 1 and 10
      {0, 0x7FFFFFFF, 0x0004, 0x8000, 0x0003, {b0, b2}},
  };
  for (const auto& c : cases) {
    DWORD code = 1;
    EXPECT_EQ(search(false, c.from, c.to, c.level, c.category, c.event, &code), c.forward)
        << c.from << " " << c.level << " " << c.category << " " << c.event;
    EXPECT_EQ(code, 0u);
    Keys backward(c.forward.rbegin(), c.forward.rend());
    EXPECT_EQ(search(true, c.from, c.to, c.level, c.category, c.event, &code), backward)
        << c.from << " " << c.level << " " << c.category << " " << c.event;
    EXPECT_EQ(code, 0u);
  }
}

TEST_F(LogSearchTest, EndsAndOutOfRangeResults) {
  DWORD first = 0;
  DWORD end = 0;
  search(false, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, &first, &end);
  EXPECT_EQ(end, 38u);
  search(true, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, &first, &end);
  EXPECT_EQ(end, 131u);
  search(false, 0, kNoon + 1, 0xFFFF, 0xFFFF, 0xFFFF, &first, &end);
  EXPECT_EQ(end, 259u);  // the next row lies past the to-time
  search(true, kNoon + 1, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, &first, &end);
  EXPECT_EQ(end, 259u);

  // The first match lies after the to-time: no handle.
  EXPECT_TRUE(search(false, 0, kNoon, 0x0004, 0xFFFF, 0xFFFF, &first).empty());
  EXPECT_EQ(first, 259u);
  EXPECT_TRUE(search(false, 5, 4, 0xFFFF, 0xFFFF, 0xFFFF, &first).empty());
  EXPECT_EQ(first, 87u);
  EXPECT_TRUE(search(true, kNoon + 5, kNoon + 9, 0xFFFF, 0xFFFF, 0xFFFF, &first).empty());
  EXPECT_EQ(first, 259u);
  EXPECT_EQ(DB_FindNextRecord(nullptr, nullptr), 6u);
  EXPECT_EQ(DB_FindPrevRecord(nullptr, nullptr), 6u);
}

TEST_F(LogStoreTest, SearchesOverAnEmptyTableKeepTheirHandle) {
  LogStoreRecord record{};
  LogSearchHandle handle = DB_FindFirstRecord(&record, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  EXPECT_EQ(lastError(), 38u);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(DB_FindNextRecord(handle, &record), 38u);
  DB_CloseFindRecord(&handle);
  EXPECT_EQ(handle, nullptr);
  DB_CloseFindRecord(&handle);

  handle = DB_FindLastRecord(&record, 0, 1000, 0xFFFF, 0xFFFF, 0xFFFF);
  EXPECT_EQ(lastError(), 131u);
  ASSERT_NE(handle, nullptr);
  DB_CloseFindRecord(&handle);
}

TEST_F(LogStoreTest, PackFollowsFiveHundredDeletionsAndEveryBulkDelete) {
  std::vector<std::string> keys;
  for (int i = 0; i < 503; ++i) keys.push_back(append());
  LogLibrary& library = *logLibrary();
  const auto tableBytes = [&] { return std::filesystem::file_size(library.tableFile()); };
  const auto full = tableBytes();
  for (int i = 0; i < 500; ++i) DB_DeleteTheRecord(keys[static_cast<std::size_t>(i)].c_str());
  EXPECT_EQ(library.gate()->deletionCounter().load(), 500);
  EXPECT_EQ(tableBytes(), full);  // 500 marks: no pack yet
  DB_DeleteTheRecord(keys[500].c_str());
  ASSERT_TRUE(library.waitForPacks(1, kPackBound));
  EXPECT_EQ(library.gate()->deletionCounter().load(), 0);
  EXPECT_EQ(allKeys(), (std::vector<std::string>{keys[501], keys[502]}));
  EXPECT_LT(tableBytes(), 3 * 3363 + 1000u);

  DB_DeleteAllRecord(-5, -1, 0xFFFF, 0xFFFF, 0xFFFF);  // negative bounds: the whole table
  ASSERT_TRUE(library.waitForPacks(2, kPackBound));
  EXPECT_TRUE(allKeys().empty());
  DB_DeleteAllRecord(0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);  // nothing matches: packs anyway
  EXPECT_TRUE(library.waitForPacks(3, kPackBound));
}

TEST_F(LogStoreTest, BulkDeleteTakesOnlyItsMatches) {
  const std::string keep = append(200, 3, 1);
  const std::string drop = append(300, 3, 1);
  DB_DeleteAllRecord(0, 0x7FFFFFFF, 0x0004, 0xFFFF, 0xFFFF);
  EXPECT_EQ(allKeys(), std::vector<std::string>{keep});
}

// Searches reuse the handles of earlier ones; a table made anew under the log's name (by another
// process's rotation at load) is what the next search reads, not the old files.
TEST_F(LogStoreTest, SearchesReadATableMadeAnewUnderTheirName) {
  append();
  append();
  ASSERT_EQ(allKeys().size(), 2u);
  const std::filesystem::path table = logLibrary()->tableFile();
  std::filesystem::remove(table);
  std::filesystem::remove(platform::xbase::Table::indexPathFor(table));
  {
    auto fresh = platform::xbase::Table::create(table, logFields(), logTags());
    ASSERT_TRUE(fresh.ok()) << fresh.code();
  }
  EXPECT_TRUE(allKeys().empty());
}

TEST_F(LogStoreTest, PackWaitsForAnOpenSearch) {
  append();
  LogStoreRecord record{};
  LogSearchHandle handle = DB_FindFirstRecord(&record, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  ASSERT_NE(handle, nullptr);
  DB_DeleteAllRecord(0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  LogLibrary& library = *logLibrary();
  EXPECT_FALSE(library.waitForPacks(1, std::chrono::milliseconds(200)));  // the search is open
  DB_CloseFindRecord(&handle);
  EXPECT_TRUE(library.waitForPacks(1, kPackBound));
}

TEST_F(LogStoreTest, ReversedRangeHoldsNoReaderRole) {
  append();
  LogStoreRecord record{};
  EXPECT_EQ(DB_FindFirstRecord(&record, 5, 4, 0xFFFF, 0xFFFF, 0xFFFF), nullptr);
  EXPECT_EQ(lastError(), 87u);
  DB_DeleteAllRecord(0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  EXPECT_TRUE(logLibrary()->waitForPacks(1, kPackBound));
}

// True once a thread of this process waits for a lock on `file` (the kernel lists it in
// /proc/locks with "->"), polled for at most 60 s of real time.
bool someoneWaitsToLock(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Unloading while the pack thread is inside a pack: another handle holds the table's lock, so
// the pack stays in progress until the test lets it go.
class LogStoreUnloadTest : public LogStoreTest {
 protected:
  void startBlockedPack() {
    for (int i = 0; i < 3; ++i) m_keys.push_back(append());
    DB_DeleteTheRecord(m_keys[0].c_str());
    auto other = platform::xbase::Table::open(logLibrary()->tableFile());
    ASSERT_TRUE(other) << other.code();
    m_blocker = std::move(*other);
    ASSERT_TRUE(m_blocker->lockAppend());
    logLibrary()->requestPack();
    ASSERT_TRUE(someoneWaitsToLock(logFolder() / "VglrLog.dbf"));
  }
  // The pack ended its work: the deleted row is gone from the file.
  void expectPacked() {
    load();
    EXPECT_EQ(allKeys(), (std::vector<std::string>{m_keys[1], m_keys[2]}));
    EXPECT_EQ(std::filesystem::file_size(logFolder() / "VglrLog.dbf"), 32u + 19 * 32 + 1 + 2 * 3363 + 1);
  }

  std::vector<std::string> m_keys;
  std::unique_ptr<platform::xbase::Table> m_blocker;
};

TEST_F(LogStoreUnloadTest, UnloadWaitsForARunningPack) {
  startBlockedPack();
  auto unloaded = std::async(std::launch::async, [] { detachLogLibrary(); });
  // However fast the test clock runs, the unload does not free the table under the pack.
  EXPECT_EQ(unloaded.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  m_blocker->unlock();
  unloaded.get();
  expectPacked();
}

TEST_F(LogStoreUnloadTest, AnUnloadThatGivesUpLeavesThePackWhatItUses) {
  startBlockedPack();
  detachLogLibrary(std::chrono::milliseconds(0));
  EXPECT_EQ(logLibrary(), nullptr);
  m_blocker->unlock();
  ASSERT_TRUE(waitForLeftoverPacks(kPackBound));
  expectPacked();
}

}  // namespace
}  // namespace vg::logstore
