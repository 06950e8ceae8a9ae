// Tests of the information server's own drives and file searches: the drive list, the attribute
// filter, searches that find nothing, the collection of idle searches and the cap on open ones.
#include "infohub/data/os_store.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/drives.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

std::u16string NameOf(const platform::FindData& data) {
  return std::u16string(data.cFileName);
}

class OsStoreTest : public ::testing::Test {
 protected:
  OsStoreTest() {
    std::filesystem::create_directories(m_folder / "plain");
    std::filesystem::create_directories(m_folder / "readonly");
    std::ofstream(m_folder / "file.txt") << "x";
    ::chmod((m_folder / "readonly").c_str(), 0555);
  }
  ~OsStoreTest() override { ::chmod((m_folder / "readonly").c_str(), 0755); }

  std::u16string Pattern(const std::string& mask) const {
    return platform::toUtf16((m_folder / mask).string());
  }

  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_folder = m_root.path() / "searched";
  platform::ManualClock m_clock;
  platform::ScopedClock m_installed{m_clock};
};

TEST_F(OsStoreTest, DrivesAreTheMountPointsWithSlashFirst) {
  OsStore store(8);
  const std::vector<std::string> drives = platform::logicalDrives();
  DWORD count = 0;
  ASSERT_EQ(store.GetDriveList(nullptr, &count), 0u);
  EXPECT_EQ(count, drives.size());
  // With an area, at most the count given is filled; the count stays.
  DriveRecord records[2] = {};
  DWORD room = 1;
  ASSERT_EQ(store.GetDriveList(records, &room), 0u);
  EXPECT_EQ(room, 1u);
  EXPECT_EQ(std::u16string(records[0].wszRoot), u"/");
  EXPECT_EQ(records[0].dwType, platform::driveType("/"));
  EXPECT_EQ(records[1].wszRoot[0], 0);
}

TEST_F(OsStoreTest, TheFolderFilterMatchesTheAttributesExactly) {
  OsStore store(8);
  DWORD handle = 0;
  platform::FindData data{};
  ASSERT_EQ(store.FindFirstEntry(&handle, Pattern("*").c_str(), 0x10, &data), 0u);
  std::set<std::u16string> folders{NameOf(data)};
  while (store.FindNextEntry(handle, 0x10, &data) == 0) folders.insert(NameOf(data));
  // The read-only folder (attributes 0x11) and the file are skipped.
  EXPECT_EQ(folders, (std::set<std::u16string>{u".", u"..", u"plain"}));
  EXPECT_EQ(store.CloseFind(handle), 0u);
  EXPECT_EQ(store.CloseFind(handle), err::kInvalidHandle);
  EXPECT_EQ(store.FindNextEntry(handle, 0xFFFFFFFF, &data), err::kInvalidHandle);

  // A search whose entries all fail the filter: 18, the id given out and still closable.
  DWORD nothing = 0;
  EXPECT_EQ(store.FindFirstEntry(&nothing, Pattern("file*").c_str(), 0x10, &data),
            err::kNoMoreFiles);
  EXPECT_NE(nothing, 0u);
  EXPECT_NE(nothing, handle);  // ids are not reused
  EXPECT_EQ(store.RegisteredCount(), 0u);
  EXPECT_EQ(store.CloseFind(nothing), 0u);
  // A pattern that names nothing opens no search.
  EXPECT_EQ(store.FindFirstEntry(&nothing, Pattern("missing/*").c_str(), 0xFFFFFFFF, &data),
            err::kPathNotFound);
  EXPECT_EQ(store.OpenCount(), 0u);
}

TEST_F(OsStoreTest, TheCollectorForgetsSearchesIdleForTwoMinutesButTheyStillWork) {
  OsStore store(8);
  platform::FindData data{};
  DWORD idle = 0;
  DWORD busy = 0;
  ASSERT_EQ(store.FindFirstEntry(&idle, Pattern("*").c_str(), 0xFFFFFFFF, &data), 0u);
  ASSERT_EQ(store.FindFirstEntry(&busy, Pattern("*").c_str(), 0xFFFFFFFF, &data), 0u);
  // 61 s, then 3 min for the idle one: a whole minute idle is not yet two.
  m_clock.advance(std::chrono::seconds(61));
  EXPECT_EQ(store.DoGarbageCollector(), 0u);
  EXPECT_EQ(store.RegisteredCount(), 2u);
  EXPECT_EQ(store.FindNextEntry(busy, 0xFFFFFFFF, &data), 0u);
  m_clock.advance(std::chrono::seconds(119));
  EXPECT_EQ(store.DoGarbageCollector(), 0u);
  EXPECT_EQ(store.RegisteredCount(), 1u);
  // An hour and a minute idle is dropped too.
  m_clock.advance(std::chrono::minutes(61));
  EXPECT_EQ(store.DoGarbageCollector(), 0u);
  EXPECT_EQ(store.RegisteredCount(), 0u);
  // Forgotten, not closed.
  EXPECT_EQ(store.FindNextEntry(idle, 0xFFFFFFFF, &data), 0u);
  EXPECT_EQ(store.TouchHandle(idle), err::kInvalidHandle);
  EXPECT_EQ(store.CloseFind(idle), 0u);
  EXPECT_EQ(store.CloseFind(busy), 0u);
}

TEST_F(OsStoreTest, BeyondTheCapTheOldestForgottenSearchIsClosed) {
  OsStore store(2);
  platform::FindData data{};
  DWORD forgotten = 0;
  DWORD kept = 0;
  DWORD third = 0;
  ASSERT_EQ(store.FindFirstEntry(&forgotten, Pattern("*").c_str(), 0xFFFFFFFF, &data), 0u);
  ASSERT_EQ(store.FindFirstEntry(&kept, Pattern("*").c_str(), 0xFFFFFFFF, &data), 0u);
  // Both in use: a third is refused and opens nothing.
  EXPECT_EQ(store.FindFirstEntry(&third, Pattern("*").c_str(), 0xFFFFFFFF, &data),
            err::kTooManyOpenFiles);
  EXPECT_EQ(store.OpenCount(), 2u);
  m_clock.advance(std::chrono::minutes(3));
  EXPECT_EQ(store.FindNextEntry(kept, 0xFFFFFFFF, &data), 0u);
  (void)store.DoGarbageCollector();
  ASSERT_EQ(store.FindFirstEntry(&third, Pattern("*").c_str(), 0xFFFFFFFF, &data), 0u);
  EXPECT_EQ(store.OpenCount(), 2u);
  EXPECT_EQ(store.FindNextEntry(forgotten, 0xFFFFFFFF, &data), err::kInvalidHandle);
  EXPECT_EQ(store.FindNextEntry(kept, 0xFFFFFFFF, &data), 0u);
  EXPECT_EQ(store.CloseFind(third), 0u);
}

}  // namespace
}  // namespace vg::infohub
