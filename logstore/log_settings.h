// Where the log lives and the log's settings under the product's registry home.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::logstore {

// The product's home folder as the common library names it (without a trailing separator); an
// error when it cannot be found.
Expected<std::filesystem::path> homeFolder();

// The log's settings key, the home key's "VglrService" (made when missing).
Expected<platform::RegistryKey> serviceKey();
// Four bytes of a value whatever its stored type; nothing when the value cannot be read.
std::optional<DWORD> readDwordSetting(const platform::RegistryKey& key, std::string_view name);

}  // namespace vg::logstore
