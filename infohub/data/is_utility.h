// Small operations shared by the information server's stores: text conversions, the program's
// folder, this machine's addresses, folders with their parents, and copying files. (Buffer
// packing, the peer address and the sends to consoles are the request object's and
// console_send.h's.)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::infohub {
class ShareConnector;
}

namespace vg::infohub {

// No state; every operation runs on the calling thread.
class CUtility {
 public:
  // The program's folder without a trailing separator. 0 or the error.
  static DWORD GetModulePath(std::filesystem::path* folder);
  // ANSI (UTF-8) and wide conversions into outputs of the given size (bytes / characters),
  // terminated; 0 when the text does not fit or the size is 0.
  static BOOL UnicodeToAnsi(std::u16string_view text, char* out, DWORD size);
  static BOOL AnsiToUnicode(std::string_view text, WCHAR* out, DWORD size);
  // This machine's host name (at most 31 bytes), then its IPv4 addresses as "%u.%u.%u.%u", at
  // most count − 1 entries in all, then one empty entry.
  static void GetLocalAddresses(std::vector<std::string>* list, DWORD count);

  // Creates a folder with its missing parents: 0; 183 when the whole path exists already; 87
  // for no root below which folders can be made (a relative path, a bare "\\server\share");
  // else the error of the last of three tries one second apart (on the process clock).
  static DWORD CreateFullDirectory(const std::filesystem::path& path);
  // Copies source/name to target/name for each name in order; either folder may be local or on
  // a connected share (platform/smb/share_files.h). A copy that fails is retried three times
  // 500 ms apart (process clock). 0; 87 for an empty folder; else the failing copy's error (80
  // for an existing file with failIfExists; the files after it are not copied). A failed copy
  // leaves no part of a file under its name. Local copies get mode 0600 (the sets hold secrets).
  static DWORD CopyFiles(std::u16string_view source, const std::vector<std::string>& names,
                         std::u16string_view target, bool failIfExists);

  // Compares "sLanguage" of HKEY_USERS\.Default\Control Panel\International here and on the
  // server (its IPC$ share connected with the account, its registry reached remotely): 0 when
  // LanguagesMatch, 0x20120418 when not, else the error of reading or connecting.
  static DWORD CheckAgentLanguageWithServer(std::u16string_view server, std::u16string_view user,
                                            std::u16string_view password,
                                            ShareConnector* connector);
  // Both begin with "EN", or they are equal (without regard to case).
  static bool LanguagesMatch(std::u16string_view local, std::u16string_view remote);
};

}  // namespace vg::infohub
