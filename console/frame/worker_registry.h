// The console's registered worker threads: the main window's close waits for them to end.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vg::console {

// What a worker thread registers: it sets `ended` as the last thing it does.
struct WorkerHandle {
  std::atomic<bool> ended{false};
};

// Thread-safe. Workers add themselves at their start; the close on the UI thread looks at the
// first handle and removes it once it ended.
class RegisteredThreads {
 public:
  static RegisteredThreads& instance();

  void add(std::shared_ptr<WorkerHandle> handle);
  std::size_t size() const;
  // The first handle, or null.
  std::shared_ptr<WorkerHandle> first() const;
  void removeFirst();
  // Forgets every handle (tests, and after the window closed).
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<WorkerHandle>> m_handles;
};

// Registers the calling worker (at its start).
void RegisterWorkerThread(std::shared_ptr<WorkerHandle> handle);

}  // namespace vg::console
