// Log searches through the log keeper's handles: LM_FindFirst…, LM_FindNext…, LM_CloseFindLog.
#include "logstore/keeper/common_calls.h"
#include "logstore/keeper/keeper_state.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/record_forms.h"
#include "logstore/log_store.h"

using namespace vg;
using namespace vg::logstore;

namespace {

// Gives callers stepwise access to the log through handles that the keeper registers. An opening
// call starts a database search, converts its first row and adds the search with its language to
// the shared table; later steps look the handle up there, move the database search and convert the
// new row. The public functions differ only in direction, masks, record form and whether an empty
// search is kept. Every handle returned has to go back through LM_CloseFindLog, even one whose
// search found nothing.
constexpr WORD kInfectionCopiesMask = 0x8000;
constexpr WORD kAllMask = 0xFFFF;

enum class Direction { Forward, Backward };

// Opens a database search and converts its first row; `keepEmpty` keeps a search that found
// nothing (last error 38) open and returns it.
template <typename Out, typename Convert>
LmSearchHandle findFirst(Direction direction, Out* out, std::int64_t fromTime, std::int64_t toTime,
                         WORD levelMask, WORD categoryMask, WORD eventMask, DWORD language,
                         bool keepEmpty, Convert convert) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) {
    setLastError(failed);
    return nullptr;
  }
  LogStoreRecord row{};
  LogSearchHandle database =
      direction == Direction::Forward
          ? DB_FindFirstRecord(&row, fromTime, toTime, levelMask, categoryMask, eventMask)
          : DB_FindLastRecord(&row, fromTime, toTime, levelMask, categoryMask, eventMask);
  // Taken at once, because the calls that follow may replace the thread's last error.
  const DWORD reason = lastError();
  if (database == nullptr) {
    setLastError(reason);
    return nullptr;
  }
  // Closes the database search here, since no handle reaches the caller to close it with. The
  // reason is set again afterwards in case closing changed it.
  if (reason != 0 && !(keepEmpty && reason == err::kHandleEof)) {
    DB_CloseFindRecord(&database);
    setLastError(reason);
    return nullptr;
  }
  // From here the table holds the database search. The language is stored beside it, so steps
  // convert in the same language without being told.
  LmSearchHandle handle = keeperState().searches().add(database, language);
  // A kept empty search has no row to convert, so the caller's record stays as it was.
  if (reason == 0 && out != nullptr) convert(row, language, *out);
  // Set last, so that adding and converting cannot hide it: 0 means a row was delivered, 38 beside
  // a handle means an empty search.
  setLastError(reason);
  return handle;
}

// The record form comes from the function called and not from the handle, which carries only the
// database search and the language. A null out still moves the position.
template <typename Out, typename Convert>
DWORD findStep(Direction direction, LmSearchHandle handle, Out* out, Convert convert) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  return keeperState().searches().step(handle, [&](LogKeeperSearch& search) -> DWORD {
    LogStoreRecord row{};
    const DWORD result = direction == Direction::Forward ? DB_FindNextRecord(search.database, &row)
                                                         : DB_FindPrevRecord(search.database, &row);
    if (result == 0 && out != nullptr) convert(row, search.language, *out);
    return result;
  });
}

}  // namespace

LmSearchHandle LM_FindFirstEventLog(LogEventRecord* out, std::int64_t fromTime, std::int64_t toTime,
                                    WORD levelMask, WORD categoryMask, DWORD language) {
  // Clears bit 15, category 16, so infection copies stay out of event searches even when the
  // caller asks for every category: 0xFFFF becomes 0x7FFF.
  return findFirst(Direction::Forward, out, fromTime, toTime, levelMask,
                   categoryMask & ~kInfectionCopiesMask, kAllMask, language, false, toEventRecord);
}

LmSearchHandle LM_FindLastEventLog(LogEventRecord* out, std::int64_t fromTime, std::int64_t toTime,
                                   WORD levelMask, WORD categoryMask, DWORD language) {
  // Delivers the last match in the range first; LM_FindPrevEventLog then walks towards older rows.
  return findFirst(Direction::Backward, out, fromTime, toTime, levelMask,
                   categoryMask & ~kInfectionCopiesMask, kAllMask, language, false, toEventRecord);
}

LmSearchHandle LM_FindFirstEventRecord(LogEventRecordEx* out, std::int64_t fromTime,
                                       std::int64_t toTime, WORD levelMask, WORD categoryMask,
                                       DWORD language) {
  return findFirst(Direction::Forward, out, fromTime, toTime, levelMask,
                   categoryMask & ~kInfectionCopiesMask, kAllMask, language, false,
                   toEventRecordEx);
}

LmSearchHandle LM_FindFirstInfectionLog(LogInfectionRecord* out, std::int64_t fromTime,
                                        std::int64_t toTime, WORD eventMask, DWORD language) {
  // The reverse of the event searches: only infection copies, at any level, narrowed by the
  // caller's event mask.
  return findFirst(Direction::Forward, out, fromTime, toTime, kAllMask, kInfectionCopiesMask,
                   eventMask, language, true, toInfectionRecord);
}

DWORD LM_FindNextEventLog(LmSearchHandle search, LogEventRecord* out) {
  return findStep(Direction::Forward, search, out, toEventRecord);
}

DWORD LM_FindPrevEventLog(LmSearchHandle search, LogEventRecord* out) {
  return findStep(Direction::Backward, search, out, toEventRecord);
}

DWORD LM_FindNextEventRecord(LmSearchHandle search, LogEventRecordEx* out) {
  return findStep(Direction::Forward, search, out, toEventRecordEx);
}

DWORD LM_FindNextInfectionLog(LmSearchHandle search, LogInfectionRecord* out) {
  return findStep(Direction::Forward, search, out, toInfectionRecord);
}

void LM_CloseFindLog(LmSearchHandle* search) {
  if (search == nullptr) return;
  // The caller's variable is cleared only when the table reports the close as done; otherwise it
  // keeps its value.
  if (keeperState().searches().close(*search)) *search = nullptr;
}
