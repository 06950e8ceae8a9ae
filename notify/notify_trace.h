// Trace lines of the alert library: component 2, level 2 for progress and 3 for failures.
#pragma once

#include <string_view>

#include "platform/core/trace.h"
#include "platform/core/types.h"

namespace vg::notify {

inline constexpr DWORD kTraceNotify = 2;
inline constexpr DWORD kTraceProgress = platform::kTraceLevelInfo;
inline constexpr DWORD kTraceFailure = platform::kTraceLevelError;

template <typename... Args>
void notifyTrace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceNotify, level, format, args...);
}

}  // namespace vg::notify
