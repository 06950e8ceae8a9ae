// When the log is rotated and how its backup copies are named.
#include "logstore/rotation.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "logstore/log_fields.h"

namespace vg::logstore {

namespace {

constexpr QWORD kUnitsPerSecond = 10000000ull;
constexpr QWORD kUnitsPerMillisecond = 10000ull;
constexpr QWORD kDefaultMb = 10;
// The header of the log table (32 bytes, 32 per field, the terminator) and the most records a
// dBASE table counts.
constexpr QWORD kLargestTableFile = 32 + 32 * kFieldCount + 1 + 0xFFFFFFFEull * kRecordBytes + 1;

}  // namespace

// Reads the local calendar fields back as if they were UTC, which adds the zone offset to the
// seconds. At UTC+2, second 1000 becomes 8200. Milliseconds are added separately because std::tm
// has none.
QWORD localFiletime(platform::WallTime when) {
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  const std::int64_t localSeconds = static_cast<std::int64_t>(::timegm(&local));
  return kFiletimeOf1970 + static_cast<QWORD>(localSeconds) * kUnitsPerSecond +
         static_cast<QWORD>(sinceEpoch % 1000) * kUnitsPerMillisecond;
}

// Adds whole days, then cuts the time of day but keeps the milliseconds. A last time of
// 15:30:12.345 with days 7 is due seven days later at 00:00:00.345. The cut lands on local
// midnight because kFiletimeOf1970 is a whole number of days and `last` counts local time.
QWORD ageDueTime(QWORD last, DWORD days) {
  const QWORD due = last + static_cast<QWORD>(days) * kFiletimeDay;
  const QWORD milliseconds = (due % kUnitsPerSecond) / kUnitsPerMillisecond;
  return due - due % kFiletimeDay + milliseconds * kUnitsPerMillisecond;
}

// Widening to 64 bits before the shift keeps large settings from wrapping: 4096 MB gives
// 4294967296 bytes, where 32 bits would give 0.
QWORD sizeLimit(DWORD maxDbSizeMb) {
  const QWORD megabytes = maxDbSizeMb == 0xFFFFFFFFu ? kDefaultMb : maxDbSizeMb;
  return std::min<QWORD>(megabytes << 20, kLargestTableFile);
}

std::string backupFileName(BackupKind kind, platform::WallTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char name[64];
  std::snprintf(name, sizeof(name), "VGLR%04d%02d%02d%02d%02d%02d_%c.dbf", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                kind == BackupKind::ByAge ? 'D' : 'S');
  return name;
}

}  // namespace vg::logstore
