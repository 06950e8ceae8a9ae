// The bridge's settings keys: the engine key and its "Filers" subkey with one key per filer.
#pragma once

#include <string_view>

#include "platform/core/expected.h"
#include "platform/registry/registry.h"

namespace vg::filer {

inline constexpr char16_t kFilersKeyName[] = u"Filers";

Expected<platform::RegistryKey> openEngineKey();
// Opened, and made when missing.
Expected<platform::RegistryKey> openFilersKey();
// Filers\<name>; not made.
Expected<platform::RegistryKey> openFilerKey(std::u16string_view name);

}  // namespace vg::filer
