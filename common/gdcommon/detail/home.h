// The product's home key, home folder and option file, for the library's own code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/home_key_path.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::common::detail {

using common::kHomeKeyPath;

// The subkey name of a home-key type ("" for the home key itself and every unknown type).
std::u16string_view homeSubkeyName(DWORD type);
// The home key's path for a type, relative to HKEY_LOCAL_MACHINE.
std::u16string homeKeyPath(DWORD type);

// Opens the home key or its subkey of a type, creating what is missing.
Expected<platform::RegistryKey> createHomeKey(DWORD type);
// Opens a key under the home key by relative path ("" the home key), never creating it.
Expected<platform::RegistryKey> openHomeSubkey(std::u16string_view path);

// The home folder as DUDU_GetHomeDirectoryW finds it (deriving and storing it when missing).
Expected<std::u16string> homeDirectory();
// The option file VGNSOPT.DAT in the home folder; empty when the home folder cannot be found.
std::filesystem::path optionFile();

// A REG_SZ value read as narrow (ANSI) text of at most maxBytes bytes with its zero, the way the
// Win32 ANSI query fills a buffer of that size: 234 when it does not fit.
Expected<std::string> readAnsiString(const platform::RegistryKey& key, std::string_view name,
                                     DWORD maxBytes);
// A REG_SZ value read as wide text of at most maxBytes bytes with its zero.
Expected<std::u16string> readWideString(const platform::RegistryKey& key, std::u16string_view name,
                                        DWORD maxBytes);

}  // namespace vg::common::detail
