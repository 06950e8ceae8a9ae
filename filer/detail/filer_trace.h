// Trace lines of the filer bridge: component 0x800 (its host-name functions: 4), levels 2 for
// progress and 3 for errors.
#pragma once

#include <string_view>

#include "platform/core/trace.h"

namespace vg::filer {

inline constexpr DWORD kTraceFiler = 0x800;
inline constexpr DWORD kTraceFilerNames = 0x4;

template <typename... Args>
void filerTrace(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceFiler, platform::kTraceLevelInfo, format, args...);
}
template <typename... Args>
void filerTraceError(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceFiler, platform::kTraceLevelError, format, args...);
}
template <typename... Args>
void namesTrace(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceFilerNames, platform::kTraceLevelInfo, format, args...);
}

}  // namespace vg::filer
