// The scan servers this information server manages, as its domain and server store keeps them.
#pragma once

#include <string>
#include <vector>

#include "platform/core/expected.h"

namespace vg::deployer {

// The Windows scan servers (keys "name-0") of every domain below the home key's
// "InformationServer", domain after domain in store order, without the "-0". Fails (2) when the
// store's key cannot be opened: this is then no information server.
Expected<std::vector<std::string>> windowsScanServers();

}  // namespace vg::deployer
