// Small operations shared by the information server's stores.
#include "infohub/data/is_utility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "infohub/data/wnet_util.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/smb/share_files.h"

namespace vg::infohub {
namespace {

constexpr int kCopyRetries = 3;
// Unlike the copy limit, this counts the first attempt too: three mkdir calls with two waits
// between them.
constexpr int kCreateTries = 3;
constexpr std::u16string_view kInternational = u".Default\\Control Panel\\International";
constexpr std::size_t kLanguageChars = 8;
// The scan server's language differs from this server's.
constexpr DWORD kLanguageDiffers = 0x20120418;

// Opens the key below the given users root, which may be the local or a remote one, and cuts the
// value to `chars` characters. A missing key or value comes back as the registry's error code, not
// as an empty text.
Expected<std::u16string> ReadLanguage(const platform::RegistryKey& users, std::size_t chars) {
  auto key = users.openSubkey(kInternational);
  if (!key) return fail(key.code());
  auto text = key->stringValue(std::u16string_view(u"sLanguage"));
  if (!text) return fail(text.code());
  return text->substr(0, chars);
}

}  // namespace

DWORD CUtility::GetModulePath(std::filesystem::path* folder) {
  const std::filesystem::path program = platform::executableDir();
  if (program.empty()) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CUtility::GetModulePath Failed [%ld]", DWORD{err::kFileNotFound});
    return err::kFileNotFound;
  }
  *folder = program;
  return err::kSuccess;
}

// The output is UTF-8, so `size` counts bytes and one character may need several. The text is
// never truncated: if it doesn't fit with its terminator, the result is 0 and `out` is left
// untouched. Five bytes of text need a size of at least 6.
BOOL CUtility::UnicodeToAnsi(std::u16string_view text, char* out, DWORD size) {
  if (size == 0) return 0;
  const std::string ansi = platform::toUtf8(text);
  if (ansi.size() >= size) return 0;
  std::memcpy(out, ansi.c_str(), ansi.size() + 1);
  return 1;
}

// Here `size` counts WCHAR units, not bytes, and must include the terminator. On 0 nothing has
// been written to `out`.
BOOL CUtility::AnsiToUnicode(std::string_view text, WCHAR* out, DWORD size) {
  if (size == 0) return 0;
  const std::u16string wide = platform::toUtf16(text);
  if (wide.size() >= size) return 0;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return 1;
}

// Fills the list with at most `count` entries, the last one an empty string that ends it. A count
// of 4 gives the host name, up to two addresses and the end entry; a count of 1 gives the end
// entry alone.
void CUtility::GetLocalAddresses(std::vector<std::string>* list, DWORD count) {
  list->clear();
  if (count == 0) return;
  if (count > 1) {
    auto name = platform::resolver().hostName();
    list->push_back(std::string(platform::utf8Prefix(name ? *name : std::string(), 31)));
  }
  if (auto addresses = platform::localIpv4Addresses()) {
    for (const auto& a : *addresses) {
      // Keeps one place free for the end entry added after the loop.
      if (list->size() + 1 >= count) break;
      list->push_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                      std::to_string(a[2]) + "." + std::to_string(a[3]));
    }
  }
  list->push_back({});
}

DWORD CUtility::CreateFullDirectory(const std::filesystem::path& path) {
  if (path.empty()) return err::kSuccess;
  // The root alone is refused as well, since it leaves no component to create.
  if (!path.is_absolute() || path.relative_path().empty()) return err::kInvalidParameter;
  std::error_code error;
  // Callers must expect this code for a directory that is already there; success means the path
  // was empty or the creation loop ran through.
  if (std::filesystem::is_directory(path, error)) return err::kAlreadyExists;
  std::filesystem::path partial = path.root_path();
  for (const auto& part : path.relative_path()) {
    if (part.empty()) continue;
    partial /= part;
    for (int attempt = 1;; ++attempt) {
      // EEXIST counts as done, because the upper levels usually exist and another process may
      // create one in the meantime. For /a/b/c the calls are /a, /a/b and /a/b/c; levels made
      // before a failure are not removed.
      if (::mkdir(partial.c_str(), 0755) == 0 || errno == EEXIST) break;
      if (attempt == kCreateTries) return err::fromErrno(errno);
      platform::clock().sleepFor(std::chrono::seconds(1));
    }
  }
  return err::kSuccess;
}

// Copies the files in list order and stops at the first one that finally fails, leaving the
// earlier copies in the target. An empty list succeeds.
DWORD CUtility::CopyFiles(std::u16string_view source, const std::vector<std::string>& names,
                          std::u16string_view target, bool failIfExists) {
  if (source.empty() || target.empty()) return err::kInvalidParameter;
  const auto CopyOne = [&](const std::string& name) {
    const std::u16string file = platform::toUtf16(name);
    return platform::shares::copyFile(platform::joinPath(source, file),
                                      platform::joinPath(target, file), failIfExists, true)
        .code();
  };
  for (const std::string& name : names) {
    DWORD result = CopyOne(name);
    // An existing target stays existing: that failure is not retried.
    for (int retry = 0; result != err::kSuccess && result != err::kFileExists && retry < kCopyRetries;
         ++retry) {
      platform::clock().sleepFor(std::chrono::milliseconds(500));
      result = CopyOne(name);
    }
    if (result != err::kSuccess) return result;
  }
  return err::kSuccess;
}

// Any two English variants match, so "ENU" and "ENG" are equal here, while other languages must
// agree in the whole text, ignoring case.
bool CUtility::LanguagesMatch(std::u16string_view local, std::u16string_view remote) {
  const auto english = [](std::u16string_view text) {
    return text.size() >= 2 && platform::equalsNoCase(text.substr(0, 2), u"EN");
  };
  return (english(local) && english(remote)) || platform::equalsNoCase(local, remote);
}

DWORD CUtility::CheckAgentLanguageWithServer(std::u16string_view server, std::u16string_view user,
                                             std::u16string_view password,
                                             ShareConnector* connector) {
  // Read before connecting, so a local failure returns without touching the server.
  auto local = ReadLanguage(platform::RegistryKey::root(platform::RootKey::Users), kLanguageChars);
  if (!local) return local.code();
  // Declared before the remote key, so it is destroyed after it: the key is closed while the
  // connection object still exists.
  ScopedShareConnection connection(connector, server, u"IPC$", user, password);
  if (const DWORD connected = connection.Result(); connected != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CUtility::CheckAgentLanguageWithServer AddConnection %s Failed[%ld]",
                          server, connected);
    return connected;
  }
  DWORD result = err::kSuccess;
  std::u16string remoteText;
  auto users = platform::connectRegistry(u"\\\\" + std::u16string(server), platform::RootKey::Users);
  if (!users) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CUtility::CheckAgentLanguageWithServer RegConnectRegistry %s Failed[%ld]",
                          server, users.code());
    result = users.code();
  } else if (auto remote = ReadLanguage(*users, local->size()); !remote) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CUtility::CheckAgentLanguageWithServer RegOpenKeyEx %s Failed[%ld]",
                          server, remote.code());
    result = remote.code();
  } else {
    // Stays empty when the remote read fails, so the closing trace shows no remote language beside
    // the error code.
    remoteText = *remote;
    if (!LanguagesMatch(*local, remoteText)) result = kLanguageDiffers;
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CUtility::CheckAgentLanguageWithServer Local=%s Remote=%s [%ld]", *local,
                        remoteText, result);
  return result;
}

}  // namespace vg::infohub
