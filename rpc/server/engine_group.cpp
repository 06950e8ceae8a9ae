// The engine group: scan settings, real-time and manual scanning, exclusion lists, actions on
// files and alert settings, each a call of the engine library's export of the same name.
//
// Exports are found by name in the engine library of the process and called in one of a few
// shapes (pointers into the request's scratch record, 32- or 64-bit values). Every request runs
// on a scratch record of at least kEngineScratchBytes, so an export that writes its whole record
// never writes past what the client sent or asked for; only the client's reply size goes back.
// Text arguments are copied out and terminated before an export sees them.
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

namespace vg::rpc {
namespace {

// The shapes of the calls below for the exports that the engine's header declares.
using RecordIn = BOOL (*)(const void*);
using RecordOut = BOOL (*)(void*);
using ItemText = BOOL (*)(const WCHAR*);
using ItemAt = BOOL (*)(DWORD, WCHAR*);
using NoArguments = BOOL (*)();
VG_CHECK_ENGINE_SHAPE(ENG_SetManualScanConfigInfo, RecordIn);
VG_CHECK_ENGINE_SHAPE(ENG_SetManualScanActionConfigInfo, RecordIn);
VG_CHECK_ENGINE_SHAPE(ENG_SetRealTimeScanActionConfigInfo, RecordIn);
VG_CHECK_ENGINE_SHAPE(ENG_SetRealTimeScanConfigInfo, RecordIn);
VG_CHECK_ENGINE_SHAPE(ENG_SetScanGlobalConfigInfo, RecordIn);
VG_CHECK_ENGINE_SHAPE(ENG_SetManualScanTargetFolderList, RecordIn);
VG_CHECK_ENGINE_SHAPE(ENG_GetRealTimeScanConfigInfo, RecordOut);
VG_CHECK_ENGINE_SHAPE(ENG_GetRealTimeScanActionConfigInfo, RecordOut);
VG_CHECK_ENGINE_SHAPE(ENG_GetManualScanConfigInfo, RecordOut);
VG_CHECK_ENGINE_SHAPE(ENG_GetManualScanActionConfigInfo, RecordOut);
VG_CHECK_ENGINE_SHAPE(ENG_GetScanGlobalConfigInfo, RecordOut);
VG_CHECK_ENGINE_SHAPE(ENG_GetManualScanTargetFolderListSize, BOOL (*)(DWORD*));
VG_CHECK_ENGINE_SHAPE(ENG_GetExceptionVirusPatternListNumber, BOOL (*)(DWORD*));
VG_CHECK_ENGINE_SHAPE(ENG_GetManualScanTargetFolderList, BOOL (*)(void*, DWORD));
VG_CHECK_ENGINE_SHAPE(ENG_GetExceptionVirusPatternList, BOOL (*)(void*, DWORD));
VG_CHECK_ENGINE_SHAPE(ENG_SetExceptionVirusPatternList, BOOL (*)(void*, DWORD));
VG_CHECK_ENGINE_SHAPE(ENG_AddVirusScanExceptionFolder, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_AddVirusScanExceptionFile, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_AddVirusScanExceptionExtension, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_AddNotAllowToWriteFolder, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteVirusScanExceptionFolder, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteVirusScanExceptionFile, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteVirusScanExceptionExtension, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteNotAllowToWriteFolder, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteLocalFile, ItemText);
VG_CHECK_ENGINE_SHAPE(ENG_GetVirusScanExceptionFolder, ItemAt);
VG_CHECK_ENGINE_SHAPE(ENG_GetVirusScanExceptionFile, ItemAt);
VG_CHECK_ENGINE_SHAPE(ENG_GetVirusScanExceptionExtension, ItemAt);
VG_CHECK_ENGINE_SHAPE(ENG_GetNotAllowToWriteFolder, ItemAt);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteAllVirusScanExceptionFolder, NoArguments);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteAllVirusScanExceptionFile, NoArguments);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteAllVirusScanExceptionExtension, NoArguments);
VG_CHECK_ENGINE_SHAPE(ENG_DeleteAllNotAllowToWriteFolder, NoArguments);
VG_CHECK_ENGINE_SHAPE(ENG_SetNotAllowToWriteExtList, BOOL (*)(DWORD, const WCHAR*));
VG_CHECK_ENGINE_SHAPE(ENG_GetNotAllowToWriteExtList, BOOL (*)(DWORD*, WCHAR*));
VG_CHECK_ENGINE_SHAPE(ENG_MoveLocalFile, BOOL (*)(const WCHAR*, const WCHAR*));
VG_CHECK_ENGINE_SHAPE(ENG_CopyLocalFile, BOOL (*)(const WCHAR*, const WCHAR*));
VG_CHECK_ENGINE_SHAPE(ENG_TakeActioinOnAFile, BOOL (*)(const WCHAR*, WCHAR*, DWORD, DWORD, DWORD));

// The largest record an engine export writes or reads at a fixed size (the outbreak alert).
constexpr std::size_t kEngineScratchBytes = 20480;
constexpr std::size_t kRealTimeRecordBytes = 1708;
constexpr std::size_t kRealTimeBaseBytes = 1640;
constexpr std::size_t kManualRecordBytes = 1688;
constexpr std::size_t kDirectionInForceOffset = 1612;
constexpr std::size_t kDirectionOffset = 1616;
constexpr std::size_t kPathChars = 260;
constexpr std::size_t kItemChars = 264;  // the 528-byte path field of an exclusion item
constexpr std::size_t kVirusInfoBytes = 28;
constexpr std::size_t kDeniedExtensionChars = 257;
constexpr std::size_t kMessageTextBytes = 1024;
constexpr std::size_t kPagerFieldChars = 49;
constexpr std::size_t kMaxOpenVirusLists = 64;
constexpr std::size_t kMaxScanIds = 4096;
constexpr DWORD kStatusWaitMs = 5000;
constexpr DWORD kThreadNotStarted = 155;
constexpr DWORD kAbandonedWait = 0x80010120;

// ---- Calls ----------------------------------------------------------------------------------

LibraryBinding& engine() {
  return engineLibrary();
}

// A boolean export: its status (0, the last error, or 0xFFFFFFFF).
template <typename... Params, typename... Args>
DWORD callBool(const char* name, Args... args) {
  auto fn = engine().find<BOOL (*)(Params...)>(name);
  if (!fn) return fn.code();
  setLastError(err::kSuccess);
  return booleanStatus((*fn)(args...));
}

// An export that returns a value or a code.
template <typename Result, typename... Params, typename... Args>
Expected<Result> callValue(const char* name, Args... args) {
  auto fn = engine().find<Result (*)(Params...)>(name);
  if (!fn) return fail(fn.code());
  return (*fn)(args...);
}

template <typename... Params, typename... Args>
DWORD callCode(const char* name, Args... args) {
  auto result = callValue<DWORD, Params...>(name, args...);
  return result ? *result : result.code();
}

// The scratch record, grown to hold `bytes` (87 for more than a request may hold).
Expected<BYTE*> scratch(RequestFrame& frame, std::uint64_t bytes) {
  if (bytes > kMaxRequestBytes) return fail(err::kInvalidParameter);
  return frame.reply(std::max<std::size_t>(kEngineScratchBytes, static_cast<std::size_t>(bytes)));
}

BYTE* at(RequestFrame& frame, std::size_t offset) {
  return frame.reply(kEngineScratchBytes) + offset;
}

// ---- Handles given to clients ----------------------------------------------------------------

// Ids of the engine's manual scans, both ways; the oldest id goes when the table is full.
class ScanIds {
 public:
  DWORD idOf(EngineHandle scan) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_ids.find(scan); found != m_ids.end()) return found->second;
    if (m_scans.size() >= kMaxScanIds) {
      m_ids.erase(m_scans.begin()->second);
      m_scans.erase(m_scans.begin());
    }
    DWORD id;
    do {
      id = m_next++;
      if (m_next == 0xFFFFFFFFu) m_next = 1;
    } while (id == 0 || m_scans.count(id) != 0);
    m_scans.emplace(id, scan);
    m_ids.emplace(scan, id);
    return id;
  }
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
  explicit VirusList(EngineHandle handle) : m_handle(handle) {}
  VirusList(const VirusList&) = delete;
  VirusList& operator=(const VirusList&) = delete;

  DWORD read(const char* name, RequestFrame& frame) {
    std::lock_guard lock(m_mutex);
    const DWORD capacity = frame.read<DWORD>(8);
    auto entries = scratch(frame, 12 + std::uint64_t{capacity} * kVirusInfoBytes);
    if (!entries) return entries.code();
    auto read = callValue<DWORD, EngineHandle, void*, DWORD>(name, m_handle, *entries + 12,
                                                             capacity);
    if (!read) return read.code();
    frame.put<DWORD>(8, *read);
    return err::kSuccess;
  }
  DWORD close() {
    std::lock_guard lock(m_mutex);
    if (m_handle == 0) return err::kInvalidHandle;
    return callBool<EngineHandle>("ENG_CloseDetectableVirusesList", std::exchange(m_handle, 0));
  }

 private:
  std::mutex m_mutex;
  EngineHandle m_handle;
};

HandleTable<VirusList>& virusLists() {
  static HandleTable<VirusList> table(kMaxOpenVirusLists);
  return table;
}

// ---- Real-time settings ----------------------------------------------------------------------

bool directionWordsDiffer(const BYTE* before, const BYTE* after) {
  return std::memcmp(before + kDirectionInForceOffset, after + kDirectionInForceOffset, 4) != 0 ||
         std::memcmp(before + kDirectionOffset, after + kDirectionOffset, 4) != 0;
}

// Stores the real-time settings; a change of direction is told to the information server.
DWORD setRealTimeSettings(RequestFrame& frame, bool baseForm) {
  BYTE before[kRealTimeRecordBytes] = {};
  const bool haveBefore =
      callBool<void*>("ENG_GetRealTimeScanConfigInfo", static_cast<void*>(before)) ==
      err::kSuccess;
  BYTE record[kRealTimeRecordBytes] = {};
  // The base form gets an enhanced part whose first word is 0.
  std::memcpy(record, at(frame, 0), baseForm ? kRealTimeBaseBytes : kRealTimeRecordBytes);
  if (const DWORD set = callBool<const void*>("ENG_SetRealTimeScanConfigInfo",
                                              static_cast<const void*>(record));
      set != err::kSuccess)
    return set;
  if (haveBefore && directionWordsDiffer(before, record)) {
    CAgRpcClient agent;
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
  EngineHandle scan = 0;
  ScanStatusRecord status{};
};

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
  if (event == nullptr) status = booleanStatus(kFalse);
  bool leftSet = false;
  while (event != nullptr) {
    const DWORD woke = leftSet ? platform::waitAny({&stop.waitable()}, kStatusWaitMs)
                               : platform::waitAny({&stop.waitable(), event}, kStatusWaitMs);
    if (woke == platform::kWaitObject0) {
      status = err::kRpcCallCancelled;
      break;
    }
    if (woke == platform::kWaitObject0 + 1) {
      srvTrace(kTraceInfo, "%s send event to agent now.", kName);
      if (status = send(); status != err::kSuccess) break;
      leftSet = platform::waitAny({event}, 0) == platform::kWaitObject0;
      continue;
    }
    if (woke == platform::kWaitTimeout) {
      leftSet = false;
      event = engineScanEvent(record.scan);
      if (event == nullptr) status = err::kWaitTimeout;
      continue;
    }
    status = woke == platform::kWaitAbandoned0 + 1 ? kAbandonedWait
             : woke == platform::kWaitFailed      ? lastError()
                                                  : woke;
    break;
  }
  if (status != err::kRpcCallCancelled) (void)send();
  srvTrace(status == err::kRpcCallCancelled ? kTraceInfo : kTraceError, "%s End = %u", kName,
           status);
}

bool startStatusThread(EngineHandle scan, DWORD id, RequestFrame& frame, std::size_t addressOffset,
                       std::size_t portOffset) {
  auto stop = libraryStopEvent();
  if (!stop) return false;
  StatusThreadRecord record;
  record.scan = scan;
  record.status.scanHandle = id;
  const std::u16string computer = platform::toUtf16(detail::localComputerName());
  std::memcpy(record.status.serverName, computer.data(),
              std::min<std::size_t>(computer.size(), 48) * 2);
  const std::u16string console = frame.wideText(addressOffset, 15);
  std::memcpy(record.status.consoleAddress, console.data(), console.size() * 2);
  record.status.callbackPort = frame.read<DWORD>(portOffset);
  std::lock_guard lock(g_statusThreadsMutex);
  g_statusThreads.remove_if([](platform::WorkerThread& thread) {
    if (!thread.finished()) return false;
    (void)thread.join(0);
    return true;
  });
  try {
    g_statusThreads.emplace_back(
        [record](const platform::StopEvent& stopEvent) { waitStatusUpdate(record, stopEvent); },
        std::move(stop));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// The target folder list of a scan request: the scratch must hold its whole stated length.
DWORD holdTargetList(RequestFrame& frame, std::size_t offset, bool useStored) {
  if (useStored) return err::kSuccess;
  auto list = scratch(frame, offset + std::uint64_t{frame.read<DWORD>(offset)});
  return list ? err::kSuccess : list.code();
}

DWORD newManualScan(RequestFrame& frame) {
  if (frame.replySize() == 0) return err::kInvalidHandle;
  const DWORD useStoredSettings = frame.read<DWORD>(4);
  const DWORD useStoredTargets = frame.read<DWORD>(1696);
  if (const DWORD held = holdTargetList(frame, 1700, useStoredTargets); held != err::kSuccess)
    return held;
  setLastError(err::kSuccess);
  auto scan = callValue<EngineHandle, void*, BOOL, void*, BOOL>(
      "ENG_NewManualScan", static_cast<void*>(at(frame, 8)), static_cast<BOOL>(useStoredSettings),
      static_cast<void*>(at(frame, 1700)), static_cast<BOOL>(useStoredTargets));
  if (!scan) return scan.code();
  g_currentScan = *scan;
  const DWORD id = *scan == 0 ? 0 : scanIds().idOf(*scan);
  frame.put<DWORD>(0, id);
  srvTrace(kTraceInfo, "####In RPCFN_ENG_NewManualScan. Ret Handle is %x", id);
  if (*scan == 0) return booleanStatus(kFalse);
  if (!startStatusThread(*scan, id, frame, 1708, 1740)) {
    (void)callBool<EngineHandle>("ENG_TerminateManualScan", *scan);
    return kThreadNotStarted;
  }
  return err::kSuccess;
}

DWORD timedNewManualScan(RequestFrame& frame) {
  if (frame.replySize() == 0) return err::kInvalidHandle;
  const DWORD useStoredSettings = frame.read<DWORD>(8);
  const DWORD useStoredTargets = frame.read<DWORD>(1704);
  if (const DWORD held = holdTargetList(frame, 1708, useStoredTargets); held != err::kSuccess)
    return held;
  setLastError(err::kSuccess);
  auto scan = callValue<EngineHandle, void*, BOOL, void*, BOOL, BOOL>(
      "ENG_TimedNewManualScan", static_cast<void*>(at(frame, 12)),
      static_cast<BOOL>(useStoredSettings), static_cast<void*>(at(frame, 1708)),
      static_cast<BOOL>(useStoredTargets), kFalse);
  if (!scan) return scan.code();
  const DWORD id = *scan == 0 ? 0 : scanIds().idOf(*scan);
  frame.put<std::uint64_t>(0, id);
  if (*scan == 0) return booleanStatus(kFalse);
  if (!startStatusThread(*scan, id, frame, 1716, 1748)) {
    (void)callBool<EngineHandle>("ENG_TerminateManualScan", *scan);
    return kThreadNotStarted;
  }
  return err::kSuccess;
}

DWORD readManualScanStatus(RequestFrame& frame) {
  auto scan = scanIds().scanOf(frame.read<DWORD>(0));
  if (!scan) return scan.code();
  // The block is the handle followed by the engine's 32-byte status record (its reserved word,
  // the valid flag, then the counters), which goes in as it came and comes back whole.
  BYTE status[sizeof(engine::structVirusScanStatus)] = {};
  std::memcpy(status, at(frame, 4), sizeof status);
  const DWORD result =
      callBool<EngineHandle, void*>("ENG_ReadManualScanStatus", *scan, static_cast<void*>(status));
  if (result != err::kSuccess) return result;
  std::memcpy(at(frame, 4), status, sizeof status);
  return err::kSuccess;
}

DWORD manualScanHandles(RequestFrame& frame) {
  const DWORD capacity = std::min<DWORD>(frame.read<DWORD>(0), (kMaxRequestBytes - 8) / 8);
  std::vector<EngineHandle> handles(capacity);
  auto count = callValue<DWORD, void*, DWORD>("ENG_GetManualScanHandleItems",
                                              static_cast<void*>(handles.data()), capacity);
  if (!count) return count.code();
  const DWORD filled = std::min(*count, capacity);
  auto out = scratch(frame, 8 + std::uint64_t{filled} * 8);
  if (!out) return out.code();
  for (DWORD i = 0; i < filled; ++i)
    frame.put<std::uint64_t>(8 + i * 8, handles[i] == 0 ? 0 : scanIds().idOf(handles[i]));
  frame.put<DWORD>(0, *count);
  return err::kSuccess;
}

// ---- Lists and files -------------------------------------------------------------------------

// A wide text of the request copy, terminated, for an export that reads up to its terminator.
std::u16string textAt(RequestFrame& frame, std::size_t offset, std::size_t maxChars) {
  return frame.wideText(offset, maxChars);
}

DWORD addItem(RequestFrame& frame, const char* name, std::size_t offset) {
  const std::u16string text = textAt(frame, offset, kItemChars);
  return callBool<const WCHAR*>(name, text.c_str());
}

DWORD getItem(RequestFrame& frame, const char* name) {
  WCHAR item[kItemChars] = {};
  const DWORD status = callBool<DWORD, WCHAR*>(name, frame.read<DWORD>(0), item);
  if (status == err::kSuccess) {
    item[kItemChars - 1] = 0;
    frame.put(4, item);
  }
  return status;
}

DWORD takeAction(RequestFrame& frame) {
  if (frame.replySize() == 0) return err::kInvalidHandle;
  const std::u16string path = textAt(frame, 0, kPathChars);
  WCHAR result[kPathChars] = {};
  std::memcpy(result, at(frame, 520), sizeof result);
  result[kPathChars - 1] = 0;
  const std::uint64_t key = frame.read<std::uint64_t>(1048);
  const DWORD status = callBool<const WCHAR*, WCHAR*, DWORD, DWORD, DWORD>(
      "ENG_TakeActioinOnAFile", path.c_str(), result, frame.read<DWORD>(1040),
      static_cast<DWORD>(key), static_cast<DWORD>(key >> 32));
  result[kPathChars - 1] = 0;
  frame.put(520, result);
  return status;
}

DWORD twoPaths(RequestFrame& frame, const char* name) {
  const std::u16string source = textAt(frame, 0, kPathChars);
  const std::u16string target = textAt(frame, 520, kPathChars);
  return callBool<const WCHAR*, const WCHAR*>(name, source.c_str(), target.c_str());
}

DWORD virusPatternList(RequestFrame& frame, bool set) {
  const DWORD count = frame.read<DWORD>(0);
  auto entries = scratch(frame, 4 + std::uint64_t{count} * kVirusInfoBytes);
  if (!entries) return entries.code();
  return callBool<void*, DWORD>(set ? "ENG_SetExceptionVirusPatternList"
                                    : "ENG_GetExceptionVirusPatternList",
                                static_cast<void*>(*entries + 4), count);
}

DWORD setDeniedExtensions(RequestFrame& frame) {
  const std::u16string list = textAt(frame, 4, kDeniedExtensionChars);
  return callBool<DWORD, const WCHAR*>("ENG_SetNotAllowToWriteExtList", frame.read<DWORD>(0),
                                       list.c_str());
}

DWORD getDeniedExtensions(RequestFrame& frame) {
  DWORD all = 0;
  WCHAR list[kDeniedExtensionChars] = {};
  const DWORD status = callBool<DWORD*, WCHAR*>("ENG_GetNotAllowToWriteExtList", &all, list);
  if (status == err::kSuccess) {
    list[kDeniedExtensionChars - 1] = 0;
    frame.put(0, all);
    frame.put(4, list);
  }
  return status;
}

DWORD setMessageText(RequestFrame& frame) {
  BYTE text[kMessageTextBytes + 2] = {};
  std::memcpy(text, at(frame, 4), kMessageTextBytes);
  return callBool<DWORD, const void*>("ENG_SetNotifyMessageConfig", frame.read<DWORD>(0),
                                      static_cast<const void*>(text));
}

DWORD getPagerServer(RequestFrame& frame) {
  WCHAR first[kPagerFieldChars] = {};
  WCHAR second[kPagerFieldChars] = {};
  DWORD firstSize = kPagerFieldChars;
  DWORD secondSize = kPagerFieldChars;
  const DWORD status = callCode<WCHAR*, DWORD*, WCHAR*, DWORD*>("ENG_GetPagerServer", first,
                                                                &firstSize, second, &secondSize);
  first[kPagerFieldChars - 1] = 0;
  second[kPagerFieldChars - 1] = 0;
  frame.put(0, first);
  frame.put(98, second);
  return status;
}

DWORD setPagerServer(RequestFrame& frame) {
  const std::u16string first = textAt(frame, 0, kPagerFieldChars - 1);
  const std::u16string second = textAt(frame, 98, kPagerFieldChars - 1);
  return callCode<const WCHAR*, const WCHAR*>("ENG_SetPagerServer", first.c_str(),
                                              second.c_str());
}

DWORD getU32(RequestFrame& frame, const char* name, std::size_t offset = 0) {
  return callBool<DWORD*>(name, reinterpret_cast<DWORD*>(at(frame, offset)));
}

DWORD recordIn(RequestFrame& frame, const char* name) {
  return callBool<const void*>(name, static_cast<const void*>(at(frame, 0)));
}

DWORD recordOut(RequestFrame& frame, const char* name) {
  return callBool<void*>(name, static_cast<void*>(at(frame, 0)));
}

DWORD serve(RequestFrame& frame) {
  at(frame, 0);
  switch (frame.code()) {
    case 0x30001: return callBool<>("ENG_StopRealTimeScan");
    case 0x30002: return callBool<>("ENG_ReStartRealTimeScan");
    case 0x30003: {
      BYTE record[kRealTimeRecordBytes] = {};
      const DWORD status =
          callBool<void*>("ENG_GetRealTimeScanConfigInfo", static_cast<void*>(record));
      if (status == err::kSuccess) std::memcpy(at(frame, 0), record, kRealTimeBaseBytes);
      return status;
    }
    case 0x30004: return setRealTimeSettings(frame, true);
    case 0x3004F: return recordOut(frame, "ENG_GetRealTimeScanConfigInfo");
    case 0x30050: return setRealTimeSettings(frame, false);
    case 0x30016: return recordOut(frame, "ENG_ReadRealTimeScanStatus");
    case 0x3001C: return recordIn(frame, "ENG_SetRealTimeScanActionConfigInfo");
    case 0x3001D: return recordOut(frame, "ENG_GetRealTimeScanActionConfigInfo");
    case 0x30005: return recordOut(frame, "ENG_GetManualScanConfigInfo");
    case 0x30006: return recordIn(frame, "ENG_SetManualScanConfigInfo");
    case 0x3001E: return recordOut(frame, "ENG_GetManualScanActionConfigInfo");
    case 0x3001F: return recordIn(frame, "ENG_SetManualScanActionConfigInfo");
    case 0x30020: return recordIn(frame, "ENG_SetScanGlobalConfigInfo");
    case 0x30021: return recordOut(frame, "ENG_GetScanGlobalConfigInfo");
    case 0x3000A: return getU32(frame, "ENG_GetManualScanTargetFolderListSize");
    case 0x3000B:
      return callBool<void*, DWORD>("ENG_GetManualScanTargetFolderList",
                                    static_cast<void*>(at(frame, 0)), frame.replySize());
    case 0x3000C: {
      if (const DWORD held = holdTargetList(frame, 0, false); held != err::kSuccess) return held;
      return recordIn(frame, "ENG_SetManualScanTargetFolderList");
    }
    case 0x3000D: return newManualScan(frame);
    case 0x30010: return timedNewManualScan(frame);
    case 0x30007: return callBool<EngineHandle>("ENG_StopManualScan", g_currentScan.load());
    case 0x30008: return callBool<EngineHandle>("ENG_ResumeManualScan", g_currentScan.load());
    case 0x30009: return callBool<EngineHandle>("ENG_TerminateManualScan", g_currentScan.load());
    case 0x30055: return callCode<>("ENG_TerminateAllManualScan");
    case 0x3000E: return readManualScanStatus(frame);
    case 0x30014: {
      auto count = callValue<DWORD>("ENG_GetTotalManualScanHandleItemsNumber");
      if (!count) return count.code();
      frame.put<DWORD>(0, *count);
      return err::kSuccess;
    }
    case 0x30015: return manualScanHandles(frame);
    case 0x3000F: {
      auto result = callValue<DWORD, DWORD>("ENG_Test", frame.read<DWORD>(4));
      if (!result) return result.code();
      frame.put<DWORD>(0, *result);
      return err::kSuccess;
    }
    case 0x30018: {
      auto list = callValue<EngineHandle>("ENG_OpenDetectableVirusesList");
      if (!list) return list.code();
      std::uint64_t id = 0;
      if (*list != 0) {
        auto added = virusLists().add(std::make_shared<VirusList>(*list));
        if (!added) return added.code();
        id = *added;
      }
      frame.put<std::uint64_t>(0, id);
      return err::kSuccess;
    }
    case 0x30019: {
      auto list = virusLists().remove(frame.read<std::uint64_t>(0));
      return list ? (*list)->close() : list.code();
    }
    case 0x3001A:
    case 0x3001B: {
      auto list = virusLists().find(frame.read<std::uint64_t>(0));
      if (!list) return list.code();
      return (*list)->read(frame.code() == 0x3001A ? "ENG_ReadFromFirstDetectableVirusInfos"
                                                   : "ENG_ReadNextDetectableVirusInfos",
                           frame);
    }
    case 0x30045: return callBool<DWORD>("ENG_SetVirusPatternOutOfDateDays", frame.read<DWORD>(0));
    case 0x30046: return getU32(frame, "ENG_GetVirusPatternOutOfDateDays");
    case 0x30056: return callBool<DWORD>("ENG_SetSPYPatternOutOfDateDays", frame.read<DWORD>(0));
    case 0x30057: return getU32(frame, "ENG_GetSPYPatternOutOfDateDays");
    case 0x30044: return takeAction(frame);
    case 0x30047: return recordOut(frame, "ENG_SendEMail");
    case 0x30048: return twoPaths(frame, "ENG_MoveLocalFile");
    case 0x30049: return twoPaths(frame, "ENG_CopyLocalFile");
    case 0x3004A: {
      const std::u16string path = textAt(frame, 0, kPathChars);
      return callBool<const WCHAR*>("ENG_DeleteLocalFile", path.c_str());
    }
    case 0x3004B: {
      if (const DWORD set =
              callBool<DWORD>("ENG_SetDontScanBackupFolder", frame.read<DWORD>(4));
          set == err::kModNotFound || set == err::kProcNotFound)
        return set;
      const DWORD set = callBool<DWORD>("ENG_SetDontScanMovedFolder", frame.read<DWORD>(0));
      return set == err::kModNotFound || set == err::kProcNotFound ? set : err::kSuccess;
    }
    case 0x3004C: {
      auto backup = callValue<DWORD>("ENG_GetDontScanBackupFolder");
      if (!backup) return backup.code();
      auto moved = callValue<DWORD>("ENG_GetDontScanMovedFolder");
      if (!moved) return moved.code();
      frame.put<DWORD>(4, *backup);
      frame.put<DWORD>(0, *moved);
      return err::kSuccess;
    }
    case 0x3004E: {
      DWORD size = frame.replySize();
      return callCode<void*, DWORD*>("ENG_GetEngineDefaultExtList",
                                     static_cast<void*>(at(frame, 0)), &size);
    }
    case 0x30053:
      return callCode<DWORD*>("ENG_GetActiveActionListSize",
                              reinterpret_cast<DWORD*>(at(frame, 0)));
    case 0x30054:
      return callCode<void*, DWORD>("ENG_GetActiveActionList", static_cast<void*>(at(frame, 0)),
                                    frame.replySize());
    // Exclusion and deny-write lists.
    case 0x30023: return addItem(frame, "ENG_AddVirusScanExceptionFolder", 4);
    case 0x30026: return addItem(frame, "ENG_AddVirusScanExceptionFile", 4);
    case 0x30060: return addItem(frame, "ENG_AddVirusScanExceptionExtension", 4);
    case 0x30029: return addItem(frame, "ENG_AddNotAllowToWriteFolder", 0);
    case 0x30024: return getItem(frame, "ENG_GetVirusScanExceptionFolder");
    case 0x30027: return getItem(frame, "ENG_GetVirusScanExceptionFile");
    case 0x30061: return getItem(frame, "ENG_GetVirusScanExceptionExtension");
    case 0x3002A: return getItem(frame, "ENG_GetNotAllowToWriteFolder");
    case 0x30025: return addItem(frame, "ENG_DeleteVirusScanExceptionFolder", 0);
    case 0x30028: return addItem(frame, "ENG_DeleteVirusScanExceptionFile", 0);
    case 0x30062: return addItem(frame, "ENG_DeleteVirusScanExceptionExtension", 0);
    case 0x3002B: return addItem(frame, "ENG_DeleteNotAllowToWriteFolder", 0);
    case 0x3002C: return callBool<>("ENG_DeleteAllVirusScanExceptionFolder");
    case 0x3002D: return callBool<>("ENG_DeleteAllVirusScanExceptionFile");
    case 0x30063: return callBool<>("ENG_DeleteAllVirusScanExceptionExtension");
    case 0x3002E: return callBool<>("ENG_DeleteAllNotAllowToWriteFolder");
    case 0x3002F: return getU32(frame, "ENG_GetExceptionVirusPatternListNumber");
    case 0x30030: return virusPatternList(frame, false);
    case 0x30031: return virusPatternList(frame, true);
    case 0x30200: return setDeniedExtensions(frame);
    case 0x30201: return getDeniedExtensions(frame);
    // Alert settings and sends.
    case 0x30500: return recordIn(frame, "ENG_SetNotifyPrintJobsConfig");
    case 0x30501: return recordOut(frame, "ENG_GetAllNotifyConfig");
    case 0x30502: return recordIn(frame, "ENG_SetAllNotifyConfig");
    case 0x30503: return recordOut(frame, "ENG_GetNotifyMessageBoxConfig");
    case 0x30504: return recordIn(frame, "ENG_SetNotifyMessageBoxConfig");
    case 0x30505: return recordOut(frame, "ENG_GetNotifyInternetMailConfig");
    case 0x30506: return recordIn(frame, "ENG_SetNotifyInternetMailConfig");
    case 0x30507: return recordOut(frame, "ENG_GetNotifyPagerConfig");
    case 0x30508: return recordIn(frame, "ENG_SetNotifyPagerConfig");
    case 0x30509: return recordOut(frame, "ENG_GetNotifyPrintJobsConfig");
    case 0x3050A: return recordOut(frame, "ENG_GetNotifySNMP_TrapConfig");
    case 0x3050B: return recordIn(frame, "ENG_SetNotifySNMP_TrapConfig");
    case 0x3050C: return setMessageText(frame);
    case 0x3050D:
      return callBool<DWORD, void*>("ENG_GetNotifyMessageConfig", frame.read<DWORD>(0),
                                    static_cast<void*>(at(frame, 4)));
    case 0x3050E: return callBool<DWORD>("ENG_SetNotifyCategory", frame.read<DWORD>(0));
    case 0x3050F: return getU32(frame, "ENG_GetNotifyCategory");
    case 0x30510: return callBool<DWORD>("ENG_SetNotifyChannel", frame.read<DWORD>(0));
    case 0x30511: return getU32(frame, "ENG_GetNotifyChannel");
    case 0x30512: return recordIn(frame, "ENG_SetOutbreakAlertInfo");
    case 0x30513: return recordOut(frame, "ENG_GetOutbreakAlertInfo");
    case 0x30514: return getU32(frame, "ENG_GetPagerABTableLength");
    case 0x30515:
      return callBool<void*, DWORD>("ENG_GetPagerABTable", static_cast<void*>(at(frame, 0)),
                                    frame.replySize());
    case 0x30516:
      return callBool<const void*, DWORD>("ENG_SetPagerABTable",
                                          static_cast<const void*>(at(frame, 0)),
                                          static_cast<DWORD>(frame.request().size()));
    case 0x30517: return recordIn(frame, "ENG_DoNotifyMessageBox");
    case 0x30518: return recordIn(frame, "ENG_DoNotifyInternetMail");
    case 0x30519: return recordIn(frame, "ENG_DoNotifyPrintJobs");
    case 0x3051A: return recordIn(frame, "ENG_DoNotifySNMP_Trap");
    case 0x3051B: return recordIn(frame, "ENG_DoOBA_NotifyMessageBox");
    case 0x3051C: return recordIn(frame, "ENG_DoOBA_NotifyInternetMail");
    case 0x3051D: return recordIn(frame, "ENG_DoOBA_NotifyPrintJobs");
    case 0x3051E: return recordIn(frame, "ENG_DoOBA_NotifySNMP_Trap");
    case 0x3051F: return callBool<>("ENG_DoNotifyPager");
    case 0x30520: return callBool<>("ENG_DoOBA_NotifyPager");
    case 0x30521: return getPagerServer(frame);
    case 0x30522: return setPagerServer(frame);
    default: return taskOperations(frame);
  }
}

}  // namespace

DWORD engineOperations(RequestFrame& frame) {
  return serve(frame);
}

void closeEngineHandles() {
  for (auto& list : virusLists().takeAll()) (void)list->close();
  g_currentScan = 0;
}

void stopScanStatusThreads(std::chrono::milliseconds realTimeout) {
  std::list<platform::WorkerThread> threads;
  {
    std::lock_guard lock(g_statusThreadsMutex);
    threads.swap(g_statusThreads);
  }
  for (auto& thread : threads) {
    if (!thread.joinWithin(realTimeout))
      srvTrace(kTraceError, "ThreadWaitStatusUpdate did not end");
  }
}

}  // namespace vg::rpc
