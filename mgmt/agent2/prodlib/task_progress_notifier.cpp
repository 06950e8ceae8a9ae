// The waitable result of one SDK action.
#include "mgmt/agent2/prodlib/task_progress_notifier.h"

#include "mgmt/agent2/log/ovagent_log.h"

namespace vg::prodlib {

CTaskProgressNotifier::CTaskProgressNotifier(int actionType) : m_actionType(actionType) {
  // A private, unnamed event: a name made of the action and the tick count would let two
  // notifiers made within one tick share one event, and one action's result wake the other's
  // waiter.
  if (auto event = platform::NamedEvent::create("", platform::ResetMode::Manual, false)) {
    m_event = std::move(*event);
  }
}

CTaskProgressNotifier::~CTaskProgressNotifier() = default;

void CTaskProgressNotifier::wait(unsigned milliseconds) {
  if (!m_event.valid()) {
    TraceMsgA("TaskProgressNotifier::wait, wait failed.");
    return;
  }
  switch (platform::waitOne(m_event, milliseconds)) {
    case platform::kWaitObject0:
      TraceMsgA("TaskProgressNotifier::wait, Event was signaled.");
      break;
    case platform::kWaitTimeout:
      TraceMsgA("TaskProgressNotifier::wait, Time out.");
      break;
    default:
      TraceMsgA("TaskProgressNotifier::wait, wait failed.");
      break;
  }
}

void CTaskProgressNotifier::release() {
  if (m_holds.fetch_sub(1) == 1) delete this;
}

int CTaskProgressNotifier::NotifyProgress(void* context, int eventType, int resultCode) {
  auto* notifier = static_cast<CTaskProgressNotifier*>(context);
  if (notifier == nullptr) return 0;
  TraceMsgA(
      "CTaskProgressNotifier::NotifyProgress -  (action type=%d) (EventType=%d) (resultcode=%d)",
      notifier->m_actionType, eventType, resultCode);
  if (eventType != 3 && eventType != 4) return eventType - 4;
  if (eventType == 3 && resultCode != 0) {
    TraceMsgA("[Error]CTaskProgressNotifier::NotifyProgress - action failed! (type=%d, return=%d)",
              notifier->m_actionType, resultCode);
  } else if (eventType == 3) {
    TraceMsgA("CTaskProgressNotifier::NotifyProgress - action success (actionType=%d)",
              notifier->m_actionType);
  } else {
    TraceMsgA(
        "CTaskProgressNotifier::NotifyProgress - action failed! purge record from queue. "
        "(type=%d, return=%d)",
        notifier->m_actionType, resultCode);
  }
  notifier->m_result = resultCode;
  const bool first = !notifier->m_finished.exchange(true);
  const bool signalled = notifier->m_event.valid() && notifier->m_event.set().ok();
  // The SDK's hold ends with its first final notification.
  if (first) notifier->release();
  return signalled ? 1 : 0;
}

}  // namespace vg::prodlib
