// The entity tree's guard and the event-back queue.
#include "mgmt/agent/entproduct/tree_guard.h"

#include <strings.h>

#include <cstring>

#include "mgmt/agent/entproduct/product_trace.h"

namespace vg::entproduct {

// Builds a lock from a mutex and an event that are waited for together, and a bounded queue with a
// lock of its own. create must succeed before a wait can return true, and a true wait must be
// paired with Release.
bool EntityTreeGuard::create() {
  // Closing first means that a failed second create leaves the guard invalid instead of holding
  // the old objects.
  close();
  auto mutex = platform::NamedMutex::create("", false);
  // Manual reset keeps the event signalled after a wait; with automatic reset the first successful
  // wait would use it up.
  auto noReaders = platform::NamedEvent::create("", platform::ResetMode::Manual, true);
  auto readers = platform::NamedSemaphore::create("", 0, 0x7FFFFFFF);
  if (!mutex || !noReaders || !readers) return false;  // the made ones close with their results
  m_mutex = std::move(*mutex);
  m_noReaders = std::move(*noReaders);
  m_readerCount = std::move(*readers);
  return true;
}

void EntityTreeGuard::close() {
  m_mutex.close();
  m_noReaders.close();
  m_readerCount.close();
}

bool EntityTreeGuard::WaitToWrite(int seconds) {
  return wait(seconds, "WaitToWrite()");
}

bool EntityTreeGuard::WaitToRead(int seconds) {
  return wait(seconds, "WaitToRead()");
}

bool EntityTreeGuard::wait(int seconds, const char* caller) {
  if (!m_mutex.valid() || !m_noReaders.valid()) return false;
  // 3 gives 3000 ms; 0 and the negative values give 10000 ms, so no negative number reaches the
  // cast.
  if (seconds == 0 || seconds == -1) seconds = 10;
  const DWORD timeoutMs = seconds < 0 ? 10000 : static_cast<DWORD>(seconds) * 1000;
  const DWORD waited = platform::waitAll({&m_mutex, &m_noReaders}, timeoutMs);
  if (waited == platform::kWaitTimeout) {
    traceLine(kTraceDebug, __LINE__, caller, "wait timeout");
    return false;
  }
  if (waited == platform::kWaitFailed) return false;
  // The stop event is polled once the mutex is held, so the mutex must go back here: a caller that
  // gets false does not call Release.
  if (m_stop && m_stop->valid() && platform::waitOne(*m_stop, 0) == platform::kWaitObject0) {
    (void)m_mutex.release();
    return false;
  }
  return true;
}

void EntityTreeGuard::Release() {
  if (m_mutex.valid()) (void)m_mutex.release();
}

std::string serverNameOf(const nodelink::structServerName& server) {
  return std::string(server.szServerName,
                     strnlen(server.szServerName, sizeof server.szServerName));
}

bool LogEventBackQueue::Add_Item(const nodelink::structServerName& server) {
  const std::string name = serverNameOf(server);
  bool added = false;
  {
    std::lock_guard lock(m_lock);
    // Only the newest entry is compared: A, B, A are all queued, while A followed by a is refused.
    if (m_records.size() < kCapacity &&
        (m_records.empty() || ::strcasecmp(serverNameOf(m_records.back()).c_str(),
                                           name.c_str()) != 0)) {
      m_records.push_back(server);
      added = true;
    }
  }
  if (added) {
    EP_TRACEF(kTraceDebug, "add NS[%s]", name.c_str());
  } else {
    EP_TRACEF(kTraceDebug, "NS[%s] is a duplicate", name.c_str());
  }
  return added;
}

std::optional<nodelink::structServerName> LogEventBackQueue::TakeFront() {
  std::lock_guard lock(m_lock);
  if (m_records.empty()) return std::nullopt;
  const nodelink::structServerName front = m_records.front();
  m_records.pop_front();
  return front;
}

void LogEventBackQueue::Clear() {
  std::lock_guard lock(m_lock);
  m_records.clear();
}

std::size_t LogEventBackQueue::Size() const {
  std::lock_guard lock(m_lock);
  return m_records.size();
}

}  // namespace vg::entproduct
