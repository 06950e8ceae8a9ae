// Load of the shared engine library: the neighbours it calls in the scan service's process.
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/scan_hooks.h"
#include "engine/engcore/eng_core.h"
#include "platform/core/text.h"

namespace {

// Connects the engine to the log, notification and pattern functions while the library is being
// loaded, since a constructor function runs before the load returns. It fills one table of
// function pointers and one set of scan hooks and hands each over in a single call. Nothing is
// started here; ENG_LibraryStart later reads the table and skips the entries it finds null, so a
// forgotten assignment shows up as a missing notification or log entry, not as an error.
__attribute__((constructor)) void onLoad() {
  vg::engine::NeighbourCalls calls;
  calls.addEventRecord = &LM_AddEventRecord;
  calls.configurationChange = &NTF_ConfigurationChange;
  calls.getNotifyChannel = &NTF_GetNotifyChannel;
  calls.getNotifyCategory = &NTF_GetNotifyCategory;
  calls.addInfectionRecordEx = &LM_AddInfectionRecordEx;
  calls.infectionActionResultText = &LM_GetInfectionActionResult4Notify;
  calls.virusInfectionEvent = &NTF_VirusInfectionEvent;
  calls.spywareInfectionEvent = &NTF_SPYInfectionEvent;
  calls.denyWriteEvent = &NTF_DenyWriteEvent;
  calls.getInfectionRecord = &LM_GetInfectionRecord;
  calls.modifyInfectionRecord = &LM_ModifyInfectionRecord;
  calls.deleteAllRecord = &LM_DeleteAllRecord;
  calls.exportLogFile = &LM_ExportLogFile;
  calls.findFirstEventRecord = &LM_FindFirstEventRecord;
  calls.findNextEventRecord = &LM_FindNextEventRecord;
  calls.closeFindLog = &LM_CloseFindLog;
  calls.getStatisticsData = &LM_GetStatisticsData;
  calls.openListPrinter = &NTF_OpenListPrinterNotify;
  calls.doListPrinter = &NTF_DoListPrinterNotify;
  calls.openSummaryPrinter = &NTF_OpenListPrinterNotify4RS;
  calls.doSummaryPrinter = &NTF_DoListPrinterNotify4RS;
  calls.closeListPrinter = &NTF_DoListClosePrinterNotify;
  calls.initNotify = &InitNotifyCriticalSection;
  calls.endNotify = &EndNotifyCriticalSection;
  calls.serviceLoad = &NTF_ServiceLoad;
  calls.serviceUnload = &NTF_ServiceUnload;
  calls.serviceUnloadString = &NTF_GetSvcUnloadString;
  vg::engine::setNeighbourCalls(calls);
  // The scan paths count detections for the outbreak alert and name the pattern versions.
  vg::engine::ScanHooks hooks;
  // The lambda captures nothing and drops whatever the call returns, so the scan paths don't learn
  // whether a detection was counted.
  hooks.countOutbreak = [](const char16_t* name) { ENG_AddOutbreakAlertItem(name); };
  hooks.virusPatternVersion = &ENG_GetCurrentPatternVersionNew;
  hooks.spywarePatternVersionText = [](char16_t* text, vg::DWORD capacity) {
    vg::WCHAR version[vg::engine::kPatternVersionTextChars] = {};
    // A failed query may have left part of a version in the buffer; clearing the first character
    // makes the caller receive empty text.
    if (!ENG_GetSPYPatternVersion(version)) version[0] = 0;
    vg::platform::copyToField(std::span<char16_t>(text, capacity),
                              vg::platform::fieldText(std::span<const char16_t>(version)));
  };
  vg::engine::setScanHooks(hooks);
}

}  // namespace
