// The callback of real-time reports, registered with the driver by ENG_InitialRealTimeScan.
#pragma once

namespace vg::engine {

// Handles one real-time report (the record from its kind field on); runs on the driver client's
// real-time worker, one report at a time.
void realTimeScanCallback(void* report, void* state);

}  // namespace vg::engine
