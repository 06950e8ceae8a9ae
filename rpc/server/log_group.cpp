// The log group: searches, reads, deletions, counts, exports and statistics of the scan server's
// log through the log keeper, under one lock, with one search open for all clients.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "logstore/keeper/log_keeper.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/rpc_func_num.h"
#include "rpc/server/engine_calls.h"
#include "rpc/server/groups.h"
#include "rpc/server/library_binding.h"

namespace vg::rpc {
namespace {

// Answers a log request in one pass: logOperations() takes the lock, and serve() picks the
// keeper's export by the request code, reads the arguments at fixed offsets of the frame, calls
// the export and puts the result into the same frame. A search is a walk in steps: a find-first or
// find-last request opens it, the next, previous and batch requests move it on through g_search,
// and a close request or closeLogSearch() ends it. Request and reply share the frame, so arguments
// have to be read before a result is put over them.
constexpr DWORD kFallbackLanguage = 1033;
constexpr std::size_t kBatchRecords = 30;

// Offsets in the legacy feed's reply (its record starts at 8).
constexpr std::size_t kLegacyDirectionOffset = 1390;
// Counted from the start of the frame, not of the record: 1408 here is byte 1400 of the record.
constexpr std::size_t kLegacyPatternOffset = 1408;
constexpr std::size_t kLegacyPatternBytes = 8;
constexpr std::size_t kLegacyRecordBytes = 2178;
constexpr std::size_t kManagementRecordBytes = 1880;

// Everything of this group runs under this lock; it also guards the open search.
std::mutex g_logMutex;
// Shared by all clients, so a first-record request from one of them ends the walk another one had
// open.
LmSearchHandle g_search = nullptr;

LibraryBinding& keeper() {
  return logKeeperLibrary();
}

// Times travel as 32-bit values; one that is negative counts as 0.
std::int64_t fromTime32(DWORD value) {
  // The sign decides: 0xFFFFFFFF is read as -1 and becomes 0.
  const auto time = static_cast<std::int32_t>(value);
  return time < 0 ? 0 : time;
}
DWORD toTime32(std::int64_t value) {
  // The way back to the wire: a time that does not fit 31 bits, such as 2147483648, goes out as 0
  // instead of wrapping to a negative one.
  return value < 0 || value > INT32_MAX ? 0 : static_cast<DWORD>(value);
}

// The language rule: a language the system does not run in is answered in 1033.
DWORD checkLogLanguage(RequestFrame& frame, std::size_t offset) {
  // Asked once and kept for the life of the process.
  static const DWORD systemLanguage = platform::systemDefaultLanguage();
  const DWORD requested = frame.read<DWORD>(offset);
  if (requested != systemLanguage) {
    srvTrace(kTraceInfo, "CheckLogLanguage()=[%08X][%08X][%08X] different", requested,
             systemLanguage, kFallbackLanguage);
    // The replacement is written into the frame as well as returned, so the frame no longer
    // carries the language that was asked for.
    frame.put<DWORD>(offset, kFallbackLanguage);
    return kFallbackLanguage;
  }
  return requested;
}

// The caller holds g_logMutex. Does nothing when no search is open, so it can be called before
// each new search and again at the end.
void closeOpenSearch() {
  if (g_search == nullptr) return;
  if (auto close = VG_FIND_EXPORT(keeper(), LM_CloseFindLog)) (*close)(&g_search);
  // Cleared even when the close export cannot be had, so that no later step works on the old
  // handle.
  g_search = nullptr;
}

// A first-record request: the previous search is closed, the new one (when the keeper gave one)
// becomes the open search. The status is the thread's last error after the call.
template <typename Record, typename Find>
DWORD findFirst(RequestFrame& frame, Find find) {
  // Closed first because g_search has room for one handle; assigning the new one over it would
  // lose the old search.
  closeOpenSearch();
  const std::int64_t from = fromTime32(frame.read<DWORD>(8));
  const std::int64_t to = fromTime32(frame.read<DWORD>(12));
  const WORD first = frame.read<WORD>(16);
  const WORD second = frame.read<WORD>(18);
  const DWORD language = checkLogLanguage(frame, 20);
  Record record{};
  // The find call returns a handle and leaves its reason in the last error. Without this reset an
  // old error of the thread would be taken for the result of this search.
  setLastError(err::kSuccess);
  // The infection search takes one selection word, the one at 16; the word at 18 is read but not
  // passed on.
  if constexpr (std::is_same_v<Record, LogInfectionRecord>) {
    g_search = find(&record, from, to, first, language);
  } else {
    g_search = find(&record, from, to, first, second, language);
  }
  const DWORD status = lastError();
  // The record starts at 8 and so covers the request's times and words, which is why they were all
  // read above.
  if (g_search != nullptr && status == err::kSuccess) frame.put(8, record);
  return status;
}

template <typename Record, typename Step>
DWORD findNext(RequestFrame& frame, Step step) {
  // Called for its effect on the frame and the trace; the step itself takes no language, since the
  // search got one when it was opened.
  checkLogLanguage(frame, 20);
  Record record{};
  const DWORD status = step(g_search, &record);
  if (status == err::kSuccess) frame.put(8, record);
  return status;
}

// Up to 30 records from 8, the number read at 4; the status is the last step's.
template <typename Record, typename Step>
DWORD batch(RequestFrame& frame, Step step) {
  DWORD status = err::kSuccess;
  DWORD count = 0;
  // Sized for the full 30 records up front, whatever number is found.
  frame.reply(8 + kBatchRecords * sizeof(Record));
  while (count < kBatchRecords) {
    Record record{};
    status = step(g_search, &record);
    // The records read before a failing step stay in the reply. With 12 records left, the
    // thirteenth step fails: the count is 12 and the status is that step's code, so a client has
    // to look at the count even when the status is not 0.
    if (status != err::kSuccess) break;
    frame.put(8 + count * sizeof(Record), record);
    ++count;
  }
  frame.put<DWORD>(4, count);
  return status;
}

// A count or time result: negative means failed, with the reason in the last error.
DWORD countStatus(std::int64_t result) {
  // The callers reset the last error before the keeper's call, so the code returned here belongs
  // to that call.
  if (result >= 0) return err::kSuccess;
  return lastError();
}

// One step of the older feed. The 64-bit key at 0 says where to go on; the keeper moves it forward
// in a local copy and writes the record straight into the reply behind it. The key goes back only
// on success. Two fields are then completed for the client: an empty pattern text, and a direction
// word of 4 or more, which becomes 4 when the settings give none.
DWORD legacyFeed(RequestFrame& frame) {
  auto feed = VG_FIND_EXPORT(keeper(), LM_KZDQ_GetNextRecord);
  if (!feed) return feed.code();
  std::uint64_t key = frame.read<std::uint64_t>(0);
  BYTE* reply = frame.reply(8 + kLegacyRecordBytes);
  const DWORD status = (*feed)(&key, reply + 8);
  if (status != err::kSuccess) return status;
  frame.put(0, key);
  // Records written before the pattern was known get the current one.
  if (frame.read<char>(kLegacyPatternOffset) == 0) {
    const std::string version = std::to_string(currentPatternVersion());
    // All 8 bytes are cleared and at most 7 copied, so the text keeps its terminator: a version of
    // 1234567 just fits.
    std::memset(reply + kLegacyPatternOffset, 0, kLegacyPatternBytes);
    std::memcpy(reply + kLegacyPatternOffset, version.data(),
                std::min(version.size(), kLegacyPatternBytes - 1));
  }
  // Direction words of 4 and above are taken from the real-time settings.
  if (frame.read<WORD>(kLegacyDirectionOffset) >= 4)
    frame.put<WORD>(kLegacyDirectionOffset, realTimeDirectionWord().value_or(4));
  return err::kSuccess;
}

// The same keyed step as the legacy feed, but the 1880-byte record goes out as the keeper wrote
// it.
DWORD managementFeed(RequestFrame& frame) {
  auto feed = VG_FIND_EXPORT(keeper(), LM_OV2_GetNextLog);
  if (!feed) return feed.code();
  std::uint64_t key = frame.read<std::uint64_t>(0);
  const DWORD status = (*feed)(&key, frame.reply(8 + kManagementRecordBytes) + 8);
  if (status == err::kSuccess) frame.put(0, key);
  return status;
}

// The log keeper's export of a name, or the reason it cannot be had.
#define VG_KEEPER_EXPORT(fn)                     \
  auto fn##Export = VG_FIND_EXPORT(keeper(), fn); \
  if (!fn##Export) return fn##Export.code()

// Each case that works through the keeper gets its export first and returns the reason when it
// cannot. For a first-record request this comes before the old search is closed, so a missing
// export leaves that search open.
DWORD serve(RequestFrame& frame) {
  switch (frame.code()) {
    case RPCFN_LOG_FindFirstEventLog: {
      VG_KEEPER_EXPORT(LM_FindFirstEventLog);
      return findFirst<LogEventRecord>(frame, *LM_FindFirstEventLogExport);
    }
    case RPCFN_LOG_FindLastEventLog: {
      VG_KEEPER_EXPORT(LM_FindLastEventLog);
      return findFirst<LogEventRecord>(frame, *LM_FindLastEventLogExport);
    }
    case RPCFN_LOG_FindFirstInfectionLog: {
      VG_KEEPER_EXPORT(LM_FindFirstInfectionLog);
      return findFirst<LogInfectionRecord>(frame, *LM_FindFirstInfectionLogExport);
    }
    case RPCFN_LOG_FindNextEventLog: {
      VG_KEEPER_EXPORT(LM_FindNextEventLog);
      return findNext<LogEventRecord>(frame, *LM_FindNextEventLogExport);
    }
    case RPCFN_LOG_FindNextInfectionLog: {
      VG_KEEPER_EXPORT(LM_FindNextInfectionLog);
      return findNext<LogInfectionRecord>(frame, *LM_FindNextInfectionLogExport);
    }
    case RPCFN_LOG_CloseFindLog:
      closeOpenSearch();
      return err::kSuccess;
    case RPCFN_LOG_GetEventRecord: {
      VG_KEEPER_EXPORT(LM_GetEventRecord);
      const DWORD language = checkLogLanguage(frame, 0);
      LogEventRecordEx record{};
      // The record key comes in at 8, where the full record goes back; the language of these two
      // requests is at 0.
      record.event.recordKey = frame.read<std::uint64_t>(8);
      const DWORD status = (*LM_GetEventRecordExport)(&record, language);
      if (status == err::kSuccess) frame.put(8, record);
      return status;
    }
    case RPCFN_LOG_GetInfectionRecord: {
      VG_KEEPER_EXPORT(LM_GetInfectionRecord);
      const DWORD language = checkLogLanguage(frame, 0);
      LogInfectionRecordEx record{};
      record.infection.recordKey = frame.read<std::uint64_t>(8);
      const DWORD status = (*LM_GetInfectionRecordExport)(&record, language);
      if (status == err::kSuccess) frame.put(8, record);
      return status;
    }
    case RPCFN_LOG_DeleteTheRecord: {
      VG_KEEPER_EXPORT(LM_DeleteTheRecord);
      (*LM_DeleteTheRecordExport)(frame.read<std::uint64_t>(0));
      return err::kSuccess;
    }
    case RPCFN_LOG_DeleteAllRecord: {
      VG_KEEPER_EXPORT(LM_DeleteAllRecord);
      (*LM_DeleteAllRecordExport)(fromTime32(frame.read<DWORD>(0)),
                                  fromTime32(frame.read<DWORD>(4)), frame.read<WORD>(8),
                                  frame.read<WORD>(10), frame.read<WORD>(12));
      return err::kSuccess;
    }
    case RPCFN_LOG_ExportLogFile: {
      VG_KEEPER_EXPORT(LM_ExportLogFile);
      const DWORD language = checkLogLanguage(frame, 12);
      char16_t fileName[kMaxPath] = {};
      const DWORD status = (*LM_ExportLogFileExport)(
          fileName, fromTime32(frame.read<DWORD>(0)), fromTime32(frame.read<DWORD>(4)),
          frame.read<WORD>(8), frame.read<WORD>(10), language);
      // The whole array is put back, not just the characters of the name.
      if (status == err::kSuccess) frame.put(0, fileName);
      return status;
    }
    case RPCFN_LOG_GetLogCount: {
      VG_KEEPER_EXPORT(LM_GetLogCount);
      setLastError(err::kSuccess);
      // Narrowed to a signed 32-bit value so that a failure reported as 0xFFFFFFFF becomes -1 and
      // countStatus() sees it.
      const auto count = static_cast<std::int32_t>((*LM_GetLogCountExport)(
          fromTime32(frame.read<DWORD>(4)), fromTime32(frame.read<DWORD>(8)),
          frame.read<WORD>(12), frame.read<WORD>(14), frame.read<WORD>(16)));
      frame.put<DWORD>(0, static_cast<DWORD>(count));
      return countStatus(count);
    }
    case RPCFN_LOG_GetNextRecord:
      return legacyFeed(frame);
    case RPCFN_LOG_GetStatisticsData: {
      VG_KEEPER_EXPORT(LM_GetStatisticsData);
      // The arguments come from 1740 on, while the result is put at 0.
      LogStatistics statistics{};
      const DWORD status = (*LM_GetStatisticsDataExport)(
          &statistics, fromTime32(frame.read<DWORD>(1740)), fromTime32(frame.read<DWORD>(1744)),
          frame.read<WORD>(1748));
      if (status == err::kSuccess) frame.put(0, statistics);
      return status;
    }
    case RPCFN_LOG_FindNextEventLogBatch: {
      VG_KEEPER_EXPORT(LM_FindNextEventLog);
      return batch<LogEventRecord>(frame, *LM_FindNextEventLogExport);
    }
    case RPCFN_LOG_FindNextInfectionLogBatch: {
      VG_KEEPER_EXPORT(LM_FindNextInfectionLog);
      return batch<LogInfectionRecord>(frame, *LM_FindNextInfectionLogExport);
    }
    case RPCFN_LOG_FindPrevEventLogBatch: {
      VG_KEEPER_EXPORT(LM_FindPrevEventLog);
      // Walks the other way, but with the same reply layout and the same open search as the
      // forward batch.
      return batch<LogEventRecord>(frame, *LM_FindPrevEventLogExport);
    }
    case RPCFN_LOG_GetTimeOfNthRecord:
    case RPCFN_LOG_GetTimeOfInverseNthRecord: {
      VG_KEEPER_EXPORT(LM_GetTimeOfNthRecord);
      // Both exports are fetched for either request, so the lack of one fails both. They share a
      // signature, which lets the choice below be a plain function pointer.
      VG_KEEPER_EXPORT(LM_GetTimeOfInverseNthRecord);
      const auto nth = frame.code() == RPCFN_LOG_GetTimeOfNthRecord
                           ? *LM_GetTimeOfNthRecordExport
                           : *LM_GetTimeOfInverseNthRecordExport;
      setLastError(err::kSuccess);
      const std::int64_t time =
          nth(fromTime32(frame.read<DWORD>(4)), fromTime32(frame.read<DWORD>(8)),
              frame.read<WORD>(12), frame.read<WORD>(14), frame.read<WORD>(16),
              frame.read<DWORD>(20));
      // The time is put even on failure, then as 0. The status is judged on the full 64-bit value,
      // so a time too large for the field also goes out as 0 but with success.
      frame.put<DWORD>(0, toTime32(time));
      return countStatus(time);
    }
    case RPCFN_LOG_OV2_GetNextLog:
      return managementFeed(frame);
    default:
      return err::kRpcCannotSupport;
  }
}

#undef VG_KEEPER_EXPORT

}  // namespace

// The lock is held through the whole keeper call, so a long export or count delays every other log
// request.
DWORD logOperations(RequestFrame& frame) {
  std::lock_guard lock(g_logMutex);
  return serve(frame);
}

// Waits for a running request to finish before it closes the search, so the handle is not taken
// away in the middle of a step.
void closeLogSearch() {
  std::lock_guard lock(g_logMutex);
  closeOpenSearch();
}

}  // namespace vg::rpc
