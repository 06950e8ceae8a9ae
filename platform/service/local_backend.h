// The local service manager: requests to this host's supervisor over its local socket.
#pragma once

#include <memory>

#include "platform/core/expected.h"
#include "platform/os/socket.h"
#include "platform/service/service_manager.h"

namespace vg::platform::detail {

// The backend that talks to this host's supervisor (started on first need).
std::shared_ptr<ServiceControlBackend> localServiceBackend();

// A connection to the supervisor. With `startIfMissing`, a supervisor that does not answer is
// started and waited for. 1722 when none answers.
Expected<Socket> connectSupervisor(bool startIfMissing);

}  // namespace vg::platform::detail
