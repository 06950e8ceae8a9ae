// The task synchronisation thread: once every "TaskSyncPeriod" hours it brings every scan
// server's task list in line with the tasks the task store lists for it. The server deletes the
// tasks the store does not list for it; the store drops the server from the tasks the server does
// not have (a task left without servers goes).
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "infohub/data/records.h"
#include "infohub/thread_base.h"

namespace vg::infohub {

// The request of one server's synchronisation: u32 count, then that many names of 48 characters.
inline constexpr DWORD RPCFN_SYNC_TASK = 0xA0012;
// The most names one request carries.
inline constexpr DWORD kMaxSyncTaskNames = 10000;

// Works on the process's data manager (g_DataMan). Waits only on the service's stop event (on the
// platform clock): a stop is seen within one second during a pass.
class CSyncTaskThread : public CBaseThread {
 public:
  explicit CSyncTaskThread(std::shared_ptr<const platform::StopEvent> stopEvent)
      : CBaseThread(std::move(stopEvent)) {}

  // The period of a "TaskSyncPeriod" value in hours: 999 is one minute, 0 never, at most 1000 h.
  static DWORD PeriodMs(DWORD hours);
  // The servers of a pass in list order, each name (without regard to case) once.
  static std::vector<structServerName> PendingServers(std::span<const structServerName> servers);
  // Synchronises one server: 0 when the store lists no task for it or all went well, 8 when the
  // request cannot be allocated, else the connection's or the request's error.
  static DWORD SyncServerTaskInfo(const structServerName& server);

  DWORD Period() const { return m_dwPeriod; }

 protected:
  // Reads "TaskSyncPeriod" under HomeKey\Agent (writing 24 when it is missing).
  bool InitInstance() override;
  DWORD Run() override;

 private:
  // One pass over every server; false when the stop event ended it.
  bool RunPass();

  DWORD m_dwPeriod = 24;
  std::vector<structServerName> m_pending;
};

}  // namespace vg::infohub
