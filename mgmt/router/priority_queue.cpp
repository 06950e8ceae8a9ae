// The priority queue: six intrusive FIFO lists under one mutex, counted for the waiters.
#include "mgmt/router/priority_queue.h"

#include <new>

#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt::router {

// Passes messages from producers to consumers through one FIFO list for each priority class,
// lowest class number first. enqueue waits while the queue is full and dequeue waits while it is
// empty; shutdown wakes both sides and makes them fail. Each dequeue also counts towards a
// promotion pass that moves waiting elements up one class, so low classes are not starved. A
// consumer calls done after handling an element, and idle relies on that. insert, take and promote
// expect m_lock to be held when other threads are active.
PriorityQueue::PriorityQueue() {
  BQX_writeInfoLog("BQX_initPriQueue: initialize PriQueue", __FILE__, __LINE__);
  BQX_writeInfoLog("BQX_initPriQueue: complete PriQueue initialization", __FILE__, __LINE__);
}

PriorityQueue::~PriorityQueue() {
  for (unsigned c = 0; c < kPriorityClasses; ++c) {
    while (PriQueueElement* element = take(c)) delete element;
  }
}

bool PriorityQueue::insert(PriQueueElement* element, unsigned priorityClass) {
  ClassList& list = m_classes[priorityClass];
  // Head and tail must be both set or both null. A broken list is refused untouched, and the
  // element still belongs to the caller.
  if ((list.head == nullptr) != (list.tail == nullptr)) return false;
  element->next = nullptr;
  if (list.tail) {
    list.tail->next = element;
  } else {
    list.head = element;
  }
  list.tail = element;
  ++m_counts[priorityClass];
  return true;
}

PriQueueElement* PriorityQueue::take(unsigned priorityClass) {
  if (priorityClass >= kPriorityClasses) return nullptr;
  ClassList& list = m_classes[priorityClass];
  PriQueueElement* element = list.head;
  if (!element) return nullptr;
  list.head = element->next;
  // Taking the last element must clear the tail too, or the next insert would append to an element
  // that is gone.
  if (!list.head) list.tail = nullptr;
  element->next = nullptr;
  // Only the class count changes here. m_queued is left to the caller, because promote moves
  // elements without changing the total.
  --m_counts[priorityClass];
  return element;
}

void PriorityQueue::promote() {
  const std::uint16_t before = m_promotionCounter++;
  if (before < m_promotionInterval) return;
  // The interval is subtracted and not reset to zero, which keeps the surplus. With an interval of
  // 4 and the counter at 0, the fifth call promotes and leaves 1, and after that every fourth call
  // does.
  m_promotionCounter = static_cast<std::uint16_t>(m_promotionCounter - m_promotionInterval);
  // Class 1 is never moved into class 0: control traffic keeps its own class.
  for (unsigned c = 2; c < kPriorityClasses; ++c) {
    PriQueueElement* element = take(c);
    if (!element) continue;
    if (!insert(element, c - 1)) {
      // The element was still part of the total, so dropping it must lower m_queued or consumers
      // would wake for nothing.
      --m_queued;
      delete element;
      return;
    }
  }
}

int PriorityQueue::enqueue(std::string_view route, std::string_view destination,
                           std::uint16_t securityLevel, std::int32_t originated,
                           unsigned priorityClass, std::uint16_t transportClass,
                           std::int32_t sendTime, std::int32_t lifetime,
                           std::unique_ptr<std::uint8_t[]>& message, std::int32_t length) {
  if (route.empty() || !message) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // Allocation and copying happen before the lock is taken, so they do not hold up other threads.
  std::unique_ptr<PriQueueElement> element(new (std::nothrow) PriQueueElement());
  if (!element) return recordFailure(KHV_ERR_MEM_ALLOC_FAILED);
  try {
    element->route = route;
    element->destination = destination;
  } catch (const std::bad_alloc&) {
    return recordFailure(KHV_ERR_MEM_ALLOC_FAILED);
  }
  element->securityLevel = securityLevel;
  element->originated = originated;
  element->transportClass = transportClass;
  element->sendTime = sendTime;
  element->lifetime = lifetime;
  element->length = length;
  const unsigned effectiveClass = priorityClass > 5 ? 5 : priorityClass;
  {
    std::unique_lock guard(m_lock);
    m_room.wait(guard, [this] { return m_stopped || m_queued < kQueueCapacity; });
    // Shutdown wins even when there is room. The message has not been moved yet, so the caller
    // still owns it.
    if (m_stopped) return recordFailure(KHV_ERROR);
    BQX_writeInfoLog("BQX_enqueue: putting a message into PriQueue", __FILE__, __LINE__);
    element->message = std::move(message);
    if (!insert(element.get(), effectiveClass)) {
      // Hands the message back, so that on every failure the caller keeps it and can retry or free
      // it.
      message = std::move(element->message);
      return recordFailure(KHV_ERR_PQUEUE_INSERTQN_FAILED);
    }
    // The list owns the element from here on, and the unique_ptr must not delete it.
    element.release();
    ++m_queued;
  }
  m_available.notify_one();
  BQX_writeInfoLog("BQX_enqueue: put a message into PriQueue (ok)", __FILE__, __LINE__);
  return KHV_OK;
}

int PriorityQueue::dequeue(std::unique_ptr<PriQueueElement>& element) {
  element.reset();
  BQX_writeInfoLog("BQX_dequeue: getting a message from PriQueue", __FILE__, __LINE__);
  {
    std::unique_lock guard(m_lock);
    m_available.wait(guard, [this] { return m_stopped || m_queued > 0; });
    // After a shutdown nothing more is handed out, even if elements are still queued.
    if (m_stopped) return recordFailure(KHV_ERROR);
    for (unsigned c = 0; c < kPriorityClasses && !element; ++c) element.reset(take(c));
    // A caller has to test the element as well as the result, because success can come with a null
    // element.
    if (!element) return KHV_OK;  // counted but not found: nothing is taken
    --m_queued;
    ++m_taken;
    // Runs after the element was taken, so a promotion affects later calls and not this one.
    promote();
  }
  m_room.notify_one();
  BQX_writeInfoLog("BQX_dequeue: got a message from PriQueue (ok)", __FILE__, __LINE__);
  return KHV_OK;
}

void PriorityQueue::shutdown() {
  {
    std::lock_guard guard(m_lock);
    // Set under the lock, so a waiter cannot test the flag, miss the change and then sleep through
    // the notification.
    m_stopped = true;
  }
  m_available.notify_all();
  m_room.notify_all();
}

void PriorityQueue::done() {
  std::lock_guard guard(m_lock);
  if (m_taken > 0) --m_taken;
}

bool PriorityQueue::idle() const {
  std::lock_guard guard(m_lock);
  // Elements taken but not yet reported with done keep the queue busy, so an empty queue alone is
  // not idle.
  return m_queued == 0 && m_taken == 0;
}

std::size_t PriorityQueue::size(unsigned priorityClass) const {
  std::lock_guard guard(m_lock);
  return priorityClass < kPriorityClasses ? m_counts[priorityClass] : 0;
}

}  // namespace vg::mgmt::router
