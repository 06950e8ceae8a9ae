// The worker-thread base and the thread lists.
#include "infohub/thread_base.h"

#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"

namespace vg::infohub {

// Gives kStillActive (259) until MarkEnded stores the real code. A Run that itself returns 259
// looks the same here, so Ended is the test for whether the thread is over.
DWORD ThreadHandle::ExitCode() const {
  std::lock_guard lock(m_mutex);
  return m_exitCode;
}

bool ThreadHandle::Ended() const {
  std::lock_guard lock(m_mutex);
  return m_ended;
}

// The predicate is tested under the lock, so a thread that ended before the call gives true
// without a notification, and a wake-up without an end goes on waiting.
bool ThreadHandle::WaitFor(DWORD timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return platform::clock().waitFor(lock, m_changed, timeoutMs, [this] { return m_ended; });
}

void ThreadHandle::MarkEnded(DWORD exitCode) {
  {
    // Code and flag change under one lock, so whoever sees m_ended true also reads the final exit
    // code.
    std::lock_guard lock(m_mutex);
    m_exitCode = exitCode;
    m_ended = true;
  }
  m_changed.notify_all();
}

DWORD CThread::CreateThread() {
  // The new thread holds its own reference to the handle, because m_handle goes with the object
  // when auto-delete runs before MarkEnded.
  std::shared_ptr<ThreadHandle> handle = m_handle;
  try {
    std::thread([this, handle] {
      DWORD exitCode = 0;
      // Copied before Run, so that the decision to delete rests on the value at the start, not on
      // a change made while Run works.
      const bool autoDelete = m_bAutoDelete;
      if (InitInstance()) exitCode = Run();
      // With auto-delete the object goes first, so a waiter that sees the end finds it gone.
      if (autoDelete) delete this;
      handle->MarkEnded(exitCode);
    }).detach();
  } catch (const std::system_error& error) {
    // The exception comes from starting the thread, so the lambda never ran: nothing was deleted
    // and the handle stays not ended.
    return err::fromErrno(error.code().value());
  }
  return err::kSuccess;
}

int CBaseThread::IsTerminate(DWORD milliseconds) const {
  if (!m_hStopEvent) {
    platform::clock().sleepFor(std::chrono::milliseconds(milliseconds));
    return 0;
  }
  return m_hStopEvent->waitFor(milliseconds) ? 1 : 0;
}

int CThreadList::AddThread(CThread* thread) {
  std::lock_guard lock(*this);
  // The handle is stored beside the raw pointer so that the stop can wait without touching an
  // object that may have deleted itself. Duplicates are not checked: an object added twice needs
  // two removals.
  m_threads.push_front(Entry{thread, thread->Handle()});
  return 1;
}

int CThreadList::RemoveThread(CThread* thread) {
  std::lock_guard lock(*this);
  for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
    if (it->thread == thread) {
      m_threads.erase(it);
      break;
    }
  }
  return 1;
}

int CThreadList::LeaveThread(CThread* thread) {
  std::lock_guard lock(*this);
  // Drops handles that have ended since the last call, so m_leaving does not grow with every
  // thread that ever left.
  m_leaving.remove_if([](const std::shared_ptr<ThreadHandle>& handle) { return handle->Ended(); });
  for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
    if (it->thread == thread) {
      // The handle moves over under the same lock that unlists the entry, so a stop finds the
      // thread in one list or the other. If a stop has already emptied m_threads, nothing is found
      // here, and that stop already holds the handle.
      if (it->handle) m_leaving.push_back(std::move(it->handle));
      m_threads.erase(it);
      break;
    }
  }
  return 1;
}

void CThreadList::TakeLeaving(std::list<std::shared_ptr<ThreadHandle>>& running) {
  for (auto& handle : m_leaving)
    if (!handle->Ended()) running.push_back(std::move(handle));
  // Moved handles leave null pointers behind, which LeaveThread would dereference in its sweep, so
  // the list must be emptied before the lock is released.
  m_leaving.clear();
}

DWORD CThreadList::GetThreadCount() {
  std::lock_guard lock(*this);
  return static_cast<DWORD>(m_threads.size());
}

void CThreadList::SetCollect(DWORD flag) {
  Lock();
  m_dwCollect = flag;
  Unlock();
}

DWORD CThreadList::IsCollect() {
  Lock();
  // The flag is copied into the parameter before UnlockReturn unlocks, so the read is still under
  // the lock.
  return UnlockReturn(m_dwCollect);
}

void WaitForThreadGroups(const std::list<std::shared_ptr<ThreadHandle>>& handles,
                         DWORD groupTimeoutMs, const char* label) {
  constexpr std::size_t kGroup = 64;
  auto it = handles.begin();
  std::size_t index = 0;
  while (it != handles.end()) {
    // With 130 handles the groups are 64, 64 and 2, traced with start index 0, 40 and 80 in hex.
    // An empty list waits for nothing and traces nothing.
    std::vector<std::shared_ptr<ThreadHandle>> group;
    while (it != handles.end() && group.size() < kGroup) group.push_back(*it++);
    // One deadline serves the whole group: with 10000 ms, if the first handle takes 4000, the next
    // gets at most 6000. Each group starts afresh, so three groups can take 30 seconds.
    const auto deadline = platform::clock().deadlineAfter(groupTimeoutMs);
    DWORD result = err::kSuccess;
    for (const auto& handle : group) {
      const auto now = platform::clock().monotonic();
      DWORD left = kInfinite;
      if (deadline != platform::MonoTime::max()) {
        // Rounded up, so that a remainder of 0.3 ms waits 1 ms instead of turning into a zero wait
        // before the deadline. At zero a handle that has already ended still counts as ended.
        left = now >= deadline
                   ? 0
                   : static_cast<DWORD>(
                         std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      }
      if (!handle->WaitFor(left)) {
        result = err::kWaitTimeout;
        // One timeout settles the group's result; its remaining handles are not waited for, and
        // the next group follows.
        break;
      }
    }
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "%s[%d, %x, %d] [%ld]", label,
                          static_cast<int>(group.size()), static_cast<DWORD>(index),
                          static_cast<int>(groupTimeoutMs), result);
    index += group.size();
  }
}

DWORD CThreadList::TerminateAllThreads(DWORD timeoutMs) {
  std::list<std::shared_ptr<ThreadHandle>> running;
  {
    // The lock covers only the collecting. Threads need it to unlist themselves, so waiting while
    // holding it would block the very threads waited for.
    std::lock_guard lock(*this);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CMemCritical::TerminateAllThreads TimeOut[%d], ThreadCnt[%d]",
                          static_cast<int>(timeoutMs), static_cast<int>(m_threads.size()));
    int position = 0;
    for (const Entry& entry : m_threads) {
      ++position;
      if (!entry.handle) {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                              "!!!!  [%d] GetExitCodeThread() error[%d]  !!!!", position,
                              static_cast<int>(err::kInvalidHandle));
        continue;
      }
      const DWORD code = entry.handle->ExitCode();
      if (!entry.handle->Ended()) {
        running.push_back(entry.handle);
      } else {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "!!!!  [%d] GetExitCodeThread() get[%d]  !!!!", position,
                              static_cast<int>(code));
      }
    }
    m_threads.clear();
    TakeLeaving(running);
  }
  // Zero becomes kInfinite here, since WaitForThreadGroups would take it as a deadline already
  // reached. With a limit, threads may still be running on return, and the result is 0 all the
  // same.
  WaitForThreadGroups(running, timeoutMs == 0 ? kInfinite : timeoutMs, "WaitForMultipleObjects");
  return 0;
}

// Only the call without an argument closes connections; a call with a timeout goes to the base
// version, which just waits.
DWORD CThreadManage::TerminateAllThreads() {
  std::list<std::shared_ptr<ThreadHandle>> running;
  {
    std::lock_guard lock(*this);
    for (const Entry& entry : m_threads) {
      if (entry.handle && !entry.handle->Ended()) {
        // Uses the thread object itself, so a thread must unlist itself before it is deleted. That
        // removal needs the lock held here, which keeps a listed object alive during the call.
        entry.thread->CloseConnection();
        running.push_back(entry.handle);
      }
    }
    m_threads.clear();
    // Those that already unlisted themselves are past their connection's use: only waited for.
    TakeLeaving(running);
  }
  WaitForThreadGroups(running, 10000, "CThreadManage::TerminateAllThreads");
  // A request thread still running works with the data manager and its console's record: the
  // stop must not go on and free them under it. Its connection is shut and the stop event set,
  // so it ends once its current call to a server returns.
  for (const auto& handle : running) {
    // The grouped wait left the list unchanged, so it still holds ended threads too; skipping them
    // keeps the trace to those that outlasted it.
    if (handle->Ended()) continue;
    platform::trace(kTraceInfoHub, platform::kTraceLevelInfo,
                    "CThreadManage::TerminateAllThreads waits for a request thread still running");
    (void)handle->WaitFor(kInfinite);
  }
  return 0;
}

CThreadManage& ConsoleRequestThreads() {
  // Built on first use and the same object on every call; each of these functions has its own
  // list, with its own lock and collect flag.
  static CThreadManage list;
  return list;
}

CThreadManage& OtherOsRequestThreads() {
  static CThreadManage list;
  return list;
}

CThreadManage& OtherOsSpxRequestThreads() {
  static CThreadManage list;
  return list;
}

std::shared_ptr<platform::StopEvent> ServiceStopEvent() {
  // Callers share ownership, so a thread object that keeps the pointer keeps the event alive as
  // well.
  static const auto event = std::make_shared<platform::StopEvent>();
  return event;
}

CThreadList& FanOutThreads() {
  // A plain CThreadList: its stop closes no connections and takes its time limit from the caller.
  static CThreadList list;
  return list;
}

CThreadList& BroadcastThreads() {
  static CThreadList list;
  return list;
}

}  // namespace vg::infohub
