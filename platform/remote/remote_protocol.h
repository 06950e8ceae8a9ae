// The requests of the remote-administration subsystem ("vigilor-admin") and their frames.
#pragma once

#include "platform/core/types.h"

namespace vg::platform::remote {

// The SSH subsystem that vgremote serves on every host.
inline constexpr char kSubsystemName[] = "vigilor-admin";
// Answered by Hello: both ends speak this version.
inline constexpr DWORD kProtocolVersion = 1;

// Every frame is a length word and a body (platform/service/detail/wire.h). A request body is
// the operation word and its fields; a reply body is the result word, then the operation's data
// when the result is 0. Key ids 1 to 4 are the roots (RootKey + 1), opened by the server on
// first use; other ids are those RegOpen and RegCreate answered.
enum class RemoteOp : DWORD {
  Hello = 1,             // -> version
  RegOpen = 10,          // parent, path -> id
  RegCreate = 11,        // parent, path -> id, created
  RegClose = 12,         // id
  RegQueryValue = 13,    // id, name -> type, data
  RegSetValue = 14,      // id, name, type, data
  RegDeleteValue = 15,   // id, name
  RegDeleteKey = 16,     // parent, path
  RegDeleteTree = 17,    // parent, path
  RegSubkeyName = 18,    // id, index -> name
  RegValueAt = 19,       // id, index -> name, type, data
  RegQueryInfo = 20,     // id -> subkeys, longest subkey, values, longest name, longest data
  RegSetValues = 21,     // id, count, {remove, name, type, data}…
  SvcCreate = 40,        // name, config
  SvcDelete = 41,        // name
  SvcStart = 42,         // name, arguments
  SvcControl = 43,       // name, control -> status
  SvcQueryStatus = 44,   // name -> status
  SvcQueryConfig = 45,   // name -> config
  SvcChangeConfig = 46,  // name, change
  SvcEnumerate = 47,     // -> count, {name, display name, status}…
  Processes = 60,        // -> names of the running processes
};

// Root key ids.
inline constexpr DWORD kFirstRootId = 1;
inline constexpr DWORD kLastRootId = 4;
// Keys one connection may hold open at once; more are refused with 4 (too many open).
inline constexpr DWORD kMaxOpenKeys = 4096;

}  // namespace vg::platform::remote
