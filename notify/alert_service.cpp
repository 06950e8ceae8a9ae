// The alert queue and its worker in one process.
#include "notify/alert_service.h"

#include <system_error>

#include "notify/alert_text.h"
#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/nvnotify/nvnotify.h"

namespace vg::notify {

// Runs one alert worker per service object and guards its lifetime, so that texts are accepted
// only between start and stop. Immediate alerts go straight to the worker; delayed ones wait on
// threads of their own and then use the same put. The worker and the delayed threads have separate
// locks, and stop ends the delayed threads before the worker.
AlertService::AlertService() : m_channels(std::make_shared<AlertChannelTable>()) {
  installLibraryChannels(*m_channels);
}

AlertService::~AlertService() {
  stop();
}

bool AlertService::start() {
  std::lock_guard lock(m_lock);
  if (m_worker) return true;
  // Thread creation can throw; m_worker then stays null, so a later start can try again.
  try {
    m_worker = std::make_unique<AlertWorker>(m_channels);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void AlertService::stop() {
  // Comes first because a delayed thread may still call put.
  stopDelayed();
  std::unique_ptr<AlertWorker> worker;
  {
    std::lock_guard lock(m_lock);
    // Taking the worker out under the lock makes later puts fail with kNotReady, and the long join
    // below runs without blocking them.
    worker = std::move(m_worker);
  }
  if (!worker) return;
  (void)NVN_Shutdown();
  worker->requestStop();
  if (!worker->join(kStopWaitMs)) {
    notifyTrace(kTraceFailure, "EndNotifyCriticalSection: the worker is still sending");
  }
  worker->dropQueued();
}

bool AlertService::running() const {
  std::lock_guard lock(m_lock);
  return m_worker != nullptr;
}

DWORD AlertService::put(std::u16string_view alertText) {
  // Held during the worker's put as well, so stop cannot take the worker away halfway.
  std::lock_guard lock(m_lock);
  if (!m_worker) {
    notifyTrace(kTraceFailure, "%s: the alert worker is not running", "NOTIFY:PutANotifyEvent");
    return err::kNotReady;
  }
  return m_worker->put(alertText);
}

void AlertService::putLater(std::u16string alertText, DWORD delayMs) {
  std::lock_guard lock(m_delayedLock);
  // Finished threads are cleared on each new request; otherwise they would pile up until stop.
  m_delayed.remove_if([](const platform::WorkerThread& thread) { return thread.finished(); });
  // The delay counts from now, not from when the thread gets to run.
  const platform::MonoTime due = platform::clock().deadlineAfter(delayMs);
  m_delayed.emplace_back([this, text = std::move(alertText), due](const platform::StopEvent& stop) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(due - platform::clock().monotonic());
    const DWORD waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    notifyTrace(kTraceProgress, "> ServiceLoadNotificationProc [0x%08X]", waitMs);
    if (stop.waitUntil(due)) return;  // stopped: the alert is dropped
    const DWORD code = put(text);
    notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure,
                "< ServiceLoadNotificationProc()= [%u][%u]", code == err::kSuccess ? 1u : 0u, code);
  });
}

void AlertService::stopDelayed() {
  std::list<platform::WorkerThread> delayed;
  {
    std::lock_guard lock(m_delayedLock);
    // The swap lets the joins run without m_delayedLock.
    delayed.swap(m_delayed);
  }
  // All threads are told to stop before the first join, so their waits end together, not in turn.
  for (auto& thread : delayed) thread.requestStop();
  delayed.clear();  // joins each: a stopped wait returns at once
}

AlertService& alertService() {
  // Built on first use; its destructor stops the worker at process exit.
  static AlertService service;
  return service;
}

BOOL queueAlertText(std::u16string& alertText) {
  // Must precede the cut below, so the queued text still has its marker. On failure the caller's
  // text is unchanged.
  const DWORD code = alertService().put(alertText);
  if (code != err::kSuccess) {
    setLastError(code);
    return kFalse;
  }
  (void)takeAlertEventId(alertText);
  setLastError(err::kSuccess);
  return kTrue;
}

}  // namespace vg::notify

VG_EXTERN_C_EXPORT vg::BOOL InitNotifyCriticalSection() {
  return vg::notify::alertService().start() ? vg::kTrue : vg::kFalse;
}

VG_EXTERN_C_EXPORT void EndNotifyCriticalSection() {
  vg::notify::alertService().stop();
}
