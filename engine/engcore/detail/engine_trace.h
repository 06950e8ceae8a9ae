// Trace lines of the engine library: component 1, level 2 for progress and 3 for failures. Tracing
// leaves the thread's last error as it found it.
#pragma once

#include <string_view>

#include "platform/core/trace.h"

namespace vg::engine {

inline constexpr DWORD kTraceEngine = 1;

template <typename... Args>
void engineTrace(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceEngine, platform::kTraceLevelInfo, format, args...);
}

template <typename... Args>
void engineTraceError(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceEngine, platform::kTraceLevelError, format, args...);
}

}  // namespace vg::engine
