// Where KHV.cfg lives and the locked read and store of one key in a configuration file.
#pragma once

#include <string>
#include <string_view>

namespace vg::mgmt::cfg {

// The infrastructure key under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kInfrastructureKey = "SOFTWARE\\NorvaleSoft\\KHV";

// The configuration folder: the current folder when the infrastructure key holds "QATest",
// else its "ConfigDir". kNoConfigFile when neither gives one.
int configFolder(std::string& folder);
// Writes "ConfigDir" (the key is made when missing): 0 or kStoreFailed.
int setConfigFolder(std::string_view folder);

// The path of the default file "KHV.cfg", located on the first success and kept for the life of
// the process. Missing: made empty (0600) when `create`, else kNoConfigFile; not a regular file:
// kNoConfigFile; cannot be made: kFileError.
int locateDefaultFile(bool create, std::string& path);
// Forgets the kept path (the next operation locates the file again).
void forgetDefaultFile();
// The same test for a named file; every failure is kFileError.
int checkNamedFile(const std::string& path, bool create);

// One read of `key` under the file's lock; `value` gets the value without trailing blanks.
// 0, kFileError (unreadable file, a repeated or overlong key), kKeyNotFound, kLockFailed,
// kUnlockFailed.
int readValue(const std::string& path, std::string_view key, std::string& value);
// One store of `key` under the file's lock: an equal value writes nothing; otherwise the new text
// goes to a temporary file beside it, synced and renamed over it (mode kept). 0, kFileError,
// kStoreFailed, kLockFailed, kUnlockFailed.
int storeValue(const std::string& path, std::string_view key, std::string_view value);
// readValue on the default file, without creating it (used by the error log as well).
int readDefaultValue(std::string_view key, std::string& value);

// Replaces the file's content by way of a synced temporary file renamed over it: 0 or kFailure.
// New files get mode 0600; an existing file keeps its mode.
int replaceFileContent(const std::string& path, std::string_view content);
// The whole file: 0 or kFileError.
int readWholeFile(const std::string& path, std::string& content);

}  // namespace vg::mgmt::cfg
