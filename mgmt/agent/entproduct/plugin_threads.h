// The plug-in's own threads: the tree synchronisation, the scan servers' log rounds and the
// periodic status logs, with their settings under the agent's product key.
#pragma once

#include <atomic>
#include <optional>

#include "platform/core/types.h"
#include "platform/os/thread.h"

namespace vg::entproduct {

// How many log records a server's log round fetches ("EventLogFetchCount", 20 at load).
std::atomic<int>& eventLogFetchCount();
// The log thread's interval in seconds ("EventLogInterval", 60 at load).
std::atomic<int>& eventLogInterval();

// The settings as each round reads them (each written back when missing or out of range).
// "SyncTreeInterval": taken as stored; a missing value (or 0, which would never sleep) makes
// the interval in force clamped to 60-1200 and written back.
DWORD readSyncTreeInterval(DWORD current);
// "RegisterWhenSync" is non-zero.
bool readRegisterWhenSync();
// "EventLogInterval" 20-3600, else 60 written back; "EventLogFetchCount" 5-50, else 20.
void readEventLogSettings();
// "StatusLogInterval" 60-3600, else 600 written back.
DWORD readStatusLogInterval();

// The agent debug log housekeeping: its body runs on the 1st, 6th, 11th ... call.
void CheckDebugLogSize();

// The three threads. Stopping is cooperative: their waits end when the plug-in's stop event is
// set; a thread that has not ended within 2 s is traced and left to finish by itself (it holds
// nothing the next start needs), never killed. Used by the plug-in's start and stop only.
// Whether a thread a stop left to finish still runs (it watches the plug-in's stop event, which
// must stay until it has ended).
bool lateThreadsRunning();
// Asks a thread to stop and waits for it at most 2 s (real time: the thread finishes its own
// work); one that goes on is traced and kept to finish by itself. The thread is gone from
// `thread` either way.
void AbortThread(std::optional<platform::WorkerThread>& thread, const char* name);
// Joins the threads a stop left to finish (each ends at its stop event or its current request's
// time-out).
void JoinLateThreads();

class PluginThreads {
 public:
  // Starts the three threads (again after a stop). 0.
  DWORD StartAll();
  // Sets the stop events and waits for the sync, log and status-log threads in that order.
  void AbortAll();

 private:
  std::optional<platform::WorkerThread> m_sync;
  std::optional<platform::WorkerThread> m_log;
  std::optional<platform::WorkerThread> m_status;
};

}  // namespace vg::entproduct
