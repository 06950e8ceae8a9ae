// A scan server installed from "is-host" by the product's remote installation (vgadmin install):
// is-host logs on to the far host's own sshd with an administrator account of that host, copies
// the scan service's files there, prepares its store and has its service manager start the
// service, which then installs itself.
#pragma once

#include <string>

#include "tests/integration/scenario/scenario.h"

namespace vg::scenario {

// Installs the scan service on `far` from "is-host". The far host is up already: its service
// supervisor runs, the build's libraries are there ("lib" below the install folder) and its
// watched folder is mounted; the install makes the driver's service there itself, which watches
// the folder that the far host's settings name. Empty when the service runs; otherwise why not.
std::string installFromInformationServer(Scenario& scenario, const Host& far,
                                         const std::string& hubName, const std::string& isKey);

}  // namespace vg::scenario
