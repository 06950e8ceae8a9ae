// Acting on an infected file without the driver: on a server that serves the storage vendor's
// checker service, the engine renames, moves or deletes the file itself, under that vendor's
// account (the "CAVA" key below the home key: "ED" domain, "EN" user, "EP" password, each a
// CryptText) when one is stored.
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vg::engine {

// Reads the vendor's account: "domain\user" (or the user alone) and the password, deciphered,
// into buffers of the given sizes in bytes. 0, the registry's code, or 122 when either does not
// fit with its terminator. A value stored empty ends the reading with 0 and the buffers as given.
DWORD regGetCavaUserNamePassword(WCHAR* account, DWORD accountBytes, WCHAR* password,
                                 DWORD passwordBytes);
// Makes the calling thread act as the vendor's account (flag nonzero): 0 when it does (the caller
// reverts), -1 (0xFFFFFFFF) when there is no account to use, else the logon's code.
DWORD doRestoreImpersonateUser(BOOL useStorageAccount);

// The engine's own action (1 delete, 4 rename to "<path without extension>_%03x.VIR", 5 move into
// the move folder) under the vendor's account when there is one, reverted before it returns.
// `newName` (260 characters) receives a renamed file's name. Links are acted on, never followed.
bool myNewAction(const std::u16string& path, DWORD action, std::u16string& newName);

}  // namespace vg::engine
