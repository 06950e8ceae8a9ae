// The plug-in's threads: the sync thread, the log thread and the status-log thread, their
// settings and the debug log housekeeping.
#include "mgmt/agent/entproduct/plugin_threads.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entproduct/server_sync.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/registry/registry.h"

namespace vg::entproduct {
namespace {

// Runs three background loops that hand work to the shared information server object: registration
// checks with tree synchronisation, the scan servers' log rounds, and status logs. PluginThreads
// starts and stops them; the loops watch both the shared stop event and their own thread's event,
// and sleep in stopWait so that a stop cuts the wait short. Settings are read again as the loops
// go round, so a changed value takes effect without a restart. A thread that outlasts its stop
// moves to a shared list, which the next start must empty before it resets the shared event.
constexpr DWORD kDefaultSyncInterval = 180;
constexpr DWORD kQueuePollMs = 10000;
constexpr auto kStopWait = std::chrono::milliseconds(2000);
constexpr int kDebugLogCheckEvery = 5;

// The agent's product key, made when missing; none when it cannot be had.
std::optional<platform::RegistryKey> productKey() {
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                           std::string_view(kAgentProductKey));
  if (!key) return std::nullopt;
  return std::move(key->key);
}

// A setting within [low, high], else `fallback` written back.
DWORD boundedSetting(const char* name, DWORD low, DWORD high, DWORD fallback) {
  const auto key = productKey();
  // Without the key the fallback is used but not stored, so the next call tries again.
  if (!key) return fallback;
  const auto stored = key->dwordValue(std::string_view(name));
  if (stored && *stored >= low && *stored <= high) return *stored;
  (void)key->setDword(std::string_view(name), fallback);
  return fallback;
}

// Monotonic seconds: setting the system time neither hastens nor delays a round.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().monotonic().time_since_epoch())
      .count();
}

// Waits `ms` unless the plug-in's stop event or the thread's own is set: true when stopping.
bool stopWait(DWORD ms, const platform::StopEvent& own) {
  const platform::NamedEvent* child = childStopEvent();
  const DWORD waited = child != nullptr ? platform::waitAny({child, &own.waitable()}, ms)
                                        : platform::waitOne(own.waitable(), ms);
  // Any result but a time-out counts as a stop, so the sync and status loops end rather than go
  // round without a pause.
  return waited != platform::kWaitTimeout;
}

bool stopping(const platform::StopEvent& own) { return own.isSet() || stopRequested(); }

void syncThread(const platform::StopEvent& stop) {
  EP_TRACE(kTraceInfo, "EN_SyncThread is called.", 0);
  DWORD interval = kDefaultSyncInterval;
  // Both times start at now, so nothing is synchronised at start-up: the first run comes once more
  // than one interval has passed.
  std::int64_t lastSync = nowSeconds();
  std::int64_t lastRegistration = lastSync;
  while (!stopping(stop)) {
    if (nowSeconds() - lastSync > static_cast<std::int64_t>(interval)) {
      infoServer().CheckAllRegisterEntity();
      SynchronizeVGLRwithNVOV(infoServer());
      lastSync = nowSeconds();
    }
    // The interval in force goes in as the fallback, so an unreadable key leaves the rhythm
    // unchanged.
    interval = readSyncTreeInterval(interval);
    // Registration is ten times rarer than synchronisation: at 180 s it waits for more than 1800
    // s. The 64-bit product cannot wrap as a DWORD would.
    if (readRegisterWhenSync() &&
        nowSeconds() - lastRegistration > 10 * static_cast<std::int64_t>(interval)) {
      (void)infoServer().RegisterToOV(false);
      // Set whatever RegisterToOV answered, so a failed registration also waits its ten intervals.
      lastRegistration = nowSeconds();
    }
    if (stopWait(interval * 1000, stop)) break;
  }
  EP_TRACE(kTraceInfo, "EN_SyncThread() end of function", 0);
}

void logThread(const platform::StopEvent& stop) {
  EP_TRACE(kTraceInfo, "EN_LogThread is called.", 0);
  while (!stopping(stop)) {
    CheckDebugLogSize();
    (void)infoServer().SendLogs();
    readEventLogSettings();
    const std::int64_t start = nowSeconds();
    // Between full rounds the queue is served about every 10 s. With an interval of 60, and
    // sending that takes no time, the waits ending near 10 to 60 s serve it and the one near 70 s
    // leads to the next full round.
    while (!stopping(stop)) {
      if (stopWait(kQueuePollMs, stop)) break;
      if (nowSeconds() - start > eventLogInterval()) break;
      // A server that reported a virus is served between the rounds.
      (void)infoServer().SendQueuedLogs();
    }
  }
  // StartAll joins a late log thread before it makes a new one, so this cannot clear the queue
  // under a successor.
  logEventBackQueue().Clear();
  EP_TRACE(kTraceInfo, "EN_LogThread() end of function", 0);
}

void statusLogThread(const platform::StopEvent& stop) {
  while (!stopping(stop)) {
    (void)infoServer().SendStatusLogs(1);
    // The wait comes after the sending, so the first status logs go out as soon as the thread
    // starts.
    if (stopWait(readStatusLogInterval() * 1000, stop)) break;
  }
  EP_TRACE(kTraceInfo, "EN_StatusLogThread() end of function", 0);
}


}  // namespace

std::atomic<int>& eventLogFetchCount() {
  static std::atomic<int> count{20};
  return count;
}

std::atomic<int>& eventLogInterval() {
  static std::atomic<int> seconds{60};
  return seconds;
}

DWORD readSyncTreeInterval(DWORD current) {
  const auto key = productKey();
  if (!key) return current;
  const auto stored = key->dwordValue(std::string_view("SyncTreeInterval"));
  // The 60-1200 range does not apply to a stored value: 30 is used as 30. If that value is then
  // deleted, the 30 in force is clamped and 60 is written.
  if (stored && *stored != 0) return *stored;
  const DWORD clamped = std::clamp<DWORD>(current, 60, 1200);
  (void)key->setDword(std::string_view("SyncTreeInterval"), clamped);
  return clamped;
}

bool readRegisterWhenSync() {
  const auto key = productKey();
  // A missing key or value means no, and nothing is written back here.
  return key && key->dwordValue(std::string_view("RegisterWhenSync")).valueOr(0) != 0;
}

void readEventLogSettings() {
  eventLogInterval() = static_cast<int>(boundedSetting("EventLogInterval", 20, 3600, 60));
  eventLogFetchCount().exchange(static_cast<int>(boundedSetting("EventLogFetchCount", 5, 50, 20)));
}

DWORD readStatusLogInterval() { return boundedSetting("StatusLogInterval", 60, 3600, 600); }

void CheckDebugLogSize() {
  // Starting at -1 makes the first call compute 0, a multiple of 5, so it does the work; the next
  // to do so computes 5, the sixth call.
  static std::atomic<int> calls{-1};
  static std::string path;
  static std::uintmax_t limit = 0;
  // Path, limit and this flag have no lock, so calls must not overlap; the log thread makes them,
  // one at a time.
  static bool known = false;
  if ((calls.fetch_add(1) + 1) % kDebugLogCheckEvery != 0) return;
  if (!known) {
    limit = 0;
    char folder[259] = {};
    unsigned short size = sizeof folder;
    if (mgmt::KHV_getCfgData("DebugLogPath", folder, &size) == 0) {
      // From here the lookup is not repeated: if the file name or size is missing now, the check
      // stays off until the process ends.
      known = true;
      char* name = nullptr;
      if (mgmt::EN_getConfigData("LOG_filename", &name) == 0 && name != nullptr)
        path = std::string(folder) + "/" + name;
      char* megabytes = nullptr;
      // Megabytes to bytes: "10" gives 10485760. Text that is not a number gives 0, which turns
      // the check off.
      if (mgmt::EN_getConfigData("LOG_max_size", &megabytes) == 0 && megabytes != nullptr)
        limit = static_cast<std::uintmax_t>(std::strtoul(megabytes, nullptr, 10)) << 20;
    }
  }
  if (path.empty() || limit == 0) return;
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  // A log that does not exist yet counts as empty.
  if (error) size = 0;
  if (size <= limit) return;
  if (std::filesystem::remove(path, error))
    EP_TRACE(kTraceError, "resize debug log", static_cast<int>(limit));
  else
    EP_TRACE(kTraceError, "resize debug log failed", error.value());
}

namespace {

// Threads that had not ended when the stop stopped waiting for them: kept (never detached, since
// they run in this library and use its objects) and joined before the next start and when the
// library's objects go, by which time the agent has cancelled the requests they wait on.
struct LateThreads {
  std::mutex lock;
  std::vector<platform::WorkerThread> threads;
};
LateThreads& lateThreads() {
  static LateThreads late;
  return late;
}

}  // namespace

void AbortThread(std::optional<platform::WorkerThread>& thread, const char* name) {
  if (!thread) return;
  EP_TRACEF(kTraceInfo, "%s.Abort() begin of function", name);
  thread->requestStop();
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (!thread->finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (thread->finished()) {
    EP_TRACE(kTraceInfo, "Log thread is closed.", 0);
  } else {
    EP_TRACEF(kTraceError, "%s has not ended in time: it finishes by itself", name);
    // The running thread must be moved out before the reset below, which then destroys just the
    // emptied object.
    LateThreads& late = lateThreads();
    std::lock_guard guard(late.lock);
    late.threads.push_back(std::move(*thread));
  }
  thread.reset();
}

void JoinLateThreads() {
  // Declared outside the locked block: the threads are joined when this goes at the end of the
  // function, with the lock already released, so other users of the list need not wait for them.
  std::vector<platform::WorkerThread> ending;
  {
    LateThreads& late = lateThreads();
    std::lock_guard guard(late.lock);
    ending.swap(late.threads);
  }
}  // joined here

bool lateThreadsRunning() {
  LateThreads& late = lateThreads();
  std::lock_guard guard(late.lock);
  // Finished threads are dropped here, so the list does not keep them until the next start.
  std::erase_if(late.threads, [](const platform::WorkerThread& thread) { return thread.finished(); });
  return !late.threads.empty();
}

DWORD PluginThreads::StartAll() {
  // Threads of the last stop still ending would wake again with the stop event reset.
  JoinLateThreads();
  // The event is manual-reset and still set from the last AbortAll; left so, the new threads would
  // end at their first check.
  if (auto* stop = childStopEvent()) (void)stop->reset();
  m_sync.emplace(&syncThread);
  m_log.emplace(&logThread);
  m_status.emplace(&statusLogThread);
  return err::kSuccess;
}

void PluginThreads::AbortAll() {
  // Set first, so all three begin to end together; the waits that follow are one after another, up
  // to about 6 s in the worst case.
  if (auto* stop = childStopEvent()) (void)stop->set();
  AbortThread(m_sync, "MyThread");
  AbortThread(m_log, "MyThread");
  AbortThread(m_status, "StatusLogThread");
}

}  // namespace vg::entproduct
