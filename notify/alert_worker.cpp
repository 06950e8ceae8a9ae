// The alert worker thread and the sending of one alert.
#include "notify/alert_worker.h"

#include <atomic>

#include "notify/alert_queue.h"
#include "notify/alert_text.h"
#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "platform/core/error.h"
#include "platform/os/process.h"

namespace vg::notify {

// What the thread shares with its owner. The thread holds its own reference, so a thread that
// outlives a stop's wait still has its queue, its flag and its channels.
struct AlertWorker::State {
  AlertQueue queue;
  // Read by the thread between two alerts, set by requestStop().
  std::atomic<bool> stopRequested{false};
  std::shared_ptr<AlertChannelTable> channels;
};

namespace {

constexpr char kWorkerName[] = "NOTIFY:DoNotification";
constexpr char kOneAlertName[] = "NOTIFY:DoOneNotification";

struct ChannelStep {
  NotifyChannel bit;
  const char* trace;
};
constexpr ChannelStep kChannelSteps[] = {
    {kChannelMessageBox, "%s: MessageBox notify"}, {kChannelPager, "%s: Pager notify"},
    {kChannelPrinter, "%s: Printer notify"},       {kChannelMail, "%s: Mail notify"},
    {kChannelSnmpTrap, "%s: SNMP Trap notify"},
};
// Only the number of entries is compared with kChannelOrder; their order has to be kept in step by
// hand.
static_assert(std::size(kChannelSteps) == std::size(kChannelOrder));

}  // namespace

// A null channel removes the entry, so find() then returns null just as for a bit that was never
// installed.
void AlertChannelTable::install(NotifyChannel bit, std::shared_ptr<AlertChannel> channel) {
  std::lock_guard lock(m_lock);
  if (channel) {
    m_channels[bit] = std::move(channel);
  } else {
    m_channels.erase(bit);
  }
}

// The shared reference is copied under the lock, so a caller can send without holding it, and the
// channel lives on even if install() replaces it meanwhile.
std::shared_ptr<AlertChannel> AlertChannelTable::find(NotifyChannel bit) const {
  std::lock_guard lock(m_lock);
  const auto found = m_channels.find(bit);
  return found == m_channels.end() ? nullptr : found->second;
}

// The text comes by value because the id is cut off it here. The results of send() are dropped, so
// a channel that fails does not keep the later ones from being tried.
void sendOneAlert(std::u16string alertText, const AlertChannelTable& channels) {
  const DWORD eventId = takeAlertEventId(alertText);
  DWORD mask = 0;
  const DWORD code = GetNotifyConfig(kConfigChannelMask, &mask);
  if (code != err::kSuccess) mask = 0;
  notifyTrace(kTraceProgress, "%s:GetNotifyConfig, rc=%d, method=%X", kOneAlertName, code, mask);
  for (const auto& step : kChannelSteps) {
    if ((mask & step.bit) == 0) continue;
    notifyTrace(kTraceProgress, step.trace, kOneAlertName);
    auto channel = channels.find(step.bit);
    if (!channel) {
      notifyTrace(kTraceFailure, "%s: channel %u is not available", kOneAlertName,
                  static_cast<DWORD>(step.bit));
      continue;
    }
    switch (step.bit) {
      case kChannelPager:
        (void)channel->send(std::u16string_view(), eventId);
        break;
      case kChannelMail:
        // Mail takes the id back off for its subject.
        (void)channel->send(eventId != 0 ? appendAlertEventId(alertText, eventId) : alertText,
                            eventId);
        break;
      default:
        (void)channel->send(alertText, eventId);
        break;
    }
  }
}

AlertWorker::AlertWorker(std::shared_ptr<AlertChannelTable> channels)
    : m_state(std::make_shared<State>()) {
  m_state->channels = std::move(channels);
  // The lambda captures the shared State and not "this", so it stays valid when join() lets a busy
  // thread go and the AlertWorker is destroyed. The channels must be set before this line, since
  // the thread may use them at once.
  m_thread = platform::WorkerThread([state = m_state](const platform::StopEvent&) {
    platform::lowerThreadPriority();
    notifyTrace(kTraceProgress, "%s:ThreadID=%x", kWorkerName, platform::currentThreadId());
    // The flag is tested before each take(), so after a stop the remaining alerts stay in the
    // queue unsent.
    while (!state->stopRequested.load()) {
      if (auto text = state->queue.take()) {
        notifyTrace(kTraceProgress, "%s: Get an event", kWorkerName);
        sendOneAlert(std::move(*text), *state->channels);
      } else {
        notifyTrace(kTraceProgress, "%s: Wait for single object", kWorkerName);
        state->queue.wait();
        notifyTrace(kTraceProgress, "%s: Got a single object", kWorkerName);
      }
    }
    notifyTrace(kTraceProgress, "%s: I am dead", kWorkerName);
  });
}

// Only asks for the stop; m_thread is declared after m_state, so it is destroyed first, and the
// joining happens there.
AlertWorker::~AlertWorker() {
  requestStop();
}

DWORD AlertWorker::put(std::u16string_view alertText) {
  return m_state->queue.put(alertText);
}

void AlertWorker::requestStop() {
  // The flag goes first: with the signal ahead of it, the thread could wake, find no alert and the
  // flag still false, and wait again.
  m_state->stopRequested.store(true);
  m_state->queue.signal();
}

bool AlertWorker::join(DWORD timeoutMs) {
  // Without a thread to join there is nothing to wait for, so a call after a successful join
  // returns true at once.
  if (!m_thread.joinable()) return true;
  return m_thread.join(timeoutMs);
}

void AlertWorker::dropQueued() {
  m_state->queue.clear();
}

std::size_t AlertWorker::queued() const {
  return m_state->queue.size();
}

}  // namespace vg::notify
