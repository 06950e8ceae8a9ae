// The scan report queue.
#include "filterdriver/scan_report.h"

#include "platform/core/clock.h"

namespace vg::filterdriver {

// One mutex guards the deque, the drop counter and the closed flag; writers notify after releasing
// it, so a woken reader does not run straight into a held lock.
void ReportQueue::push(ScanReport report) {
  {
    std::lock_guard lock(m_mutex);
    // With a limit of 2048, a clean report finding 2048 queued is dropped, while an infected one
    // still grows the queue.
    if (m_reports.size() >= m_shedLimit && !report.verdict.infected()) {
      ++m_dropped;
      return;
    }
    m_reports.push_back(std::move(report));
  }
  m_ready.notify_one();
}

std::optional<ScanReport> ReportQueue::pop(DWORD timeoutMs) {
  std::unique_lock lock(m_mutex);
  platform::clock().waitFor(lock, m_ready, timeoutMs,
                            [this] { return !m_reports.empty() || m_closed; });
  // Empty after the wait means a timeout or a closed, drained queue; the result does not tell
  // which.
  if (m_reports.empty()) return {};
  ScanReport report = std::move(m_reports.front());
  m_reports.pop_front();
  return report;
}

void ReportQueue::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_ready.notify_all();
}

std::size_t ReportQueue::size() const {
  std::lock_guard lock(m_mutex);
  return m_reports.size();
}

std::uint64_t ReportQueue::dropped() const {
  std::lock_guard lock(m_mutex);
  return m_dropped;
}

}  // namespace vg::filterdriver
