// The table's files at load: creation, a rebuilt index, repair of an unreadable table, and a
// library that cannot open its table.
#include "logstore/tests/log_store_fixture.h"

#include <fstream>

#include "platform/registry/registry.h"
#include "platform/xbase/table.h"

namespace vg::logstore {
namespace {

using testing::LogStoreTest;

// The two searches walk different index tags: allKeys uses the tag of every record, while category
// mask 0x8000 with event mask 2 picks an infection-copy tag. Category 16 and event 102 put the row
// in both, so both must have been rebuilt.
TEST_F(LogStoreTest, LoadRebuildsAMissingIndex) {
  const std::string key = append(300, 16, 102);
  detachLogLibrary();
  ASSERT_TRUE(std::filesystem::remove(logFolder() / "VglrLog.cdx"));
  load();
  EXPECT_TRUE(std::filesystem::exists(logFolder() / "VglrLog.cdx"));
  EXPECT_EQ(allKeys(), std::vector<std::string>{key});
  EXPECT_EQ(search(false, 0, 0x7FFFFFFF, 0xFFFF, 0x8000, 2), std::vector<std::string>{key});
}

// The repair gives up the old content: the record appended first is not recovered, and the damaged
// file is kept as VglrLog.bak.
TEST_F(LogStoreTest, AnUnreadableTableIsMovedAsideAndTheLogWorksOn) {
  append();
  detachLogLibrary();
  {
    // The inner block closes the stream, so the text is on disk before the load reads it.
    std::ofstream damaged(logFolder() / "VglrLog.dbf", std::ios::binary | std::ios::trunc);
    damaged << "not a table";
  }
  load();  // status 0 after the repair: the log is usable at once
  EXPECT_TRUE(std::filesystem::exists(logFolder() / "VglrLog.bak"));
  // "not a table" is 11 bytes long, so the size shows that the damaged file itself was moved, not
  // a copy of the earlier table.
  EXPECT_EQ(std::filesystem::file_size(logFolder() / "VglrLog.bak"), 11u);
  EXPECT_TRUE(allKeys().empty());
  const std::string key = append();
  EXPECT_EQ(allKeys(), std::vector<std::string>{key});
}

// This table is readable, but its single field is not the log's layout. The load must compare
// fields too, not just open the file.
TEST_F(LogStoreTest, ATableOfOtherFieldsIsReplaced) {
  detachLogLibrary();
  std::filesystem::remove(logFolder() / "VglrLog.dbf");
  std::filesystem::remove(logFolder() / "VglrLog.cdx");
  auto other = platform::xbase::Table::create(
      logFolder() / "VglrLog.dbf", {{"TI", platform::xbase::FieldType::Character, 16}}, {});
  ASSERT_TRUE(other);
  // Destroys the table object, so the test holds no handle on the file when the library loads it.
  other->reset();
  load();
  EXPECT_TRUE(std::filesystem::exists(logFolder() / "VglrLog.bak"));
  append();
  EXPECT_EQ(allKeys().size(), 1u);
}

// Each entry point called here must return without a table behind it. The reads, the append and
// the change answer kNotOpened; a search gives a null handle and sets the last error.
TEST_F(LogStoreTest, WithoutItsFolderTheLibraryAnswersItsStatus) {
  detachLogLibrary();
  // The home folder points at a file: the log folder cannot be made.
  const auto blocker = m_root.path() / "blocker";
  std::ofstream(blocker) << "x";
  auto home = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
  ASSERT_TRUE(home);
  ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), blocker.string()));
  // Attaches directly because load() would assert a status of 0.
  attachLogLibrary();
  EXPECT_EQ(logLibrary()->status(), kNotOpened);
  LogStoreRecord record = testing::makeRecord(200, 1, 1);
  EXPECT_EQ(DB_AppendRecord(&record), kNotOpened);
  EXPECT_EQ(DB_GetTheRecord(&record), kNotOpened);
  EXPECT_EQ(DB_GetNextRecord(&record), kNotOpened);
  EXPECT_EQ(DB_ModifyTheRecord(&record), kNotOpened);
  DB_DeleteTheRecord("0000000000000000");
  DB_DeleteAllRecord(0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  LogSearchHandle handle = DB_FindFirstRecord(&record, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(lastError(), 0u);
}

// The library is detached first, since the setting takes effect at load. The test never creates
// the "product" folder, so the library has to, and the trailing slash must not upset the path.
TEST_F(LogStoreTest, TheHomeDirectorySettingPlacesTheLog) {
  detachLogLibrary();
  const auto elsewhere = m_root.path() / "product";
  auto home = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
  ASSERT_TRUE(home);
  ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), elsewhere.string() + "/"));
  load();
  append();
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "VglrLog" / "VglrLog.dbf"));
}

}  // namespace
}  // namespace vg::logstore
