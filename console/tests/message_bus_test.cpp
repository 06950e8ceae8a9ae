// The message bus: posts, cross-thread sends (and the waits that must not deadlock), thread
// queues, timers and nested loops.
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "console/bus/message_bus.h"
#include "console/bus/thread_queue.h"
#include "console/bus/ui_wait.h"
#include "console/tests/test_support.h"
#include "platform/sync/named_objects.h"

namespace vg::console {
namespace {

using testing::processUntil;

std::span<const std::byte> bytes(const char* text) {
  return {reinterpret_cast<const std::byte*>(text), std::strlen(text)};
}

TEST(MessageBusTest, PostsArriveInOrderWithTheirOwnCopies) {
  MessageBus bus;
  std::vector<std::pair<UINT, std::string>> seen;
  const Endpoint window = bus.registerWindow([&](const Message& message) {
    seen.emplace_back(
        message.id(),
        std::string(reinterpret_cast<const char*>(message.data().data()), message.data().size()));
    return LRESULT{0};
  });
  {
    std::string scratch = "first";
    EXPECT_TRUE(bus.post(window, Message::withCopy(1, 0, 0, bytes(scratch.c_str()))));
    scratch = "XXXXX";  // the posted copy is the receiver's
  }
  std::thread([&] {
    EXPECT_TRUE(bus.post(window, Message::withCopy(2, 0, 0, bytes("second"))));
  }).join();
  EXPECT_FALSE(bus.post(window + 100, Message(3, 0, 0)));
  ASSERT_TRUE(processUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0], std::make_pair(UINT{1}, std::string("first")));
  EXPECT_EQ(seen[1], std::make_pair(UINT{2}, std::string("second")));

  // A window gone before delivery: the message is dropped, nothing runs.
  bus.post(window, Message(4, 0, 0));
  bus.unregisterWindow(window);
  QApplication::processEvents();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(bus.isWindow(window));
}

TEST(MessageBusTest, SendsRunOnTheUiThreadAndReturnTheHandlersResult) {
  MessageBus bus;
  std::thread::id handledOn;
  const Endpoint window = bus.registerWindow([&](const Message& message) {
    handledOn = std::this_thread::get_id();
    return static_cast<LRESULT>(message.wParam() * 2);
  });
  // On the UI thread: at once.
  EXPECT_EQ(bus.send(window, Message(1, 21, 0)), 42);

  std::atomic<LRESULT> result{0};
  std::atomic<bool> handled{false};
  std::thread worker([&] {
    bool delivered = false;
    result = bus.send(window, Message(1, 50, 0), &delivered);
    handled = delivered;
  });
  ASSERT_TRUE(processUntil([&] { return handled.load(); }));
  worker.join();
  EXPECT_EQ(result.load(), 100);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

// The UI thread waits for a worker that is itself blocked sending to the UI: the wait serves the
// send, so both finish. Without that the two would wait for each other for ever.
TEST(MessageBusTest, WaitingForAWorkerThatSendsToTheUiDoesNotDeadlock) {
  MessageBus bus;
  std::atomic<int> handledCalls{0};
  const Endpoint window = bus.registerWindow([&](const Message&) {
    ++handledCalls;
    return LRESULT{7};
  });
  std::atomic<bool> finished{false};
  std::atomic<LRESULT> answer{0};
  std::thread worker([&] {
    answer = bus.send(window, Message(1, 0, 0));
    answer = answer + bus.invoke([] { return LRESULT{5}; });
    finished = true;
  });
  EXPECT_TRUE(bus.waitPumping([&] { return finished.load(); }, 10000));
  worker.join();
  EXPECT_EQ(answer.load(), 12);
  EXPECT_EQ(handledCalls.load(), 1);
}

TEST(MessageBusTest, ClosingReleasesBlockedSendersWithNothingHandled) {
  auto bus = std::make_unique<MessageBus>();
  const Endpoint window = bus->registerWindow([](const Message&) { return LRESULT{1}; });
  std::atomic<bool> done{false};
  bool handled = true;
  LRESULT result = -1;
  std::thread worker([&] {
    result = bus->send(window, Message(1, 0, 0), &handled);
    done = true;
  });
  // Closing before the UI ever ran the send.
  while (!done) {
    bus->close();
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(handled);
  EXPECT_FALSE(bus->post(window, Message(1, 0, 0)));
}

TEST(MessageBusTest, ThreadQueuesWakeTheirWorkerThroughTheReadyEvent) {
  MessageBus bus;
  auto queue = std::make_shared<ThreadQueue>();
  const Endpoint thread = bus.registerQueue(queue);
  auto stop = platform::NamedEvent::create("", platform::ResetMode::Manual, false);
  ASSERT_TRUE(stop);
  std::vector<WPARAM> taken;
  std::thread worker([&] {
    for (;;) {
      const DWORD which = platform::waitAny({&*stop, &queue->readyEvent()}, 10000);
      if (which != platform::kWaitObject0 + 1) return;
      while (auto message = queue->take()) taken.push_back(message->wParam());
    }
  });
  EXPECT_TRUE(bus.post(thread, Message(9, 1, 0)));
  EXPECT_TRUE(bus.post(thread, Message(9, 2, 0)));
  EXPECT_FALSE(bus.isWindow(thread));
  EXPECT_EQ(bus.send(thread, Message(9, 3, 0)), 0);  // thread queues take no sends
  ASSERT_TRUE(processUntil([&] { return queue->size() == 0; }));
  (void)stop->set();
  worker.join();
  EXPECT_EQ(taken, (std::vector<WPARAM>{1, 2}));
  bus.unregisterQueue(thread);
  EXPECT_FALSE(bus.post(thread, Message(9, 4, 0)));
}

TEST(MessageBusTest, TimersTickUntilKilled) {
  MessageBus bus;
  int ticks = 0;
  WPARAM id = 0;
  const Endpoint window = bus.registerWindow([&](const Message& message) {
    if (message.id() == WM_TIMER) {
      ++ticks;
      id = message.wParam();
    }
    return LRESULT{0};
  });
  ASSERT_TRUE(bus.setTimer(window, 77, 5));
  ASSERT_TRUE(processUntil([&] { return ticks >= 3; }));
  EXPECT_EQ(id, 77u);
  bus.killTimer(window, 77);
  const int after = ticks;
  QEventLoop loop;
  QTimer::singleShot(30, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(ticks, after);
  EXPECT_FALSE(bus.setTimer(window + 99, 1, 5));
}

// A handler that runs a nested event loop (as a modal dialog does) still gets later messages
// delivered from inside it.
TEST(MessageBusTest, MessagesKeepFlowingWhileAHandlerRunsANestedLoop) {
  MessageBus bus;
  std::vector<UINT> order;
  QEventLoop* nested = nullptr;
  const Endpoint window = bus.registerWindow([&](const Message& message) {
    order.push_back(message.id());
    if (message.id() == 1) {
      QEventLoop loop;
      nested = &loop;
      loop.exec();
      nested = nullptr;
    } else if (message.id() == 3 && nested) {
      nested->quit();
    }
    return LRESULT{0};
  });
  bus.post(window, Message(1, 0, 0));
  bus.post(window, Message(2, 0, 0));
  bus.post(window, Message(3, 0, 0));
  ASSERT_TRUE(processUntil([&] { return order.size() == 3 && !nested; }));
  EXPECT_EQ(order, (std::vector<UINT>{1, 2, 3}));
}

TEST(UiWaitTest, BlockingWorkOnTheUiThreadLetsEventsThrough) {
  bool timerFired = false;
  QTimer::singleShot(0, [&] { timerFired = true; });
  std::atomic<bool> release{false};
  // The work waits until the UI thread has run the timer: only possible when the UI thread keeps
  // turning its loop during the call.
  QTimer::singleShot(0, [&] { release = true; });
  const int value = callKeepingUiAlive([&] {
    while (!release) std::this_thread::yield();
    return 5;
  });
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(timerFired);
}

}  // namespace
}  // namespace vg::console
