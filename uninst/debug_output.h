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

}  // namespace vg::uninst
