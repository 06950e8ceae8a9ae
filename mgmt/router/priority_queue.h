// The router's priority queue: six FIFO classes (0 most urgent) between the fragmentation layer
// and the writer threads, with waiting messages promoted one class on every take.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vg::mgmt::router {

inline constexpr unsigned kPriorityClasses = 6;
inline constexpr std::uint32_t kQueueCapacity = 0xffffff;

// One queued message; the writer that takes it owns it.
struct PriQueueElement {
  std::string route;        // next hop, possibly primary '+' fallback
  std::string destination;  // destination host id
  std::uint16_t securityLevel = 0;
  std::int32_t originated = 0;  // 1: this router originates it (no hop header yet)
  std::uint16_t transportClass = 1;  // 2: may travel as a datagram
  std::int32_t sendTime = 0;         // seconds
  std::int32_t lifetime = -1;        // seconds; negative: unlimited
  std::unique_ptr<std::uint8_t[]> message;
  std::int32_t length = 0;
  PriQueueElement* next = nullptr;  // the next element of the same class (owned by the queue)
};

// One router's queue. Thread-safe: any thread enqueues, writer threads dequeue.
class PriorityQueue {
 public:
  PriorityQueue();  // writes the two start lines to the info log
  ~PriorityQueue();
  PriorityQueue(const PriorityQueue&) = delete;
  PriorityQueue& operator=(const PriorityQueue&) = delete;

  // Queues a message in `priorityClass` (above 5 counts as 5). route and destination are
  // copied; `message` is taken over only on success. KHV_ERR_ILLEGAL_PARAM without a route or a
  // message; KHV_ERR_MEM_ALLOC_FAILED; -1 after shutdown(). Waits only when kQueueCapacity
  // elements are queued.
  int enqueue(std::string_view route, std::string_view destination, std::uint16_t securityLevel,
              std::int32_t originated, unsigned priorityClass, std::uint16_t transportClass,
              std::int32_t sendTime, std::int32_t lifetime, std::unique_ptr<std::uint8_t[]>& message,
              std::int32_t length);
  // Takes the head of the most urgent non-empty class, waiting while the queue is empty; then
  // moves the head of each class 2..5 one class up. 0 with the element, or -1 after shutdown().
  int dequeue(std::unique_ptr<PriQueueElement>& element);
  // Wakes every waiter; later calls fail (the router is stopping).
  void shutdown();
  // Elements queued now, per class (tests, status).
  std::size_t size(unsigned priorityClass) const;
  // A writer is through with the element it took (sent, parked or dropped).
  void done();
  // Nothing queued and no element taken that a writer is not through with: a message sent now
  // by another way goes after everything queued before it.
  bool idle() const;

 private:
  struct ClassList {
    PriQueueElement* head = nullptr;
    PriQueueElement* tail = nullptr;
  };
  bool insert(PriQueueElement* element, unsigned priorityClass);
  PriQueueElement* take(unsigned priorityClass);
  void promote();

  mutable std::mutex m_lock;
  std::condition_variable m_available;
  std::condition_variable m_room;
  ClassList m_classes[kPriorityClasses];
  std::size_t m_counts[kPriorityClasses] = {};
  std::uint32_t m_queued = 0;
  std::uint32_t m_taken = 0;  // taken, the writer not through with them yet
  std::uint16_t m_promotionCounter = 1;
  std::uint16_t m_promotionInterval = 1;
  bool m_stopped = false;
};

}  // namespace vg::mgmt::router
