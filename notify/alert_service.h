// The alert queue and its worker in one process (start, stop, put), the delayed service-start
// alerts and the channel table the worker sends through.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "notify/alert_channel.h"
#include "notify/alert_worker.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"

namespace vg::notify {

class AlertService {
 public:
  // How long a stop waits for the worker to finish the alert it sends (clock time).
  static constexpr DWORD kStopWaitMs = 30000;

  AlertService();
  // Stops what still runs (as stop()).
  ~AlertService();
  AlertService(const AlertService&) = delete;
  AlertService& operator=(const AlertService&) = delete;

  // InitNotifyCriticalSection: a fresh queue and its worker. True when the worker runs (also when
  // it already ran).
  bool start();
  // EndNotifyCriticalSection: stops the delayed alerts, calls the kit's shutdown, asks the worker
  // to end and waits up to kStopWaitMs; the alerts still queued are dropped unsent.
  void stop();
  bool running() const;

  // PutANotifyEvent: 0, 0x20120202, 0x20120203, or 21 while the worker is not running.
  DWORD put(std::u16string_view alertText);
  // Queues the text after delayMs of clock time, from a thread of its own (the service-start
  // alert). stop() and the destructor end the wait and drop the text.
  void putLater(std::u16string alertText, DWORD delayMs);

  // The channels the workers send through.
  AlertChannelTable& channels() { return *m_channels; }

 private:
  void stopDelayed();

  mutable std::mutex m_lock;
  std::unique_ptr<AlertWorker> m_worker;
  std::shared_ptr<AlertChannelTable> m_channels;
  std::mutex m_delayedLock;
  std::list<platform::WorkerThread> m_delayed;
};

// The process's alert service.
AlertService& alertService();

// QueueAlertText: queues an AlertText; on success the caller's text is cut back at the marker and
// 1 returned (last error 0); else 0 with the queue's code as the last error.
BOOL queueAlertText(std::u16string& alertText);

}  // namespace vg::notify
