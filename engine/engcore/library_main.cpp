// Load of the shared engine library: the neighbours it calls in the scan service's process.
#include "engine/engcore/detail/neighbours.h"

namespace {

__attribute__((constructor)) void onLoad() {
  vg::engine::NeighbourCalls calls;
  calls.addEventRecord = &LM_AddEventRecord;
  calls.configurationChange = &NTF_ConfigurationChange;
  calls.getNotifyChannel = &NTF_GetNotifyChannel;
  calls.getNotifyCategory = &NTF_GetNotifyCategory;
  vg::engine::setNeighbourCalls(calls);
}

}  // namespace
