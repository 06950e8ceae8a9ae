// The pairing keys and home-key places the RPC libraries read and write, as C++ results over the
// common library's exports.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::rpc::detail {

// Home-key types: the home key, its "RPC" and "VglrService" subkeys.
inline constexpr DWORD kHomeKey = 0;
inline constexpr DWORD kHomeKeyRpc = 16;
inline constexpr DWORD kHomeKeyVglrService = 64;

// Opens (creating what is missing) HKEY_LOCAL_MACHINE\SOFTWARE\NorvaleSoft\Vigilor\CurrentVersion
// or its subkey of a type.
Expected<platform::RegistryKey> openHomeKey(DWORD type);

// A key text is valid when it is exactly 32 characters long.
bool isValidKeyText(std::string_view text);
// The 16 key bytes of a key text: upper-case hex digit pairs, high nibble first; other
// characters leave their nibble 0.
std::array<BYTE, 16> keyBytes(std::string_view text);
// A new key text from 16 random bytes; 0x2012030C when none could be made.
Expected<std::string> generateKeyText();

// This scan server's key ("NS_GUID" under "VglrService", kept enciphered): the plain text, or
// the registry's error, or 0x20120307 when it does not decipher to a valid key.
Expected<std::string> localNsKey();
// Stores a new local key enciphered; 0x20120306 for an invalid key.
Status setLocalNsKey(std::string_view key);
// The key an information server keeps for a managed scan server ("NS_GUID" of the server's
// "<name>-0" key in any domain under "InformationServer"): 259 when no domain holds the server.
Expected<std::string> nsKeyFromInformationServer(std::string_view server);
// True when "DisableOldRpc" under "InformationServer" is non-zero.
bool isOldRpcDisabled();
// The managing information server's key on a scan server ("AgentGUID" under "RPC").
Expected<std::string> agentKey();
// The managing information server's name and address on a scan server ("AgentName",
// "AgentAddress" under "RPC"); empty when not recorded.
std::u16string agentName();
std::u16string agentAddress();

// The block text of a key as the event-back records carry it (no "!CRYPT!" prefix).
std::string encipherKeyText(std::string_view key);
// The key text of such a block text ("" when it does not decipher).
std::string decipherKeyText(std::string_view block);

// This computer's name, upper-case, at most 15 characters ("" when unknown).
std::string localComputerName();

}  // namespace vg::rpc::detail
