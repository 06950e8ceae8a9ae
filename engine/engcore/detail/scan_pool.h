// The scan workers every manual scan of the process shares: a folder walk queues the files it
// selects, and the workers hand them to the driver, as many at once as there are workers, taking
// turns between the folders of every scan.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/types.h"

namespace vg::engine {

// The priority a scan record asks for (dwScanPriority): 2 below normal, 3 lowest, else normal.
enum class ScanPriority { Normal, BelowNormal, Lowest };
ScanPriority scanPriorityOf(DWORD recordPriority);
// The nice value a priority adds to the process's own (0, 5, 10).
int niceStepOf(ScanPriority priority);

// Workers at most, whatever the setting says.
inline constexpr unsigned kMaxScanWorkers = 64;
// Workers of one priority: the engine setting "ManualScanWorkers" (REG_DWORD under the engine
// key), or when it is 0 or absent the processors this process may run on; at most
// kMaxScanWorkers. Read at each call.
unsigned manualScanWorkers();

// Thread-safe. The workers of each priority are started by the first queue of that priority and
// end when its last queue closes; they run at the priority, whatever thread started them (lowering
// works unprivileged: a queue is opened before its caller lowers itself).
class ScanPool {
 public:
  // What became of one file: Done, or Again when the scan was ended early and the file is to be
  // scanned once more (it goes back to the front of its queue).
  enum class Outcome { Done, Again };
  using Job = std::function<Outcome(const std::u16string& file)>;

  class Queue;
  struct Lane;

  // The pool of this process.
  static ScanPool& shared();

  ScanPool();
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // A queue of one folder's files, holding at most `capacity` waiting files; `job` scans one file
  // on a worker. Starts workers of the priority up to `workers` (at least 1, at most
  // kMaxScanWorkers); more than that many running end as they finish a file.
  std::unique_ptr<Queue> open(ScanPriority priority, unsigned workers, std::size_t capacity,
                              Job job);
  // Workers of the priority running now.
  unsigned workersRunning(ScanPriority priority) const;
  // Ends the workers of queues no longer open and waits for them (the library ends). Open queues
  // keep theirs.
  void reap();

 private:
  std::unique_ptr<Lane> m_lanes[3];
};

class ScanPool::Queue {
 public:
  // Leaves the pool: waits until no worker runs a file of it (waiting files are dropped).
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Queues a file at the end, waiting while the queue is full. False once the queue has ended
  // (the file is not queued).
  bool add(std::u16string file);
  // A held queue gives no further file to the workers; files being scanned go on.
  void hold(bool held);
  // Ends the queue: waiting files are dropped and add() refuses; files being scanned go on.
  void end();
  // Waits until no file waits or is being scanned (a held queue with waiting files waits until it
  // is let go or ended).
  void waitIdle();
  // Files waiting (not those being scanned).
  std::size_t waiting() const;

  struct State;

 private:
  friend class ScanPool;
  Queue(Lane& lane, std::shared_ptr<State> state);
  Lane& m_lane;
  std::shared_ptr<State> m_state;
};

}  // namespace vg::engine
