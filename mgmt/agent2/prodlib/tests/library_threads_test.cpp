// The library's sync, log and status-log threads on the test clock: when each round's work runs,
// the delete-components flag of the first status round, and the cooperative stop.
#include "mgmt/agent2/prodlib/library_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "mgmt/agent/entproduct/plugin_threads.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/scan_server.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::prodlib {
namespace {

using namespace std::chrono_literals;

// What the threads did, in order.
class Journal {
 public:
  void add(std::string step) {
    std::lock_guard lock(m_lock);
    m_steps.push_back(std::move(step));
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(m_lock);
    return m_steps;
  }
  std::size_t count(const std::string& step) const {
    std::lock_guard lock(m_lock);
    return static_cast<std::size_t>(std::count(m_steps.begin(), m_steps.end(), step));
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_steps;
};

class LibraryThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(entproduct::makeChildStopEvent());
    (void)entproduct::childStopEvent()->reset();
    m_work.checkAllRegisterEntity = [this] { m_journal.add("check"); };
    m_work.synchronize = [this] { m_journal.add("sync"); };
    m_work.reregister = [this] { m_journal.add("register"); };
    m_work.sendQueuedLogs = [this] {
      m_journal.add("queued");
      return false;
    };
    m_work.sendLogs = [this] { m_journal.add("logs"); };
    m_work.sendStatusLogs = [this] {
      m_journal.add(deleteComponentsFlag() ? "status+delete" : "status");
    };
    m_work.productIni = m_root.path() / "Product.ini";
  }
  void TearDown() override {
    if (m_thread) {
      m_thread->requestStop();
      EXPECT_TRUE(m_thread->joinWithin(10s));
    }
    setDeleteComponentsFlag(false);
  }

  static void set(const char* name, std::optional<DWORD> value) {
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, kAgentProductKey);
    ASSERT_TRUE(key);
    if (value) {
      ASSERT_TRUE(key->key.setDword(std::string_view(name), *value));
    } else {
      (void)key->key.deleteValue(std::string_view(name));
    }
  }
  static DWORD setting(const char* name) {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kAgentProductKey);
    return key ? key->dwordValue(std::string_view(name)).valueOr(99999) : 88888;
  }

  // Starts one body on its own thread and waits until it sleeps on the clock.
  void start(void (*body)(const ThreadWork&, const platform::StopEvent&)) {
    const std::uint64_t looks = m_clock.looks();
    m_thread.emplace([this, body](const platform::StopEvent& stop) { body(m_work, stop); });
    ASSERT_TRUE(m_clock.waitForLooks(looks + 1, 10s));
  }
  // Moves the clock on and waits until the thread sleeps again (its next deadline ahead).
  void advance(std::chrono::seconds by) {
    const std::uint64_t looks = m_clock.looks();
    m_clock.advance(by);
    ASSERT_TRUE(m_clock.waitForLooks(looks + 1, 10s));
  }

  vg::testing::TempHostRoot m_root;
  platform::ManualClock m_clock;
  platform::ScopedClock m_scoped{m_clock};
  Journal m_journal;
  ThreadWork m_work;
  std::optional<platform::WorkerThread> m_thread;
};

TEST_F(LibraryThreadsTest, TheFirstSyncComesAfterTheSecondSleepAndReRegistrationAfterTenIntervals) {
  set("SyncTreeInterval", std::nullopt);
  set("RegisterWhenSync", 1);
  ASSERT_NO_FATAL_FAILURE(start(&EN_SyncThread));
  EXPECT_EQ(setting("SyncTreeInterval"), 180u);  // a missing value written
  // 180 s after the start is not more than the interval.
  ASSERT_NO_FATAL_FAILURE(advance(180s));
  EXPECT_TRUE(m_journal.steps().empty());
  ASSERT_NO_FATAL_FAILURE(advance(180s));
  EXPECT_EQ(m_journal.steps(), (std::vector<std::string>{"check", "sync"}));
  // The registration comes at the first round more than 10 × 180 s after the start.
  for (int round = 3; round <= 10; ++round) ASSERT_NO_FATAL_FAILURE(advance(180s));
  EXPECT_EQ(m_journal.count("register"), 0u);
  ASSERT_NO_FATAL_FAILURE(advance(180s));
  EXPECT_EQ(m_journal.count("register"), 1u);
  set("RegisterWhenSync", std::nullopt);
}

TEST_F(LibraryThreadsTest, TheFirstStatusRoundComesOneIntervalAfterTheStartWithDeleteComponents) {
  std::ofstream(m_work.productIni) << "[Product_Info]\nDeleteComponents=1\nProductID=53\n";
  set("StatusLogInterval", 59);
  ASSERT_NO_FATAL_FAILURE(start(&EN_StatusLogThread));
  EXPECT_EQ(setting("StatusLogInterval"), 600u);
  EXPECT_EQ(statusLogInterval(), 600u);
  EXPECT_TRUE(deleteComponentsFlag());
  EXPECT_EQ(platform::ini::readInt(m_work.productIni, std::string_view("Product_Info"),
                                   std::string_view("DeleteComponents"), 9),
            0);
  EXPECT_TRUE(m_journal.steps().empty());
  ASSERT_NO_FATAL_FAILURE(advance(599s));
  EXPECT_TRUE(m_journal.steps().empty());
  ASSERT_NO_FATAL_FAILURE(advance(1s));
  EXPECT_EQ(m_journal.steps(), (std::vector<std::string>{"status+delete"}));
  ASSERT_NO_FATAL_FAILURE(advance(600s));
  EXPECT_EQ(m_journal.steps(), (std::vector<std::string>{"status+delete", "status"}));
  EXPECT_FALSE(deleteComponentsFlag());
}

TEST_F(LibraryThreadsTest, TheLogThreadServesQueuedServersEveryTenSecondsAndAllAfterTheInterval) {
  set("EventLogInterval", 20);
  set("EventLogFetchCount", 51);
  ASSERT_NO_FATAL_FAILURE(start(&EN_LogThread));
  EXPECT_EQ(entproduct::eventLogFetchCount(), 20);
  ASSERT_NO_FATAL_FAILURE(advance(10s));
  ASSERT_NO_FATAL_FAILURE(advance(10s));  // 20 s: not more than the interval
  EXPECT_EQ(m_journal.steps(), (std::vector<std::string>{"queued", "queued"}));
  ASSERT_NO_FATAL_FAILURE(advance(10s));
  EXPECT_EQ(m_journal.steps(), (std::vector<std::string>{"queued", "queued", "logs"}));
  // A stop during the 10 s sleep ends the thread at once, the clock standing still.
  m_thread->requestStop();
  EXPECT_TRUE(m_thread->joinWithin(10s));
  m_thread.reset();
  EXPECT_EQ(m_journal.steps().size(), 3u);
}

TEST_F(LibraryThreadsTest, TheStopEndsAllThreadsAndLeavesOneStuckInItsWorkToFinish) {
  set("EventLogInterval", 20);
  // The log thread's queued-server step does not return until released.
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  m_work.sendQueuedLogs = [&] {
    std::unique_lock held(lock);
    entered = true;
    changed.notify_all();
    changed.wait(held, [&] { return released; });
    return false;
  };
  LibraryThreads threads;
  threads.StartAll(m_work);
  EXPECT_TRUE(threads.Running());
  // Time moves until the log thread is in its step (the other threads' work only notes itself).
  {
    std::unique_lock held(lock);
    for (int i = 0; i < 1000 && !entered; ++i) {
      held.unlock();
      m_clock.advance(10s);
      held.lock();
      (void)changed.wait_for(held, 5ms, [&] { return entered; });
    }
    ASSERT_TRUE(entered);
  }
  // The general stop is set, the sleeping threads end, the busy one is kept to finish.
  threads.AbortAll();
  EXPECT_FALSE(threads.Running());
  EXPECT_TRUE(platform::waitOne(*entproduct::childStopEvent(), 0) == platform::kWaitObject0);
  EXPECT_TRUE(entproduct::lateThreadsRunning());
  {
    std::lock_guard held(lock);
    released = true;
  }
  changed.notify_all();
  entproduct::JoinLateThreads();
  EXPECT_FALSE(entproduct::lateThreadsRunning());

  // A new start runs again, and a stop with every thread asleep ends them all.
  entered = false;
  released = true;
  threads.StartAll(m_work);
  EXPECT_FALSE(entproduct::stopRequested());
  threads.AbortAll();
  EXPECT_FALSE(entproduct::lateThreadsRunning());
}

}  // namespace
}  // namespace vg::prodlib
