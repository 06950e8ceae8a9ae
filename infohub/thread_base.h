// The information server's worker-thread base, its lock base and the locked thread lists.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/core/trace.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"

namespace vg::infohub {

// Trace component of the information server's lines.
inline constexpr DWORD kTraceInfoHub = 0x100;
// One trace line of the information server's component.
template <typename... Args>
void IsTrace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceInfoHub, level, format, args...);
}

// Exit code of a thread that still runs.
inline constexpr DWORD kStillActive = 259;

// The lock base of every store, of the console registry and of the thread lists: one re-entrant
// lock.
class CMemCritical {
 public:
  CMemCritical() = default;
  virtual ~CMemCritical() = default;
  CMemCritical(const CMemCritical&) = delete;
  CMemCritical& operator=(const CMemCritical&) = delete;

  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }
  // The same for std::lock_guard.
  void lock() { m_lock.lock(); }
  void unlock() { m_lock.unlock(); }
  // Leaves the lock and hands the value back, so that an operation can unlock and return at once.
  template <typename T>
  T UnlockReturn(T value) {
    m_lock.unlock();
    return value;
  }

 private:
  std::recursive_mutex m_lock;
};

// What is left of a thread once it runs: its exit code and whether it ended. Shared between the
// thread and everybody who waits for it, so waiting never touches the thread object itself
// (which may have deleted itself).
class ThreadHandle {
 public:
  // kStillActive while the thread runs.
  DWORD ExitCode() const;
  bool Ended() const;
  // Waits at most `timeoutMs` of clock time (kInfinite: no limit); true when the thread ended.
  bool WaitFor(DWORD timeoutMs) const;

 private:
  friend class CThread;
  void MarkEnded(DWORD exitCode);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_ended = false;
  DWORD m_exitCode = kStillActive;
};

// A thread object in the manner of the class library: CreateThread starts Run on a thread of its
// own. With auto-delete (the default) the object deletes itself when Run returns, so it must
// have been made with new; without it the owner deletes the object after the thread ended.
class CThread {
 public:
  CThread() : m_handle(std::make_shared<ThreadHandle>()) {}
  virtual ~CThread() = default;
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the thread (once): 0, or the system error when it cannot start (the object then stays
  // with its creator, even with auto-delete).
  DWORD CreateThread();
  // The thread's handle, valid from construction: a thread that never started never ends.
  std::shared_ptr<ThreadHandle> Handle() const { return m_handle; }

  // Called by CThreadManage while it stops the threads: makes a blocked receive or send of the
  // thread's connection fail. Threads without a connection ignore it.
  virtual void CloseConnection() {}

  bool m_bAutoDelete = true;

 protected:
  // Start-up hook on the new thread: false ends the thread at once (exit code 0).
  virtual bool InitInstance() { return true; }
  // The thread's work; its result is the exit code.
  virtual DWORD Run() = 0;

 private:
  std::shared_ptr<ThreadHandle> m_handle;
};

// A worker thread that must end when the service stops: it watches the process-wide stop event,
// which it does not own (none for threads made without it).
class CBaseThread : public CThread {
 public:
  CBaseThread() = default;
  explicit CBaseThread(std::shared_ptr<const platform::StopEvent> stopEvent)
      : m_hStopEvent(std::move(stopEvent)) {}

  // Waits on the stop event for at most `milliseconds`: 1 when it is set, 0 when the wait timed
  // out. Without a stop event the wait is a sleep of that time and gives 0.
  int IsTerminate(DWORD milliseconds) const;

 protected:
  std::shared_ptr<const platform::StopEvent> m_hStopEvent;
};

// A locked list of running threads (newest first) and the collect flag of a fan-out. The list
// never owns or deletes its thread objects: each thread removes itself before it ends.
class CThreadList : public CMemCritical {
 public:
  ~CThreadList() override = default;

  // Adds at the head; 1.
  int AddThread(CThread* thread);
  // Removes the first entry of that object; absent objects are ignored; 1.
  int RemoveThread(CThread* thread);
  // A running thread's own removal near its end: unlisted as by RemoveThread, but the stop still
  // waits for it, since what it does after (its last trace, its object's end) may use what the
  // stop frees next. 1.
  int LeaveThread(CThread* thread);
  DWORD GetThreadCount();
  void SetCollect(DWORD flag);
  DWORD IsCollect();

  // Empties the list and waits for the threads that still ran, in groups of at most 64, each
  // group at most `timeoutMs` (0: no limit). Returns 0.
  virtual DWORD TerminateAllThreads(DWORD timeoutMs);

 protected:
  struct Entry {
    CThread* thread;
    std::shared_ptr<ThreadHandle> handle;
  };
  std::list<Entry> m_threads;
  // Threads that unlisted themselves and may still run (ended ones are dropped as others leave).
  std::list<std::shared_ptr<ThreadHandle>> m_leaving;
  DWORD m_dwCollect = 0;

  // Under the lock: the leaving threads still running, moved to `running`.
  void TakeLeaving(std::list<std::shared_ptr<ThreadHandle>>& running);
};

// A list of request threads that each carry a connection: the stop closes their connections
// first, so that blocked receives end, then waits for them.
class CThreadManage : public CThreadList {
 public:
  using CThreadList::TerminateAllThreads;
  // Closes the connections of the running threads, empties the list and waits for them in
  // groups of at most 64, each at most 10000 ms; then, traced, for any still running without a
  // limit (they use the data the stop frees next). Returns 0.
  DWORD TerminateAllThreads();
};

// Waits for the handles in groups of at most 64, each group at most `groupTimeoutMs` (kInfinite:
// no limit), tracing every wait with `label`.
void WaitForThreadGroups(const std::list<std::shared_ptr<ThreadHandle>>& handles,
                         DWORD groupTimeoutMs, const char* label);

// The process-wide thread lists: the console request threads, the other-OS request threads (TCP
// and SPX connections apart) and the sub-threads of a command fanned out to many servers.
CThreadManage& ConsoleRequestThreads();
CThreadManage& OtherOsRequestThreads();
CThreadManage& OtherOsSpxRequestThreads();
CThreadList& FanOutThreads();
// The broadcasts a request started and left running (BroadcastExcept): the stop waits for them
// before it frees what they read.
CThreadList& BroadcastThreads();

// The service's stop event: set by the stop sequence, watched by the worker threads that must end
// with the service (fan-out sub-threads, the other-OS update worker). Reset by the start.
std::shared_ptr<platform::StopEvent> ServiceStopEvent();

}  // namespace vg::infohub
