// Trace lines of the common library: component 4, level 3 for failures and 2 for progress.
#pragma once

#include <string_view>

#include "platform/types.h"

namespace vg::common::detail {

inline constexpr DWORD kTraceComponent = 4;

template <typename... Args>
void traceError(std::string_view format, const Args&... args) {
  (void)format;
  ((void)args, ...);
}

template <typename... Args>
void traceInfo(std::string_view format, const Args&... args) {
  (void)format;
  ((void)args, ...);
}

}  // namespace vg::common::detail
