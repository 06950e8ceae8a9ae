// The shared scan workers of manual scans: one lane of workers per priority, the folders' bounded
// queues taking turns on them.
#include "engine/engcore/detail/scan_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/settings_store.h"
#include "platform/os/system_info.h"
#include "platform/os/thread.h"

namespace vg::engine {

struct ScanPool::Queue::State {
  std::deque<std::u16string> files;  // waiting, in the order they are taken
  std::size_t capacity = 1;
  std::size_t scanning = 0;  // files a worker is scanning now
  bool held = false;
  bool ended = false;
  Job job;
};

struct ScanPool::Lane {
  explicit Lane(ScanPriority of) : priority(of) {}
  const ScanPriority priority;
  mutable std::mutex mutex;
  std::condition_variable work;     // a file waits, a queue was let go, or workers should end
  std::condition_variable changed;  // room in a queue, a file done, a worker ended
  std::vector<std::shared_ptr<Queue::State>> queues;  // open queues, in turn order
  std::size_t turn = 0;                               // the queue whose turn is next
  unsigned target = 0;                                // workers wanted
  unsigned running = 0;                               // workers not yet ended
  std::vector<std::thread> threads;
  std::vector<std::thread::id> ended;  // workers that returned (or are returning): to be joined

  // The next queue in turn with a file for a worker (under the mutex).
  std::shared_ptr<Queue::State> next() {
    for (std::size_t i = 0; i < queues.size(); ++i) {
      const std::size_t at = (turn + i) % queues.size();
      const auto& queue = queues[at];
      if (!queue->held && !queue->files.empty()) {
        turn = at + 1;
        return queue;
      }
    }
    return nullptr;
  }

  // Takes the workers that ended out of the list (under the mutex); the caller joins them.
  std::vector<std::thread> takeEnded() {
    std::vector<std::thread> done;
    for (auto it = threads.begin(); it != threads.end();) {
      if (std::find(ended.begin(), ended.end(), it->get_id()) != ended.end()) {
        done.push_back(std::move(*it));
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    ended.clear();
    return done;
  }

  void workerLoop(int nice) {
    // A worker starts at its opener's priority and steps down to its own.
    if (nice != platform::threadNiceValue() && !platform::setThreadNiceValue(nice))
      engineTraceError("> scan worker: priority not set [%d]", nice);
    std::unique_lock lock(mutex);
    while (running <= target && !queues.empty()) {
      const std::shared_ptr<Queue::State> queue = next();
      if (!queue) {
        work.wait(lock);
        continue;
      }
      std::u16string file = std::move(queue->files.front());
      queue->files.pop_front();
      ++queue->scanning;
      changed.notify_all();
      lock.unlock();
      Outcome outcome = Outcome::Done;
      try {
        outcome = queue->job(file);
      } catch (...) {
        engineTraceError("> scan worker: a file's scan failed");
      }
      lock.lock();
      --queue->scanning;
      if (outcome == Outcome::Again && !queue->ended) {
        queue->files.push_front(std::move(file));
        work.notify_one();
      }
      changed.notify_all();
    }
    --running;
    ended.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
};

ScanPriority scanPriorityOf(DWORD recordPriority) {
  if (recordPriority == 2) return ScanPriority::BelowNormal;
  if (recordPriority == 3) return ScanPriority::Lowest;
  return ScanPriority::Normal;
}

int niceStepOf(ScanPriority priority) {
  switch (priority) {
    case ScanPriority::BelowNormal:
      return 5;
    case ScanPriority::Lowest:
      return 10;
    case ScanPriority::Normal:
      break;
  }
  return 0;
}

unsigned manualScanWorkers() {
  DWORD wanted = 0;
  if (auto key = openEngineKey()) {
    if (auto stored = key->dwordValue(std::string_view("ManualScanWorkers"))) wanted = *stored;
  }
  if (wanted == 0) wanted = platform::usableProcessorCount();
  return std::clamp<unsigned>(wanted, 1, kMaxScanWorkers);
}

ScanPool& ScanPool::shared() {
  // Lives as long as the process: workers may outlive statics.
  static ScanPool* pool = new ScanPool;
  return *pool;
}

ScanPool::ScanPool() {
  for (int i = 0; i < 3; ++i) m_lanes[i] = std::make_unique<Lane>(static_cast<ScanPriority>(i));
}

ScanPool::~ScanPool() {
  for (auto& lane : m_lanes) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(lane->mutex);
      lane->target = 0;
      lane->work.notify_all();
      threads.swap(lane->threads);
    }
    for (auto& thread : threads) thread.join();
  }
}

std::unique_ptr<ScanPool::Queue> ScanPool::open(ScanPriority priority, unsigned workers,
                                                std::size_t capacity, Job job) {
  Lane& lane = *m_lanes[static_cast<int>(priority)];
  auto state = std::make_shared<Queue::State>();
  state->capacity = std::max<std::size_t>(capacity, 1);
  state->job = std::move(job);
  const int nice = platform::threadNiceValue() + niceStepOf(priority);
  std::vector<std::thread> done;
  {
    std::lock_guard lock(lane.mutex);
    done = lane.takeEnded();
    lane.queues.push_back(state);
    lane.target = std::clamp(workers, 1u, kMaxScanWorkers);
    lane.work.notify_all();  // workers beyond the number wanted end
    while (lane.running < lane.target) {
      lane.threads.emplace_back([&lane, nice] { lane.workerLoop(nice); });
      ++lane.running;
    }
  }
  for (auto& thread : done) thread.join();
  return std::unique_ptr<Queue>(new Queue(lane, std::move(state)));
}

unsigned ScanPool::workersRunning(ScanPriority priority) const {
  const Lane& lane = *m_lanes[static_cast<int>(priority)];
  std::lock_guard lock(lane.mutex);
  return lane.running;
}

void ScanPool::reap() {
  for (auto& lane : m_lanes) {
    std::vector<std::thread> done;
    {
      std::unique_lock lock(lane->mutex);
      lane->changed.wait(lock, [&] { return !lane->queues.empty() || lane->running == 0; });
      done = lane->takeEnded();
    }
    for (auto& thread : done) thread.join();
  }
}

ScanPool::Queue::Queue(Lane& lane, std::shared_ptr<State> state)
    : m_lane(lane), m_state(std::move(state)) {}

ScanPool::Queue::~Queue() {
  std::unique_lock lock(m_lane.mutex);
  m_state->ended = true;
  m_state->files.clear();
  m_lane.changed.wait(lock, [&] { return m_state->scanning == 0; });
  auto& queues = m_lane.queues;
  const auto at = std::find(queues.begin(), queues.end(), m_state);
  if (at != queues.end()) {
    if (static_cast<std::size_t>(at - queues.begin()) < m_lane.turn) --m_lane.turn;
    queues.erase(at);
  }
  m_lane.changed.notify_all();
  m_lane.work.notify_all();  // the lane's last queue lets its workers go
}

bool ScanPool::Queue::add(std::u16string file) {
  std::unique_lock lock(m_lane.mutex);
  m_lane.changed.wait(lock,
                      [&] { return m_state->ended || m_state->files.size() < m_state->capacity; });
  if (m_state->ended) return false;
  m_state->files.push_back(std::move(file));
  m_lane.work.notify_one();
  return true;
}

void ScanPool::Queue::hold(bool held) {
  std::lock_guard lock(m_lane.mutex);
  m_state->held = held;
  if (!held) m_lane.work.notify_all();
}

void ScanPool::Queue::end() {
  std::lock_guard lock(m_lane.mutex);
  m_state->ended = true;
  m_state->files.clear();
  m_lane.changed.notify_all();
}

void ScanPool::Queue::waitIdle() {
  std::unique_lock lock(m_lane.mutex);
  m_lane.changed.wait(lock, [&] { return m_state->files.empty() && m_state->scanning == 0; });
}

std::size_t ScanPool::Queue::waiting() const {
  std::lock_guard lock(m_lane.mutex);
  return m_state->files.size();
}

}  // namespace vg::engine
