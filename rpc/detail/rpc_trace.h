// Trace lines of the RPC libraries: component bit 16, level 2 for progress and 3 for failures.
#pragma once

#include <string_view>

#include "platform/core/trace.h"

namespace vg::rpc {

inline constexpr DWORD kRpcTraceComponent = 16;
inline constexpr DWORD kTraceInfo = platform::kTraceLevelInfo;
inline constexpr DWORD kTraceError = platform::kTraceLevelError;

template <typename... Args>
void clnTrace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kRpcTraceComponent, level, format, args...);
}

template <typename... Args>
void srvTrace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kRpcTraceComponent, level, format, args...);
}

}  // namespace vg::rpc
