// The plug-in's own threads (sync, log, status log).
#pragma once

#include "platform/core/types.h"

namespace vg::entproduct {

// Not built yet: starting them is traced as not built; aborting sets the shared stop event all
// the same, so that guard waits and walks give up.
class PluginThreads {
 public:
  DWORD StartAll();
  void AbortAll();
};

}  // namespace vg::entproduct
