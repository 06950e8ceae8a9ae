// Starting and stopping the engine library inside the scan service.
#pragma once

#include <string_view>

#include "platform/core/types.h"
#include "platform/os/module.h"

namespace vg::vglrsvc {

// The engine library's own start and stop: `DWORD ENG_LibraryStart(void)` (0 when the engine
// runs, else why not) after the library is loaded, and `void ENG_LibraryStop(void)` before it is
// freed.
inline constexpr std::string_view kEngineStartExport = "ENG_LibraryStart";
inline constexpr std::string_view kEngineStopExport = "ENG_LibraryStop";
// An engine without them is started and stopped through its real-time scanning, where that exists
// (`BOOL ENG_InitialRealTimeScan(void)`, `BOOL ENG_DeinitialRealTimeScan(void)`).
inline constexpr std::string_view kRealTimeStartExport = "ENG_InitialRealTimeScan";
inline constexpr std::string_view kRealTimeStopExport = "ENG_DeinitialRealTimeScan";

// Starts the loaded engine with the first of the exports above that it has: 0, or the reason it
// did not start. An engine with none of them has nothing to start (0, traced).
DWORD startEngine(platform::ModuleHandle engine);
// Stops it the same way; an engine without a stop export has nothing to stop.
void stopEngine(platform::ModuleHandle engine);

}  // namespace vg::vglrsvc
