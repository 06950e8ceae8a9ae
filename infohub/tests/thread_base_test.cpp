// Tests of the worker-thread base and the thread lists.
#include "infohub/thread_base.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/os/socket.h"

namespace vg::infohub {
namespace {

using namespace std::chrono_literals;

// A thread that waits for a shared release event, then counts itself as done.
class GatedThread final : public CThread {
 public:
  GatedThread(std::shared_ptr<platform::StopEvent> gate, std::atomic<int>* done, DWORD exitCode)
      : m_gate(std::move(gate)), m_done(done), m_exitCode(exitCode) {}

 protected:
  DWORD Run() override {
    m_gate->waitFor(kInfinite);
    ++*m_done;
    return m_exitCode;
  }

 private:
  std::shared_ptr<platform::StopEvent> m_gate;
  std::atomic<int>* m_done;
  DWORD m_exitCode;
};

// A thread blocked in a receive on its connection until the connection is shut.
class ConnectionThread final : public CThread {
 public:
  explicit ConnectionThread(platform::Socket socket) : m_socket(std::move(socket)) {}
  void CloseConnection() override { (void)m_socket.shutdownBoth(); }

 protected:
  DWORD Run() override {
    BYTE byte = 0;
    (void)m_socket.receive(&byte, 1);
    return 0;
  }

 private:
  platform::Socket m_socket;
};

// A listed thread that unlists itself, then has work left (as a request thread's last trace and
// its object's end), held until `gate` is set.
class LeavingThread final : public CThread {
 public:
  LeavingThread(CThreadList& list, std::shared_ptr<platform::StopEvent> left,
                std::shared_ptr<platform::StopEvent> gate, std::atomic<int>* done)
      : m_list(list), m_left(std::move(left)), m_gate(std::move(gate)), m_done(done) {}

 protected:
  DWORD Run() override {
    (void)m_list.LeaveThread(this);
    m_left->set();
    m_gate->waitFor(kInfinite);
    ++*m_done;
    return 0;
  }

 private:
  CThreadList& m_list;
  std::shared_ptr<platform::StopEvent> m_left;
  std::shared_ptr<platform::StopEvent> m_gate;
  std::atomic<int>* m_done;
};

class IdleThread final : public CBaseThread {
 public:
  using CBaseThread::CBaseThread;

 protected:
  DWORD Run() override { return 0; }
};

TEST(BaseThread, IsTerminateAnswersAtOnceWithZeroWait) {
  auto stop = std::make_shared<platform::StopEvent>();
  IdleThread unset(stop);
  EXPECT_EQ(unset.IsTerminate(0), 0);
  stop->set();
  EXPECT_EQ(unset.IsTerminate(0), 1);
  // Even a long wait returns at once once the event is set.
  EXPECT_EQ(unset.IsTerminate(kInfinite), 1);
}

TEST(ThreadList, EmptyListReturnsWithoutWaiting) {
  CThreadList list;
  EXPECT_EQ(list.TerminateAllThreads(0), 0u);
  CThreadManage manage;
  EXPECT_EQ(manage.TerminateAllThreads(), 0u);
}

// More threads than one wait group holds: the stop returns only when all of them ended, and an
// entry whose thread ended long before is not waited for.
TEST(ThreadList, WaitsForEveryRunningThreadAcrossGroups) {
  auto gate = std::make_shared<platform::StopEvent>();
  std::atomic<int> done{0};
  CThreadList list;
  for (int i = 0; i < 70; ++i) {
    auto* thread = new GatedThread(gate, &done, 0);
    ASSERT_EQ(thread->CreateThread(), 0u);
    list.AddThread(thread);
  }
  // One that already ended (and is still listed, as a thread that never removed itself).
  auto open = std::make_shared<platform::StopEvent>();
  open->set();
  std::atomic<int> endedCount{0};
  auto* ended = new GatedThread(open, &endedCount, 7);
  ended->m_bAutoDelete = false;
  auto endedHandle = ended->Handle();
  list.AddThread(ended);
  ASSERT_EQ(ended->CreateThread(), 0u);
  ASSERT_TRUE(endedHandle->WaitFor(60000));
  EXPECT_EQ(endedHandle->ExitCode(), 7u);

  auto stopping = std::async(std::launch::async, [&] { return list.TerminateAllThreads(0); });
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  gate->set();
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopping.get(), 0u);
  EXPECT_EQ(done.load(), 70);
  EXPECT_EQ(list.GetThreadCount(), 0u);
  delete ended;
}

TEST(ThreadList, TimeOutBoundsTheWait) {
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  auto gate = std::make_shared<platform::StopEvent>();
  std::atomic<int> done{0};
  CThreadList list;
  auto* thread = new GatedThread(gate, &done, 0);
  const auto handle = thread->Handle();
  list.AddThread(thread);
  ASSERT_EQ(thread->CreateThread(), 0u);
  auto stopping = std::async(std::launch::async, [&] { return list.TerminateAllThreads(5000); });
  // Time moves only when the test moves it: the wait ends once 5 s have passed on the clock.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (stopping.wait_for(1ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < limit) {
    clock.advance(1000ms);
  }
  const bool stopped = stopping.wait_for(0ms) == std::future_status::ready;
  EXPECT_TRUE(stopped);
  EXPECT_EQ(done.load(), 0);
  // The thread outlived the wait: let it end before `done` goes out of scope under it.
  gate->set();
  const auto ending = std::chrono::steady_clock::now() + 10s;
  while (!handle->Ended() && std::chrono::steady_clock::now() < ending) std::this_thread::yield();
  ASSERT_TRUE(handle->Ended());
  if (!stopped) stopping.wait();
}

// The stop of request threads must wake a thread blocked in a receive: closing its descriptor
// would not (and could hand the number to a new socket); shutting the connection does.
TEST(ThreadManage, ShutsConnectionsSoBlockedReceivesEnd) {
  auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0));
  ASSERT_TRUE(listener);
  const auto address = listener->localAddress();
  ASSERT_TRUE(address);
  auto client = platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Stream);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->connect(*address, 5000));
  auto accepted = listener->accept(5000);
  ASSERT_TRUE(accepted);

  CThreadManage manage;
  auto* thread = new ConnectionThread(std::move(*accepted));
  auto handle = thread->Handle();
  manage.AddThread(thread);
  ASSERT_EQ(thread->CreateThread(), 0u);
  auto stopping = std::async(std::launch::async, [&] { return manage.TerminateAllThreads(); });
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(handle->Ended());
}

// A request thread busy past the groups' 10 s (a slow server call) is still waited for: what the
// stop frees next is in its hands.
TEST(ThreadManage, ARequestThreadBusyPastTheTimeOutIsStillWaitedFor) {
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  auto gate = std::make_shared<platform::StopEvent>();
  std::atomic<int> done{0};
  CThreadManage manage;
  auto* thread = new GatedThread(gate, &done, 0);
  const auto handle = thread->Handle();
  manage.AddThread(thread);
  ASSERT_EQ(thread->CreateThread(), 0u);
  auto stopping = std::async(std::launch::async, [&] { return manage.TerminateAllThreads(); });
  // Two minutes of clock time, moved while the stop waits (a stop that gave up would be ready).
  for (int second = 0; second < 120; ++second) {
    clock.advance(1000ms);
    if (stopping.wait_for(1ms) == std::future_status::ready) break;
  }
  EXPECT_EQ(stopping.wait_for(0ms), std::future_status::timeout);
  gate->set();
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(handle->Ended());
  EXPECT_EQ(done.load(), 1);
}

// A thread that unlisted itself at its end may still be running when the stop comes (a console
// that closed its connection just before): both lists' stops wait for it all the same, since the
// stop frees next what it uses.
TEST(ThreadList, AThreadThatLeftTheListIsStillWaitedFor) {
  for (const bool manage : {false, true}) {
    SCOPED_TRACE(manage ? "CThreadManage" : "CThreadList");
    CThreadManage list;
    auto left = std::make_shared<platform::StopEvent>();
    auto gate = std::make_shared<platform::StopEvent>();
    std::atomic<int> done{0};
    auto* thread = new LeavingThread(list, left, gate, &done);
    const auto handle = thread->Handle();
    list.AddThread(thread);
    ASSERT_EQ(thread->CreateThread(), 0u);
    ASSERT_TRUE(left->waitFor(10000));
    EXPECT_EQ(list.GetThreadCount(), 0u);
    auto stopping = std::async(std::launch::async, [&] {
      return manage ? list.TerminateAllThreads() : list.CThreadList::TerminateAllThreads(0);
    });
    EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
    gate->set();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(handle->Ended());
    EXPECT_EQ(done.load(), 1);
  }
}

}  // namespace
}  // namespace vg::infohub
