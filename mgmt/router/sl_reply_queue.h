// The service layer's reply queue: replies addressed to the router wait here for the thread that
// sent the request. A reply is taken in only from where its request went (the SDK connection,
// this router or the other router it was sent to); request numbers are no secret, so a reply
// from anywhere else is refused and traced. Bounded: a full queue drops its oldest reply, and a
// reply nobody claims ages out (its deadline, or twice SYS_DEFAULT_TIMEOUT after it arrived when
// it has none).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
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

// Where a request went, and so where its reply must come from.
struct ReplySource {
  enum class Kind { Connection, ThisRouter, OtherRouter };
  Kind kind = Kind::ThisRouter;
  std::uint64_t connection = 0;  // Connection: the SDK connection's serial number
  std::string host;              // OtherRouter: its host id

  static ReplySource sdkConnection(std::uint64_t serial) { return {Kind::Connection, serial, {}}; }
  static ReplySource thisRouter() { return {Kind::ThisRouter, 0, {}}; }
  static ReplySource otherRouter(std::string hostId) {
    return {Kind::OtherRouter, 0, std::move(hostId)};
  }
  bool operator==(const ReplySource&) const = default;
};

class SlReplyQueue {
 public:
  explicit SlReplyQueue(const std::atomic<std::int32_t>& defaultTimeout,
                        std::size_t capacity = kReplyQueueCapacity);

  // A request's place in the queue, from just before it is sent until its requester is done
  // with it (the reply taken, or given up on). Moving only.
  class Awaited {
   public:
    Awaited(SlReplyQueue& queue, std::int32_t thread, std::uint32_t time)
        : m_queue(&queue), m_thread(thread), m_time(time) {}
    Awaited(Awaited&& other) noexcept;
    Awaited& operator=(Awaited&&) = delete;
    ~Awaited();

   private:
    SlReplyQueue* m_queue;
    std::int32_t m_thread;
    std::uint32_t m_time;
  };
  // Notes that the request `id` goes to `to`: only a reply from there is taken for it, and a
  // destination error from this router when `to` is on this host. The note ends with the result.
  [[nodiscard]] Awaited expect(const SlRequestId& id, ReplySource to);

  // Appends a reply that came from `from` and wakes every waiting requester; never blocks. false
  // (and a warning-log line) when no waiting request of its id went to `from`: it is dropped.
  bool put(SlReplyRecord record, const ReplySource& from);
  // Waits up to `timeoutSeconds` (-1: no limit) for the reply to the request of `thread` sent at
  // `time`; replies past their age are dropped on the way. nullopt on time-out.
  std::optional<SlReplyRecord> take(std::int32_t thread, std::uint32_t time, int timeoutSeconds);
  // The router stops: every waiting requester gives up at once, and later ones do not wait.
  void close();
  std::size_t size() const;

 private:
  struct Note {
    std::int32_t thread;
    std::uint32_t time;
    ReplySource to;
  };
  void forget(std::int32_t thread, std::uint32_t time);
  void dropAged(std::int64_t now);

  const std::atomic<std::int32_t>& m_defaultTimeout;
  const std::size_t m_capacity;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<SlReplyRecord> m_replies;
  std::vector<Note> m_notes;       // requests that wait for their reply
  std::uint64_t m_generation = 0;  // bumped by every put
  bool m_closed = false;
};

// Seconds since 1970 on the platform clock.
std::int64_t wallSeconds();
// The requester word of the router's own request ids: one number per request this process sends
// (positive, also after a wrap), so that no two waiting requests share an id.
std::int32_t nextRequesterWord();

}  // namespace vg::mgmt::router
