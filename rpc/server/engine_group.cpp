// The engine group: scan settings, real-time and manual scanning, exclusion lists, actions on
// files and alert settings, each a call of the engine library's export of the same name.
//
// Exports are found by name in the engine library of the process and typed by their declarations
// in the engine's headers (engine_calls.h). Every request runs on a scratch record of at least
// kEngineScratchBytes, grown to hold any record an export takes, so an export that writes its
// whole record never writes past what the client sent or asked for; only the client's reply size
// goes back. Text arguments are copied out and terminated before an export sees them.
#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "engine/engcore/eng_core.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/thread.h"
#include "platform/rpc/agent_link/ag_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/event_back_records.h"
#include "rpc/server/dispatchers.h"
#include "rpc/server/engine_calls.h"
#include "rpc/server/groups.h"
#include "rpc/server/handle_table.h"
#include "rpc/server/local_file_move.h"

namespace vg::rpc {
namespace {

using engine::DetectableVirusesList;

// The largest record an engine export writes or reads at a fixed size (the outbreak alert).
constexpr std::size_t kEngineScratchBytes = 20480;
// Byte offsets into the real-time settings record. The base form is the first 1640 of its 1708
// bytes, and the direction words at 1612 and 1616 lie inside it, so a base-form request can change
// the direction as well.
constexpr std::size_t kRealTimeBaseBytes = 1640;
constexpr std::size_t kDirectionInForceOffset = 1612;
constexpr std::size_t kDirectionOffset = 1616;
// 260 two-byte characters take 520 bytes, which is why a second path in a request block starts at
// offset 520.
constexpr std::size_t kPathChars = 260;
constexpr std::size_t kItemChars = 264;  // the 528-byte path field of an exclusion item
constexpr std::size_t kMessageTextChars = 512;
// Counts the terminator: 48 characters of text and a zero, 98 bytes in all, which puts the second
// pager field at offset 98.
constexpr std::size_t kPagerFieldChars = 49;
constexpr std::size_t kMaxOpenVirusLists = 64;
constexpr std::size_t kMaxScanIds = 4096;
// The longest a status thread sits in one wait before it asks the engine for the scan's event
// again, and so about how long a vanished scan can go unnoticed.
constexpr DWORD kStatusWaitMs = 5000;
// The answer when the engine has started a scan but no thread could be started to report on it.
constexpr DWORD kThreadNotStarted = 155;
constexpr DWORD kAbandonedWait = 0x80010120;

// The record is addressed by raw offsets and copied by size, so a change of its length must stop
// the build until the offsets above have been checked again.
static_assert(sizeof(engine::STRUCT_RealTimeConfigInfoEx) == 1708);
static_assert(sizeof(engine::structOutbreakAlertInfo) <= kEngineScratchBytes);

// ---- Calls ----------------------------------------------------------------------------------

// The scratch record, grown to hold `bytes` (87 for more than a request may hold).
Expected<BYTE*> scratch(RequestFrame& frame, std::uint64_t bytes) {
  // Callers work their sizes out from numbers the client sent, in 64 bits. The limit is tested on
  // the full value, before the cast to size_t could cut it.
  if (bytes > kMaxRequestBytes) return fail(err::kInvalidParameter);
  return frame.reply(std::max<std::size_t>(kEngineScratchBytes, static_cast<std::size_t>(bytes)));
}

// The offset is not checked against the buffer. It is meant for small fixed offsets, such as 0, 4
// and 520, that leave room in the scratch for what is read there.
BYTE* at(RequestFrame& frame, std::size_t offset) {
  return frame.reply(kEngineScratchBytes) + offset;
}

// A record of the scratch at `offset`, of the type the export takes.
template <typename Record>
Record* recordAt(RequestFrame& frame, std::size_t offset) {
  // Holds whichever is larger, the common minimum or the offset plus the record's size, so a
  // record near the end of the scratch still fits whole.
  return scratchRecord<Record>(frame, offset, kEngineScratchBytes);
}

// An export that takes one record, in or out, at the start of the scratch.
template <typename Result, typename Record>
DWORD recordCall(RequestFrame& frame, const Expected<Result (*)(Record*)>& fn) {
  // The record type is deduced from the export's own parameter, so a case in serve() names the
  // export and nothing else. The same form serves getters and setters, because the record is both
  // the request's bytes and the reply's.
  return engineStatus(fn, recordAt<Record>(frame, 0));
}

// An export that reads a text up to its terminator: the request's text from `offset`, copied
// and terminated, at most `maxChars` characters (the rest of the request when 0).
template <typename Result>
DWORD textCall(RequestFrame& frame, const Expected<Result (*)(const WCHAR*)>& fn,
               std::size_t offset, std::size_t maxChars) {
  // The test keeps the subtraction from wrapping when the request ends before the offset. The
  // offset is in bytes and the limit in characters: a 10-byte request read from 4 with no limit
  // leaves 6 bytes, so 3 characters.
  const std::size_t rest = frame.request().size() > offset ? frame.request().size() - offset : 0;
  const std::u16string text = frame.wideText(offset, maxChars != 0 ? maxChars : rest / 2);
  return engineStatus(fn, text.c_str());
}

// An export that writes a 32-bit value at `offset`.
template <typename Result>
DWORD wordOut(RequestFrame& frame, const Expected<Result (*)(DWORD*)>& fn,
              std::size_t offset = 0) {
  return engineStatus(fn, recordAt<DWORD>(frame, offset));
}

// ---- Handles given to clients ----------------------------------------------------------------

// Ids of the engine's manual scans, both ways; the oldest id goes when the table is full.
class ScanIds {
 public:
  // A scan keeps its id for as long as it stays in the table, so repeated listings show a client
  // the same number. Both maps change under the one lock and must remain each other's inverse.
  DWORD idOf(EngineHandle scan) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_ids.find(scan); found != m_ids.end()) return found->second;
    if (m_scans.size() >= kMaxScanIds) {
      // The reverse entry goes first, because its key is read from the m_scans entry that the next
      // line erases. The map is ordered by id, so begin() is the smallest one.
      m_ids.erase(m_scans.begin()->second);
      m_scans.erase(m_scans.begin());
    }
    DWORD id;
    // 0 is passed over because it stands for no scan, and ids still in the table are passed over
    // after the counter wraps. After handing out 0xFFFFFFFE the counter returns to 1, so
    // 0xFFFFFFFF is not given out. The loop ends because the table holds fewer than kMaxScanIds
    // entries at this point.
    do {
      id = m_next++;
      if (m_next == 0xFFFFFFFFu) m_next = 1;
    } while (id == 0 || m_scans.count(id) != 0);
    m_scans.emplace(id, scan);
    m_ids.emplace(scan, id);
    return id;
  }
  // Looks in the table alone and does not ask the engine, so a known id can still belong to a scan
  // that has ended. An id that was dropped to make room answers as an invalid handle.
  Expected<EngineHandle> scanOf(DWORD id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_scans.find(id);
    if (found == m_scans.end()) return fail(err::kInvalidHandle);
    return found->second;
  }

 private:
  mutable std::mutex m_mutex;
  std::map<DWORD, EngineHandle> m_scans;
  std::map<EngineHandle, DWORD> m_ids;
  DWORD m_next = 1;
};

// Built on first use; the language makes that first construction happen once even when several
// requests arrive together.
ScanIds& scanIds() {
  static ScanIds ids;
  return ids;
}

// The manual scan of the last scan-now request: pause, resume and terminate act on it.
std::atomic<EngineHandle> g_currentScan{0};

// A virus list of the engine open for a client; closed once, by the client or at the library's
// stop.
class VirusList {
 public:
  // Takes over the engine's list pointer. There is no destructor that closes it, so whoever lets
  // go of the last reference must have called close() first. Copying is deleted because two owners
  // would close the same list twice.
  explicit VirusList(DetectableVirusesList* list) : m_list(list) {}
  VirusList(const VirusList&) = delete;
  VirusList& operator=(const VirusList&) = delete;

  // Entries from the first or the next: the capacity at 8, the entries from 12; the number read
  // is written to 8.
  DWORD read(RequestFrame& frame, bool fromFirst) {
    // Held across the engine call, so two requests on one list take turns and a close waits for a
    // read that is under way.
    std::lock_guard lock(m_mutex);
    const DWORD capacity = frame.read<DWORD>(8);
    // The count is widened before the multiplication. In 32 bits a large capacity could wrap to a
    // small size and pass the limit in scratch(), while the engine would still be told the large
    // one.
    auto entries = scratch(frame, 12 + std::uint64_t{capacity} * sizeof(engine::structDetectableVirusInfo));
    if (!entries) return entries.code();
    auto* first = reinterpret_cast<engine::structDetectableVirusInfo*>(*entries + 12);
    auto read = fromFirst
                    ? engineValue(VG_ENGINE_EXPORT(ENG_ReadFromFirstDetectableVirusInfos), m_list,
                                  first, capacity)
                    : engineValue(VG_ENGINE_EXPORT(ENG_ReadNextDetectableVirusInfos), m_list, first,
                                  capacity);
    if (!read) return read.code();
    // The word that carried the capacity in now carries the number of entries read out; the
    // entries themselves are already in place from 12.
    frame.put<DWORD>(8, *read);
    return err::kSuccess;
  }
  DWORD close() {
    std::lock_guard lock(m_mutex);
    if (m_list == nullptr) return err::kInvalidHandle;
    // The pointer is cleared as it is handed over, whatever the export answers, so a second close
    // finds null and returns an invalid handle instead of reaching the engine again.
    return engineStatus(VG_ENGINE_EXPORT(ENG_CloseDetectableVirusesList),
                        std::exchange(m_list, nullptr));
  }

 private:
  std::mutex m_mutex;
  DetectableVirusesList* m_list;
};

// One table for all clients. Its limit of 64 lists makes add() the place where an open can fail
// after the engine has already opened the list.
HandleTable<VirusList>& virusLists() {
  static HandleTable<VirusList> table(kMaxOpenVirusLists);
  return table;
}

// ---- Real-time settings ----------------------------------------------------------------------

bool directionWordsDiffer(const engine::STRUCT_RealTimeConfigInfoEx& before,
                          const engine::STRUCT_RealTimeConfigInfoEx& after) {
  // Compares raw bytes, so a change in either word counts, including one from or to a direction
  // that is not in force.
  const auto* from = reinterpret_cast<const BYTE*>(&before);
  const auto* to = reinterpret_cast<const BYTE*>(&after);
  return std::memcmp(from + kDirectionInForceOffset, to + kDirectionInForceOffset, 4) != 0 ||
         std::memcmp(from + kDirectionOffset, to + kDirectionOffset, 4) != 0;
}

// Stores the real-time settings; a change of direction is told to the information server.
DWORD setRealTimeSettings(RequestFrame& frame, bool baseForm) {
  // Read before the new settings are stored, since afterwards there is nothing left to compare
  // with. If this read fails the settings are still stored, and the notice of a change is left
  // out.
  engine::STRUCT_RealTimeConfigInfoEx before{};
  const bool haveBefore =
      engineStatus(VG_ENGINE_EXPORT(ENG_GetRealTimeScanConfigInfo), &before) == err::kSuccess;
  // Zeroed first, so in the base form the 68 bytes from 1640 to 1707 reach the engine as 0 and not
  // as whatever the scratch holds there.
  engine::STRUCT_RealTimeConfigInfoEx record{};
  // The base form gets an enhanced part whose first word is 0.
  std::memcpy(&record, at(frame, 0), baseForm ? kRealTimeBaseBytes : sizeof record);
  if (const DWORD set = engineStatus(VG_ENGINE_EXPORT(ENG_SetRealTimeScanConfigInfo), &record);
      set != err::kSuccess)
    return set;
  if (haveBefore && directionWordsDiffer(before, record)) {
    CAgRpcClient agent;
    // By now the settings are in force, so a failed binding or send is logged and the request
    // still succeeds. The notice carries no data.
    if (const INT bound = agent.CreateBindingAuto(); bound != 0) {
      srvTrace(kTraceError, "RPCFN_ENG_SetRealTimeScanConfigInfo Binding error %d", bound);
    } else {
      const DWORD sent = agent.IO(RPCFN_EVENTBACK_DirectionChange, nullptr, 0);
      srvTrace(kTraceInfo, "Send RPCFN_EVENTBACK_DirectionChange [%d]", sent);
    }
  }
  return err::kSuccess;
}

// ---- Manual scans started from a console -------------------------------------------------------

struct StatusThreadRecord {
  // The thread works on its own copy of this record, since the request and its scratch are gone
  // while the scan still runs.
  EngineHandle scan = 0;
  ScanStatusRecord status{};
};

// Guards the list of threads, which requests add to and the stop sequence empties.
std::mutex g_statusThreadsMutex;
std::list<platform::WorkerThread> g_statusThreads;

// Sends the scan's progress to the console that started it each time the scan's event is set,
// until the scan is gone, a send fails or the library stops; then once more (not after a stop).
// The engine pulses the event on progress and leaves it set at the scan's end: an event still set
// after a send is not waited on again until the next look, so the end is reported once per look
// instead of in a loop.
void waitStatusUpdate(const StatusThreadRecord& record, const platform::StopEvent& stop) {
  constexpr char kName[] = "ThreadWaitStatusUpdate";
  srvTrace(kTraceInfo, "%s Begin!", kName);
  CAgRpcClient agent;
  // Without a binding nothing can be reported, so the thread ends here while the scan itself runs
  // on.
  DWORD status = static_cast<DWORD>(agent.CreateBindingAuto());
  if (status != err::kSuccess) {
    srvTrace(kTraceError, "%s End = %u", kName, status);
    return;
  }
  // Built anew for every send: the reply comes back into the record.
  auto send = [&] {
    ScanStatusRecord report = record.status;
    return agent.IO(RPCFN_EVENTBACK_ScanStatus, reinterpret_cast<BYTE*>(&report), sizeof report);
  };
  const platform::SyncHandle* event = engineScanEvent(record.scan);
  // The engine does not know the scan, perhaps because it has already ended. The loop is skipped,
  // and the single send after it still tells the console.
  if (event == nullptr) status = booleanStatus(kFalse);
  bool leftSet = false;
  while (event != nullptr) {
    // The stop event comes first in both lists, so index 0 means stop in either case and index 1
    // can only be the scan's event. While the event was left set, the thread waits on the stop
    // event alone; with the scan's event in the list the wait would return at once, again and
    // again.
    const DWORD woke = leftSet ? platform::waitAny({&stop.waitable()}, kStatusWaitMs)
                               : platform::waitAny({&stop.waitable(), event}, kStatusWaitMs);
    if (woke == platform::kWaitObject0) {
      status = err::kRpcCallCancelled;
      break;
    }
    if (woke == platform::kWaitObject0 + 1) {
      srvTrace(kTraceInfo, "%s send event to agent now.", kName);
      if (status = send(); status != err::kSuccess) break;
      // A wait of zero length: it tells a pulse that has passed from an event that stays set.
      leftSet = platform::waitAny({event}, 0) == platform::kWaitObject0;
      continue;
    }
    if (woke == platform::kWaitTimeout) {
      // Each timeout is a fresh look at the engine. A scan that ended and left its event set is
      // reported, then left alone for 5 seconds. If the engine still knows it, it is reported
      // again; if not, the null event ends the loop with the timeout status, and the last report
      // goes out below.
      leftSet = false;
      event = engineScanEvent(record.scan);
      if (event == nullptr) status = err::kWaitTimeout;
      continue;
    }
    // Index 1 abandoned gets a code of its own and a failed wait gives the thread's last error.
    // Anything else is passed on as the wait returned it, for the log.
    status = woke == platform::kWaitAbandoned0 + 1 ? kAbandonedWait
             : woke == platform::kWaitFailed      ? lastError()
                                                  : woke;
    break;
  }
  // Runs after a failed send too, which gives the console one more chance to hear of the scan. The
  // result is dropped because the thread ends either way, and status keeps the reason that ended
  // the loop.
  if (status != err::kRpcCallCancelled) (void)send();
  srvTrace(status == err::kRpcCallCancelled ? kTraceInfo : kTraceError, "%s End = %u", kName,
           status);
}

bool startStatusThread(EngineHandle scan, DWORD id, RequestFrame& frame, std::size_t addressOffset,
                       std::size_t portOffset) {
  // A status thread learns of the library's stop through this event, so none is started without
  // it.
  auto stop = libraryStopEvent();
  if (!stop) return false;
  StatusThreadRecord record;
  record.scan = scan;
  // The console gets the client id, the number it can send back in a status request. The engine's
  // own handle stays in record.scan for looking up the event.
  record.status.scanHandle = id;
  const std::u16string computer = platform::toUtf16(detail::localComputerName());
  // Cut to 48 characters, 96 bytes, and shorter names leave the zeros from the record's
  // initialisation behind them.
  std::memcpy(record.status.serverName, computer.data(),
              std::min<std::size_t>(computer.size(), 48) * 2);
  // 15 characters hold the longest dotted IPv4 address, such as 255.255.255.255. The field is 32
  // bytes in the request, which leaves one character for the terminator.
  const std::u16string console = frame.wideText(addressOffset, 15);
  std::memcpy(record.status.consoleAddress, console.data(), console.size() * 2);
  record.status.callbackPort = frame.read<DWORD>(portOffset);
  std::lock_guard lock(g_statusThreadsMutex);
  // Threads of finished scans are joined and dropped whenever a new one starts, so the list does
  // not grow with every scan the process has run. Running threads are left in place.
  g_statusThreads.remove_if([](platform::WorkerThread& thread) {
    if (!thread.finished()) return false;
    (void)thread.join(0);
    return true;
  });
  try {
    // The record is captured by value because this function returns while the thread is still
    // working. The thread takes over this function's reference to the stop event.
    g_statusThreads.emplace_back(
        [record](const platform::StopEvent& stopEvent) { waitStatusUpdate(record, stopEvent); },
        std::move(stop));
  } catch (const std::system_error&) {
    // A thread that cannot be created is an ordinary failure here: the caller ends the scan and
    // answers kThreadNotStarted.
    return false;
  }
  return true;
}

// The target folder list of a scan request: the scratch must hold its whole stated length.
DWORD holdTargetList(RequestFrame& frame, std::size_t offset, bool useStored) {
  // With the stored targets the list in the request is not used, so its length word is not looked
  // at either.
  if (useStored) return err::kSuccess;
  // The list's first word is its length in bytes. With the list at 1700 and a length of 30000 the
  // scratch grows to 31700 bytes. The sum is made in 64 bits: a length of 0xFFFFFFFF would wrap to
  // 1699 in 32 bits and pass as a short list.
  auto list = scratch(frame, offset + std::uint64_t{frame.read<DWORD>(offset)});
  return list ? err::kSuccess : list.code();
}

// The manual scan started: its id goes to the client at `idOffset`, and a thread reports its
// progress to the console named at the two offsets.
DWORD scanStarted(RequestFrame& frame, const Expected<EngineHandle>& scan, std::size_t idOffset,
                  bool wideId, std::size_t addressOffset, std::size_t portOffset) {
  // This is the export missing from the engine library, which differs from the engine declining to
  // start a scan: that comes back as handle 0 and is dealt with below.
  if (!scan) return scan.code();
  const DWORD id = *scan == 0 ? 0 : scanIds().idOf(*scan);
  // The two scan requests differ in the width of the id. In the plain block the next field starts
  // at 4, so an 8-byte id there would spill into it.
  if (wideId)
    frame.put<std::uint64_t>(idOffset, id);
  else
    frame.put<DWORD>(idOffset, id);
  // The 0 id has been written to the reply by now. The status is the last error the engine left,
  // or 0xFFFFFFFF when it left none.
  if (*scan == 0) return booleanStatus(kFalse);
  // A scan nobody would report on is not left running: it is ended and the client is told that its
  // thread did not start.
  if (!startStatusThread(*scan, id, frame, addressOffset, portOffset)) {
    (void)engineStatus(VG_ENGINE_EXPORT(ENG_TerminateManualScan), *scan);
    return kThreadNotStarted;
  }
  return err::kSuccess;
}

// The block holds the id on return at 0, the stored-settings flag at 4, the settings record at 8,
// the stored-targets flag at 1696, the target list at 1700, the console's address at 1708 and its
// port at 1740.
DWORD newManualScan(RequestFrame& frame) {
  // The scan's id comes back in the reply, so a request that leaves no room for one is refused
  // before a scan is started.
  if (frame.replySize() == 0) return err::kInvalidHandle;
  const DWORD useStoredSettings = frame.read<DWORD>(4);
  const DWORD useStoredTargets = frame.read<DWORD>(1696);
  if (const DWORD held = holdTargetList(frame, 1700, useStoredTargets); held != err::kSuccess)
    return held;
  // engineValue does not clear the last error as engineStatus does. Without this, an error left by
  // an earlier call could be given as the reason for a zero handle.
  setLastError(err::kSuccess);
  auto scan = engineValue(
      VG_ENGINE_EXPORT(ENG_NewManualScan),
      recordAt<const engine::STRUCT_NewVirusScanDirectorEx>(frame, 8),
      static_cast<BOOL>(useStoredSettings),
      recordAt<const engine::structTargetFolderList>(frame, 1700),
      static_cast<BOOL>(useStoredTargets));
  if (scan) {
    // The stop, resume and terminate requests carry no id and act on this handle. It is stored as
    // the engine gave it, so 0 replaces the earlier scan when none was started.
    g_currentScan = *scan;
    srvTrace(kTraceInfo, "####In RPCFN_ENG_NewManualScan. Ret Handle is %x",
             *scan == 0 ? 0u : scanIds().idOf(*scan));
  }
  return scanStarted(frame, scan, 0, false, 1708, 1740);
}

// The plain request's fields at shifted offsets: the id takes 8 bytes, moving the settings record
// from 8 to 12, and that record is 4 bytes longer, so everything from the stored-targets flag on
// lies 8 bytes later, such as the target list at 1708 instead of 1700.
DWORD timedNewManualScan(RequestFrame& frame) {
  if (frame.replySize() == 0) return err::kInvalidHandle;
  const DWORD useStoredSettings = frame.read<DWORD>(8);
  const DWORD useStoredTargets = frame.read<DWORD>(1704);
  if (const DWORD held = holdTargetList(frame, 1708, useStoredTargets); held != err::kSuccess)
    return held;
  setLastError(err::kSuccess);
  auto scan = engineValue(
      VG_ENGINE_EXPORT(ENG_TimedNewManualScan),
      recordAt<const engine::STRUCT_NewTimedVirusScanDirector>(frame, 12),
      static_cast<BOOL>(useStoredSettings),
      recordAt<const engine::structTargetFolderList>(frame, 1708),
      static_cast<BOOL>(useStoredTargets), kFalse);
  // The current scan is left as it was, so the requests that carry no id do not act on a timed
  // scan. It can still be followed through the id returned here.
  return scanStarted(frame, scan, 0, true, 1716, 1748);
}

DWORD readManualScanStatus(RequestFrame& frame) {
  // The client's number is looked up in the id table first; an unknown one is answered without
  // calling the engine.
  auto scan = scanIds().scanOf(frame.read<DWORD>(0));
  if (!scan) return scan.code();
  // The block is the handle followed by the engine's 32-byte status record (its reserved word,
  // the valid flag, then the counters), which goes in as it came and comes back whole.
  engine::structVirusScanStatus status{};
  std::memcpy(&status, at(frame, 4), sizeof status);
  const DWORD result = engineStatus(VG_ENGINE_EXPORT(ENG_ReadManualScanStatus), *scan, &status);
  if (result != err::kSuccess) return result;
  // Written back after success alone, so a failed read leaves the block as the client sent it,
  // with the id at 0 untouched in both cases.
  frame.put(4, status);
  return err::kSuccess;
}

DWORD manualScanHandles(RequestFrame& frame) {
  // The reply has 8 bytes of header and 8 for each id. The client's count is cut to what fits in
  // the largest request before the vector is made, so an enormous count cannot set the size of the
  // allocation.
  const DWORD capacity = std::min<DWORD>(frame.read<DWORD>(0), (kMaxRequestBytes - 8) / 8);
  std::vector<EngineHandle> handles(capacity);
  auto count =
      engineValue(VG_ENGINE_EXPORT(ENG_GetManualScanHandleItems), handles.data(), capacity);
  if (!count) return count.code();
  // The engine may know of more scans than there was room for, and then its count must not be used
  // to index the vector.
  const DWORD filled = std::min(*count, capacity);
  auto out = scratch(frame, 8 + std::uint64_t{filled} * 8);
  if (!out) return out.code();
  // Listing a scan gives it an id if it had none, so scans not started through this group can be
  // named by clients as well. An empty slot stays 0.
  for (DWORD i = 0; i < filled; ++i)
    frame.put<std::uint64_t>(8 + i * 8, handles[i] == 0 ? 0 : scanIds().idOf(handles[i]));
  // The engine's full count, not the number copied: if it answers 10 for a capacity of 4, the
  // reply holds 4 ids and says 10, which tells the client to ask again with more room.
  frame.put<DWORD>(0, *count);
  return err::kSuccess;
}

// ---- Lists and files -------------------------------------------------------------------------

template <typename Result>
DWORD getItem(RequestFrame& frame, const Expected<Result (*)(DWORD, WCHAR*)>& fn) {
  // A zeroed local buffer takes the engine's text and is copied to the reply on success, so a
  // failed call leaves the block as it came. The item's index is at 0 and its 528-byte field
  // starts at 4.
  WCHAR item[kItemChars] = {};
  const DWORD status = engineStatus(fn, frame.read<DWORD>(0), item);
  if (status == err::kSuccess) {
    item[kItemChars - 1] = 0;
    frame.put(4, item);
  }
  return status;
}

DWORD takeAction(RequestFrame& frame) {
  // The block is read and written whole: the path at 0, a result text at 520, a word at 1040 and a
  // 64-bit value at 1048. A request with no room for the result text is refused at once.
  if (frame.replySize() == 0) return err::kInvalidHandle;
  const std::u16string path = frame.wideText(0, kPathChars);
  WCHAR result[kPathChars] = {};
  // The result text goes in as well as out, so the client's bytes are copied first and closed with
  // a terminator before the engine reads them.
  std::memcpy(result, at(frame, 520), sizeof result);
  result[kPathChars - 1] = 0;
  // The export takes the value as two words, low half first: 0x0000000100000002 is passed as 2 and
  // then 1.
  const std::uint64_t key = frame.read<std::uint64_t>(1048);
  const DWORD status = engineStatus(VG_ENGINE_EXPORT(ENG_TakeActioinOnAFile), path.c_str(), result,
                                    frame.read<DWORD>(1040), static_cast<DWORD>(key),
                                    static_cast<DWORD>(key >> 32));
  // Terminated a second time because the engine may have filled the buffer to its end. The text
  // goes back even when the call failed.
  result[kPathChars - 1] = 0;
  frame.put(520, result);
  return status;
}

template <typename Result>
DWORD twoPaths(RequestFrame& frame,
               const Expected<Result (*)(const WCHAR*, const WCHAR*)>& fn) {
  // Both paths are copied out and terminated, so a first path that fills all 260 characters does
  // not run on into the second one at 520.
  const std::u16string source = frame.wideText(0, kPathChars);
  const std::u16string target = frame.wideText(520, kPathChars);
  return engineStatus(fn, source.c_str(), target.c_str());
}

// The disabled signatures: the count at 0, the entries from 4, held whole.
DWORD virusPatternList(RequestFrame& frame, bool set) {
  // For the get the count is the room the client has, and for the set the number of entries it
  // sends. Both need the same space held before the engine touches it, and the count word is left
  // as it was.
  const DWORD count = frame.read<DWORD>(0);
  auto entries =
      scratch(frame, 4 + std::uint64_t{count} * sizeof(engine::structDetectableVirusInfo));
  if (!entries) return entries.code();
  auto* first = reinterpret_cast<engine::structDetectableVirusInfo*>(*entries + 4);
  return set ? engineStatus(VG_ENGINE_EXPORT(ENG_SetExceptionVirusPatternList), first, count)
             : engineStatus(VG_ENGINE_EXPORT(ENG_GetExceptionVirusPatternList), first, count);
}

DWORD setDeniedExtensions(RequestFrame& frame) {
  // The text is cut to the engine's own limit for this list. The word at 0 goes along as a
  // separate argument.
  const std::u16string list = frame.wideText(4, engine::kDeniedWriteExtensionChars);
  return engineStatus(VG_ENGINE_EXPORT(ENG_SetNotAllowToWriteExtList), frame.read<DWORD>(0),
                      list.c_str());
}

DWORD getDeniedExtensions(RequestFrame& frame) {
  // Both values go to locals first, so the flag and the list reach the reply together or, when the
  // call fails, not at all.
  DWORD all = 0;
  WCHAR list[engine::kDeniedWriteExtensionChars] = {};
  const DWORD status = engineStatus(VG_ENGINE_EXPORT(ENG_GetNotAllowToWriteExtList), &all, list);
  if (status == err::kSuccess) {
    list[engine::kDeniedWriteExtensionChars - 1] = 0;
    frame.put(0, all);
    frame.put(4, list);
  }
  return status;
}

// The engine's default extension list: the reply's size in characters is the buffer's.
DWORD defaultExtensionList(RequestFrame& frame) {
  // The engine is given the client's room, not the larger scratch: a reply of 100 bytes allows 50
  // characters. The size it writes back stays here and is not returned.
  DWORD size = frame.replySize() / sizeof(WCHAR);
  return engineStatus(VG_ENGINE_EXPORT(ENG_GetEngineDefaultExtList), recordAt<WCHAR>(frame, 0),
                      &size);
}

DWORD setMessageText(RequestFrame& frame) {
  const std::u16string text = frame.wideText(4, kMessageTextChars);
  return engineStatus(VG_ENGINE_EXPORT(ENG_SetNotifyMessageConfig), frame.read<DWORD>(0),
                      text.c_str());
}

// The pager servers: two wide fields of 49 characters, at 0 and at 98.
DWORD getPagerServer(RequestFrame& frame) {
  // Sizes are passed in bytes, 98 for each field. Both fields are put in the reply whatever the
  // status, and since they start as zeros, an export that fails without writing gives two empty
  // names.
  WCHAR first[kPagerFieldChars] = {};
  WCHAR second[kPagerFieldChars] = {};
  const DWORD status = engineStatus(VG_ENGINE_EXPORT(ENG_GetPagerServer), first, DWORD{sizeof first},
                                    second, DWORD{sizeof second});
  first[kPagerFieldChars - 1] = 0;
  second[kPagerFieldChars - 1] = 0;
  frame.put(0, first);
  frame.put(98, second);
  return status;
}

DWORD setPagerServer(RequestFrame& frame) {
  // One character less than the field, so a name sent without a terminator is cut at 48 and fits
  // the field together with its zero.
  const std::u16string first = frame.wideText(0, kPagerFieldChars - 1);
  const std::u16string second = frame.wideText(98, kPagerFieldChars - 1);
  return engineStatus(VG_ENGINE_EXPORT(ENG_SetPagerServer), first.c_str(), second.c_str());
}

// The skip flags of the walk: backup folder at 4, move folder at 0. Only a missing export is an
// error; what the engine answers is not.
DWORD setDontScanFolders(RequestFrame& frame) {
  // The two flags are set one after the other. When the second export is missing its code is
  // returned, with the first flag already set.
  auto backup = VG_ENGINE_EXPORT(ENG_SetDontScanBackupFolder);
  if (!backup) return backup.code();
  (void)(*backup)(frame.read<DWORD>(4));
  auto moved = VG_ENGINE_EXPORT(ENG_SetDontScanMovedFolder);
  if (!moved) return moved.code();
  (void)(*moved)(frame.read<DWORD>(0));
  return err::kSuccess;
}

DWORD getDontScanFolders(RequestFrame& frame) {
  // Both values are fetched before either is written, so an error leaves the reply untouched.
  auto backup = engineValue(VG_ENGINE_EXPORT(ENG_GetDontScanBackupFolder));
  if (!backup) return backup.code();
  auto moved = engineValue(VG_ENGINE_EXPORT(ENG_GetDontScanMovedFolder));
  if (!moved) return moved.code();
  frame.put<DWORD>(4, *backup);
  frame.put<DWORD>(0, *moved);
  return err::kSuccess;
}

DWORD openVirusList(RequestFrame& frame) {
  auto list = engineValue(VG_ENGINE_EXPORT(ENG_OpenDetectableVirusesList));
  if (!list) return list.code();
  std::uint64_t id = 0;
  // An engine without a list to open is no error: the client gets id 0 and success, and must look
  // at the id.
  if (*list != nullptr) {
    auto owned = std::make_shared<VirusList>(*list);
    auto added = virusLists().add(owned);
    // With the table full the client gets no id and could not close the list later, so it is
    // closed here before the error goes back.
    if (!added) {
      (void)owned->close();
      return added.code();
    }
    id = *added;
  }
  frame.put<std::uint64_t>(0, id);
  return err::kSuccess;
}

DWORD serve(RequestFrame& frame) {
  // Called for its effect: it grows the scratch to the common minimum before a case runs, so the
  // cases can rely on that room even for an empty request.
  at(frame, 0);
  switch (frame.code()) {
    case 0x30001: return engineStatus(VG_ENGINE_EXPORT(ENG_StopRealTimeScan));
    case 0x30002: return engineStatus(VG_ENGINE_EXPORT(ENG_ReStartRealTimeScan));
    case 0x30003: {
      engine::STRUCT_RealTimeConfigInfoEx record{};
      const DWORD status =
          engineStatus(VG_ENGINE_EXPORT(ENG_GetRealTimeScanConfigInfo), &record);
      // Just the base part is copied, so the 68 enhanced bytes are not given to a client that
      // asked in the older, shorter form.
      if (status == err::kSuccess) std::memcpy(at(frame, 0), &record, kRealTimeBaseBytes);
      return status;
    }
    case 0x30004: return setRealTimeSettings(frame, true);
    case 0x3004F: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetRealTimeScanConfigInfo));
    case 0x30050: return setRealTimeSettings(frame, false);
    case 0x30016: return recordCall(frame, VG_ENGINE_EXPORT(ENG_ReadRealTimeScanStatus));
    case 0x3001C: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetRealTimeScanActionConfigInfo));
    case 0x3001D: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetRealTimeScanActionConfigInfo));
    case 0x30005: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetManualScanConfigInfo));
    case 0x30006: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetManualScanConfigInfo));
    case 0x3001E: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetManualScanActionConfigInfo));
    case 0x3001F: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetManualScanActionConfigInfo));
    case 0x30020: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetScanGlobalConfigInfo));
    case 0x30021: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetScanGlobalConfigInfo));
    case 0x3000A: return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetManualScanTargetFolderListSize));
    case 0x3000B:
      return engineStatus(VG_ENGINE_EXPORT(ENG_GetManualScanTargetFolderList),
                          recordAt<engine::structTargetFolderList>(frame, 0), frame.replySize());
    case 0x3000C: {
      // The engine reads the list by the length written in it, so that whole length must be held
      // before the call.
      if (const DWORD held = holdTargetList(frame, 0, false); held != err::kSuccess) return held;
      return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetManualScanTargetFolderList));
    }
    case 0x3000D: return newManualScan(frame);
    case 0x30010: return timedNewManualScan(frame);
    case 0x30007:
      return engineStatus(VG_ENGINE_EXPORT(ENG_StopManualScan), g_currentScan.load());
    case 0x30008:
      return engineStatus(VG_ENGINE_EXPORT(ENG_ResumeManualScan), g_currentScan.load());
    case 0x30009:
      return engineStatus(VG_ENGINE_EXPORT(ENG_TerminateManualScan), g_currentScan.load());
    case 0x30055: return engineStatus(VG_ENGINE_EXPORT(ENG_TerminateAllManualScan));
    case 0x3000E: return readManualScanStatus(frame);
    case 0x30014: {
      auto count = engineValue(VG_ENGINE_EXPORT(ENG_GetTotalManualScanHandleItemsNumber));
      if (!count) return count.code();
      frame.put<DWORD>(0, *count);
      return err::kSuccess;
    }
    case 0x30015: return manualScanHandles(frame);
    case 0x3000F: {
      auto result =
          engineValue(VG_ENGINE_EXPORT(ENG_Test), static_cast<int>(frame.read<DWORD>(4)));
      if (!result) return result.code();
      frame.put<DWORD>(0, static_cast<DWORD>(*result));
      return err::kSuccess;
    }
    case 0x30018: return openVirusList(frame);
    case 0x30019: {
      // Taken out of the table first, so later requests no longer find the id; close() then waits
      // for a read in progress.
      auto list = virusLists().remove(frame.read<std::uint64_t>(0));
      return list ? (*list)->close() : list.code();
    }
    case 0x3001A:
    case 0x3001B: {
      auto list = virusLists().find(frame.read<std::uint64_t>(0));
      if (!list) return list.code();
      // The two codes share everything but the starting point: 0x3001A starts over at the first
      // entry and 0x3001B goes on from the last read.
      return (*list)->read(frame, frame.code() == 0x3001A);
    }
    case 0x30045:
      return engineStatus(VG_ENGINE_EXPORT(ENG_SetVirusPatternOutOfDateDays),
                          frame.read<DWORD>(0));
    case 0x30046: return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetVirusPatternOutOfDateDays));
    case 0x30056:
      return engineStatus(VG_ENGINE_EXPORT(ENG_SetSPYPatternOutOfDateDays), frame.read<DWORD>(0));
    case 0x30057: return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetSPYPatternOutOfDateDays));
    case 0x30044: return takeAction(frame);
    case 0x30047: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SendEMail));
    // The one file request here that is not an engine export; the move is done by this library's
    // own helper with the same two-path block.
    case 0x30048: return moveLocalFile(frame.wideText(0, kPathChars), frame.wideText(520, kPathChars));
    case 0x30049: return twoPaths(frame, VG_ENGINE_EXPORT(ENG_CopyLocalFile));
    case 0x3004A: return textCall(frame, VG_ENGINE_EXPORT(ENG_DeleteLocalFile), 0, kPathChars);
    case 0x3004B: return setDontScanFolders(frame);
    case 0x3004C: return getDontScanFolders(frame);
    case 0x3004E: return defaultExtensionList(frame);
    case 0x30053: return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetActiveActionListSize));
    case 0x30054:
      return engineStatus(VG_ENGINE_EXPORT(ENG_GetActiveActionList), recordAt<void>(frame, 0),
                          frame.replySize());
    // Exclusion and deny-write lists.
    case 0x30023:
      // The add requests for exception items carry the text after a leading word, hence offset 4.
      // The delete requests, and the add for the deny-write folders, start at 0.
      return textCall(frame, VG_ENGINE_EXPORT(ENG_AddVirusScanExceptionFolder), 4, kItemChars);
    case 0x30026:
      return textCall(frame, VG_ENGINE_EXPORT(ENG_AddVirusScanExceptionFile), 4, kItemChars);
    case 0x30060:
      return textCall(frame, VG_ENGINE_EXPORT(ENG_AddVirusScanExceptionExtension), 4, kItemChars);
    case 0x30029:
      return textCall(frame, VG_ENGINE_EXPORT(ENG_AddNotAllowToWriteFolder), 0, kItemChars);
    case 0x30024: return getItem(frame, VG_ENGINE_EXPORT(ENG_GetVirusScanExceptionFolder));
    case 0x30027: return getItem(frame, VG_ENGINE_EXPORT(ENG_GetVirusScanExceptionFile));
    case 0x30061: return getItem(frame, VG_ENGINE_EXPORT(ENG_GetVirusScanExceptionExtension));
    case 0x3002A: return getItem(frame, VG_ENGINE_EXPORT(ENG_GetNotAllowToWriteFolder));
    case 0x30025:
      return textCall(frame, VG_ENGINE_EXPORT(ENG_DeleteVirusScanExceptionFolder), 0, kItemChars);
    case 0x30028:
      return textCall(frame, VG_ENGINE_EXPORT(ENG_DeleteVirusScanExceptionFile), 0, kItemChars);
    case 0x30062:
      return textCall(frame, VG_ENGINE_EXPORT(ENG_DeleteVirusScanExceptionExtension), 0,
                      kItemChars);
    case 0x3002B:
      return textCall(frame, VG_ENGINE_EXPORT(ENG_DeleteNotAllowToWriteFolder), 0, kItemChars);
    case 0x3002C: return engineStatus(VG_ENGINE_EXPORT(ENG_DeleteAllVirusScanExceptionFolder));
    case 0x3002D: return engineStatus(VG_ENGINE_EXPORT(ENG_DeleteAllVirusScanExceptionFile));
    case 0x30063: return engineStatus(VG_ENGINE_EXPORT(ENG_DeleteAllVirusScanExceptionExtension));
    case 0x3002E: return engineStatus(VG_ENGINE_EXPORT(ENG_DeleteAllNotAllowToWriteFolder));
    case 0x3002F: return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetExceptionVirusPatternListNumber));
    case 0x30030: return virusPatternList(frame, false);
    case 0x30031: return virusPatternList(frame, true);
    case 0x30200: return setDeniedExtensions(frame);
    case 0x30201: return getDeniedExtensions(frame);
    // Alert settings and sends.
    case 0x30500: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetNotifyPrintJobsConfig));
    case 0x30501: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetAllNotifyConfig));
    case 0x30502: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetAllNotifyConfig));
    case 0x30503: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetNotifyMessageBoxConfig));
    case 0x30504: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetNotifyMessageBoxConfig));
    case 0x30505: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetNotifyInternetMailConfig));
    case 0x30506: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetNotifyInternetMailConfig));
    case 0x30507: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetNotifyPagerConfig));
    case 0x30508: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetNotifyPagerConfig));
    case 0x30509: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetNotifyPrintJobsConfig));
    case 0x3050A: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetNotifySNMP_TrapConfig));
    case 0x3050B: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetNotifySNMP_TrapConfig));
    case 0x3050C: return setMessageText(frame);
    case 0x3050D:
      // The engine writes the text straight into the scratch after the index word. No size is
      // passed, so the room there is what the scratch minimum provides.
      return engineStatus(VG_ENGINE_EXPORT(ENG_GetNotifyMessageConfig), frame.read<DWORD>(0),
                          recordAt<WCHAR>(frame, 4));
    case 0x3050E:
      return engineStatus(VG_ENGINE_EXPORT(ENG_SetNotifyCategory), frame.read<DWORD>(0));
    case 0x3050F: return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetNotifyCategory));
    case 0x30510: return engineStatus(VG_ENGINE_EXPORT(ENG_SetNotifyChannel), frame.read<DWORD>(0));
    case 0x30511: return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetNotifyChannel));
    case 0x30512: return recordCall(frame, VG_ENGINE_EXPORT(ENG_SetOutbreakAlertInfo));
    case 0x30513: return recordCall(frame, VG_ENGINE_EXPORT(ENG_GetOutbreakAlertInfo));
    case 0x30514: return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetPagerABTableLength));
    case 0x30515:
      return engineStatus(VG_ENGINE_EXPORT(ENG_GetPagerABTable), recordAt<void>(frame, 0),
                          frame.replySize());
    case 0x30516:
      // The table's length is not in the block; it is taken from the size of the request itself.
      return engineStatus(VG_ENGINE_EXPORT(ENG_SetPagerABTable), recordAt<const void>(frame, 0),
                          static_cast<DWORD>(frame.request().size()));
    // Offset 0 and limit 0: the whole request is the message, however long, copied and terminated
    // before the engine reads it.
    case 0x30517: return textCall(frame, VG_ENGINE_EXPORT(ENG_DoNotifyMessageBox), 0, 0);
    case 0x30518: return textCall(frame, VG_ENGINE_EXPORT(ENG_DoNotifyInternetMail), 0, 0);
    case 0x30519: return textCall(frame, VG_ENGINE_EXPORT(ENG_DoNotifyPrintJobs), 0, 0);
    case 0x3051A: return textCall(frame, VG_ENGINE_EXPORT(ENG_DoNotifySNMP_Trap), 0, 0);
    case 0x3051B: return textCall(frame, VG_ENGINE_EXPORT(ENG_DoOBA_NotifyMessageBox), 0, 0);
    case 0x3051C: return textCall(frame, VG_ENGINE_EXPORT(ENG_DoOBA_NotifyInternetMail), 0, 0);
    case 0x3051D: return textCall(frame, VG_ENGINE_EXPORT(ENG_DoOBA_NotifyPrintJobs), 0, 0);
    case 0x3051E: return textCall(frame, VG_ENGINE_EXPORT(ENG_DoOBA_NotifySNMP_Trap), 0, 0);
    case 0x3051F: return engineStatus(VG_ENGINE_EXPORT(ENG_DoNotifyPager));
    case 0x30520: return engineStatus(VG_ENGINE_EXPORT(ENG_DoOBA_NotifyPager));
    case 0x30521: return getPagerServer(frame);
    case 0x30522: return setPagerServer(frame);
    // Codes not listed above go on to the task operations, which decide whether they are known, so
    // a code added here takes precedence over the same code there.
    default: return taskOperations(frame);
  }
}

}  // namespace

// The entry the engine dispatcher passes to the request frame; it gives the switch above a name
// outside this file.
DWORD engineOperations(RequestFrame& frame) {
  return serve(frame);
}

void closeEngineHandles() {
  // takeAll() empties the table, so a client's later close finds no such id. Each list is then
  // closed explicitly, because letting go of a VirusList does not close it in the engine.
  for (auto& list : virusLists().takeAll()) (void)list->close();
  g_currentScan = 0;
}

// The stop event must be set before this is called: it is what makes running threads leave their
// wait, and without it each join could use up its whole timeout.
void stopScanStatusThreads(std::chrono::milliseconds realTimeout) {
  // The list is moved out under the lock and joined without it, so a request that wants to start a
  // thread is not held up by the joins.
  std::list<platform::WorkerThread> threads;
  {
    std::lock_guard lock(g_statusThreadsMutex);
    threads.swap(g_statusThreads);
  }
  for (auto& thread : threads) {
    // The timeout applies to each thread in turn, so three stuck threads at 2 seconds take 6 in
    // all. One that does not end is logged, and the others are still joined.
    if (!thread.joinWithin(realTimeout))
      srvTrace(kTraceError, "ThreadWaitStatusUpdate did not end");
  }
}

}  // namespace vg::rpc
