// The product's home key in the settings registry, for the information server's own values.
//
// The information server carries the node link compiled in, whose DUDU_GetComputerIP differs
// from the common library's export of the same name; so it reaches the home key here instead of
// through the common library.
#pragma once

#include <string_view>

#include "common/home_key_path.h"
#include "platform/core/expected.h"
#include "platform/registry/registry.h"

namespace vg::infohub {

// Opens the home key (common::kHomeKeyPath), creating it when missing.
Expected<platform::RegistryKey> OpenHomeKey();

}  // namespace vg::infohub
