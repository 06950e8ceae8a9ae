// The shared scan workers: a file that takes long holds one worker only, a folder's queue holds a
// bounded number of files, held queues wait while others run, and folders share the workers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engcore/detail/scan_pool.h"

namespace vg::engine {
namespace {

using namespace std::chrono_literals;
constexpr auto kHangGuard = 20s;  // real time; every wait here ends on its event first

// What the workers did, and a gate that holds the files named "slow…" until opened.
class Record {
 public:
  ScanPool::Outcome scan(const std::u16string& file) {
    std::unique_lock lock(m_mutex);
    if (file.rfind(u"slow", 0) == 0) {
      ++m_slowRunning;
      m_changed.notify_all();
      m_changed.wait_for(lock, kHangGuard, [&] { return m_gateOpen; });
      --m_slowRunning;
    }
    if (m_againOnce.erase(file) != 0) {
      m_changed.notify_all();
      return ScanPool::Outcome::Again;
    }
    m_done.push_back(file);
    m_changed.notify_all();
    return ScanPool::Outcome::Done;
  }
  // Waits until `count` files are done (false at the hang guard).
  bool waitDone(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kHangGuard, [&] { return m_done.size() >= count; });
  }
  bool waitSlowRunning(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kHangGuard, [&] { return m_slowRunning >= count; });
  }
  void openGate() {
    std::lock_guard lock(m_mutex);
    m_gateOpen = true;
    m_changed.notify_all();
  }
  void againOnce(const std::u16string& file) {
    std::lock_guard lock(m_mutex);
    m_againOnce.insert(file);
  }
  std::vector<std::u16string> done() {
    std::lock_guard lock(m_mutex);
    return m_done;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::u16string> m_done;
  std::set<std::u16string> m_againOnce;
  int m_slowRunning = 0;
  bool m_gateOpen = false;
};

ScanPool::Job jobOf(Record& record) {
  return [&record](const std::u16string& file) { return record.scan(file); };
}

std::u16string name(const char* prefix, int i) {
  return std::u16string(prefix, prefix + std::char_traits<char>::length(prefix)) +
         static_cast<char16_t>(u'0' + i % 10) + static_cast<char16_t>(u'a' + i / 10);
}

TEST(ScanPool, AFileThatTakesLongHoldsOneWorkerWhileTheOthersGoOn) {
  ScanPool pool;
  Record record;
  auto queue = pool.open(ScanPriority::Normal, 4, 8, jobOf(record));
  ASSERT_TRUE(queue->add(u"slow-huge"));
  ASSERT_TRUE(record.waitSlowRunning(1));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue->add(name("small", i)));
  ASSERT_TRUE(record.waitDone(50)) << "the small files waited behind the huge one";
  EXPECT_EQ(record.done().size(), 50u) << "the huge file is still being scanned";
  record.openGate();
  queue->waitIdle();
  EXPECT_EQ(record.done().size(), 51u);
  EXPECT_EQ(record.done().back(), u"slow-huge");
}

TEST(ScanPool, AQueueHoldsAtMostItsCapacityAndRefusesOnceEnded) {
  ScanPool pool;
  Record record;
  auto queue = pool.open(ScanPriority::Normal, 2, 4, jobOf(record));
  queue->hold(true);
  int added = 0;
  std::thread walker([&] {
    for (int i = 0; i < 10 && queue->add(name("file", i)); ++i) ++added;
  });
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  while (queue->waiting() < 4 && std::chrono::steady_clock::now() < guard)
    std::this_thread::yield();
  queue->end();  // the walker, waiting for room, is refused
  walker.join();
  EXPECT_EQ(added, 4) << "the walk got ahead of the workers by more than the queue holds";
  EXPECT_EQ(queue->waiting(), 0u) << "an ended queue drops what waits";
  EXPECT_TRUE(record.done().empty()) << "a held queue gives no file to the workers";
  EXPECT_FALSE(queue->add(u"late"));
}

TEST(ScanPool, HeldQueuesWaitWhileOthersRunAndAFileEndedEarlyIsScannedAgain) {
  ScanPool pool;
  Record record;
  // One worker: the order in which files are done is the order they are taken.
  auto paused = pool.open(ScanPriority::Normal, 1, 16, jobOf(record));
  auto running = pool.open(ScanPriority::Normal, 1, 16, jobOf(record));
  record.againOnce(u"slow-first");
  ASSERT_TRUE(paused->add(u"slow-first"));
  ASSERT_TRUE(record.waitSlowRunning(1));
  // Paused while its first file is being scanned, whose scan then ends early.
  paused->hold(true);
  ASSERT_TRUE(paused->add(u"second"));
  record.openGate();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(running->add(name("r", i)));
  running->waitIdle();
  for (const auto& file : record.done()) EXPECT_EQ(file[0], u'r') << "a held queue's file ran";
  paused->hold(false);
  paused->waitIdle();
  const auto done = record.done();
  ASSERT_EQ(done.size(), 7u);
  EXPECT_EQ(done[5], u"slow-first") << "scanned again, in its place";
  EXPECT_EQ(done[6], u"second");
}

// The nice value of the calling thread as the kernel has it (/proc/thread-self/stat, field 19).
int kernelNice() {
  std::ifstream stat("/proc/thread-self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19 && fields >> field; ++i) {
  }
  return std::stoi(field);
}

TEST(ScanPool, FoldersAndPrioritiesShareTheirLanesWorkers) {
  ScanPool pool;
  Record record;
  std::mutex niceMutex;
  std::set<int> lowNice;
  const int own = kernelNice();
  std::vector<std::unique_ptr<ScanPool::Queue>> folders;
  for (int i = 0; i < 8; ++i)
    folders.push_back(pool.open(ScanPriority::Normal, 3, 4, jobOf(record)));
  auto low = pool.open(ScanPriority::Lowest, 2, 4, [&](const std::u16string& file) {
    {
      std::lock_guard lock(niceMutex);
      lowNice.insert(kernelNice());
    }
    return record.scan(file);
  });
  EXPECT_EQ(pool.workersRunning(ScanPriority::Normal), 3u) << "eight folders, three workers";
  EXPECT_EQ(pool.workersRunning(ScanPriority::Lowest), 2u);
  EXPECT_EQ(pool.workersRunning(ScanPriority::BelowNormal), 0u);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(folders[i]->add(name("n", i)));
  ASSERT_TRUE(low->add(u"low"));
  ASSERT_TRUE(record.waitDone(9));
  EXPECT_EQ(lowNice, (std::set<int>{std::min(own + niceStepOf(ScanPriority::Lowest), 19)}))
      << "a lowest-priority file ran above its priority";
  folders.clear();
  low.reset();
  pool.reap();
  EXPECT_EQ(pool.workersRunning(ScanPriority::Normal), 0u) << "no folder left: the workers end";
  EXPECT_EQ(pool.workersRunning(ScanPriority::Lowest), 0u);
}

}  // namespace
}  // namespace vg::engine
