// Scan queues and scanning contexts.
#include "filer/scan_queue.h"

#include <algorithm>
#include <chrono>

#include "platform/core/clock.h"

namespace vg::filer {

// Keeps scan requests in arrival order and records, for a scan thread, which request it is working
// on. A thread peeks at the head, marks its ScanningFile active with a copy and then pops by
// request id, so the request stays visible to lookups while it changes hands. Both classes guard
// their state with a mutex that is not recursive, and times are whole clock seconds.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

void ScanQueue::push(FilerScanRequest request) {
  {
    std::lock_guard guard(m_lock);
    m_requests.push_back(std::move(request));
  }
  if (m_event) (void)m_event->set();
}

bool ScanQueue::peek(FilerScanRequest& head) {
  std::lock_guard guard(m_lock);
  if (m_requests.empty()) return false;
  head = m_requests.front();
  return true;
}

bool ScanQueue::popIf(DWORD requestId) {
  std::lock_guard guard(m_lock);
  if (m_requests.empty() || m_requests.front().requestId != requestId) return false;
  m_requests.pop_front();
  return true;
}

bool ScanQueue::isEmpty() {
  std::lock_guard guard(m_lock);
  return m_requests.empty();
}

bool ScanQueue::find(DWORD requestId) {
  std::lock_guard guard(m_lock);
  return std::any_of(m_requests.begin(), m_requests.end(),
                     [&](const FilerScanRequest& r) { return r.requestId == requestId; });
}

std::size_t ScanQueue::size() {
  std::lock_guard guard(m_lock);
  return m_requests.size();
}

void ScanQueue::clear() {
  std::lock_guard guard(m_lock);
  m_requests.clear();
}

// Stops at the first request still in time, relying on the deque being about in order of submit
// time. With 30000 ms, a request from second 100 stays at second 130 and is dropped at 131. The
// callback runs under the queue's lock, so it must not call back into this queue.
void ScanQueue::removeTimedOut(DWORD timeoutMs,
                               const std::function<void(const FilerScanRequest&)>& dropped) {
  const std::int64_t now = nowSeconds();
  std::lock_guard guard(m_lock);
  while (!m_requests.empty()) {
    const FilerScanRequest& head = m_requests.front();
    if (head.submitTime + static_cast<std::int64_t>(timeoutMs / 1000) >= now) break;
    dropped(head);
    m_requests.pop_front();
  }
}

void ScanningFile::markActive(const FilerScanRequest& request) {
  std::lock_guard guard(lock);
  filerName = request.filerName;
  requestId = request.requestId;
  path = request.path;
  submitTime = request.submitTime;
  startTime = nowSeconds();
  active = true;
  cleaned = 0;
  ejo = 0;
  answered = false;
  virusName.clear();
}

// Reads and clears the flag under one lock, so when a scan thread and a canceller race, just one
// of them finds the file active.
bool ScanningFile::finish() {
  std::lock_guard guard(lock);
  const bool was = active;
  active = false;
  return was;
}

void ScanningFile::markInactive() {
  std::lock_guard guard(lock);
  active = false;
}

bool ScanningFile::isActive() {
  std::lock_guard guard(lock);
  return active;
}

bool ScanningFile::isActiveFor(DWORD id) {
  std::lock_guard guard(lock);
  return active && requestId == id;
}

bool ScanningFile::holds(DWORD id) {
  std::lock_guard guard(lock);
  return requestId == id;
}

std::int64_t ScanningFile::elapsed() {
  std::lock_guard guard(lock);
  const std::int64_t now = nowSeconds();
  return active && now > submitTime ? now - submitTime : 0;
}

}  // namespace vg::filer
