// The alert queue of one process: heap copies of AlertText, oldest first, and the worker's
// wake-up event.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::notify {

class AlertQueue {
 public:
  // An alert is accepted while 16 or fewer are queued, so the queue holds at most 17.
  static constexpr std::size_t kMostQueued = 17;

  // PutANotifyEvent: copies text to the end of the queue and signals the wake-up event after the
  // lock is left. 0, 0x20120202 when full, 0x20120203 when the copy cannot be allocated.
  DWORD put(std::u16string_view text);
  // GetANotifyEvent: the oldest text, taken out; nothing when the queue is empty.
  std::optional<std::u16string> take();
  // Drops every queued text.
  void clear();
  std::size_t size() const;

  // The wake-up event: auto-reset, not signalled at first. wait() returns once it was signalled
  // since the last wait (a signal while nobody waits is kept for the next wait).
  void signal();
  void wait();

 private:
  mutable std::mutex m_lock;
  std::deque<std::u16string> m_texts;
  bool m_hasEntries = false;

  std::mutex m_wakeLock;
  std::condition_variable m_wake;
  bool m_signalled = false;
};

}  // namespace vg::notify
