// Trace lines of the common library: component 4, level 3 for failures and 2 for progress.
#pragma once

#include <string_view>

#include "platform/core/trace.h"
#include "platform/core/types.h"

namespace vg::common::detail {

inline constexpr DWORD kTraceComponent = 4;

template <typename... Args>
void traceError(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceComponent, platform::kTraceLevelError, format, args...);
}

template <typename... Args>
void traceInfo(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceComponent, platform::kTraceLevelInfo, format, args...);
}

}  // namespace vg::common::detail
