// The plug-in threads' frame: their stop event, and an honest refusal while they are not built.
#include "mgmt/agent/entproduct/plugin_threads.h"

#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "platform/core/error.h"

namespace vg::entproduct {

std::atomic<int>& eventLogFetchCount() {
  static std::atomic<int> count{20};
  return count;
}

DWORD PluginThreads::StartAll() {
  if (auto* stop = childStopEvent()) (void)stop->reset();
  traceLine(kTraceError, __LINE__, "PluginThreads.StartAll()", "not built: nothing was done");
  return err::kCallNotImplemented;
}

void PluginThreads::AbortAll() {
  if (auto* stop = childStopEvent()) (void)stop->set();
  traceLine(kTraceError, __LINE__, "PluginThreads.AbortAll()", "not built: nothing was done");
}

}  // namespace vg::entproduct
