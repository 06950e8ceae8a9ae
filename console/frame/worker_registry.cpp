// The list of registered worker threads.
#include "console/frame/worker_registry.h"

namespace vg::console {

// Holds the process-wide list of worker handles in order of registration, with one mutex taken by
// every access.
RegisteredThreads& RegisteredThreads::instance() {
  static RegisteredThreads threads;
  return threads;
}

void RegisteredThreads::add(std::shared_ptr<WorkerHandle> handle) {
  std::lock_guard lock(m_mutex);
  m_handles.push_back(std::move(handle));
}

std::size_t RegisteredThreads::size() const {
  std::lock_guard lock(m_mutex);
  return m_handles.size();
}

// Returns a shared copy, so the handle outlives the lock and a removal by another thread.
std::shared_ptr<WorkerHandle> RegisteredThreads::first() const {
  std::lock_guard lock(m_mutex);
  return m_handles.empty() ? nullptr : m_handles.front();
}

// Since add appends, the front is still the handle first() returned, provided one thread does the
// removing.
void RegisteredThreads::removeFirst() {
  std::lock_guard lock(m_mutex);
  if (!m_handles.empty()) m_handles.erase(m_handles.begin());
}

void RegisteredThreads::clear() {
  std::lock_guard lock(m_mutex);
  m_handles.clear();
}

void RegisterWorkerThread(std::shared_ptr<WorkerHandle> handle) {
  RegisteredThreads::instance().add(std::move(handle));
}

}  // namespace vg::console
