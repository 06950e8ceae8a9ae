// The scan settings exports: store, apply and the pushes into the filter driver.
#include <cstring>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/kernel_push.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_core.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

using namespace vg;
using namespace vg::engine;

namespace {

// Hands callers the stored scan settings, or one part of them, and takes changes back. The BOOL
// exports answer kFalse on failure and use the last error for the reason, while the remedy and
// action list exports return an error code directly. Exports for a part work on whole records: a
// getter reads the record and copies one member out, a setter reads it, replaces that member and
// passes the whole record on to be stored or applied. Pointers are checked before the engine key
// or the driver library is used.
template <typename T>
bool present(const T* pointer) {
  if (pointer) return true;
  setLastError(err::kInvalidParameter);
  return false;
}

BOOL asBool(bool value) {
  return value ? kTrue : kFalse;
}

}  // namespace

BOOL ENG_GetManualScanConfigInfo(STRUCT_NewVirusScanDirectorEx* record) {
  engineTrace("> ENG_GetManualScanConfigInfo");
  if (!present(record)) return kFalse;
  const bool ok = readManualRecord(*record);
  engineTrace("< ENG_GetManualScanConfigInfo, bSuccess[%x]", ok ? 1 : 0);
  return asBool(ok);
}

BOOL ENG_SetManualScanConfigInfo(const STRUCT_NewVirusScanDirectorEx* record) {
  engineTrace("> ENG_SetManualScanConfigInfo");
  if (!present(record)) return kFalse;
  // Passing true skips the write when the stored record already has the same bytes; the filer is
  // notified either way.
  const bool ok = storeManualRecord(*record, true);
  engineTrace("< ENG_SetManualScanConfigInfo, bSuccess[%x]", ok ? 1 : 0);
  return asBool(ok);
}

BOOL ENG_GetManualScanActionConfigInfo(structActionInfo* actions) {
  engineTrace("> ENG_GetManualScanActionConfigInfo");
  if (!present(actions)) return kFalse;
  STRUCT_NewVirusScanDirectorEx record;
  // This read can also write, because a missing or wrongly sized stored record is replaced by the
  // defaults on the way. On failure the caller's struct stays untouched.
  if (!readManualRecord(record)) return kFalse;
  *actions = record.structActionInfo;
  return kTrue;
}

BOOL ENG_SetManualScanActionConfigInfo(const structActionInfo* actions) {
  engineTrace("> ENG_SetManualScanActionConfigInfo");
  if (!present(actions)) return kFalse;
  STRUCT_NewVirusScanDirectorEx record;
  // The actions are stored only as part of the full record, so the other settings must be read
  // first, or storing the local would overwrite them.
  if (!readManualRecord(record)) return kFalse;
  record.structActionInfo = *actions;
  return ENG_SetManualScanConfigInfo(&record);
}

BOOL ENG_GetRealTimeScanConfigInfo(STRUCT_RealTimeConfigInfoEx* record) {
  engineTrace("> ENG_GetRealTimeScanConfigInfo");
  // The pointer test must stay on the left, since the right side dereferences the record.
  if (!present(record) || !readRealTimeRecord(*record)) {
    engineTraceError("ENG_GetRealTimeScanConfigInfo, Failed !!");
    return kFalse;
  }
  return kTrue;
}

BOOL ENG_SetRealTimeScanConfigInfo(const STRUCT_RealTimeConfigInfoEx* record) {
  engineTrace("> ENG_SetRealTimeScanConfigInfo");
  if (!present(record) || !applyRealTimeRecord(*record, kConfigOriginRequest)) {
    engineTraceError("ENG_SetRealTimeScanConfigInfo, Failed !!");
    return kFalse;
  }
  return kTrue;
}

BOOL ENG_GetRealTimeScanActionConfigInfo(structActionInfo* actions) {
  engineTrace("> ENG_GetRealTimeScanActionConfigInfo");
  if (!present(actions)) return kFalse;
  STRUCT_RealTimeConfigInfoEx record;
  if (!readRealTimeRecord(record)) return kFalse;
  *actions = record.structRealTimeConfigInfo.structActionInfo;
  return kTrue;
}

BOOL ENG_SetRealTimeScanActionConfigInfo(const structActionInfo* actions) {
  engineTrace("> ENG_SetRealTimeScanActionConfigInfo");
  STRUCT_RealTimeConfigInfoEx record;
  if (!present(actions) || !readRealTimeRecord(record)) {
    engineTraceError("ENG_SetRealTimeScanActionConfigInfo, Failed !!");
    return kFalse;
  }
  record.structRealTimeConfigInfo.structActionInfo = *actions;
  if (!applyRealTimeRecord(record, kConfigOriginRequest)) {
    engineTraceError("ENG_SetRealTimeScanActionConfigInfo, Failed !!");
    return kFalse;
  }
  return kTrue;
}

BOOL ENG_GetScanGlobalConfigInfo(structGlobalInfo* global) {
  engineTrace("> ENG_GetScanGlobalConfigInfo");
  if (!present(global)) return kFalse;
  STRUCT_RealTimeConfigInfoEx record;
  // The global part is kept in both records; this getter answers from the real-time one alone.
  if (!readRealTimeRecord(record)) return kFalse;
  *global = record.structRealTimeConfigInfo.structGlobalInfo;
  return kTrue;
}

BOOL ENG_SetScanGlobalConfigInfo(const structGlobalInfo* global) {
  engineTrace("> ENG_SetScanGlobalConfigInfo");
  if (!present(global)) return kFalse;
  STRUCT_RealTimeConfigInfoEx realTime;
  STRUCT_NewVirusScanDirectorEx manual;
  // Both records are read before either is changed, so a failed read returns with the new global
  // settings in neither.
  if (!readRealTimeRecord(realTime) || !readManualRecord(manual)) return kFalse;
  realTime.structRealTimeConfigInfo.structGlobalInfo = *global;
  manual.structGlobalInfo = *global;
  // The real-time record goes first; if it is refused, the manual one is not stored.
  if (!ENG_SetRealTimeScanConfigInfo(&realTime)) return kFalse;
  return ENG_SetManualScanConfigInfo(&manual);
}

BOOL ENG_GetManualScanTargetFolderListSize(DWORD* size) {
  engineTrace("> ENG_GetManualScanTargetFolderListSize");
  if (!present(size)) return kFalse;
  *size = 0;
  auto key = openEngineKey();
  if (key) {
    if (auto stored = key->dwordValue(u"ManualScanTargetFolderListSize")) {
      *size = *stored;
      return kTrue;
    }
  }
  // A key that can't be opened and a value that isn't there end alike: the size stays 0 and this
  // code replaces any earlier error.
  setLastError(kNoTargetFolderList);
  return kFalse;
}

BOOL ENG_GetManualScanTargetFolderList(structTargetFolderList* list, DWORD size) {
  engineTrace("> ENG_GetManualScanTargetFolderList, size[%u]", size);
  DWORD stored = 0;
  if (!present(list) || !ENG_GetManualScanTargetFolderListSize(&stored)) return kFalse;
  // The size is the caller's capacity in bytes and may exceed the need: with 200 bytes stored, 100
  // is refused and 300 passes.
  if (size < stored) {
    setLastError(err::kInsufficientBuffer);
    return kFalse;
  }
  auto key = openEngineKey();
  if (!key) return kFalse;
  DWORD type = 0;
  // The query is given the stored size as its limit, not the caller's larger capacity.
  DWORD read = stored;
  if (auto got = key->queryValue(u"ManualScanTargetFolderList", &type,
                                 reinterpret_cast<BYTE*>(list), &read);
      !got) {
    setLastError(got.code());
    return kFalse;
  }
  return kTrue;
}

BOOL ENG_SetManualScanTargetFolderList(const structTargetFolderList* list) {
  engineTrace("> ENG_SetManualScanTargetFolderList");
  if (!present(list)) return kFalse;
  // The length is the caller's word: it must be what the items make, or the copy below would
  // read past the list.
  if (list->dwTotalLength != targetFolderListLength(list->dwTotalTargetFolderItems)) {
    engineTraceError(" ENG_SetManualScanTargetFolderList: dwTotalLength[%u] for %u items",
                     list->dwTotalLength, list->dwTotalTargetFolderItems);
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  for (DWORD i = 0; i < list->dwTotalTargetFolderItems; ++i) {
    const auto& item = list->items[i];
    engineTrace("  wszFolder[%s], bIncludeSub[%x]", item.wszFolder, item.bIncludeSub);
  }
  auto key = openEngineKey();
  if (!key) return kFalse;
  // ENG_GetManualScanTargetFolderList uses this value as its read limit, so it must equal the
  // number of bytes stored in the list value below.
  if (auto written = key->setDword(u"ManualScanTargetFolderListSize", list->dwTotalLength);
      !written) {
    setLastError(written.code());
    return kFalse;
  }
  if (auto written = key->setValue(u"ManualScanTargetFolderList", platform::kRegBinary,
                                   reinterpret_cast<const BYTE*>(list), list->dwTotalLength);
      !written) {
    setLastError(written.code());
    return kFalse;
  }
  return kTrue;
}

BOOL ENG_GetLastScanTime(DWORD* time) {
  if (!present(time)) return kFalse;
  auto key = openEngineKey();
  if (!key) return kFalse;
  // This is the count of seconds written by updateLastScanTime; the caller's variable is set only
  // when the value was found.
  auto stored = key->dwordValue(u"LastScanTime");
  if (!stored) {
    setLastError(stored.code());
    return kFalse;
  }
  *time = *stored;
  return kTrue;
}

BOOL ENG_SetManualScanConfigInfoToKernel(DriverContext context,
                                         const STRUCT_NewVirusScanDirectorEx* record) {
  engineTrace("> ENG_SetManualScanConfigInfoToKernel, context[%I64x]", context);
  if (!present(record)) return kFalse;
  // The caller's record is pushed as given; it is neither read from the store nor saved here.
  return asBool(pushManualRecord(context, *record));
}

DWORD ENG_GetRemedySetListSize(DWORD* size) {
  if (!size) return err::kInvalidParameter;
  *size = 0;
  DWORD answer = 0;
  // Cleared so that a count of 0 can be told from a failure: if the call sets no error, the answer
  // below is success with a size of 0, not some older error.
  setLastError(err::kSuccess);
  const int count = IOT_GetRemedySetList(0, -4, &answer);
  if (count > 0) {
    *size = static_cast<DWORD>(count);
    return err::kSuccess;
  }
  return lastError();
}

DWORD ENG_GetRemedySetList(void* buffer, DWORD size) {
  if (!buffer || size < 32) return err::kInvalidParameter;
  DWORD needed = 0;
  // The needed size is asked for anew on each call, so a list that grew since the caller sized its
  // buffer is refused instead of overrunning it.
  if (const DWORD sized = ENG_GetRemedySetListSize(&needed); sized != err::kSuccess) return sized;
  if (size < needed) return err::kInsufficientBuffer;
  setLastError(err::kSuccess);
  if (IOT_GetRemedySetList(0, -5, buffer) > 0) return err::kSuccess;
  return lastError();
}

DWORD ENG_GetActiveActionListSize(DWORD* count) {
  if (!count) return err::kInvalidParameter;
  *count = 0;
  DWORD bytes = 0;
  if (const DWORD sized = ENG_GetRemedySetListSize(&bytes); sized != err::kSuccess) return sized;
  *count = bytes / static_cast<DWORD>(kActiveActionEntryBytes);
  return err::kSuccess;
}

DWORD ENG_GetActiveActionList(void* buffer, DWORD size) {
  // The size here is in bytes, as for ENG_GetRemedySetList, whereas ENG_GetActiveActionListSize
  // answers in entries. A caller must multiply that count by the entry size before passing it.
  return ENG_GetRemedySetList(buffer, size);
}
