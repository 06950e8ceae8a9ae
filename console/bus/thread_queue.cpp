// A worker thread's message queue with a ready event.
#include "console/bus/thread_queue.h"

#include "platform/core/clock.h"

namespace vg::console {

// Keeps a deque of messages and a manual-reset event in step: post sets the event, and take and
// close reset it once nothing is left, all under m_mutex. wait loops over take and sleeps on the
// event in between. If the event could not be created, post and take still work, but wait returns
// at once when the queue is empty.
ThreadQueue::ThreadQueue() {
  auto event = platform::NamedEvent::create("", platform::ResetMode::Manual, false);
  if (event) m_ready = std::move(*event);
}

bool ThreadQueue::post(Message message) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  m_messages.push_back(std::move(message));
  if (m_ready.valid()) (void)m_ready.set();
  return true;
}

std::optional<Message> ThreadQueue::take() {
  std::lock_guard lock(m_mutex);
  if (m_messages.empty()) return std::nullopt;
  Message message = std::move(m_messages.front());
  m_messages.pop_front();
  if (m_messages.empty() && m_ready.valid()) (void)m_ready.reset();
  return message;
}

std::optional<Message> ThreadQueue::wait(DWORD timeoutMs) {
  const auto deadline = platform::clock().deadlineAfter(timeoutMs);
  for (;;) {
    // Tried before the deadline is looked at, so a zero timeout still yields a waiting message.
    if (auto message = take()) return message;
    if (!m_ready.valid()) return std::nullopt;
    DWORD left = kInfinite;
    if (timeoutMs != kInfinite) {
      const auto now = platform::clock().monotonic();
      if (now >= deadline) return std::nullopt;
      // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the
      // deadline.
      left = static_cast<DWORD>(std::chrono::ceil<platform::Millis>(deadline - now).count());
    }
    // Another taker may empty the queue between the wake-up and the take: wait again then.
    if (platform::waitOne(m_ready, left) != platform::kWaitObject0) return take();
  }
}

void ThreadQueue::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  m_messages.clear();
  if (m_ready.valid()) (void)m_ready.reset();
}

std::size_t ThreadQueue::size() const {
  std::lock_guard lock(m_mutex);
  return m_messages.size();
}

}  // namespace vg::console
