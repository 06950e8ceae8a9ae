// Rotation rules: the age due time, the size limit and the backup names.
#include <gtest/gtest.h>

#include <ctime>

#include "logstore/rotation.h"

namespace vg::logstore {
namespace {

// A local date and time as a FILETIME counted in local time.
QWORD localAt(int year, int month, int day, int hour, int minute, int second,
              int milliseconds = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return kFiletimeOf1970 + static_cast<QWORD>(::timegm(&tm)) * 10000000ull +
         static_cast<QWORD>(milliseconds) * 10000ull;
}

TEST(RotationTest, AgeRotationFallsDueAtMidnightOfTheLastDay) {
  EXPECT_EQ(ageDueTime(localAt(2024, 3, 1, 15, 0, 0), 7), localAt(2024, 3, 8, 0, 0, 0));
  EXPECT_EQ(ageDueTime(localAt(2024, 2, 28, 23, 59, 59, 250), 1),
            localAt(2024, 2, 29, 0, 0, 0, 250));
}

TEST(RotationTest, LocalFiletimeFollowsTheLocalZone) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 8;
  tm.tm_isdst = -1;
  const auto when =
      std::chrono::system_clock::from_time_t(::mktime(&tm)) + std::chrono::milliseconds(5);
  EXPECT_EQ(localFiletime(when), localAt(2024, 3, 8, 0, 0, 0, 5));
}

TEST(RotationTest, SizeLimitIsComputedInSixtyFourBits) {
  struct Case {
    DWORD setting;
    QWORD limit;
  } cases[] = {
      {0xFFFFFFFFu, 10485760},  // missing or unreadable: 10 MB
      {0, 0},                   // never by size
      {1, 1048576},
      {4095, 4095ull << 20},
      {4096, 4096ull << 20},  // 4 GB: no longer wraps to 0 and rotates on every append
      {4097, 4097ull << 20},
      {0xFFFFFFFEu, 32ull + 32 * 19 + 1 + 0xFFFFFFFEull * 3363 + 1},  // capped at the largest table
  };
  for (const auto& c : cases) EXPECT_EQ(sizeLimit(c.setting), c.limit) << c.setting;
}

TEST(RotationTest, SizeBoundary) {
  const QWORD limit = sizeLimit(0xFFFFFFFFu);
  EXPECT_TRUE(sizeDue(10485760, limit));
  EXPECT_FALSE(sizeDue(10485759, limit));
  EXPECT_TRUE(sizeDue(5ull << 32, sizeLimit(4096)));
  EXPECT_FALSE(sizeDue(5ull << 32, sizeLimit(32768)));  // 20 GB against 32 GB
  EXPECT_FALSE(sizeDue(~0ull, 0));
}

TEST(RotationTest, BackupNamesCarryTheUtcTime) {
  const auto when = std::chrono::system_clock::from_time_t(1709305200);  // 2024-03-01 15:00:00 UTC
  EXPECT_EQ(backupFileName(BackupKind::ByAge, when), "VGLR20240301150000_D.dbf");
  EXPECT_EQ(backupFileName(BackupKind::BySize, when), "VGLR20240301150000_S.dbf");
}

}  // namespace
}  // namespace vg::logstore
