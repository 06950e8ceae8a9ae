// The bounded reply queue.
#include "mgmt/router/sl_reply_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "mgmt/router/router_logs.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {

// Matches arriving replies to the threads that wait for them. A requester leaves a note with
// expect, sends, then calls take; put accepts a record only if a note has its id and a fitting
// source, then stores it and wakes the waiters. Notes, replies and the generation counter are all
// guarded by m_lock. Destroying the Awaited removes its note and, with the last note of that id,
// any unclaimed replies, so it has to outlive the call to take.
std::int32_t nextRequesterWord() {
  static std::atomic<std::uint32_t> counter{0};
  // 1 to 2^31 - 1, starting again at 1 after the last.
  return static_cast<std::int32_t>(counter.fetch_add(1, std::memory_order_relaxed) % 0x7FFFFFFFu + 1);
}

std::int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

SlReplyQueue::SlReplyQueue(const std::atomic<std::int32_t>& defaultTimeout, std::size_t capacity)
    : m_defaultTimeout(defaultTimeout), m_capacity(capacity) {}

// The caller holds m_lock. With a default timeout of 30, a reply without a deadline that arrived
// at second 1000 stays through 1060 and goes at 1061; one with a deadline is still kept during the
// deadline's own second.
void SlReplyQueue::dropAged(std::int64_t now) {
  const std::int64_t maxAge = 2 * static_cast<std::int64_t>(m_defaultTimeout.load());
  std::erase_if(m_replies, [&](const SlReplyRecord& reply) {
    if (reply.requestId.deadline != -1) return reply.requestId.deadline < now;
    return now - reply.arrived > maxAge;
  });
}

// Emptying the source's queue pointer makes its destructor do nothing; otherwise one request would
// call forget twice and could remove another note with the same id.
SlReplyQueue::Awaited::Awaited(Awaited&& other) noexcept
    : m_queue(std::exchange(other.m_queue, nullptr)), m_thread(other.m_thread), m_time(other.m_time) {}

SlReplyQueue::Awaited::~Awaited() {
  if (m_queue) m_queue->forget(m_thread, m_time);
}

SlReplyQueue::Awaited SlReplyQueue::expect(const SlRequestId& id, ReplySource to) {
  std::lock_guard guard(m_lock);
  m_notes.push_back(Note{id.thread, id.time, std::move(to)});
  return Awaited(*this, id.thread, id.time);
}

void SlReplyQueue::forget(std::int32_t thread, std::uint32_t time) {
  std::lock_guard guard(m_lock);
  const auto same = [&](std::int32_t t, std::uint32_t s) { return t == thread && s == time; };
  // One note per Awaited: the same id noted twice stays noted until both are done.
  const auto note = std::find_if(m_notes.begin(), m_notes.end(),
                                 [&](const Note& n) { return same(n.thread, n.time); });
  if (note != m_notes.end()) m_notes.erase(note);
  // A reply that came too late for its requester would otherwise hold a slot until it aged out.
  if (std::none_of(m_notes.begin(), m_notes.end(),
                   [&](const Note& n) { return same(n.thread, n.time); }))
    std::erase_if(m_replies, [&](const SlReplyRecord& reply) {
      return same(reply.requestId.thread, reply.requestId.time);
    });
}

namespace {

// Whether a reply of `type` from `from` answers a request that went to `to`. The router answers
// for a local end point it could not reach with a destination error.
bool answers(const ReplySource& to, const ReplySource& from, std::uint16_t type) {
  if (from == to) return true;
  // For a request sent to another router this router's own destination error does not count, so
  // put refuses it.
  return type == MU_DESTINATION_ERROR && from.kind == ReplySource::Kind::ThisRouter &&
         to.kind != ReplySource::Kind::OtherRouter;
}

std::string describe(const ReplySource& source) {
  switch (source.kind) {
    case ReplySource::Kind::Connection:
      return "SDK connection #" + std::to_string(source.connection);
    case ReplySource::Kind::ThisRouter:
      return "this router";
    case ReplySource::Kind::OtherRouter:
      break;
  }
  return "router " + source.host;
}

}  // namespace

bool SlReplyQueue::put(SlReplyRecord record, const ReplySource& from) {
  // Overwrites whatever the caller set, because dropAged measures age from this moment.
  record.arrived = wallSeconds();
  {
    std::lock_guard guard(m_lock);
    const bool awaited = std::any_of(m_notes.begin(), m_notes.end(), [&](const Note& note) {
      return note.thread == record.requestId.thread && note.time == record.requestId.time &&
             answers(note.to, from, record.type);
    });
    if (!awaited) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "UNUSUAL: reply %u to request %d/%u refused: no such request went to %s",
                    static_cast<unsigned>(record.type), static_cast<int>(record.requestId.thread),
                    static_cast<unsigned>(record.requestId.time), describe(from).c_str());
      BQX_writeWarningLog(line, __FILE__, __LINE__);
      return false;
    }
    // Aged replies go first, so a live one is evicted only when the queue is still full without
    // them.
    dropAged(record.arrived);
    if (m_replies.size() >= m_capacity) {
      m_replies.pop_front();
      BQX_writeWarningLog("SL reply queue full, dropped its oldest reply", __FILE__, __LINE__);
    }
    m_replies.push_back(std::move(record));
    ++m_generation;
  }
  // All requesters share one condition variable and only one of them owns this id; waking a single
  // thread could pick the wrong one and leave the owner asleep.
  m_changed.notify_all();
  return true;
}

std::optional<SlReplyRecord> SlReplyQueue::take(std::int32_t thread, std::uint32_t time,
                                                int timeoutSeconds) {
  const platform::Clock& clock = platform::clock();
  // Any negative timeout means no limit here, not just -1. The monotonic clock keeps wall-clock
  // changes from stretching or cutting the wait.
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
    // Tested after the search, so a timeout of 0 still polls once and a reply already queued is
    // handed out even after close.
    if (now >= deadline || m_closed) return std::nullopt;
    const auto left = deadline - now;
    // One wait lasts at most an hour, which keeps an unlimited deadline within a DWORD; the loop
    // then goes round again. Adding 1 rounds up: with 0.4 ms left the cast gives 0, and the loop
    // would spin until the deadline.
    const DWORD waitMs = left > std::chrono::hours(1)
                             ? 3600000u
                             : static_cast<DWORD>(
                                   std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1);
    // Read under the same lock as the search, so a put after it is noticed. A reply for another
    // thread also changes the number; this one then searches again and waits for the time left.
    const std::uint64_t seen = m_generation;
    clock.waitFor(guard, m_changed, waitMs, [&] { return m_generation != seen || m_closed; });
  }
}

void SlReplyQueue::close() {
  std::lock_guard guard(m_lock);
  m_closed = true;
  m_changed.notify_all();
}

std::size_t SlReplyQueue::size() const {
  std::lock_guard guard(m_lock);
  return m_replies.size();
}

}  // namespace vg::mgmt::router
