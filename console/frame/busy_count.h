// The console-wide count of user operations in progress: raised around each command handler and
// modal dialog of a view, and around each tree command; background readers and the tree refresh
// skip their work while it is above zero, and the right pane reloads no view meanwhile.
#pragma once

#include <atomic>
#include <functional>

#include "platform/core/types.h"

namespace vg::console {

std::atomic<LONG>& ConsoleBusyCount();
void IncrementBusyCount();
void DecrementBusyCount();
// True while some user operation is in progress.
inline bool consoleBusy() {
  return ConsoleBusyCount().load() > 0;
}

// Listeners of the count's drop to zero: called on the thread that lowered it, right after the
// drop, so a listener only hands the news on (it must not start user work there). Any thread.
// The identifier removes the listener again; after removeIdleListener returns it is not called.
int addIdleListener(std::function<void()> listener);
void removeIdleListener(int id);

// Raises the count for the life of the scope (lowered on every path, exceptions included).
class BusyScope {
 public:
  BusyScope() { IncrementBusyCount(); }
  ~BusyScope() { DecrementBusyCount(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

}  // namespace vg::console
