// The console-wide busy count and the listeners of its drop to zero.
#include "console/frame/busy_count.h"

#include <map>
#include <mutex>

namespace vg::console {
namespace {

struct IdleListeners {
  std::mutex mutex;
  std::map<int, std::function<void()>> listeners;
  int next = 1;
};

IdleListeners& idleListeners() {
  static IdleListeners listeners;
  return listeners;
}

}  // namespace

std::atomic<LONG>& ConsoleBusyCount() {
  static std::atomic<LONG> count{0};
  return count;
}

void IncrementBusyCount() {
  ConsoleBusyCount().fetch_add(1);
}

void DecrementBusyCount() {
  if (ConsoleBusyCount().fetch_sub(1) != 1) return;
  auto& idle = idleListeners();
  // Held while calling, so a listener being removed is never called afterwards.
  std::lock_guard lock(idle.mutex);
  for (const auto& [id, listener] : idle.listeners) listener();
}

int addIdleListener(std::function<void()> listener) {
  auto& idle = idleListeners();
  std::lock_guard lock(idle.mutex);
  const int id = idle.next++;
  idle.listeners.emplace(id, std::move(listener));
  return id;
}

void removeIdleListener(int id) {
  auto& idle = idleListeners();
  std::lock_guard lock(idle.mutex);
  idle.listeners.erase(id);
}

}  // namespace vg::console
