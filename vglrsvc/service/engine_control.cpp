// The engine library's start and stop, by the exports it has.
#include "vglrsvc/service/engine_control.h"

#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "vglrsvc/logging/log_channel.h"

namespace vg::vglrsvc {
namespace {

// Looks up each start or stop export by name at the moment of the call and casts it to the
// signature its caller names. A null pointer means the engine lacks that export, and this selects
// the next branch. Starting and stopping choose separately, library-wide export first and
// real-time export second, and keep no state between them.
template <typename Function>
Function exportOf(platform::ModuleHandle engine, std::string_view name) {
  auto symbol = platform::moduleSymbol(engine, name);
  return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
}

}  // namespace

DWORD startEngine(platform::ModuleHandle engine) {
  if (auto start = exportOf<DWORD (*)()>(engine, kEngineStartExport)) {
    const DWORD result = start();
    platform::tracePrintf(kServiceTraceComponent, platform::kTraceLevelInfo, "%s() = %u",
                          kEngineStartExport, result);
    return result;
  }
  if (auto start = exportOf<BOOL (*)()>(engine, kRealTimeStartExport)) {
    // Cleared first because the last error keeps its value from earlier calls. After a false
    // return a nonzero value is then the export's own reason, and zero becomes kDllInitFailed, so
    // a failed start is not returned as success.
    setLastError(err::kSuccess);
    if (start()) return err::kSuccess;
    const DWORD reason = lastError() != err::kSuccess ? lastError() : err::kDllInitFailed;
    platform::tracePrintf(kServiceTraceComponent, platform::kTraceLevelError, "%s() failed [%u]",
                          kRealTimeStartExport, reason);
    return reason;
  }
  platform::tracePrintf(kServiceTraceComponent, platform::kTraceLevelInfo,
                        "The engine library has no start of its own: nothing to start");
  return err::kSuccess;
}

void stopEngine(platform::ModuleHandle engine) {
  if (auto stop = exportOf<void (*)()>(engine, kEngineStopExport)) {
    stop();
    return;
  }
  if (auto stop = exportOf<BOOL (*)()>(engine, kRealTimeStopExport)) {
    if (!stop()) {
      platform::tracePrintf(kServiceTraceComponent, platform::kTraceLevelError,
                            "%s() failed [%u]", kRealTimeStopExport, lastError());
    }
  }
}

}  // namespace vg::vglrsvc
