// The table of alert-library calls.
#include "engine/engcore/detail/alert_calls.h"

#include <mutex>

#include "engine/engcore/detail/engine_trace.h"
#include "platform/core/error.h"

namespace vg::engine {
namespace {

// Keeps one process-wide table of alert-library function pointers behind a mutex. Readers take a
// copy, so the lock is never held while a library call runs.
std::mutex g_mutex;
AlertCalls g_calls;

}  // namespace

void setAlertCalls(const AlertCalls& calls) {
  std::lock_guard lock(g_mutex);
  g_calls = calls;
}

AlertCalls alertCalls() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}

// Always returns 0, so callers can return it directly.
BOOL missingAlertCall(const char* name) {
  engineTraceError("%s: the alert library offers no such call", name);
  setLastError(err::kProcNotFound);
  return 0;
}

}  // namespace vg::engine
