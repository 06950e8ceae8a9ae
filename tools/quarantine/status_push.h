// The pushed events the tool takes: the status pushes of the information server's tools.
#pragma once

#include "console/events/status_push_router.h"

namespace vg::quarantine {

inline constexpr DWORD kEventStatus = console::kEventStatusPush;
using console::StatusPushRouter;
inline constexpr auto QuarantineEventCallback = &console::StatusPushCallback;

}  // namespace vg::quarantine
