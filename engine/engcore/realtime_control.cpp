// Real-time scanning's state, start and stop.
#include "engine/engcore/detail/realtime_control.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/eng_scan.h"
#include "engine/iot/iot.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/sync/named_objects.h"

namespace vg::engine {
namespace {

constexpr DWORD kEventRealTimeStarted = 0x4002000A;
constexpr DWORD kEventRealTimeStartFailed = 0xC002000B;
constexpr DWORD kEventRealTimeStopped = 0x4002000C;

// Starts and stops change these flags under realTimeOperationLock(); being atomic, they can be
// read by the getters and the report callback without it. Started is meant to hold only while
// initialised holds.
std::atomic<bool> g_initialised{false};
std::atomic<bool> g_started{false};
std::atomic<BOOL> g_cleanupEngine{1};
std::atomic<DWORD> g_startTime{0};
std::atomic<DWORD> g_virusCount{0};
// Guards g_event alone. It is separate from the operation lock, so a report that pulses the event
// need not wait for a start or stop in progress.
std::mutex g_eventMutex;
std::unique_ptr<platform::NamedEvent> g_event;

void logEvent(DWORD eventId, const char16_t* text1 = nullptr) {
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.addEventRecord) return;
  const DWORD result = calls.addEventRecord(eventId, nullptr, text1, nullptr, nullptr, nullptr, 1);
  if (result != 0) engineTraceError("> LM_AddEventRecord [%x] failed [%x]", eventId, result);
}

DWORD nowSeconds() {
  const auto since = platform::clock().now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

// The lock is recursive because the exports nest: ENG_DeinitialRealTimeScan holds it while calling
// ENG_StopRealTimeScan, which takes it again and calls stopRealTimeScan, which takes it a third
// time. A plain mutex would deadlock there.
std::recursive_mutex& realTimeOperationLock() {
  static std::recursive_mutex lock;
  return lock;
}

BOOL stopRealTimeScan() {
  std::lock_guard lock(realTimeOperationLock());
  if (!g_initialised) return kFalse;
  const BOOL stopped = IOT_StopRealTimeScan();
  // When the driver refuses, g_started stays set, so the stop can be tried again and
  // deinitialisation does not go on under a running scan.
  if (!stopped) {
    engineTraceError("> ENG_StopRealTimeScan, IOT_StopRealTimeScan [%x]", lastError());
    return stopped;
  }
  // The driver is told to stop even if no scan was started, but the exchange lets only a real
  // change from started to stopped be logged.
  if (g_started.exchange(false)) logEvent(kEventRealTimeStopped);
  return stopped;
}

BOOL restartRealTimeScan() {
  std::lock_guard lock(realTimeOperationLock());
  DWORD error = kErrorScanBadHandle;
  if (g_initialised && !g_started) {
    if (IOT_StartRealTimeScan()) {
      // Time and count describe the current run, so each successful start resets them.
      g_started = true;
      g_startTime = nowSeconds();
      g_virusCount = 0;
      // A refused spyware switch is only traced; the scan still counts as started.
      if (!IOT_SetSpywareFlag(0, ENG_GetSpywareFlagSetting()))
        engineTraceError("> ENG_ReStartRealTimeScan, IOT_SetSpywareFlag [%x]", lastError());
      logEvent(kEventRealTimeStarted);
      setLastError(0);
      return kTrue;
    }
    error = lastError();
    engineTraceError("> ENG_ReStartRealTimeScan, IOT_StartRealTimeScan [%x]", error);
  } else {
    // A second start is an error, not a quiet success: it gives kServiceAlreadyRunning and is
    // logged as a failed start, just as a driver failure is.
    error = g_initialised ? err::kServiceAlreadyRunning : err::kNotReady;
  }
  const std::u16string text = platform::formatWide(u"0x%X", error);
  logEvent(kEventRealTimeStartFailed, text.c_str());
  // Set after the logging, which may itself change the last error.
  setLastError(error);
  return kFalse;
}

bool realTimeScanStarted() {
  return g_started;
}

bool realTimeScanInitialised() {
  return g_initialised;
}

// Takes no lock itself; the initialisation exports call it while holding the operation lock.
// Clearing the flag clears g_started too, so no scan is shown as running on a released driver.
void setRealTimeScanInitialised(bool initialised) {
  g_initialised = initialised;
  if (!initialised) g_started = false;
}

void setRealTimeCleanupEngine(BOOL enable) {
  g_cleanupEngine = enable ? 1 : 0;
}

BOOL realTimeCleanupEngine() {
  return g_cleanupEngine;
}

DWORD realTimeStartTime() {
  return g_startTime;
}

DWORD realTimeVirusCount() {
  return g_virusCount;
}

void countRealTimeVirus() {
  ++g_virusCount;
}

// The event is made on first demand and then kept, so the returned pointer stays valid after the
// mutex is released. Null comes back only when creation fails, with the last error set.
const platform::SyncHandle* realTimeEngineEvent() {
  std::lock_guard lock(g_eventMutex);
  if (!g_event) {
    auto event = platform::NamedEvent::create("", platform::ResetMode::Manual);
    if (!event) {
      setLastError(event.code());
      return nullptr;
    }
    g_event = std::make_unique<platform::NamedEvent>(std::move(*event));
  }
  return g_event.get();
}

void pulseRealTimeEngineEvent() {
  std::lock_guard lock(g_eventMutex);
  // Before the first call of realTimeEngineEvent there is no event and so no waiter to wake.
  if (g_event) (void)g_event->pulse();
}

void closeRealTimeEngineEvent() {
  // Callers may still wait on the event they were given: it is reset, never freed.
  std::lock_guard lock(g_eventMutex);
  if (g_event) (void)g_event->reset();
}

}  // namespace vg::engine
