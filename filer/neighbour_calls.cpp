// The neighbours' calls, found by name.
#include "filer/detail/neighbour_calls.h"

#include <mutex>

#include "filer/detail/filer_trace.h"
#include "platform/os/module.h"

namespace vg::filer {
namespace {

// Collects the functions this library needs from three neighbour libraries into a table of
// pointers, looked up by name anew on every neighbourCalls(). A table set through
// setNeighbourCalls takes the place of the whole lookup. A library or symbol that is not found
// leaves its slots at their initial value, so callers test a pointer before using it, as the two
// helpers at the end do. The lock guards only the replacement table.
std::mutex g_lock;
std::optional<NeighbourCalls> g_replaced;

template <typename Fn>
void find(platform::ModuleHandle module, const char* name, Fn& slot) {
  // The function type comes from the slot and nothing checks it against the export, so the
  // declaration in NeighbourCalls must match the neighbour's signature exactly.
  if (auto symbol = platform::moduleSymbol(module, name)) slot = reinterpret_cast<Fn>(*symbol);
}

// The scan service holds these libraries loaded for as long as this one is: the count taken by
// the lookup is given back at once.
template <typename Fill>
void fromModule(const char* library, Fill fill) {
  auto module = platform::findLoadedModule(library);
  // Only this library's slots stay unfilled; the lookups in the other libraries still run.
  if (!module) return;
  fill(*module);
  (void)platform::freeModule(*module);
}

}  // namespace

NeighbourCalls neighbourCalls() {
  {
    // The table is copied under the lock, which ends with this block; the module lookups below run
    // without it.
    std::lock_guard guard(g_lock);
    if (g_replaced) return *g_replaced;
  }
  NeighbourCalls calls;
  fromModule("EngCore", [&](platform::ModuleHandle m) {
    find(m, "ENG_InitializeManualScanContext", calls.initializeContext);
    find(m, "ENG_ScanAFileEx", calls.scanFile);
    find(m, "ENG_StopScanAFile", calls.stopScan);
    find(m, "ENG_DeInitializeManualScanContext", calls.releaseContext);
    find(m, "ENG_SetManualScanConfigInfoToKernel", calls.pushSettings);
    find(m, "ENG_GetCurrentPatternVersionNew", calls.patternVersion);
    find(m, "ENG_MapQorbeErrorToLibError", calls.mapError);
    find(m, "ENG_GetExtractFileSizeLimit", calls.extractSizeLimit);
    find(m, "ENG_GetExtractFileCountLimit", calls.extractCountLimit);
    find(m, "ENG_GetExtractFileRatioLimit", calls.extractRatioLimit);
    find(m, "ENG_AddOutbreakAlertItem", calls.addOutbreakItem);
  });
  fromModule("LogKeeper", [&](platform::ModuleHandle m) {
    find(m, "LM_AddEventRecord", calls.addEvent);
    find(m, "LM_AddInfectionRecordEx_2", calls.addInfection);
  });
  fromModule("Notification", [&](platform::ModuleHandle m) {
    find(m, "NTF_VirusInfectionEventEx", calls.virusAlert);
    find(m, "NTF_FilerConnect", calls.filerConnect);
    find(m, "NTF_FilerDisconnect", calls.filerDisconnect);
    find(m, "NTF_GetNotifyChannel", calls.notifyChannel);
    find(m, "NTF_GetNotifyCategory", calls.notifyCategory);
    find(m, "NTF_SendNetMessage", calls.netMessage);
  });
  return calls;
}

// An empty optional brings back the lookup by name. Callers that already hold a copy of the table
// go on using that copy.
void setNeighbourCalls(std::optional<NeighbourCalls> calls) {
  std::lock_guard guard(g_lock);
  g_replaced = std::move(calls);
}

// True only when channel bit 0x20 is set and the configured categories share a bit with
// `categories`. With channel 0x21, category 0x06 and `categories` 0x02 the answer is kTrue; with
// channel 0x01 it is kFalse. A function that is not found or that returns zero also gives kFalse.
BOOL IsNeedNotifyNT_EventLog(DWORD categories) {
  const NeighbourCalls calls = neighbourCalls();
  DWORD channel = 0, category = 0;
  if (!calls.notifyChannel || !calls.notifyCategory || !calls.notifyChannel(&channel) ||
      !calls.notifyCategory(&category))
    return kFalse;
  return (channel & 0x20) != 0 && (category & categories) != 0 ? kTrue : kFalse;
}

void addEventRecord(DWORD eventId, const char16_t* text1, const char16_t* text2,
                    const char16_t* text3, BOOL toEventLog) {
  // A missing function or a nonzero result ends in the trace only; the caller is not told that the
  // record was not written.
  const auto add = neighbourCalls().addEvent;
  if (add == nullptr) {
    filerTraceError("LM_AddEventRecord(0x%x) not found", eventId);
    return;
  }
  const DWORD result = add(eventId, nullptr, text1, text2, text3, nullptr, toEventLog);
  if (result != 0) filerTraceError("LM_AddEventRecord(0x%x) [%d]", eventId, result);
}

}  // namespace vg::filer
