// Stop events and worker threads with a bounded join.
#include "platform/os/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/trace.h"

namespace vg::platform {

namespace {

// An unnamed event lives in this process's own table: making one only fails when memory is out.
NamedEvent makeStopEvent() {
  // With manual reset a wait does not use up the event, so one set() reaches every waiter and
  // later waits too.
  auto event = NamedEvent::create("", ResetMode::Manual);
  if (!event) throw std::bad_alloc();
  return std::move(*event);
}

}  // namespace

StopEvent::StopEvent() : m_event(makeStopEvent()) {}

void StopEvent::set() {
  (void)m_event.set();
}

void StopEvent::reset() {
  (void)m_event.reset();
}

bool StopEvent::isSet() const {
  return waitOne(m_event, 0) == kWaitObject0;
}

bool StopEvent::waitFor(DWORD timeoutMs) const {
  return waitOne(m_event, timeoutMs) == kWaitObject0;
}

// Several waits can share one deadline without stretching the total time.
bool StopEvent::waitUntil(MonoTime deadline) const {
  return waitOneUntil(m_event, deadline) == kWaitObject0;
}

WorkerThread::WorkerThread(Body body) : m_stop(std::make_shared<StopEvent>()) {
  launch(std::move(body));
}

WorkerThread::WorkerThread(Body body, std::shared_ptr<StopEvent> stop) : m_stop(std::move(stop)) {
  // A null event is replaced by a new one, so the thread can rely on having one.
  if (!m_stop) m_stop = std::make_shared<StopEvent>();
  launch(std::move(body));
}

// m_stop must be set before this runs, because the thread copies it. The body must not let an
// exception out, as that would end the process.
void WorkerThread::launch(Body body) {
  m_done = std::make_shared<Done>();
  // The thread holds its own references, so a detached thread never touches a dead object.
  m_thread = std::thread([body = std::move(body), stop = m_stop, done = m_done] {
    body(*stop);
    // The flag changes under the mutex, so a joiner cannot miss the notification between its check
    // and its wait.
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->changed.notify_all();
  });
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // The old thread has to end first: assigning over a joinable std::thread ends the process.
    joinWithoutLimit();
    m_stop = std::move(other.m_stop);
    m_done = std::move(other.m_done);
    m_thread = std::move(other.m_thread);
  }
  return *this;
}

WorkerThread::~WorkerThread() {
  joinWithoutLimit();
}

// Waits for as long as the body takes to notice the event. Setting a shared event also stops the
// other workers that use it.
void WorkerThread::joinWithoutLimit() {
  if (!m_thread.joinable()) return;
  m_stop->set();
  m_thread.join();
}

bool WorkerThread::finished() const {
  // Without a state no thread was started here, or it was moved away.
  if (!m_done) return true;
  std::lock_guard lock(m_done->mutex);
  return m_done->finished;
}

void WorkerThread::requestStop() {
  if (m_stop) m_stop->set();
}

// The limit runs on the replaceable clock(), whereas joinWithin measures real time.
bool WorkerThread::join(DWORD timeoutMs) {
  return joinOrDetach(
      [&](std::unique_lock<std::mutex>& lock) {
        return clock().waitFor(lock, m_done->changed, timeoutMs,
                               [this] { return m_done->finished; });
      },
      std::to_string(timeoutMs) + " ms");
}

bool WorkerThread::joinWithin(std::chrono::milliseconds realTimeout) {
  return joinOrDetach(
      [&](std::unique_lock<std::mutex>& lock) {
        return m_done->changed.wait_for(lock, realTimeout, [this] { return m_done->finished; });
      },
      std::to_string(realTimeout.count()) + " ms of real time");
}

// The callback waits with the mutex held and tells whether the body ended. If it did, the join is
// brief; if not, the thread is detached and runs on with its own references.
bool WorkerThread::joinOrDetach(
    const std::function<bool(std::unique_lock<std::mutex>&)>& ended, const std::string& limit) {
  if (!m_thread.joinable()) return true;
  bool done;
  {
    std::unique_lock lock(m_done->mutex);
    done = ended(lock);
  }
  if (done) {
    m_thread.join();
    return true;
  }
  trace(kTraceComponentPlatform, kTraceLevelError,
        "WorkerThread::join: thread did not end within " + limit + "; detached");
  m_thread.detach();
  return false;
}

namespace {
// The calling thread's nice value as this process last read or set it (none yet: read it).
thread_local std::optional<int> t_nice;
}  // namespace

void lowerThreadPriority() {
  // On Linux the nice value belongs to the thread (its id names it).
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  // -1 is a valid nice value, so only errno tells a failure from a result.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && ::setpriority(PRIO_PROCESS, thread, current + 1) == 0) t_nice = current + 1;
}

int threadNiceValue() {
  if (t_nice) return *t_nice;
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  // The caller's errno is put back afterwards. A failed read gives 0, which is remembered like any
  // other value.
  const int saved = errno;
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  const int value = errno == 0 ? current : 0;
  errno = saved;
  t_nice = value;
  return value;
}

bool setThreadNiceValue(int nice) {
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  // For example, -30 becomes -20 and 25 becomes 19. If the system refuses the change, the
  // remembered value stays as it was.
  const int value = std::clamp(nice, -20, 19);
  if (::setpriority(PRIO_PROCESS, thread, value) != 0) return false;
  t_nice = value;
  return true;
}

}  // namespace vg::platform
