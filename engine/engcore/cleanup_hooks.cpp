// The cleanup hooks the engine's start installs: the cleanup tool run before each manual scan,
// and the damage-cleanup engine's generic clean of "SystemClean" detections.
#include <atomic>
#include <mutex>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/scan_hooks.h"
#include "platform/os/module.h"

namespace vg::engine {
namespace {

using GenericClean = BOOL (*)(const void* report, const void* patternInfo,
                              const char16_t* userName, DWORD eventId, DWORD scanKind,
                              DWORD reserved, BOOL addToEventLog);

// Held for the whole of install and remove, as both read the scan hooks, change a copy and set it
// back.
std::mutex g_mutex;
platform::ModuleHandle g_cleanupEngine{};  // under g_mutex
// Atomic because genericClean reads it without taking g_mutex.
std::atomic<GenericClean> g_genericClean{nullptr};

DWORD launchCleanupTool() {
  return DUDU_LaunchRSX();
}

BOOL genericClean(const void* report, const filterdriver::IotPatternInfo* pattern,
                  const char16_t* userName, DWORD eventId, DWORD scanKind, DWORD reserved,
                  BOOL addToEventLog) {
  // Read once, so that the test and the call use the same value.
  const GenericClean clean = g_genericClean.load();
  return clean ? clean(report, pattern, userName, eventId, scanKind, reserved, addToEventLog) : 0;
}

}  // namespace

void installCleanupHooks() {
  std::lock_guard lock(g_mutex);
  // Starting from the current table keeps the hooks that are not changed here.
  ScanHooks hooks = scanHooks();
  hooks.launchCleanupTool = &launchCleanupTool;
  // A repeated install reuses the module already loaded; after a failed load the next call tries
  // again.
  if (!g_cleanupEngine) {
    if (auto loaded = platform::loadModule("RPE")) {
      if (auto found = platform::moduleSymbol(*loaded, "RPE_Generic_Clean")) {
        // Kept only once the symbol is found, so a set handle implies a set g_genericClean, which
        // the hook below relies on.
        g_cleanupEngine = *loaded;
        g_genericClean = reinterpret_cast<GenericClean>(*found);
      } else {
        engineTraceError("> the cleanup engine has no RPE_Generic_Clean [%x]", found.code());
        (void)platform::freeModule(*loaded);
      }
    } else {
      engineTrace("> no cleanup engine [%x]: detections are not given to a generic clean",
                  loaded.code());
    }
  }
  if (g_cleanupEngine) hooks.genericClean = &genericClean;
  setScanHooks(hooks);
}

void removeCleanupHooks() {
  std::lock_guard lock(g_mutex);
  ScanHooks hooks = scanHooks();
  hooks.launchCleanupTool = nullptr;
  hooks.genericClean = nullptr;
  // The order matters: freeing the module first would leave the hook and the pointer leading into
  // unloaded code.
  setScanHooks(hooks);
  g_genericClean = nullptr;
  if (g_cleanupEngine) (void)platform::freeModule(g_cleanupEngine);
  // Lets a later install load the module again and a second removal free nothing.
  g_cleanupEngine = {};
}

}  // namespace vg::engine
