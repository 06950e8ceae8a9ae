// The alert worker: one thread that takes the queued alerts, oldest first, and sends each through
// the channels of the stored channel mask.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "notify/alert_channel.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"

namespace vg::notify {

class AlertWorker {
 public:
  // Starts the thread (below-normal priority) over a fresh queue. Throws std::system_error when
  // the thread cannot be started.
  explicit AlertWorker(std::shared_ptr<AlertChannelTable> channels);
  // Stops the thread and joins it without a limit unless join() ended or detached it already.
  ~AlertWorker();
  AlertWorker(const AlertWorker&) = delete;
  AlertWorker& operator=(const AlertWorker&) = delete;

  // PutANotifyEvent: 0, 0x20120202 when 17 alerts are queued, 0x20120203 when the copy cannot
  // be allocated.
  DWORD put(std::u16string_view alertText);
  // Sets the stop flag and wakes the thread: it ends after the alert it is sending, if any.
  void requestStop();
  // Waits up to timeoutMs of clock time for the thread to end (true). A thread still busy is let
  // go with its own share of the queue, flags and channels, which it frees when it ends.
  bool join(DWORD timeoutMs);
  // Drops the alerts still queued, unsent.
  void dropQueued();
  std::size_t queued() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  platform::WorkerThread m_thread;
};

// DoOneNotification: takes the event id off the AlertText and sends the alert through the
// channels of the stored channel mask, in kChannelOrder (runs on the worker thread). Nothing is
// sent when the mask is 0 or cannot be read.
void sendOneAlert(std::u16string alertText, const AlertChannelTable& channels);

}  // namespace vg::notify
