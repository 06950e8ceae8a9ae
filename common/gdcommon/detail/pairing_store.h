// Reading, writing and checking stored pairing keys (shared by the local, remote and
// information-server forms).
#pragma once

#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::common::detail {

// Deciphers the stored text in a 128-byte buffer in place; an invalid result zeroes the buffer
// and gives invalidCode.
DWORD decipherKeyInPlace(char* buffer, DWORD invalidCode);
// The stored text of a plain key; 0x20120306 when the key is not valid.
Expected<std::string> encipherKey(const char* key);
// Reads a REG_SZ key value into a 128-byte buffer (zeroed first).
DWORD readKeyValue(const platform::RegistryKey& key, std::string_view name, char* buffer);
// Writes the stored text with its zero; an empty text writes nothing.
DWORD writeKeyValue(const platform::RegistryKey& key, std::string_view name,
                    const std::string& text);

}  // namespace vg::common::detail
