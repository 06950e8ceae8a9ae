// The product library's three periodic threads: the tree synchronisation, the scan servers' log
// rounds and the status logs, with their settings under the agent key (the same values as the
// first-generation plug-in's) and the library's status-log interval.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/core/types.h"
#include "platform/os/thread.h"

namespace vg::prodlib {

// The status-log interval in seconds the status-log thread uses now (600 at load).
std::atomic<DWORD>& statusLogInterval();

// What the threads do each round; by default the library's information-server entity's walks.
struct ThreadWork {
  std::function<void()> checkAllRegisterEntity;  // RegEntity.dat against the tree
  std::function<void()> synchronize;             // the store against the tree
  std::function<void()> reregister;              // the tree registered again
  std::function<bool()> sendQueuedLogs;          // the logs of one server the event-backs queued
  std::function<void()> sendLogs;                // every server's logs
  std::function<void()> sendStatusLogs;          // every entity's status log (checksum mode 1)
  std::filesystem::path productIni;              // where DeleteComponents is read
};
ThreadWork libraryThreadWork();

// The threads' bodies (each until its stop or the library's general stop is set).
// Sync: the settings read and the re-registration when due, a sleep of the interval, then the
// tree's checks when more than the interval passed since the last ones (so with 180 s the first
// come after the second sleep).
void EN_SyncThread(const ThreadWork& work, const platform::StopEvent& stop);
// Log: every 10 s one server the event-backs queued; after the event-log interval every server.
void EN_LogThread(const ThreadWork& work, const platform::StopEvent& stop);
// Status log: DeleteComponents taken, then each interval the status logs, the flag cleared after.
void EN_StatusLogThread(const ThreadWork& work, const platform::StopEvent& stop);

// Stopping is cooperative: each thread's waits end when its own stop or the library's general
// stop ("StopEventToChildThread") is set; a thread that has not ended within 2 s of its stop is
// traced and left to finish by itself, joined at the next start or the library's detach.
class LibraryThreads {
 public:
  // Makes (or resets) the general stop event and starts the log, sync and status-log threads, in
  // this order. The status-log thread first takes Product.ini's DeleteComponents as the
  // delete-components flag and writes "0" back.
  void StartAll(ThreadWork work = libraryThreadWork());
  // Sets the general stop, then stops the sync, log and status-log threads in this order.
  void AbortAll();
  bool Running() const { return m_sync || m_log || m_status; }

 private:
  std::optional<platform::WorkerThread> m_sync;
  std::optional<platform::WorkerThread> m_log;
  std::optional<platform::WorkerThread> m_status;
};

// The library's threads, started by the init state and stopped by the stop sequence.
LibraryThreads& libraryThreads();

}  // namespace vg::prodlib
