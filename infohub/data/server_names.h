// Server and domain names of the domain and server store: key names ("name-type"), dotted
// addresses, the name/address conversion, and the check of names that become key paths.
#pragma once

#include <string>
#include <string_view>

#include "infohub/data/records.h"
#include "platform/core/types.h"

namespace vg::infohub {

// Longest domain or server name: 51 bytes in the 52-byte name field.
inline constexpr std::size_t kMaxStoreName = 51;

// The name in a 52-byte field (up to its first NUL, at most 52 bytes).
std::string_view FieldName(const char (&field)[52]);

// The key name of a server: "%s-%d" (name, type).
std::string ServerKeyName(std::string_view name, BYTE type);
std::string ServerKeyName(const structServerName& server);
// Cuts a key name at its last '-': the name (at most 52 bytes) and the digit after it minus '0'.
// False when there is no '-'.
bool ParseServerKeyName(std::string_view keyName, std::string* name, BYTE* type);

// True for a name that may become a key or file name: not empty, at most kMaxStoreName bytes,
// and without "\", "/", NUL or "..".
bool IsSafeStoreName(std::string_view name);

// True when the part before the last '-' (the whole name without one) is a dotted IPv4 address
// other than 0.0.0.0 and 255.255.255.255.
bool IsIPServerName(std::string_view name);

// A name's first IPv4 address as "%u.%u.%u.%u", or an address's host name up to its first '.',
// cut to 51 bytes; through the process resolver (platform/os/resolver.h). 0 or the lookup's
// Winsock error (the output is then unchanged).
DWORD ConvertIPAndName(char (&out)[52], std::string_view nameOrAddress);

}  // namespace vg::infohub
