// The calls the engine library makes into its neighbours in the scan service's process: the log
// keeper (LM_) and the alert library (NTF_). The shared library fills the table when it is loaded;
// a call whose entry is empty is skipped (traced), so the engine's own code also runs where a
// neighbour is not there (tests of internals fill in the neighbours they load).
#pragma once

#include "logstore/keeper/log_keeper.h"
#include "notify/notification.h"

namespace vg::engine {

struct NeighbourCalls {
  decltype(&::LM_AddEventRecord) addEventRecord = nullptr;
  decltype(&::NTF_ConfigurationChange) configurationChange = nullptr;
  decltype(&::NTF_GetNotifyChannel) getNotifyChannel = nullptr;
  decltype(&::NTF_GetNotifyCategory) getNotifyCategory = nullptr;
  decltype(&::LM_AddInfectionRecordEx) addInfectionRecordEx = nullptr;
  decltype(&::LM_GetInfectionActionResult4Notify) infectionActionResultText = nullptr;
  decltype(&::NTF_VirusInfectionEvent) virusInfectionEvent = nullptr;
  decltype(&::NTF_SPYInfectionEvent) spywareInfectionEvent = nullptr;
  decltype(&::NTF_DenyWriteEvent) denyWriteEvent = nullptr;
  decltype(&::LM_GetInfectionRecord) getInfectionRecord = nullptr;
  decltype(&::LM_ModifyInfectionRecord) modifyInfectionRecord = nullptr;
  // The task items' log work.
  decltype(&::LM_DeleteAllRecord) deleteAllRecord = nullptr;
  decltype(&::LM_ExportLogFile) exportLogFile = nullptr;
  decltype(&::LM_FindFirstEventRecord) findFirstEventRecord = nullptr;
  decltype(&::LM_FindNextEventRecord) findNextEventRecord = nullptr;
  decltype(&::LM_CloseFindLog) closeFindLog = nullptr;
  decltype(&::LM_GetStatisticsData) getStatisticsData = nullptr;
  decltype(&::NTF_OpenListPrinterNotify) openListPrinter = nullptr;
  decltype(&::NTF_DoListPrinterNotify) doListPrinter = nullptr;
  decltype(&::NTF_OpenListPrinterNotify4RS) openSummaryPrinter = nullptr;
  decltype(&::NTF_DoListPrinterNotify4RS) doSummaryPrinter = nullptr;
  decltype(&::NTF_DoListClosePrinterNotify) closeListPrinter = nullptr;
  // The library's start and stop.
  decltype(&::InitNotifyCriticalSection) initNotify = nullptr;
  decltype(&::EndNotifyCriticalSection) endNotify = nullptr;
  decltype(&::NTF_ServiceLoad) serviceLoad = nullptr;
  decltype(&::NTF_ServiceUnload) serviceUnload = nullptr;
  decltype(&::NTF_GetSvcUnloadString) serviceUnloadString = nullptr;
};

// Replaces the table (at load; tests between cases). Thread-safe.
void setNeighbourCalls(const NeighbourCalls& calls);
NeighbourCalls neighbourCalls();

}  // namespace vg::engine
