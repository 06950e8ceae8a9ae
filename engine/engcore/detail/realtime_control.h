// Real-time scanning's state and its start and stop, shared by the real-time exports and the
// settings apply. One lock serialises an apply with every other real-time start and stop.
#pragma once

#include <mutex>

#include "platform/core/types.h"

namespace vg::platform {
class SyncHandle;
}

namespace vg::engine {

std::recursive_mutex& realTimeOperationLock();

// The driver's stop request whenever the driver is initialised (a settings apply stops a stopped
// scan again); the stop event only when it was running.
BOOL stopRealTimeScan();
// ENG_ReStartRealTimeScan.
BOOL restartRealTimeScan();
bool realTimeScanStarted();
bool realTimeScanInitialised();
// Marks the driver as initialised for the library (by ENG_InitialRealTimeScan, or by tests that
// open the driver channel themselves) or no longer.
void setRealTimeScanInitialised(bool initialised);
// The real-time scan's switch of the damage-cleanup engine.
void setRealTimeCleanupEngine(BOOL enable);
BOOL realTimeCleanupEngine();
// The real-time counters: start time (seconds since 1970, low 32 bits) and infections since.
DWORD realTimeStartTime();
DWORD realTimeVirusCount();
void countRealTimeVirus();
// The engine-wide manual-reset event, made on first use (null when it cannot be made); pulsed
// for every real-time detection.
const platform::SyncHandle* realTimeEngineEvent();
void pulseRealTimeEngineEvent();
// At deinitialisation: the event is reset (it stays valid for callers holding it).
void closeRealTimeEngineEvent();

}  // namespace vg::engine
