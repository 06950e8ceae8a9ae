// The console-wide count of user operations in progress: raised around each command handler and
// modal dialog of a view; background readers skip their refreshes while it is above zero.
#pragma once

#include <atomic>

#include "platform/core/types.h"

namespace vg::console {

std::atomic<LONG>& ConsoleBusyCount();
void IncrementBusyCount();
void DecrementBusyCount();

// Raises the count for the life of the scope (lowered on every path, exceptions included).
class BusyScope {
 public:
  BusyScope() { IncrementBusyCount(); }
  ~BusyScope() { DecrementBusyCount(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

}  // namespace vg::console
