// Load of the shared engine library: the neighbours it calls in the scan service's process.
#include "engine/engcore/detail/neighbours.h"

namespace {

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
  vg::engine::setNeighbourCalls(calls);
}

}  // namespace
