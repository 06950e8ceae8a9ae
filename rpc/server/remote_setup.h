// The installer of the scan service on another machine (the common library's
// DUDU_RemoteSetupVglrSvc), reached by name, and its progress reports as event-backs.
#pragma once

#include "platform/core/types.h"

namespace vg::rpc {

// The installer's progress callback: a text, a percentage and the caller's context; its result
// goes back to the installer.
using RemoteSetupProgress = DWORD (*)(const WCHAR* text, BYTE percent, void* context);
// DUDU_RemoteSetupVglrSvc(source folder, server, target path, account, password, language,
// callback, context, 128-byte buffer for the new server's key text): 0 or an error.
using RemoteSetupInstaller = DWORD (*)(const WCHAR* sourceFolder, const WCHAR* server,
                                       const WCHAR* targetPath, const WCHAR* account,
                                       const WCHAR* password, DWORD language,
                                       RemoteSetupProgress callback, void* context,
                                       char* nsKeyOut);

// Replaces the installer (tests); null goes back to the common library's export.
void setRemoteSetupInstaller(RemoteSetupInstaller installer);

}  // namespace vg::rpc
