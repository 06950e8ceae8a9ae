// A worker thread's message queue: posted thread messages wait here until the thread takes them.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "console/bus/message.h"
#include "platform/sync/named_objects.h"

namespace vg::console {

// Thread-safe. The queue's ready event (manual reset, unnamed) is set while messages wait, so a
// worker can wait on it together with its other events (platform::waitAny), as a thread with a
// message queue would.
class ThreadQueue {
 public:
  ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // Appends a message; false once the queue is closed (the message is dropped).
  bool post(Message message);
  // Takes the oldest message, if any, without waiting.
  std::optional<Message> take();
  // Waits up to `timeoutMs` of clock time for a message.
  std::optional<Message> wait(DWORD timeoutMs);
  // Drops what waits and refuses later posts.
  void close();

  std::size_t size() const;
  const platform::NamedEvent& readyEvent() const { return m_ready; }

 private:
  mutable std::mutex m_mutex;
  std::deque<Message> m_messages;
  bool m_closed = false;
  platform::NamedEvent m_ready;
};

}  // namespace vg::console
