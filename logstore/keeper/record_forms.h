// Turning a stored log row into the forms callers show and send.
#pragma once

#include <string>

#include "platform/core/expected.h"
#include "platform/core/types.h"

struct LogStoreRecord;
struct LogEventRecord;
struct LogEventRecordEx;
struct LogInfectionRecord;
struct LogInfectionRecordEx;

namespace vg::logstore {

// The text of the keeper's own string 102.
inline constexpr std::u16string_view kInfectionSourceLabel = u"Infection source is:";
// The full message's limit in UTF-16 characters, terminator included.
inline constexpr std::size_t kFullMessageCapacity = 768;

// The full message of a row, formatted from the event-message catalogue in `language`; the
// catalogue's error when the message (or an infection's action result text) cannot be formatted.
Expected<std::u16string> fullMessage(const LogStoreRecord& row, DWORD language);

// Each form is zeroed whole, then filled; a text that cannot be formatted stays empty.
void toEventRecord(const LogStoreRecord& row, DWORD language, LogEventRecord& out);
void toEventRecordEx(const LogStoreRecord& row, DWORD language, LogEventRecordEx& out);
void toInfectionRecord(const LogStoreRecord& row, DWORD language, LogInfectionRecord& out);
void toInfectionRecordEx(const LogStoreRecord& row, DWORD language, LogInfectionRecordEx& out);

}  // namespace vg::logstore
