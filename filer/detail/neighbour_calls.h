// The calls the bridge makes into the libraries of the scan service: the engine library's
// single-file scans and pattern version, the log keeper and the alert library. They are found by
// name in the loaded libraries at each use; tests may put in their own.
#pragma once

#include <optional>

#include "engine/engcore/eng_alerts.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_pattern.h"
#include "logstore/keeper/log_keeper.h"
#include "notify/notification.h"

namespace vg::filer {

struct NeighbourCalls {
  decltype(&ENG_InitializeManualScanContext) initializeContext = nullptr;
  decltype(&ENG_ScanAFileEx) scanFile = nullptr;
  decltype(&ENG_StopScanAFile) stopScan = nullptr;
  decltype(&ENG_DeInitializeManualScanContext) releaseContext = nullptr;
  decltype(&ENG_SetManualScanConfigInfoToKernel) pushSettings = nullptr;
  decltype(&ENG_GetCurrentPatternVersionNew) patternVersion = nullptr;
  decltype(&ENG_MapQorbeErrorToLibError) mapError = nullptr;
  decltype(&ENG_GetExtractFileSizeLimit) extractSizeLimit = nullptr;
  decltype(&ENG_GetExtractFileCountLimit) extractCountLimit = nullptr;
  decltype(&ENG_GetExtractFileRatioLimit) extractRatioLimit = nullptr;
  decltype(&ENG_AddOutbreakAlertItem) addOutbreakItem = nullptr;
  decltype(&LM_AddEventRecord) addEvent = nullptr;
  decltype(&LM_AddInfectionRecordEx_2) addInfection = nullptr;
  decltype(&NTF_VirusInfectionEventEx) virusAlert = nullptr;
  decltype(&NTF_FilerConnect) filerConnect = nullptr;
  decltype(&NTF_FilerDisconnect) filerDisconnect = nullptr;
  decltype(&NTF_GetNotifyChannel) notifyChannel = nullptr;
  decltype(&NTF_GetNotifyCategory) notifyCategory = nullptr;
  decltype(&NTF_SendNetMessage) netMessage = nullptr;
};

// The calls as found now (an entry is null when its library or export is not loaded), or the
// test's.
NeighbourCalls neighbourCalls();
// Replaces the lookup (tests); nullopt restores it.
void setNeighbourCalls(std::optional<NeighbourCalls> calls);

// 1 when the alert channels include the event log's (0x20) and the alert categories any of
// `categories` (256 filer links, 1 viruses, 1024 spyware): the bridge's events then go to the
// Windows event log as well.
BOOL IsNeedNotifyNT_EventLog(DWORD categories);

// Writes an event record (null texts are absent); nothing when the log keeper is not loaded.
void addEventRecord(DWORD eventId, const char16_t* text1, const char16_t* text2,
                    const char16_t* text3, BOOL toEventLog);

}  // namespace vg::filer
