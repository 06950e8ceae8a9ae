// The registry and service-manager backends that forward every call over a session.
#pragma once

#include <memory>

#include "platform/registry/registry.h"
#include "platform/remote/remote_session.h"
#include "platform/service/service_manager.h"

namespace vg::platform::remote::detail {

std::shared_ptr<RegistryBackend> makeRegistryBackend(std::shared_ptr<Session> session);
std::shared_ptr<ServiceControlBackend> makeServiceBackend(std::shared_ptr<Session> session);

}  // namespace vg::platform::remote::detail
