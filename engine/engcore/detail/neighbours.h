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
};

// Replaces the table (at load; tests between cases). Thread-safe.
void setNeighbourCalls(const NeighbourCalls& calls);
NeighbourCalls neighbourCalls();

}  // namespace vg::engine
