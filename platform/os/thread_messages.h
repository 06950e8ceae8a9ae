// Thread messages: a message number and two parameters posted to a thread by its id and read
// from that thread's queue, for programs that are told to end by a posted message.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/expected.h"

namespace vg::platform {

inline constexpr std::uint32_t kMessageQuit = 0x0012;  // WM_QUIT
inline constexpr std::uint32_t kMessageApp = 0x8000;   // WM_APP

struct ThreadMessage {
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
};

// The calling thread's message queue: a local datagram socket named after the thread id in
// <root>/run/threadmsg (folder and socket for the owning user only). It lives until destroyed.
class ThreadMessageQueue {
 public:
  // Creates the queue of the calling thread.
  static Expected<std::unique_ptr<ThreadMessageQueue>> create();
  ~ThreadMessageQueue();
  ThreadMessageQueue(const ThreadMessageQueue&) = delete;
  ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

  // The id posters name (the kernel's thread id).
  std::uint32_t threadId() const { return m_threadId; }
  // Waits for the next message, without a time limit.
  Expected<ThreadMessage> get();
  // From now on SIGTERM and SIGINT post `message` to this queue instead of ending the process.
  // One queue per process can take the signals; the handler only sends one datagram.
  void postOnTerminationSignal(const ThreadMessage& message);

 private:
  ThreadMessageQueue(int socket, std::uint32_t threadId);
  int m_socket;
  std::uint32_t m_threadId;
};

// Posts a message to the thread `threadId` of this host root. kInvalidThreadId when that
// thread has no queue.
Status postThreadMessage(std::uint32_t threadId, const ThreadMessage& message);

}  // namespace vg::platform
