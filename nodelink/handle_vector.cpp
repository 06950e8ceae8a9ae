// The agent-mode listener's list of running request threads.
#include "nodelink/handle_vector.h"

#include <algorithm>

namespace vg::nodelink {

bool HandleVector::add(std::shared_ptr<RequestThread> thread) {
  std::lock_guard lock(m_mutex);
  // The size is tested before the push: with 100 held one more goes in, and at 101 the next is
  // refused.
  if (m_threads.size() > kCap) return false;
  m_threads.push_back(std::move(thread));
  return true;
}

std::shared_ptr<RequestThread> HandleVector::takeLast() {
  std::lock_guard lock(m_mutex);
  if (m_threads.empty()) return nullptr;
  auto last = std::move(m_threads.back());
  m_threads.pop_back();
  return last;
}

void HandleVector::remove(const RequestThread* thread) {
  std::lock_guard lock(m_mutex);
  // Entries are matched by address, so a thread can pass its own `this`; nothing happens when
  // takeLast() already took the entry or add() refused it.
  std::erase_if(m_threads, [&](const auto& entry) { return entry.get() == thread; });
}

std::size_t HandleVector::size() const {
  std::lock_guard lock(m_mutex);
  return m_threads.size();
}

}  // namespace vg::nodelink
