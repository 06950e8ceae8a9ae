// The filer module's exports, found in the process by name.
#include "engine/engcore/detail/filer_bridge.h"

#include "engine/engcore/detail/engine_trace.h"
#include "platform/core/error.h"
#include "platform/os/module.h"

namespace vg::engine {

bool notifyFilerScanConfigChange() {
  auto module = platform::findLoadedModule(kFilerModuleName);
  if (!module) return false;
  bool called = false;
  if (auto symbol = platform::moduleSymbol(*module, "SCAN_CONFIG_CHANGE_NOTIFY")) {
    using Notify = DWORD (*)();
    reinterpret_cast<Notify>(*symbol)();  // its result is not used
    called = true;
  } else {
    engineTraceError("SCAN_CONFIG_CHANGE_NOTIFY not found [%x]", lastError());
  }
  const DWORD error = lastError();
  (void)platform::freeModule(*module);
  setLastError(error);
  return called;
}

}  // namespace vg::engine
