// The console-wide busy count.
#include "console/frame/busy_count.h"

namespace vg::console {

std::atomic<LONG>& ConsoleBusyCount() {
  static std::atomic<LONG> count{0};
  return count;
}

void IncrementBusyCount() {
  ConsoleBusyCount().fetch_add(1);
}

void DecrementBusyCount() {
  ConsoleBusyCount().fetch_sub(1);
}

}  // namespace vg::console
