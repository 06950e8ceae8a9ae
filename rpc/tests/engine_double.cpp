// The engine library stand-in of the RPC tests.
#include "rpc/tests/engine_double.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engcore/eng_alerts.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_filer.h"
#include "engine/engcore/eng_pattern.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/file_find.h"

using vg::BOOL;
using vg::BYTE;
using vg::DWORD;
using vg::WCHAR;
using vg::rpc::testing_support::EngineDoubleScan;
using vg::rpc::testing_support::EngineDoubleState;

namespace {

// Implements the engine's exported functions over one in-memory state, so that the RPC tests can
// set what the engine holds, see which calls reached it and make a chosen call fail. A function
// that takes part in this begins with enter(), which logs its name and may refuse it, and then
// locks the state again for its own work. Settings, lists, tasks and filers are plain values that
// the set functions store and the get functions return. Scans are shared objects that outlive
// their termination, while file moves, deletions and folder searches act on the real file system.
EngineDoubleState& state() {
  static EngineDoubleState instance;
  return instance;
}

// Records the call; false (with the set error) when a failure was asked for.
bool enter(const char* name) {
  auto& s = state();
  // The lock is released when enter() returns, so each caller takes it again for its own work.
  // Calling enter() with the lock already held would block.
  std::lock_guard lock(s.mutex);
  s.calls.emplace_back(name);
  // The name is cleared before returning, so a requested failure happens once and the next call of
  // the same name succeeds. The refused call has already been logged.
  if (s.failName == name) {
    s.failName.clear();
    vg::setLastError(s.failWith);
    return false;
  }
  return true;
}

// Takes no lock, so the caller must hold the state's mutex for as long as it uses the reference. A
// name not seen before gets an empty list.
std::vector<std::u16string>& list(const std::string& name) {
  return state().lists[name];
}

// The first argument is the name to log, such as ENG_AddNotAllowToWriteFolder, and the second is
// the key of the list, NotAllowToWriteFolder. Text already in the list is added again.
BOOL add(const char* call, const char* name, const WCHAR* text) {
  if (!enter(call)) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  list(name).emplace_back(text);
  return vg::kTrue;
}

BOOL get(const char* call, const char* name, DWORD index, WCHAR* buffer) {
  if (!enter(call)) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  auto& items = list(name);
  // Indexes start at 1. With three items, index 3 returns the last one and index 4 ends the
  // enumeration with kNoMoreItems; index 0 is refused in the same way.
  if (index == 0 || index > items.size()) {
    vg::setLastError(vg::err::kNoMoreItems);
    return vg::kFalse;
  }
  const auto& item = items[index - 1];
  // The added 1 takes the terminator along, so "/ab" copies four characters; no more than 256 are
  // written.
  std::copy_n(item.c_str(), std::min<std::size_t>(item.size() + 1, 256), buffer);
  return vg::kTrue;
}

// Registers a scan under the next handle number. Handles are never used twice, so that of a
// terminated scan stays unknown afterwards.
std::uint64_t newScan(bool timed) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto scan = std::make_shared<EngineDoubleScan>();
  scan->timed = timed;
  // A manual-reset event stays signalled until it is reset, so every waiter sees it and not just
  // the first.
  scan->event = vg::platform::NamedEvent::create("", vg::platform::ResetMode::Manual).value();
  const std::uint64_t handle = s.nextScan++;
  s.scans.emplace(handle, std::move(scan));
  return handle;
}

// Hands out shared ownership, so the scan stays valid after the lock is released even if another
// thread terminates it. An unknown handle gives null.
std::shared_ptr<EngineDoubleScan> scanOf(std::uint64_t handle) {
  std::lock_guard lock(state().mutex);
  auto found = state().scans.find(handle);
  return found == state().scans.end() ? nullptr : found->second;
}

}  // namespace

// C linkage keeps the names unmangled and default visibility exports them, so that they can be
// looked up by plain name once the library is loaded.
#define VG_DOUBLE extern "C" __attribute__((visibility("default")))

// The test's way into the state. The task event is created on the first call, under the lock, and
// later calls leave it alone. The pointer refers to a static object, so it is good only while the
// library stays loaded.
EngineDoubleState* EngineDouble_State() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.taskEvent.valid())
    s.taskEvent = vg::platform::NamedEvent::create("", vg::platform::ResetMode::Manual).value();
  return &s;
}

// ---- Settings
VG_DOUBLE BOOL ENG_GetRealTimeScanConfigInfo(vg::engine::STRUCT_RealTimeConfigInfoEx* record) {
  if (!enter("ENG_GetRealTimeScanConfigInfo")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // A fixed 1708 bytes in both directions: the caller's record and the stored one must each be at
  // least that long.
  std::memcpy(record, state().realTime.data(), 1708);
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_SetRealTimeScanConfigInfo(
    const vg::engine::STRUCT_RealTimeConfigInfoEx* record) {
  if (!enter("ENG_SetRealTimeScanConfigInfo")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  std::memcpy(state().realTime.data(), record, 1708);
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetManualScanConfigInfo(vg::engine::STRUCT_NewVirusScanDirectorEx* record) {
  if (!enter("ENG_GetManualScanConfigInfo")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // The manual record is 1688 bytes and shared with ENG_SetManualScanConfigInfo further down, so
  // what is set there is read back here.
  std::memcpy(record, state().manual.data(), 1688);
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetManualScanTargetFolderListSize(DWORD* size) {
  if (!enter("ENG_GetManualScanTargetFolderListSize")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // Having no stored list is reported as a failure with its own error code, not as a size of zero.
  if (state().targetList.empty()) {
    vg::setLastError(0x2012010B);
    return vg::kFalse;
  }
  *size = static_cast<DWORD>(state().targetList.size());
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetManualScanTargetFolderList(vg::engine::structTargetFolderList* out,
                                                   DWORD size) {
  if (!enter("ENG_GetManualScanTargetFolderList")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // A buffer larger than the list is accepted, and only the stored bytes are written to it.
  if (state().targetList.empty() || size < state().targetList.size()) {
    vg::setLastError(vg::err::kInsufficientBuffer);
    return vg::kFalse;
  }
  std::memcpy(out, state().targetList.data(), state().targetList.size());
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_SetManualScanTargetFolderList(const vg::engine::structTargetFolderList* in) {
  if (!enter("ENG_SetManualScanTargetFolderList")) return vg::kFalse;
  DWORD length = 0;
  // The block describes itself: its first four bytes are its total length, which decides how much
  // is copied. The memory behind the pointer must really be that long.
  std::memcpy(&length, in, 4);
  std::lock_guard lock(state().mutex);
  const auto* bytes = reinterpret_cast<const BYTE*>(in);
  state().targetList.assign(bytes, bytes + length);
  return vg::kTrue;
}

// ---- Lists
#define VG_LIST_EXPORTS(stem)                                                   \
  VG_DOUBLE BOOL ENG_Add##stem(const WCHAR* text) {                             \
    return add("ENG_Add" #stem, #stem, text);                                   \
  }                                                                             \
  VG_DOUBLE BOOL ENG_Get##stem(DWORD index, WCHAR* buffer) {                    \
    return get("ENG_Get" #stem, #stem, index, buffer);                          \
  }                                                                             \
  VG_DOUBLE BOOL ENG_Delete##stem(const WCHAR* text) {                          \
    if (!enter("ENG_Delete" #stem)) return vg::kFalse;                          \
    std::lock_guard lock(state().mutex);                                        \
    auto& items = list(#stem);                                                  \
    auto found = std::find(items.begin(), items.end(), std::u16string(text));   \
    if (found == items.end()) {                                                 \
      vg::setLastError(vg::err::kFileNotFound);                                 \
      return vg::kFalse;                                                        \
    }                                                                           \
    items.erase(found);                                                         \
    return vg::kTrue;                                                           \
  }
// Each line defines an add, a get and a delete function over the list named by the stem. The first
// gives ENG_AddVirusScanExceptionFolder and its two companions, all on the list
// "VirusScanExceptionFolder". Deleting removes the first equal entry only, and fails with
// kFileNotFound if there is none.
VG_LIST_EXPORTS(VirusScanExceptionFolder)
VG_LIST_EXPORTS(VirusScanExceptionFile)
VG_LIST_EXPORTS(VirusScanExceptionExtension)
VG_LIST_EXPORTS(NotAllowToWriteFolder)

// ---- Local files: the files themselves (the engine's own move fails when asked to)
VG_DOUBLE BOOL ENG_MoveLocalFile(const WCHAR* source, const WCHAR* target) {
  if (!enter("ENG_MoveLocalFile")) return vg::kFalse;
  // rename() replaces an existing target and cannot cross file systems; its errno is turned into
  // the engine's kind of error code.
  if (::rename(vg::platform::toUtf8(source).c_str(), vg::platform::toUtf8(target).c_str()) != 0) {
    vg::setLastError(vg::err::fromErrno(errno));
    return vg::kFalse;
  }
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_DeleteLocalFile(const WCHAR* path) {
  if (!enter("ENG_DeleteLocalFile")) return vg::kFalse;
  if (::unlink(vg::platform::toUtf8(path).c_str()) != 0) {
    vg::setLastError(vg::err::fromErrno(errno));
    return vg::kFalse;
  }
  return vg::kTrue;
}

// ---- Manual scans
VG_DOUBLE std::uint64_t ENG_NewManualScan(const vg::engine::STRUCT_NewVirusScanDirectorEx*, BOOL,
                                          const vg::engine::structTargetFolderList*, BOOL) {
  // The arguments are ignored, so a test can see that a scan was started but not with which
  // settings. A handle of 0 means failure.
  if (!enter("ENG_NewManualScan")) return 0;
  return newScan(false);
}
VG_DOUBLE std::uint64_t ENG_TimedNewManualScan(const vg::engine::STRUCT_NewTimedVirusScanDirector*,
                                               BOOL, const vg::engine::structTargetFolderList*,
                                               BOOL, BOOL) {
  if (!enter("ENG_TimedNewManualScan")) return 0;
  return newScan(true);
}
VG_DOUBLE BOOL ENG_StopManualScan(std::uint64_t handle) {
  if (!enter("ENG_StopManualScan")) return vg::kFalse;
  // scanOf() takes and releases the lock itself, so the check has to come before the guard below.
  if (!scanOf(handle)) {
    vg::setLastError(vg::err::kInvalidHandle);
    return vg::kFalse;
  }
  std::lock_guard lock(state().mutex);
  // Stopping only notes the handle. The scan stays in the map, so its status can still be read and
  // it can still be terminated.
  state().pausedScan = handle;
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_TerminateManualScan(std::uint64_t handle) {
  if (!enter("ENG_TerminateManualScan")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  auto found = state().scans.find(handle);
  if (found == state().scans.end()) return vg::kFalse;
  // The scan is kept before its map entry goes, because a pointer to its event may already have
  // been handed out by ENG_GetEventHandle and must stay valid.
  state().endedScans.push_back(found->second);
  state().scans.erase(found);
  return vg::kTrue;
}
VG_DOUBLE const vg::platform::SyncHandle* ENG_GetEventHandle(std::uint64_t handle) {
  auto scan = scanOf(handle);
  // The event lives while the library is loaded (the scan keeps it until then).
  return scan ? &scan->event : nullptr;
}
VG_DOUBLE BOOL ENG_ReadManualScanStatus(std::uint64_t handle,
                                        vg::engine::structVirusScanStatus* status) {
  if (!enter("ENG_ReadManualScanStatus")) return vg::kFalse;
  auto scan = scanOf(handle);
  if (!scan) {
    vg::setLastError(vg::err::kInvalidHandle);
    return vg::kFalse;
  }
  // Only two values are written, the state at offset 0 and the scanned count at offset 12. The
  // rest of the caller's record keeps what it held.
  auto* words = reinterpret_cast<BYTE*>(status);
  std::memcpy(words, &scan->state, 4);
  std::memcpy(words + 12, &scan->scanned, 4);
  return vg::kTrue;
}
VG_DOUBLE DWORD ENG_GetManualScanHandleItems(std::uint64_t* handles, DWORD capacity) {
  std::lock_guard lock(state().mutex);
  DWORD count = 0;
  // Counts every scan but writes only as many handles as fit: with five scans and a capacity of 2,
  // two handles are written and 5 is returned. A capacity of 0 therefore just asks for the number.
  for (const auto& [handle, scan] : state().scans) {
    if (count < capacity) handles[count] = handle;
    ++count;
  }
  return count;
}

// ---- Virus lists
// The one list the stand-in hands out: a made-up address it never reads.
vg::engine::DetectableVirusesList* const kVirusList =
    reinterpret_cast<vg::engine::DetectableVirusesList*>(std::uintptr_t{0xABCD0000});
VG_DOUBLE vg::engine::DetectableVirusesList* ENG_OpenDetectableVirusesList() {
  std::lock_guard lock(state().mutex);
  // Counts the open lists, so that a test can tell whether each open was matched by a close.
  ++state().openVirusLists;
  return kVirusList;
}
VG_DOUBLE DWORD ENG_ReadFromFirstDetectableVirusInfos(vg::engine::DetectableVirusesList*,
                                                      vg::engine::structDetectableVirusInfo* entries,
                                                      DWORD capacity) {
  // There are three made-up entries at most; a capacity of 2 yields Test.Virus.0 and Test.Virus.1.
  const DWORD count = std::min<DWORD>(capacity, 3);
  for (DWORD i = 0; i < count; ++i) {
    // Cleared first, because all 28 bytes are copied into the entry, including those after the
    // name.
    char name[28] = {};
    std::snprintf(name, sizeof name, "Test.Virus.%u", i);
    std::memcpy(&entries[i], name, 28);
  }
  return count;
}
VG_DOUBLE BOOL ENG_CloseDetectableVirusesList(vg::engine::DetectableVirusesList* list) {
  std::lock_guard lock(state().mutex);
  // Refuses a pointer that was not handed out here and a close without an open one, which also
  // keeps the counter from wrapping below zero.
  if (list != kVirusList || state().openVirusLists == 0) return vg::kFalse;
  --state().openVirusLists;
  return vg::kTrue;
}

// ---- Folder listings
VG_DOUBLE vg::engine::FindHandle ENG_FindFirstFile(const WCHAR* pattern,
                                                   vg::engine::FindData* data) {
  const auto handle = vg::platform::findFirstFile(pattern, data);
  // A failed search has no handle to close, so only valid ones are noted as open.
  if (handle != vg::platform::kInvalidFindHandle) {
    std::lock_guard lock(state().mutex);
    state().openFindHandles.insert(handle);
  }
  return handle;
}
VG_DOUBLE BOOL ENG_FindNextFile(vg::engine::FindHandle handle, vg::engine::FindData* data) {
  return vg::platform::findNextFile(handle, data)
             ? vg::kTrue
             : vg::kFalse;
}
VG_DOUBLE BOOL ENG_FindClose(vg::engine::FindHandle handle) {
  {
    // The handle is forgotten before it is closed. In the other order a search on another thread
    // could be given the same value, and its fresh entry would be erased. The block ends the lock
    // before the close itself.
    std::lock_guard lock(state().mutex);
    state().openFindHandles.erase(handle);
  }
  return vg::platform::findClose(handle) ? vg::kTrue : vg::kFalse;
}

// ---- Tasks and the rest
VG_DOUBLE const vg::platform::SyncHandle* ENG_GetTaskEventHandle() {
  // Goes through EngineDouble_State(), which creates the event if nobody has asked for it yet.
  return &EngineDouble_State()->taskEvent;
}
VG_DOUBLE BOOL ENG_NewTask(const vg::common::structTaskHeader* header) {
  if (!enter("ENG_NewTask")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // The header is read as a UTF-16 string from its first byte, so the task name there must be
  // terminated. Nothing else of the header is kept.
  state().newTasks.emplace_back(reinterpret_cast<const char16_t*>(header));
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetTaskScanNowItem(const vg::common::structTaskHeader*,
                                      vg::engine::STRUCT_NewVirusScanDirectorEx* record,
                                      vg::engine::structTargetFolderList* list, DWORD) {
  if (!enter("ENG_GetTaskScanNowItem")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // Notes only whether the caller passed a list buffer; the list itself is not filled in.
  state().scanNowItemListGiven = list != nullptr;
  // Fills the whole record with one byte value, so a test can recognise it at the other end.
  std::memset(record, 0x5C, 1688);
  return vg::kTrue;
}
VG_DOUBLE DWORD ENG_GetTaskNextPerformTime(const vg::common::structTaskHeader*) {
  return 1234567;
}
// A plain calculation that shows the argument arrived and the result came back: 5 gives 7.
VG_DOUBLE int ENG_Test(int n) {
  return n + 2;
}

// ---- Alerts
// As the alert library does: both buffers cleared whole, by the sizes given.
VG_DOUBLE DWORD ENG_GetPagerServer(WCHAR* mainServer, DWORD mainSize, WCHAR* backupServer,
                                   DWORD backupSize) {
  // Functions that return an error code hand back the one enter() has just set, instead of a false
  // result.
  if (!enter("ENG_GetPagerServer")) return vg::lastError();
  std::memset(mainServer, 0, mainSize);
  std::memset(backupServer, 0, backupSize);
  std::lock_guard lock(state().mutex);
  const auto& [main, backup] = state().pagerServers;
  // The sizes are in bytes and a character takes two, so a size of 64 allows 32 characters, the
  // terminator included.
  std::copy_n(main.c_str(), std::min<std::size_t>(main.size() + 1, mainSize / 2), mainServer);
  std::copy_n(backup.c_str(), std::min<std::size_t>(backup.size() + 1, backupSize / 2),
              backupServer);
  return 0;
}

// ---- Administration
VG_DOUBLE BOOL ENG_SetManualScanConfigInfo(const vg::engine::STRUCT_NewVirusScanDirectorEx* record) {
  if (!enter("ENG_SetManualScanConfigInfo")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  std::memcpy(state().manual.data(), record, 1688);
  return vg::kTrue;
}
// Does not go through enter(), so the call is not logged and cannot be made to fail.
VG_DOUBLE DWORD ENG_GetCurrentPatternVersionNew() {
  std::lock_guard lock(state().mutex);
  return state().patternVersion;
}
VG_DOUBLE BOOL ENG_GetLastScanTime(DWORD* time) {
  if (!enter("ENG_GetLastScanTime")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  *time = state().lastScanTime;
  // The time is written in either case; a stored time of 0 counts as no scan yet and gives a false
  // result.
  return state().lastScanTime != 0 ? vg::kTrue : vg::kFalse;
}
VG_DOUBLE BOOL ENG_SetLdxDenyWrite(DWORD kind, const WCHAR* text) {
  if (!enter("ENG_SetLdxDenyWrite")) return vg::kFalse;
  if (kind < 1 || kind > 6) {
    vg::setLastError(vg::err::kInvalidParameter);
    return vg::kFalse;
  }
  // Lists (kind 3) are zero-terminated paths ending with an empty one: kept as "a|b|".
  std::u16string shown;
  if (kind == 3) {
    // Each step skips one path and its terminator, and the loop ends at the empty path. A list
    // that starts with an empty path is kept as empty text.
    for (const WCHAR* at = text; *at != 0; at += std::char_traits<char16_t>::length(at) + 1) {
      shown += at;
      shown.push_back(u'|');
    }
  } else {
    shown = text;
  }
  std::lock_guard lock(state().mutex);
  state().ldxDenyWrites.emplace_back(kind, shown);
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetTaskListNumbers(DWORD* count) {
  if (!enter("ENG_GetTaskListNumbers")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  *count = static_cast<DWORD>(state().tasks.size());
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetTaskList(vg::common::structTaskHeader* headers, DWORD count) {
  if (!enter("ENG_GetTaskList")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // Bounded by the caller's count as well as by the stored tasks, since the number may have
  // changed after ENG_GetTaskListNumbers was asked.
  for (DWORD i = 0; i < count && i < state().tasks.size(); ++i) {
    std::memset(&headers[i], 0, sizeof headers[i]);
    const auto& name = state().tasks[i];
    // A name is cut to 47 characters, which is 94 bytes, and the cleared bytes after it end the
    // string.
    std::memcpy(&headers[i], name.data(), 2 * std::min<std::size_t>(name.size(), 47));
  }
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_DeleteTask(const vg::common::structTaskHeader* header) {
  if (!enter("ENG_DeleteTask")) return vg::kFalse;
  const std::u16string name(reinterpret_cast<const char16_t*>(header));
  std::lock_guard lock(state().mutex);
  auto& tasks = state().tasks;
  // Removes every task of that name. Deleting a name that is not there succeeds too and changes
  // nothing.
  tasks.erase(std::remove(tasks.begin(), tasks.end(), name), tasks.end());
  return vg::kTrue;
}
VG_DOUBLE DWORD ENG_NotifyFilerOfUpdate() {
  // The result is ignored, so the function returns 0 even when a failure was asked for; the call
  // is still logged.
  enter("ENG_NotifyFilerOfUpdate");
  return 0;
}
VG_DOUBLE DWORD ENG_GetOEMType(DWORD* type) {
  if (!enter("ENG_GetOEMType")) return vg::lastError();
  *type = 1;
  return 0;
}
VG_DOUBLE DWORD ENG_GetFilerCount(DWORD* count) {
  if (!enter("ENG_GetFilerCount")) return vg::lastError();
  std::lock_guard lock(state().mutex);
  *count = static_cast<DWORD>(state().filers.size());
  return 0;
}
VG_DOUBLE DWORD ENG_GetFilerInfo2(vg::engine::structFilerInfo* filers, DWORD count) {
  if (!enter("ENG_GetFilerInfo2")) return vg::lastError();
  std::lock_guard lock(state().mutex);
  for (DWORD i = 0; i < count && i < state().filers.size(); ++i) {
    // Resets the whole record first, so fields other than the name do not carry over from the
    // caller's memory and a shorter name is terminated.
    filers[i] = vg::engine::structFilerInfo{};
    const auto& name = state().filers[i];
    std::copy_n(name.c_str(), std::min<std::size_t>(name.size(), 256), filers[i].wszFilerName);
  }
  return 0;
}
VG_DOUBLE DWORD ENG_AddFiler(const vg::engine::structFilerInfo* filer) {
  if (!enter("ENG_AddFiler")) return vg::lastError();
  std::lock_guard lock(state().mutex);
  // Only the name is kept; the other fields of the record are dropped.
  state().filers.emplace_back(filer->wszFilerName);
  return 0;
}
// An unknown name is no error: the call returns 0 and the answer is in the status, 1 for a stored
// filer and kFilerUnknown otherwise.
VG_DOUBLE DWORD ENG_GetFilerStatus(const WCHAR* name, DWORD* status) {
  if (!enter("ENG_GetFilerStatus")) return vg::lastError();
  std::lock_guard lock(state().mutex);
  const auto& filers = state().filers;
  *status = std::find(filers.begin(), filers.end(), std::u16string(name)) != filers.end()
                ? 1
                : vg::engine::kFilerUnknown;
  return 0;
}
VG_DOUBLE DWORD ENG_GetCModeFilerStatus(DWORD size, void* first, DWORD* length, void* buffer) {
  if (!enter("ENG_GetCModeFilerStatus")) return vg::lastError();
  // The two outputs get different fill bytes, so a test can tell them apart. The buffer must hold
  // the given size, and the first output at least four bytes.
  std::memset(buffer, 'S', size);
  std::memset(first, 0xF1, 4);
  *length = size;
  return 0;
}
VG_DOUBLE BOOL ENG_GetNotAllowToWriteExtList(DWORD* all, WCHAR* buffer) {
  if (!enter("ENG_GetNotAllowToWriteExtList")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  *all = state().denyAllExtensions;
  const auto& text = state().denyExtensions;
  // Room for 256 characters of text and the terminator.
  std::copy_n(text.c_str(), std::min<std::size_t>(text.size() + 1, 257), buffer);
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_SetNotAllowToWriteExtList(DWORD all, const WCHAR* extensions) {
  if (!enter("ENG_SetNotAllowToWriteExtList")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // The flag and the text change under one lock, so a reader never sees the new one beside the
  // old.
  state().denyAllExtensions = all;
  state().denyExtensions = extensions;
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetOutbreakAlertInfo(vg::engine::structOutbreakAlertInfo* info) {
  if (!enter("ENG_GetOutbreakAlertInfo")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // The stored block's size decides how much is copied, here and in the set function, so the
  // caller's record must be at least as long as the block.
  std::memcpy(info, state().outbreakAlert.data(), state().outbreakAlert.size());
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_SetOutbreakAlertInfo(const vg::engine::structOutbreakAlertInfo* info) {
  if (!enter("ENG_SetOutbreakAlertInfo")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  std::memcpy(state().outbreakAlert.data(), info, state().outbreakAlert.size());
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetAllNotifyConfig(vg::engine::EngNotifyConfig* config) {
  if (!enter("ENG_GetAllNotifyConfig")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  // As with the outbreak record, the length comes from the stored block and not from the caller's
  // type.
  std::memcpy(config, state().notifyConfig.data(), state().notifyConfig.size());
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_SetAllNotifyConfig(const vg::engine::EngNotifyConfig* config) {
  if (!enter("ENG_SetAllNotifyConfig")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  std::memcpy(state().notifyConfig.data(), config, state().notifyConfig.size());
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetNotifyCategory(DWORD* mask) {
  if (!enter("ENG_GetNotifyCategory")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  *mask = state().notifyCategory;
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_SetNotifyCategory(DWORD mask) {
  if (!enter("ENG_SetNotifyCategory")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  state().notifyCategory = mask;
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetNotifyMessageConfig(DWORD category, WCHAR* text) {
  if (!enter("ENG_GetNotifyMessageConfig")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  const auto& message = state().notifyMessages[category];
  // Writes at most 512 characters, the terminator counted among them.
  std::copy_n(message.c_str(), std::min<std::size_t>(message.size() + 1, 512), text);
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_SetNotifyMessageConfig(DWORD category, const WCHAR* text) {
  if (!enter("ENG_SetNotifyMessageConfig")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  state().notifyMessages[category] = text;
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_GetExceptionVirusPatternList(vg::engine::structDetectableVirusInfo* items,
                                                DWORD capacity) {
  if (!enter("ENG_GetExceptionVirusPatternList")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  const auto& list = state().disabledSignatures;
  // Each entry is 28 bytes, so a capacity of 2 copies at most 56. Capacity is widened before
  // multiplying so that a large one cannot overflow 32 bits. Entries beyond the stored ones are
  // left as they were.
  std::memcpy(items, list.data(), std::min<std::size_t>(list.size(), std::size_t{capacity} * 28));
  return vg::kTrue;
}
VG_DOUBLE BOOL ENG_SetExceptionVirusPatternList(const vg::engine::structDetectableVirusInfo* items,
                                                DWORD count) {
  if (!enter("ENG_SetExceptionVirusPatternList")) return vg::kFalse;
  std::lock_guard lock(state().mutex);
  const auto* bytes = reinterpret_cast<const BYTE*>(items);
  // Replaces the whole list instead of adding to it, so a count of 0 empties it.
  state().disabledSignatures.assign(bytes, bytes + std::size_t{count} * 28);
  return vg::kTrue;
}
