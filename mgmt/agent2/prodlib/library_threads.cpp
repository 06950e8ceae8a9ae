// The product library's sync, log and status-log threads.
#include "mgmt/agent2/prodlib/library_threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/plugin_threads.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/server_sync.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "mgmt/agent2/prodlib/scan_server.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"

namespace vg::prodlib {
namespace {

constexpr DWORD kDefaultSyncInterval = 180;
constexpr DWORD kQueuePollMs = 10000;

// Monotonic time, so setting the system clock neither delays nor hastens a round. Fractions of a
// second are dropped, which matters for the strict comparisons in the threads.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().monotonic().time_since_epoch())
      .count();
}

// Waits `ms` unless the library's general stop or the thread's own is set: true when stopping.
bool stopWait(DWORD ms, const platform::StopEvent& own) {
  // The general event may not exist, for instance when StartAll could not make it; the thread then
  // waits on its own stop alone.
  const platform::NamedEvent* general = entproduct::childStopEvent();
  const DWORD waited = general != nullptr ? platform::waitAny({general, &own.waitable()}, ms)
                                          : platform::waitOne(own.waitable(), ms);
  // Any result but the time-out counts as a stop, so a wait that ends for another reason finishes
  // the thread instead of making its loop spin.
  return waited != platform::kWaitTimeout;
}

bool stopping(const platform::StopEvent& own) {
  return own.isSet() || entproduct::stopRequested();
}

// An empty step is skipped, so a ThreadWork may be filled in part.
void run(const std::function<void()>& step) {
  if (step) step();
}

}  // namespace

void EN_SyncThread(const ThreadWork& work, const platform::StopEvent& stop) {
  TraceMsgA("EN_SyncThread(), thread ID=[%ld]", static_cast<long>(::syscall(SYS_gettid)));
  DWORD interval = kDefaultSyncInterval;
  std::int64_t lastSync = nowSeconds();
  // Both times count from the thread's start, so nothing is registered again or checked right
  // away.
  std::int64_t lastRegistration = lastSync;
  while (!stopping(stop)) {
    interval = entproduct::readSyncTreeInterval(interval);
    // Due after more than ten intervals: with 180 s, once over 1800 s have passed. The test runs
    // once per sleep, so the actual time is rounded up to the next wake-up.
    if (entproduct::readRegisterWhenSync() &&
        nowSeconds() - lastRegistration > 10 * static_cast<std::int64_t>(interval)) {
      run(work.reregister);
      lastRegistration = nowSeconds();
    }
    if (stopWait(interval * 1000, stop)) break;
    if (nowSeconds() - lastSync > static_cast<std::int64_t>(interval)) {
      run(work.checkAllRegisterEntity);
      run(work.synchronize);
      // Taken after the work, so its duration does not count towards the next interval.
      lastSync = nowSeconds();
    }
  }
  TraceMsgA("EN_SyncThread(),end of function");
}

void EN_LogThread(const ThreadWork& work, const platform::StopEvent& stop) {
  TraceMsgA("EN_LogThread(), thread ID=[%ld]", static_cast<long>(::syscall(SYS_gettid)));
  while (!stopping(stop)) {
    // Read again for each full round, so a changed interval takes effect with the next one.
    entproduct::readEventLogSettings();
    const std::int64_t start = nowSeconds();
    bool stopped = false;
    // The assignment keeps why the loop ended: true for a stop, false when the interval ran out
    // and the full round is due.
    while (!(stopped = stopWait(kQueuePollMs, stop))) {
      // With an interval of 60 s the poll at 60 does not exceed it, so the full round comes with
      // the next one, at about 70 s. That last poll leaves the queue alone.
      if (nowSeconds() - start > entproduct::eventLogInterval()) break;
      // A server that reported a virus is served between the rounds.
      if (work.sendQueuedLogs) (void)work.sendQueuedLogs();
    }
    // The second test catches a stop set after the last wait, before the long round over every
    // server begins.
    if (stopped || stopping(stop)) break;
    run(work.sendLogs);
  }
  // Servers still queued at the stop are dropped, so a later start does not serve them.
  entproduct::logEventBackQueue().Clear();
  TraceMsgA("EN_LogThread(),end of function");
}

namespace {

// DeleteComponents of Product.ini as the delete-components flag, "0" written back.
void takeDeleteComponents(const std::filesystem::path& productIni) {
  if (productIni.empty()) return;
  const int asked = platform::ini::readInt(productIni, std::string_view(kProductInfoSection),
                                           std::string_view("DeleteComponents"), 0);
  // Set before the write-back, so the request holds for this run even if the write fails; the file
  // then keeps its value and the next start takes it again.
  setDeleteComponentsFlag(asked != 0);
  TraceMsgA("EN_StatusLogThread(), DeleteComponents=[%d]", asked);
  if (!writeProfile(productIni, kProductInfoSection, "DeleteComponents", "0"))
    TraceMsgA("[Error] EN_StatusLogThread(), DeleteComponents not written back");
}

}  // namespace

void EN_StatusLogThread(const ThreadWork& work, const platform::StopEvent& stop) {
  takeDeleteComponents(work.productIni);
  while (!stopping(stop)) {
    const DWORD interval = entproduct::readStatusLogInterval();
    // Published for readers outside this thread, which is why the value is atomic.
    statusLogInterval() = interval;
    // The wait comes before the work, so the first status logs go out one interval after the
    // start, with the flag still as DeleteComponents set it.
    if (stopWait(interval * 1000, stop)) break;
    run(work.sendStatusLogs);
    // Cleared after the first round, so later rounds run without it.
    setDeleteComponentsFlag(false);
  }
  TraceMsgA("EN_StatusLogThread(),end of function");
}

std::atomic<DWORD>& statusLogInterval() {
  static std::atomic<DWORD> seconds{600};
  return seconds;
}

ThreadWork libraryThreadWork() {
  ThreadWork work;
  work.checkAllRegisterEntity = [] {
    if (ProdLibInfoServer* self = libraryInfoServer()) self->CheckAllRegisterEntity();
  };
  work.synchronize = [] {
    if (ProdLibInfoServer* self = libraryInfoServer()) entproduct::SynchronizeVGLRwithNVOV(*self);
  };
  work.reregister = [] {
    if (ProdLibInfoServer* self = libraryInfoServer()) (void)self->RegisterToOV(false);
  };
  work.sendQueuedLogs = [] {
    ProdLibInfoServer* self = libraryInfoServer();
    return self != nullptr && self->SendQueuedLogs();
  };
  work.sendLogs = [] {
    if (ProdLibInfoServer* self = libraryInfoServer()) (void)self->SendLogs();
  };
  work.sendStatusLogs = [] {
    if (ProdLibInfoServer* self = libraryInfoServer()) (void)self->SendStatusLogs(1);
  };
  work.productIni = productIniPath();
  return work;
}

void LibraryThreads::StartAll(ThreadWork work) {
  // Threads of the last stop still ending would wake again with the stop event reset.
  entproduct::JoinLateThreads();
  if (!entproduct::makeChildStopEvent()) TraceMsgA("[Error] StopEventToChildThread not made");
  // AbortAll leaves the event set; without the reset the new threads would see a stop at their
  // first test and end at once.
  if (auto* stop = entproduct::childStopEvent()) (void)stop->reset();
  // Each thread's function holds its own copy of `work`, so it does not depend on the caller's
  // object living on.
  m_log.emplace([work](const platform::StopEvent& stop) { EN_LogThread(work, stop); });
  m_sync.emplace([work](const platform::StopEvent& stop) { EN_SyncThread(work, stop); });
  m_status.emplace([work](const platform::StopEvent& stop) { EN_StatusLogThread(work, stop); });
}

void LibraryThreads::AbortAll() {
  // Set before the first AbortThread, so all three threads begin to end together while they are
  // stopped one after another.
  if (auto* stop = entproduct::childStopEvent()) (void)stop->set();
  entproduct::AbortThread(m_sync, "MyThread");
  entproduct::AbortThread(m_log, "MyThread");
  entproduct::AbortThread(m_status, "StatusLogThread");
}

LibraryThreads& libraryThreads() {
  static LibraryThreads threads;
  return threads;
}

}  // namespace vg::prodlib
