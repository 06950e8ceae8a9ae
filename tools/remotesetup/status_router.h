// The pushed events the tool takes: the status pushes of the information server's tools.
#pragma once

#include "console/events/status_push_router.h"

namespace vg::remotesetup {

inline constexpr DWORD kEventRemoteInstallStatus = console::kEventStatusPush;
using InstallStatusRouter = console::StatusPushRouter;
inline constexpr auto RemoteSetupStatusCallback = &console::StatusPushCallback;

}  // namespace vg::remotesetup
