// When the log is rotated (by age or by size) and how its backup copies are named.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/types.h"

namespace vg::logstore {

enum class BackupKind { ByAge = 1, BySize = 2 };

// 100-ns units of a day, and the FILETIME of 1970-01-01.
inline constexpr QWORD kFiletimeDay = 864000000000ull;
inline constexpr QWORD kFiletimeOf1970 = 116444736000000000ull;

// The local time of `when` as a FILETIME (100-ns units since 1601, counted in local time).
QWORD localFiletime(platform::WallTime when);
// The time a rotation by age is due after one stored at `last`: `days` later, at that day's
// midnight (the milliseconds of `last` are kept).
QWORD ageDueTime(QWORD last, DWORD days);

// The size limit for MaxDbSize (in MB; 0xFFFFFFFF means the default 10) in bytes, in 64 bits and
// capped at the largest table file; 0: never due.
QWORD sizeLimit(DWORD maxDbSizeMb);
inline bool sizeDue(QWORD fileSize, QWORD limit) {
  return limit != 0 && fileSize >= limit;
}

// "VGLRyyyymmddhhmmss_D.dbf" (by age) or "…_S.dbf" (by size) from the UTC time.
std::string backupFileName(BackupKind kind, platform::WallTime when);

}  // namespace vg::logstore
