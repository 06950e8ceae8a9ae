// Where the log lives and the log's settings under the product's registry home.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/expected.h"
#include "platform/registry.h"
#include "platform/types.h"

namespace vg::logstore {

// The product's registry home (under HKEY_LOCAL_MACHINE) and the log's subkey of it.
inline constexpr std::string_view kHomeKey = "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
inline constexpr std::string_view kServiceSubkey = "VglrService";

// The home folder: the home key's "HomeDirectory" (without a trailing separator), else the
// product's default home folder of this host root.
std::filesystem::path homeFolder();

// The log's settings key; `create` makes missing keys on the way.
Expected<platform::RegistryKey> serviceKey(bool create);
// Four bytes of a value whatever its stored type; nothing when the key or value cannot be read.
std::optional<DWORD> readDwordSetting(std::string_view name);
std::optional<DWORD> readDwordSetting(const platform::RegistryKey& key, std::string_view name);

}  // namespace vg::logstore
