// Thread messages: posting by thread id, unknown ids, owner-only queues, signals as messages.
#include "platform/os/thread_messages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Follows thread messages from posting to delivery: a queue belongs to the thread that creates it,
// postThreadMessage finds it by thread id, and get() returns messages in the order they were
// posted. Each queue has a file named by its thread id in the run folder. A termination signal can
// arrive as a message through the same queue.
TEST(ThreadMessagesTest, PostedMessagesArriveInOrderAtTheirThread) {
  testing::TempHostRoot root;
  auto queue = ThreadMessageQueue::create();
  ASSERT_TRUE(queue.ok()) << queue.code();
  const std::uint32_t id = (*queue)->threadId();
  std::thread poster([id] {
    EXPECT_TRUE(postThreadMessage(id, {kMessageApp, 1, 0}).ok());
    EXPECT_TRUE(postThreadMessage(id, {kMessageApp, 0, -7}).ok());
  });
  poster.join();
  auto first = (*queue)->get();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->message, kMessageApp);
  EXPECT_EQ(first->wParam, 1u);
  auto second = (*queue)->get();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->lParam, -7);

  struct stat folder {};
  ASSERT_EQ(::stat((runDir() / "threadmsg").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat socketFile {};
  ASSERT_EQ(::stat((runDir() / "threadmsg" / std::to_string(id)).c_str(), &socketFile), 0);
  // The mask 0077 picks the group and other bits: nobody but the owner may have access.
  EXPECT_EQ(socketFile.st_mode & 0077, 0u);

  // Destroying the queue makes the id that worked above unknown again.
  queue->reset();
  EXPECT_EQ(postThreadMessage(id, {kMessageApp, 0, 0}).code(), err::kInvalidThreadId);
  EXPECT_EQ(postThreadMessage(0, {kMessageApp, 0, 0}).code(), err::kInvalidThreadId);
}

TEST(ThreadMessagesTest, TerminationSignalBecomesAMessage) {
  testing::TempHostRoot root;
  auto queue = ThreadMessageQueue::create();
  ASSERT_TRUE(queue.ok());
  (*queue)->postOnTerminationSignal({kMessageApp, 0, 0});
  // raise() returns only after the signal was handled, so the message is already on its way when
  // get() is called.
  ASSERT_EQ(::raise(SIGTERM), 0);
  auto message = (*queue)->get();
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->message, kMessageApp);
  EXPECT_EQ(message->wParam, 0u);
}

}  // namespace
}  // namespace vg::platform
