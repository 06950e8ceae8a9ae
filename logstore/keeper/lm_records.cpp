// Single records, deletions, counts and positions of the log: LM_Get…, LM_Modify…, LM_Delete….
#include <cstring>
#include <span>
#include <string>

#include "logstore/keeper/common_calls.h"
#include "logstore/keeper/event_id.h"
#include "logstore/keeper/keeper_state.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/record_forms.h"
#include "logstore/keeper/record_key.h"
#include "logstore/log_store.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"

using namespace vg;
using namespace vg::logstore;

namespace {

// Reads, changes, deletes, counts and locates log rows directly in the database, without the
// keeper's own search handles. Single-row calls turn a 64-bit record key into the 16-character
// text the database looks rows up by, then let the database fill in the rest of the row. Counts
// and positions open a search, walk it and close it again before returning. Each entry point first
// checks that the keeper loaded, and those without a status result report a failure through the
// thread's last error, a special value or silence.
constexpr WORD kAllMask = 0xFFFF;
constexpr WORD kInfectionCopiesMask = 0x8000;
constexpr WORD kUnreadLevelMask = 0x4;
// The largest signed 32-bit count of seconds, so a search from 0 covers 1970 to January 2038.
constexpr std::int64_t kNoUpperBound = 0x7FFFFFFF;

// Copies exactly 16 characters without a terminator, so recordKeyText must supply at least that
// many. The other fields stay zero until the database fills them.
LogStoreRecord rowWithKey(std::uint64_t key) {
  LogStoreRecord row{};
  const std::string text = recordKeyText(key);
  std::memcpy(row.TI, text.data(), 16);
  return row;
}

// Both record forms start with the key, so one helper serves them; memcpy puts no alignment demand
// on the caller's buffer.
std::uint64_t keyOf(const void* record) {
  std::uint64_t key = 0;
  std::memcpy(&key, record, sizeof(key));
  return key;
}

// Closes a database search, keeping the thread's last error.
void closeSearch(LogSearchHandle& search) {
  // Must be declared before the close call: its destructor then runs after it and restores the
  // error.
  const LastErrorKeeper keep;
  DB_CloseFindRecord(&search);
}

enum class Direction { Forward, Backward };

// Counts from zero: n = 0 gives the time of the first row found and n = 2 steps twice, from the
// oldest match forward or from the newest backward. A negative n takes no step and acts like 0.
std::int64_t timeOfNth(Direction direction, std::int64_t fromTime, std::int64_t toTime,
                       WORD levelMask, WORD categoryMask, WORD eventMask, std::int64_t n) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) {
    setLastError(failed);
    return fromTime;
  }
  LogStoreRecord row{};
  LogSearchHandle search =
      direction == Direction::Forward
          ? DB_FindFirstRecord(&row, fromTime, toTime, levelMask, categoryMask, eventMask)
          : DB_FindLastRecord(&row, fromTime, toTime, levelMask, categoryMask, eventMask);
  const DWORD reason = lastError();
  if (search == nullptr || reason != 0) {
    if (search != nullptr) closeSearch(search);
    // Each direction has its own code for an empty log: 38 forward, 131 backward; 259 means
    // nothing in the range for both. Those return toTime, while a real failure returns -1. The
    // last error keeps the reason either way.
    const DWORD empty = direction == Direction::Forward ? err::kHandleEof : err::kNegativeSeek;
    setLastError(reason);
    return reason == empty || reason == err::kNoMoreItems ? toTime : -1;
  }
  for (std::int64_t step = 0; step < n; ++step) {
    const DWORD result = direction == Direction::Forward ? DB_FindNextRecord(search, &row)
                                                         : DB_FindPrevRecord(search, &row);
    // Too few matches end here: with three rows and n = 3 the third step fails. The result is then
    // fromTime, and only the last error tells it from a genuine time.
    if (result != 0) {
      closeSearch(search);
      setLastError(result);
      return fromTime;
    }
  }
  closeSearch(search);
  // The time is the upper half of the record key, so the row's own key is enough and no other
  // field is read.
  return recordKeyTime(recordKeyFromText(std::string_view(row.TI, sizeof(row.TI))));
}

}  // namespace

DWORD LM_GetEventRecord(LogEventRecordEx* record, DWORD language) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  if (record == nullptr) return err::kInvalidParameter;
  LogStoreRecord row = rowWithKey(keyOf(record));
  const DWORD result = DB_GetTheRecord(&row);
  // The caller's record is overwritten only once the row is found; on failure it keeps its key and
  // contents.
  if (result == 0) toEventRecordEx(row, language, *record);
  return result;
}

DWORD LM_GetInfectionRecord(LogInfectionRecordEx* record, DWORD language) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  if (record == nullptr) return err::kInvalidParameter;
  LogStoreRecord row = rowWithKey(keyOf(record));
  const DWORD result = DB_GetTheRecord(&row);
  if (result == 0) toInfectionRecordEx(row, language, *record);
  return result;
}

DWORD LM_ModifyInfectionRecord(std::uint64_t recordKey, WORD level, WORD action, WORD actionResult,
                               const char16_t* remark) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  LogStoreRecord row = rowWithKey(recordKey);
  if (const DWORD result = DB_GetTheRecord(&row); result != 0) return result;
  // Only infection copies may be changed. A key that belongs to another category is answered like
  // a key with no record.
  if (row.CA != kCategoryInfectionCopy) return err::kHandleEof;
  row.LE = level;
  row.DA = action;
  row.AR = actionResult;
  // A null remark keeps the stored one, while an empty string replaces it.
  if (remark != nullptr)
    platform::copyToField(std::span<char16_t>(row.RM), std::u16string_view(remark));
  return DB_ModifyTheRecord(&row);
}

void LM_DeleteTheRecord(std::uint64_t recordKey) {
  if (keeperLoadStatus() != 0) return;
  DB_DeleteTheRecord(recordKeyText(recordKey).c_str());
}

void LM_DeleteAllRecord(std::int64_t fromTime, std::int64_t toTime, WORD levelMask,
                        WORD categoryMask, WORD eventMask) {
  if (keeperLoadStatus() != 0) return;
  DB_DeleteAllRecord(fromTime, toTime, levelMask, categoryMask, eventMask);
}

DWORD LM_GetLogCount(std::int64_t fromTime, std::int64_t toTime, WORD levelMask, WORD categoryMask,
                     WORD eventMask) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) {
    setLastError(failed);
    // Zero is a valid count, so failure needs this separate value, with the reason in the last
    // error.
    return 0xFFFFFFFFu;
  }
  LogStoreRecord row{};
  LogSearchHandle search =
      DB_FindFirstRecord(&row, fromTime, toTime, levelMask, categoryMask, eventMask);
  const DWORD reason = lastError();
  if (search == nullptr || reason != 0) {
    if (search != nullptr) closeSearch(search);
    setLastError(reason);
    return reason == err::kHandleEof || reason == err::kNoMoreItems ? 0 : 0xFFFFFFFFu;
  }
  // Starts at 1 because the open call already delivered the first match. The whole range is
  // walked, so the cost grows with the number of matches.
  DWORD count = 1;
  while (DB_FindNextRecord(search, &row) == 0) ++count;
  closeSearch(search);
  return count;
}

std::int64_t LM_GetTimeOfNthRecord(std::int64_t fromTime, std::int64_t toTime, WORD levelMask,
                                   WORD categoryMask, WORD eventMask, std::int64_t n) {
  return timeOfNth(Direction::Forward, fromTime, toTime, levelMask, categoryMask, eventMask, n);
}

std::int64_t LM_GetTimeOfInverseNthRecord(std::int64_t fromTime, std::int64_t toTime,
                                          WORD levelMask, WORD categoryMask, WORD eventMask,
                                          std::int64_t n) {
  return timeOfNth(Direction::Backward, fromTime, toTime, levelMask, categoryMask, eventMask, n);
}

BOOL LM_IsVirusFound() {
  if (keeperLoadStatus() != 0) return kFalse;
  // Real-time scanning first, then scheduled tasks, then manual scans.
  for (const WORD eventMask : {WORD{1}, WORD{4}, WORD{2}}) {
    LogStoreRecord row{};
    LogSearchHandle search = DB_FindFirstRecord(&row, 0, kNoUpperBound, kUnreadLevelMask,
                                                kInfectionCopiesMask, eventMask);
    // The handle alone proves nothing, since it may come with an error; a row was found only when
    // the last error is 0 as well.
    const bool found = search != nullptr && lastError() == 0;
    if (search != nullptr) closeSearch(search);
    if (found) return kTrue;
  }
  return kFalse;
}

DWORD LM_GetInfectionActionResult4Notify(char16_t* text, WORD actionResult) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  keeperTrace(kTraceProgress, "> LM_GetInfectionActionResult4Notify");
  if (text == nullptr) return err::kInvalidParameter;
  // Emptied before the lookup, so a missing catalogue or a failed format still leaves a terminated
  // string. The missing catalogue is only traced and the result stays 0.
  text[0] = 0;
  DWORD result = 0;
  if (!keeperState().messagesLoaded()) {
    keeperTrace(kTraceFailure, "LM_GetInfectionActionResult4Notify: cannot find g_hEventMsg");
  } else if (auto message =
                 formatEventMessage(actionResultMessageId(actionResult), platform::kLangNeutral)) {
    platform::copyToField(std::span<char16_t>(text, 128), std::u16string_view(*message));
  } else {
    result = message.code();
  }
  keeperTrace(kTraceProgress, "< LM_GetInfectionActionResult4Notify");
  return result;
}
