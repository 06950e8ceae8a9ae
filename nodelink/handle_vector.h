// The agent-mode listener's list of running request threads, capped at 101 entries.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vg::nodelink {

class RequestThread;

// A locked list of request threads. Thread-safe.
class HandleVector {
 public:
  // An add is refused (false) while more than this many are held, so at most kCap + 1 are kept.
  static constexpr std::size_t kCap = 100;

  bool add(std::shared_ptr<RequestThread> thread);
  // The last entry taken out, or null when empty.
  std::shared_ptr<RequestThread> takeLast();
  void remove(const RequestThread* thread);
  std::size_t size() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<RequestThread>> m_threads;
};

}  // namespace vg::nodelink
