// Turning a stored log row into the records of the central-management feeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/types.h"

struct LogStoreRecord;
struct ManagementLogRecord;
struct LegacyLogRecord;

namespace vg::logstore {

// What a feed record takes from this computer rather than from the row.
struct FeedContext {
  std::u16string computerName;
  std::int32_t zoneOffset = 0;  // seconds, negative east of UTC
  bool negativeBias = false;    // standard or daylight time with a negative bias
  unsigned systemMajor = 0;     // major version of the operating system
  std::string engineVersion;    // the scan engine's version, for rows without one
};

// The pattern version as the management products take it: a text without "." as it is; else its
// characters other than "." among the first `lookAt`, joined, and "9999999" when that is longer
// than seven.
std::u16string feedPatternNumber(std::u16string_view pattern, std::size_t lookAt);

// The action-result triple of the management record (offsets 172, 176, 180).
struct ActionResultTriple {
  DWORD actionResult;
  DWORD resultClass;
  DWORD resultCode;
};
ActionResultTriple managementActionResult(WORD actionResult);

// A path split at its last "/": the folder without it and the file name after it; a path without
// one is the folder and the file name both (the legacy form leaves the file name empty).
struct SplitPath {
  std::u16string_view folder;
  std::u16string_view fileName;
};
SplitPath splitFeedPath(std::u16string_view path);

// Each record is zeroed whole, then filled. The full message is formatted from the event-message
// catalogue in the system's language; it stays empty when it cannot be formatted.
void toManagementRecord(const LogStoreRecord& row, const FeedContext& context,
                        ManagementLogRecord& out);
void toLegacyRecord(const LogStoreRecord& row, const FeedContext& context, LegacyLogRecord& out);

}  // namespace vg::logstore
