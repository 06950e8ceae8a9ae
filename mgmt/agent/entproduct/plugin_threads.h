// The plug-in's own threads (sync, log, status log).
#pragma once

#include <atomic>

#include "platform/core/types.h"

namespace vg::entproduct {

// How many log records a server's log round fetches ("EventLogFetchCount", 20 at load).
std::atomic<int>& eventLogFetchCount();

// Not built yet: starting them is traced as not built; aborting sets the shared stop event all
// the same, so that guard waits and walks give up.
class PluginThreads {
 public:
  DWORD StartAll();
  void AbortAll();
};

}  // namespace vg::entproduct
