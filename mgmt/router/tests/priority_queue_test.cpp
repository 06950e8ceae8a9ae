// The priority queue: order within a class, urgency across classes, promotion, waiting takes.
#include "mgmt/router/priority_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace vg::mgmt::router {
namespace {

// Drives the queue through two helpers, one that enqueues a short name as the message bytes and
// one that dequeues and turns the bytes back into a string. Order is then checked by comparing
// names, and promotion by the size of the classes. The later tests go past the helpers to check
// buffer ownership and the waiting of a dequeue on another thread.
int put(PriorityQueue& queue, const char* name, unsigned priorityClass) {
  const std::size_t length = std::strlen(name);
  std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[length]);
  std::memcpy(message.get(), name, length);
  return queue.enqueue("10.0.0.1:1", "10.0.0.1:1>10.0.0.2:2", 0, 1, priorityClass, 1, 0, -1,
                       message, static_cast<std::int32_t>(length));
}

std::string take(PriorityQueue& queue) {
  std::unique_ptr<PriQueueElement> element;
  EXPECT_EQ(queue.dequeue(element), 0);
  // The check above does not stop the function, so a failed dequeue must not reach the dereference
  // below.
  if (!element) return "";
  // The bytes carry no terminating NUL, so the string is built from the stored length.
  return std::string(reinterpret_cast<const char*>(element->message.get()),
                     static_cast<std::size_t>(element->length));
}

TEST(PriorityQueue, FifoWithinAClass) {
  PriorityQueue queue;
  for (const char* name : {"A", "B", "C"}) ASSERT_EQ(put(queue, name, 3), 0);
  EXPECT_EQ(take(queue), "A");
  EXPECT_EQ(take(queue), "B");
  EXPECT_EQ(take(queue), "C");
}

TEST(PriorityQueue, UrgentFirstAndWaitingMessagesMoveUp) {
  PriorityQueue queue;
  ASSERT_EQ(put(queue, "Y", 5), 0);
  ASSERT_EQ(put(queue, "X", 0), 0);
  EXPECT_EQ(take(queue), "X");
  // Taking "X" moved the waiting "Y" up one class, from 5 to 4.
  EXPECT_EQ(queue.size(5), 0u);
  EXPECT_EQ(queue.size(4), 1u);

  // A class-5 message reaches class 1 after four takes of class-1 traffic, never class 0.
  PriorityQueue busy;
  ASSERT_EQ(put(busy, "slow", 9), 0);  // above 5 counts as 5
  EXPECT_EQ(busy.size(5), 1u);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(put(busy, "control", 1), 0);
    ASSERT_EQ(put(busy, "control", 1), 0);
    EXPECT_EQ(take(busy), "control");
  }
  // Twelve control messages went in and six came out, which leaves six plus "slow".
  EXPECT_EQ(busy.size(1), 7u);  // "slow" waits in class 1 behind the earlier control messages
  EXPECT_EQ(busy.size(0), 0u);
  std::string order;
  for (int i = 0; i < 7; ++i) order += take(busy) == "slow" ? 'S' : 'c';
  // At the fourth take "slow" joins class 1 behind four control messages. Two more takes remove
  // two of those, so two remain ahead of it, and the four added later stand behind.
  EXPECT_EQ(order, "ccScccc");  // in class 1 since the fourth take, in arrival order
}

TEST(PriorityQueue, ArgumentsAndOwnership) {
  PriorityQueue queue;
  std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[1]{7});
  EXPECT_EQ(queue.enqueue("", "d", 0, 1, 0, 1, 0, -1, message, 1), -101);
  EXPECT_TRUE(message);  // still the caller's
  std::unique_ptr<std::uint8_t[]> none;
  EXPECT_EQ(queue.enqueue("r", "d", 0, 1, 0, 1, 0, -1, none, 0), -101);
  // Success moves the buffer into the queue and leaves the caller's pointer null; the refused call
  // above left it untouched.
  ASSERT_EQ(queue.enqueue("r", "d", 3, 1, 0, 2, 11, 22, message, 1), 0);
  EXPECT_FALSE(message);
  std::unique_ptr<PriQueueElement> element;
  ASSERT_EQ(queue.dequeue(element), 0);
  EXPECT_EQ(element->route, "r");
  EXPECT_EQ(element->securityLevel, 3);
  EXPECT_EQ(element->transportClass, 2);
  EXPECT_EQ(element->sendTime, 11);
  EXPECT_EQ(element->lifetime, 22);
}

TEST(PriorityQueue, TakeWaitsForAnotherThreadAndShutdownWakes) {
  PriorityQueue queue;
  std::string got;
  // Either order of the threads passes: the dequeue waits for the message or finds it there. The
  // string is read after the join, so it needs no lock.
  std::thread writer([&] { got = take(queue); });
  ASSERT_EQ(put(queue, "late", 2), 0);
  writer.join();
  EXPECT_EQ(got, "late");

  // Starts at 0, so the -1 checked below can come only from the dequeue.
  int result = 0;
  std::thread stopped([&] {
    std::unique_ptr<PriQueueElement> element;
    result = queue.dequeue(element);
  });
  queue.shutdown();
  stopped.join();
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace vg::mgmt::router
