// The remote installations of the scan service and of the information server with its agent.
#pragma once

#include "platform/core/types.h"

namespace vg::common::detail {

// The pause before the far store is written: this machine's VglrService value
// "RemoteSetupWaitSeconds", 25 when missing, kept within 25..300.
DWORD remoteSetupWaitSeconds();

}  // namespace vg::common::detail
