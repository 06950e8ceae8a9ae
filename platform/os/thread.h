// Worker threads that watch a manual-reset stop event and are joined within a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/types.h"
#include "platform/sync/named_objects.h"

namespace vg::platform {

// A manual-reset event: once set it stays set (every waiter sees it) until reset. Thread-safe.
class StopEvent {
 public:
  StopEvent();
  void set();
  void reset();
  bool isSet() const;
  // Waits at most `timeoutMs` of clock time (kInfinite: no limit); true when the event is set.
  bool waitFor(DWORD timeoutMs) const;
  // Waits until `deadline` on platform::clock(); true when the event is set.
  bool waitUntil(MonoTime deadline) const;
  // The event itself, for waitAny/waitAll together with other objects (platform/named_objects.h).
  const SyncHandle& waitable() const { return m_event; }

 private:
  NamedEvent m_event;
};

// One worker thread running `body(stopEvent)`. Stopping is cooperative: the body watches the
// stop event and returns; nothing ends a thread by force. Move-only.
class WorkerThread {
 public:
  using Body = std::function<void(const StopEvent& stop)>;

  WorkerThread() = default;
  // Starts the thread with its own stop event.
  explicit WorkerThread(Body body);
  // Starts the thread watching a shared stop event (several workers may watch one).
  WorkerThread(Body body, std::shared_ptr<StopEvent> stop);
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Sets the stop event and joins without a limit (call join(timeout) first to bound it).
  ~WorkerThread();

  // False for a default-constructed, joined or detached thread.
  bool joinable() const { return m_thread.joinable(); }
  // True when the body has returned.
  bool finished() const;
  // Sets the stop event the thread watches.
  void requestStop();
  StopEvent& stopEvent() { return *m_stop; }

  // Waits at most `timeoutMs` of clock time for the body to return and joins it (true). A thread
  // that does not end in time is detached, traced, and false is returned; it keeps its own state
  // alive until it returns.
  bool join(DWORD timeoutMs);
  // The same, bounded by real time: for a thread finishing its own work (an unload waiting for
  // it), which a test clock must not cut short.
  bool joinWithin(std::chrono::milliseconds realTimeout);

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
  };

  void launch(Body body);
  void joinWithoutLimit();
  // Joins when `ended` (called with the lock held) holds; else detaches, tracing `limit`.
  bool joinOrDetach(const std::function<bool(std::unique_lock<std::mutex>&)>& ended,
                    const std::string& limit);

  std::shared_ptr<StopEvent> m_stop;
  std::shared_ptr<Done> m_done;
  std::thread m_thread;
};

// Lowers the calling thread's scheduling priority one step below normal (a worker that must not
// compete with the threads it serves). Best effort: a refusal is ignored.
void lowerThreadPriority();

// The calling thread's nice value (0 normal, up to 19 lowest; below 0 above normal), as the
// thread last read or set it through these calls (a renice from outside is not seen).
int threadNiceValue();
// Gives the calling thread the nice value `nice` (clamped to -20..19). Raising a thread's priority
// again (a lower value) needs privilege: false when refused, the value then stays as it was.
bool setThreadNiceValue(int nice);

}  // namespace vg::platform
