// The common library's exports the information server calls. The node link compiled into the
// server exports names of its own that clash with the common library's, so these are reached by
// name (the library is loaded once, as a dependency of the RPC client library).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::infohub::common_exports {

// This information server's key text (plain), or the reason there is none.
Expected<std::string> LocalISKey();
// Stores a new local key; 0 or the error.
DWORD SetLocalISKey(const std::string& key);
// A fresh key text, or 0x2012030C.
Expected<std::string> GenerateKey();
// True when the text has the form of a key (32 characters).
bool IsValidKey(const std::string& text);
// The 16 key bytes of a key text.
void KeyBytes(const std::string& text, BYTE bytes[16]);
// The pairing key held for a managed scan server (plain), or the reason there is none.
Expected<std::string> NSKeyFromIS(const std::string& server);
// Stores a managed scan server's pairing key; 0 or the error.
DWORD SetNSKeyFromIS(const std::string& server, const std::string& key);
// A scan server's own pairing key (plain) read from the server with an account, or the reason
// there is none.
Expected<std::string> RemoteNSKey(const std::string& server, const std::u16string& user,
                                  const std::u16string& password);
// Another information server's key (plain) read from it with an account, or the reason there is
// none.
Expected<std::string> RemoteISKey(const std::string& server, const std::u16string& user,
                                  const std::u16string& password);
// Installs the information server (and the central-management agent) from `sourceFolder` on
// `server` into `targetFolder` with the account (plain password), reporting each step's text and
// percent: 0 or the error of the step that failed.
DWORD RemoteSetupAgent(const std::filesystem::path& sourceFolder, const std::string& server,
                       const std::u16string& targetFolder, const std::u16string& user,
                       const std::u16string& password, DWORD languageId,
                       const std::function<void(std::u16string_view text, DWORD percent)>& progress);
// Stores the account the information server's service acts as: 0 or the error.
DWORD SetSvcImpersonateUser(const std::u16string& account, const std::u16string& password);
// Checks the stored service account: 0 or the error.
DWORD SvcCheckImpersonateUser();
bool IsOldRpcDisabled();
bool IsOldRpcUsed();
DWORD DisableOldRpc();
// Runs the hot-fix installer on this machine and waits for it: 0 or the error.
DWORD HotFix();
// Writes one event with one insertion string to the application log; 0 or the error.
DWORD ReportEvent(DWORD eventId, const std::u16string& text);
// The home folder ("HomeDirectory", written anew from the program's folder when missing),
// without a trailing separator; empty when unknown.
std::string HomeDirectory();
// The product's language number (4 Japanese, 8 Chinese, …).
DWORD XwLanguage();
// The folder of the server's own files (log folder, restore files, update shares): the home
// folder, which an installation keeps with the programs; the program's folder when unknown.
std::filesystem::path ProgramFolder();
// The shared update folder the scan servers update from: "VglrShare" in the program folder.
std::filesystem::path SharedUpdateFolder();
// Makes the calling thread act as the stored service account: 0, or why not (the thread then
// keeps its own identity). SvcRevertToSelf ends it: 0 or the error.
DWORD SvcImpersonateUser();
DWORD SvcRevertToSelf();
// Deletes "HomeDirectory" so that the next read derives it from the program's folder again.
void DeleteHomeDirectory();

}  // namespace vg::infohub::common_exports
