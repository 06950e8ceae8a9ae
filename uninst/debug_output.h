// The uninstaller's debug output: trace lines of its component.
#pragma once

#include <string_view>

#include "platform/core/trace.h"
#include "uninst/exit_codes.h"

namespace vg::uninst {

template <typename... Args>
void debugOutput(std::string_view format, const Args&... args) {
  platform::tracePrintf(kUninstTraceComponent, platform::kTraceLevelInfo, format, args...);
}

// A failure of a removal step: written at the error level, so that a silent removal's trace
// shows it whatever the level set.
template <typename... Args>
void debugError(std::string_view format, const Args&... args) {
  platform::tracePrintf(kUninstTraceComponent, platform::kTraceLevelError, format, args...);
}

}  // namespace vg::uninst
