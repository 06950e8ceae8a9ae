// Load of the shared engine library: the neighbours it calls in the scan service's process.
#include "engine/engcore/detail/neighbours.h"

namespace {

// The alert library's calls join the table once it is built into the scan service.
__attribute__((constructor)) void onLoad() {
  vg::engine::NeighbourCalls calls;
  calls.addEventRecord = &LM_AddEventRecord;
  vg::engine::setNeighbourCalls(calls);
}

}  // namespace
