// CTaskProgressNotifier: the waitable result of one action handed to the agent SDK.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/sync/named_objects.h"

namespace vg::prodlib {

// Made on the heap by the waiter and handed to the SDK as the callback's context. The waiter and
// the SDK's final notification each give up one hold (release); the last one deletes it, so a
// notification that comes after the waiter gave up finds the object still there.
class CTaskProgressNotifier {
 public:
  explicit CTaskProgressNotifier(int actionType);
  virtual ~CTaskProgressNotifier();
  CTaskProgressNotifier(const CTaskProgressNotifier&) = delete;
  CTaskProgressNotifier& operator=(const CTaskProgressNotifier&) = delete;

  int GetResult() const { return m_result.load(); }
  // True once a final notification (event type 3 or 4) arrived.
  bool finished() const { return m_finished.load(); }
  // Waits up to `milliseconds` of clock time for a final notification.
  void wait(unsigned milliseconds);
  // Gives up one hold: the waiter's, or the SDK's when it will not call back.
  void release();

  // The SDK's callback: (notifier, event type, result). Returns non-zero after a final
  // notification, the event type minus 4 for a progress notification.
  static int NotifyProgress(void* notifier, int eventType, int resultCode);

 private:
  std::atomic<int> m_result{0};
  int m_actionType;
  platform::NamedEvent m_event;
  std::atomic<bool> m_finished{false};
  std::atomic<int> m_holds{2};
};

}  // namespace vg::prodlib
