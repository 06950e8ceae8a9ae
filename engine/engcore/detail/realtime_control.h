// Stopping and starting real-time scanning for a settings apply. The real-time scan itself owns
// these operations; until it lands they are the driver's start and stop requests and a started
// flag. One lock serialises an apply with every other real-time start and stop.
#pragma once

#include <mutex>

#include "platform/core/types.h"

namespace vg::engine {

std::recursive_mutex& realTimeOperationLock();

BOOL stopRealTimeScan();
BOOL restartRealTimeScan();
bool realTimeScanStarted();
// The real-time scan's switch of the damage-cleanup engine.
void setRealTimeCleanupEngine(BOOL enable);
BOOL realTimeCleanupEngine();

}  // namespace vg::engine
