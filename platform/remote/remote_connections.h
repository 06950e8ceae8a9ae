// This process's connections to other hosts for remote administration, and the connectors that
// route the registry, the service manager and administrative shares of other hosts through them.
#pragma once

#include <memory>
#include <string_view>

#include "platform/core/types.h"
#include "platform/remote/remote_session.h"

namespace vg::platform::remote {

// Connects `host` for this process: with `account`, or with the current credentials when it is
// null. Each success adds one use that disconnectHost takes away; the session ends with its last
// use. Results: 0; 1219 a connection with other credentials exists (nothing is added); or the
// errors of Session::open. Thread-safe.
DWORD connectHost(std::u16string_view host, const Account* account);
// Takes one use away: 0, or 2250 when the host is not connected.
DWORD disconnectHost(std::u16string_view host);

// The session of a connected host; without a connection a new session with the current
// credentials (kept only by the caller).
Expected<std::shared_ptr<Session>> sessionFor(std::u16string_view host);

// Installs the remote registry and remote service-manager connectors (platform/registry,
// platform/service): other hosts are reached through sessionFor.
void installRemoteConnectors();

}  // namespace vg::platform::remote
