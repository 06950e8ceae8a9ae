// The service layer's reply queue: replies addressed to the router wait here for the thread that
// sent the request. Bounded: a full queue drops its oldest reply, and a reply nobody claims ages
// out (its deadline, or twice SYS_DEFAULT_TIMEOUT after it arrived when it has none).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "mgmt/router/sl_message.h"

namespace vg::mgmt::router {

inline constexpr std::size_t kReplyQueueCapacity = 1000;

struct SlReplyRecord {
  std::uint16_t security = 0;
  std::uint16_t kind = kSlReply;
  std::uint16_t type = 0;
  std::uint16_t secondWord = 0;
  SlRequestId requestId;
  std::vector<unsigned char> payload;  // the bytes after the request id
  std::int64_t arrived = 0;            // seconds since 1970
};

class SlReplyQueue {
 public:
  explicit SlReplyQueue(const std::atomic<std::int32_t>& defaultTimeout,
                        std::size_t capacity = kReplyQueueCapacity);

  // Appends a reply and wakes every waiting requester; never blocks.
  void put(SlReplyRecord record);
  // Waits up to `timeoutSeconds` (-1: no limit) for the reply to the request of `thread` sent at
  // `time`; replies past their age are dropped on the way. nullopt on time-out.
  std::optional<SlReplyRecord> take(std::int32_t thread, std::uint32_t time, int timeoutSeconds);
  std::size_t size() const;

 private:
  void dropAged(std::int64_t now);

  const std::atomic<std::int32_t>& m_defaultTimeout;
  const std::size_t m_capacity;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<SlReplyRecord> m_replies;
  std::uint64_t m_generation = 0;  // bumped by every put
};

// Seconds since 1970 on the platform clock.
std::int64_t wallSeconds();

}  // namespace vg::mgmt::router
