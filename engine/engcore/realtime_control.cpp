// Real-time start and stop for the settings apply.
#include "engine/engcore/detail/realtime_control.h"

#include <atomic>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"

namespace vg::engine {
namespace {

std::atomic<bool> g_started{false};
std::atomic<BOOL> g_cleanupEngine{1};

}  // namespace

std::recursive_mutex& realTimeOperationLock() {
  static std::recursive_mutex lock;
  return lock;
}

BOOL stopRealTimeScan() {
  std::lock_guard lock(realTimeOperationLock());
  const BOOL stopped = IOT_StopRealTimeScan();
  if (!stopped) engineTraceError("> ENG_StopRealTimeScan, IOT_StopRealTimeScan [%x]", lastError());
  g_started = false;
  return stopped;
}

BOOL restartRealTimeScan() {
  std::lock_guard lock(realTimeOperationLock());
  const BOOL started = IOT_StartRealTimeScan();
  if (!started) engineTraceError("> ENG_ReStartRealTimeScan, IOT_StartRealTimeScan [%x]", lastError());
  g_started = started != 0;
  return started;
}

bool realTimeScanStarted() {
  return g_started;
}

void setRealTimeCleanupEngine(BOOL enable) {
  g_cleanupEngine = enable ? 1 : 0;
}

BOOL realTimeCleanupEngine() {
  return g_cleanupEngine;
}

}  // namespace vg::engine
