// The bounded reply queue.
#include "mgmt/router/sl_reply_queue.h"

#include <chrono>

#include "mgmt/router/router_logs.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {

std::int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

SlReplyQueue::SlReplyQueue(const std::atomic<std::int32_t>& defaultTimeout, std::size_t capacity)
    : m_defaultTimeout(defaultTimeout), m_capacity(capacity) {}

void SlReplyQueue::dropAged(std::int64_t now) {
  const std::int64_t maxAge = 2 * static_cast<std::int64_t>(m_defaultTimeout.load());
  std::erase_if(m_replies, [&](const SlReplyRecord& reply) {
    if (reply.requestId.deadline != -1) return reply.requestId.deadline < now;
    return now - reply.arrived > maxAge;
  });
}

void SlReplyQueue::put(SlReplyRecord record) {
  record.arrived = wallSeconds();
  {
    std::lock_guard guard(m_lock);
    dropAged(record.arrived);
    if (m_replies.size() >= m_capacity) {
      m_replies.pop_front();
      BQX_writeWarningLog("SL reply queue full, dropped its oldest reply", __FILE__, __LINE__);
    }
    m_replies.push_back(std::move(record));
    ++m_generation;
  }
  m_changed.notify_all();
}

std::optional<SlReplyRecord> SlReplyQueue::take(std::int32_t thread, std::uint32_t time,
                                                int timeoutSeconds) {
  const platform::Clock& clock = platform::clock();
  const auto deadline = timeoutSeconds < 0 ? platform::MonoTime::max()
                                           : clock.monotonic() + std::chrono::seconds(timeoutSeconds);
  std::unique_lock guard(m_lock);
  for (;;) {
    dropAged(wallSeconds());
    for (auto it = m_replies.begin(); it != m_replies.end(); ++it) {
      if (it->requestId.thread == thread && it->requestId.time == time) {
        SlReplyRecord found = std::move(*it);
        m_replies.erase(it);
        return found;
      }
    }
    const auto now = clock.monotonic();
    if (now >= deadline) return std::nullopt;
    const auto left = deadline - now;
    const DWORD waitMs = left > std::chrono::hours(1)
                             ? 3600000u
                             : static_cast<DWORD>(
                                   std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1);
    const std::uint64_t seen = m_generation;
    clock.waitFor(guard, m_changed, waitMs, [&] { return m_generation != seen; });
  }
}

std::size_t SlReplyQueue::size() const {
  std::lock_guard guard(m_lock);
  return m_replies.size();
}

}  // namespace vg::mgmt::router
