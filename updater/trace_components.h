// The updater's trace components.
#pragma once

#include <string_view>

#include "platform/core/trace.h"
#include "platform/core/types.h"

namespace vg::updater {

inline constexpr DWORD kUpdaterTraceComponent = 0x40;  // the updater's own lines
inline constexpr DWORD kLogChannelTraceComponent = 0x20;  // its logging-channel lines
inline constexpr DWORD kVersionTraceComponent = 0x10;  // version texts

// The updater's own progress and error lines.
template <typename... Args>
void traceInfo(std::string_view format, const Args&... args) {
  platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo, format, args...);
}
template <typename... Args>
void traceError(std::string_view format, const Args&... args) {
  platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelError, format, args...);
}

}  // namespace vg::updater
