// The updater's trace components.
#pragma once

#include "platform/core/types.h"

namespace vg::updater {

inline constexpr DWORD kUpdaterTraceComponent = 0x40;  // the updater's own lines
inline constexpr DWORD kLogChannelTraceComponent = 0x20;  // its logging-channel lines
inline constexpr DWORD kVersionTraceComponent = 0x10;  // version texts

}  // namespace vg::updater
