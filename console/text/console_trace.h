// The console's trace lines: one component bit for the whole console, failures' level.
#pragma once

#include <string_view>

#include "platform/core/trace.h"
#include "platform/core/types.h"

namespace vg::console {

inline constexpr DWORD kConsoleTraceComponent = 0x1000;
inline constexpr DWORD kConsoleTraceLevel = platform::kTraceLevelError;

// One printf-style line of the console (formatted only when tracing is on).
template <typename... Args>
void TracePrintf(std::string_view format, const Args&... args) {
  platform::tracePrintf(kConsoleTraceComponent, kConsoleTraceLevel, format, args...);
}

// The same with the caller's component mask.
template <typename... Args>
void TraceModule(DWORD component, std::string_view format, const Args&... args) {
  platform::tracePrintf(component, kConsoleTraceLevel, format, args...);
}

// The closing line of every request: "CMD:<code>, <result>" in hexadecimal.
inline void TraceCommand(DWORD code, DWORD result) {
  TracePrintf("CMD:%x, %x", code, result);
}

}  // namespace vg::console
