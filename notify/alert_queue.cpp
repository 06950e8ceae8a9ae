// The alert queue of one process.
#include "notify/alert_queue.h"

#include <new>

#include "notify/notify_records.h"
#include "notify/notify_trace.h"
#include "platform/core/error.h"

namespace vg::notify {

// Keeps a bounded first-in, first-out list of alert texts and a separate wake-up flag for its
// consumer. A put stores a copy, then signals; the consumer waits, then takes texts. The flag does
// not count: several puts before one wait cause a single wake-up, so the consumer must take until
// nothing is returned.
DWORD AlertQueue::put(std::u16string_view text) {
  DWORD result = err::kSuccess;
  {
    std::lock_guard lock(m_lock);
    if (m_texts.size() >= kMostQueued) {
      result = kErrorQueueFull;
    } else {
      try {
        m_texts.emplace_back(text);
        m_hasEntries = true;
      } catch (const std::bad_alloc&) {
        result = kErrorQueueNoMemory;
      }
    }
  }
  if (result == err::kSuccess) signal();
  notifyTrace(result == err::kSuccess ? kTraceProgress : kTraceFailure, "%s: will return %d",
              "NOTIFY:PutANotifyEvent", result);
  return result;
}

std::optional<std::u16string> AlertQueue::take() {
  std::lock_guard lock(m_lock);
  if (m_texts.empty()) {
    m_hasEntries = false;
    return std::nullopt;
  }
  if (!m_hasEntries) return std::nullopt;
  std::u16string text = std::move(m_texts.front());
  m_texts.pop_front();
  return text;
}

void AlertQueue::clear() {
  std::lock_guard lock(m_lock);
  m_texts.clear();
  m_hasEntries = false;
}

std::size_t AlertQueue::size() const {
  std::lock_guard lock(m_lock);
  return m_texts.size();
}

void AlertQueue::signal() {
  {
    // The flag changes under the lock the waiter holds while testing it, so a signal cannot slip
    // in between that test and the sleep.
    std::lock_guard lock(m_wakeLock);
    m_signalled = true;
  }
  m_wake.notify_one();
}

void AlertQueue::wait() {
  std::unique_lock lock(m_wakeLock);
  // The predicate covers both spurious wake-ups and a signal that came before the wait.
  m_wake.wait(lock, [this] { return m_signalled; });
  m_signalled = false;
}

}  // namespace vg::notify
