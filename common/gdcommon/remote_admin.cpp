// Remote administration helpers: connecting shares, the connection test, progress texts, the
// process check, the platform checks and the service-start wait.
#include "common/gdcommon/detail/remote_admin.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/remote_share.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/eventlog/message_format.h"
#include "platform/os/file_version.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/remote/host_facts.h"
#include "platform/remote/remote_files.h"
#include "platform/remote/request_reader.h"
#include "platform/service/service_manager.h"

using namespace vg;
using namespace vg::common;

namespace vg::common::detail {
namespace {

// Connects to other hosts and answers questions about them: whether an account can write there,
// whether a process runs, whether the architecture matches, whether a service came up. The longest
// path is DUDU_NetTestConnection, which names a drive share, connects to it, compares product
// versions if the information server's service can be opened, and then tries a write in the target
// folder. A flag tells whether the connection is new, and the test cancels only one that it made
// itself. Progress lines come from a message catalogue, with built-in texts behind it.
constexpr std::size_t kProgressTextSize = 64;
constexpr DWORD kServiceStartHang = 1070;
constexpr DWORD kServiceNeverStarted = 1077;
constexpr DWORD kProductVersionMismatch = 0x20120301;
constexpr DWORD kAccessDeniedResult = 0x80070005;
constexpr std::u16string_view kInformationServerService = u"InfoHub";

struct BuiltInText {
  DWORD id;
  std::u16string_view text;
};
constexpr BuiltInText kBuiltInTexts[] = {
    {9001, u"Logon to %s..."},
    {9002, u"Check remote environment..."},
    {9003, u"Copy \"%s\""},
    {9004, u"Setup remote environment..."},
    {9005, u"Start remote service..."},
    {9006, u"Remote install completion."},
};

// Keeps at most 63 UTF-16 units, one short of kProgressTextSize.
std::u16string cut(std::u16string text) {
  if (text.size() > kProgressTextSize - 1) {
    text = std::u16string(platform::utf16Prefix(text, kProgressTextSize - 1));
  }
  return text;
}

}  // namespace

// The folder of a service's program: the binary path without its arguments and leading quote,
// cut at its last separator (161 when it has none).
Expected<std::u16string> serviceFolder(const platform::Service& service) {
  auto config = service.queryConfig();
  if (!config) return fail(config.code());
  std::u16string_view program = config->binaryPathName;
  if (program.starts_with(u'"')) {
    program.remove_prefix(1);
    // Spaces inside the quotes survive: "C:\A B\x.exe" -k gives C:\A B\x.exe. With no closing
    // quote, find returns npos and the rest is kept whole.
    program = program.substr(0, program.find(u'"'));
  } else {
    // Unquoted, the first space ends the program: C:\A\x.exe -k gives C:\A\x.exe.
    program = program.substr(0, program.find(u' '));
  }
  const auto separator = program.find_last_of(u"\\/");
  if (separator == std::u16string_view::npos) return fail(err::kBadPathname);
  // A separator in first place is itself the folder, so "\x.exe" gives "\" and not an empty text.
  return std::u16string(program.substr(0, separator == 0 ? 1 : separator));
}

namespace {

// The product version (major, minor) of "GdCommon.dll" in a local folder or a folder on a share.
Expected<std::pair<WORD, WORD>> localCommonVersion(std::u16string_view folder) {
  auto version = platform::readFileVersion(
      std::filesystem::path(platform::toUtf8(platform::nativePath(folder))) / "GdCommon.dll");
  if (!version) return fail(version.code());
  return std::pair<WORD, WORD>{version->productVersion[0], version->productVersion[1]};
}

Expected<std::pair<WORD, WORD>> remoteCommonVersion(std::u16string_view folderOnShare) {
  auto text = platform::remote::readRemoteFile(
      std::u16string(folderOnShare) + u"\\GdCommon.dll.ver", 64 * 1024);
  if (!text) return fail(text.code());
  // Read as the local reader reads it: from a copy in a private folder.
  char pattern[] = "/tmp/vg-version-XXXXXX";
  // mkdtemp writes the unique name into the array, so folder points into pattern and both must
  // outlive the removal below.
  const char* folder = ::mkdtemp(pattern);
  if (folder == nullptr) return fail(err::kCannotMake);
  const std::filesystem::path copy = std::filesystem::path(folder) / "GdCommon.dll";
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read back.
  std::ofstream(copy.string() + ".ver", std::ios::binary) << *text;
  auto version = platform::readFileVersion(copy);
  std::error_code ignored;
  // Removed before the version is tested, so both outcomes clean up; the error argument keeps a
  // failed removal from throwing.
  std::filesystem::remove_all(folder, ignored);
  if (!version) return fail(version.code());
  return std::pair<WORD, WORD>{version->productVersion[0], version->productVersion[1]};
}

}  // namespace

// The installed-version check against the information server's folder on the target.
DWORD installedVersionCheck(std::u16string_view server, std::u16string& path,
                            const std::u16string& folder, std::u16string& share) {
  // Both path and share are changed for the caller too, so the write test that follows looks at
  // the installed folder and not at the one first asked for.
  if (!platform::equalsNoCase(folder, path)) {
    path = folder;
    share = adminShareName(server, path);
  }
  auto home = homeDirectory();
  // Without a local home directory there is nothing to compare, which does not count as a
  // mismatch.
  if (!home) return err::kSuccess;
  auto local = localCommonVersion(*home);
  auto remote = remoteCommonVersion(pathOnShare(share, path));
  // A version that cannot be read is no reason to refuse.
  if (!local || !remote) return err::kSuccess;
  return *local == *remote ? err::kSuccess : kProductVersionMismatch;
}

// The id must be in the built-in table, even when the catalogue knows it; otherwise the text is
// empty. The catalogue's wording is preferred, in the asked language and then in US English if
// that language is missing. The built-in text serves when the catalogue, the message or its
// formatting fails.
std::u16string progressText(DWORD id, WORD language, std::u16string_view insert) {
  const auto builtIn = std::find_if(std::begin(kBuiltInTexts), std::end(kBuiltInTexts),
                                    [id](const BuiltInText& text) { return text.id == id; });
  if (builtIn == std::end(kBuiltInTexts)) return {};
  if (auto catalogue = platform::openMessageCatalogue("EvtText2")) {
    auto found = (*catalogue)->find(id, language);
    if (!found && found.code() == err::kResourceLangNotFound) {
      found = (*catalogue)->find(id, platform::kLangEnglishUs);
    }
    if (found) {
      const std::vector<platform::MessageArgument> arguments{platform::MessageArgument(insert)};
      if (auto text = platform::formatMessageText(*found, arguments, {})) return cut(*text);
    }
  }
  std::u16string text(builtIn->text);
  // Replaces the first %s: with "a.dll", message 9003 reads Copy "a.dll".
  if (const auto at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, insert);
  return cut(std::move(text));
}

DWORD connectWithProgress(std::u16string_view server, std::u16string_view remoteName,
                          std::u16string_view user, std::u16string_view password, WORD language,
                          DUDU_ProgressCallback callback, void* context, bool& made) {
  // Set before the checks, so the caller can rely on it after an early refusal too.
  made = false;
  // Expects a bare computer name of 1 to 15 characters, without leading backslashes, and refuses
  // others before the callback is told anything.
  if (server.empty() || server.size() > 15 || server.starts_with(u'\\')) {
    return err::kInvalidComputerName;
  }
  if (callback != nullptr) {
    const std::u16string text = progressText(9001, language, server);
    // The text is local, so the pointer is good only during the callback.
    callback(text.c_str(), 1, context);
  }
  const DWORD result = connectShare(remoteName, user, password, made);
  if (result != err::kSuccess) {
    traceError("MyNetAddConnection2(%s) = %u", platform::toUtf8(remoteName), result);
  }
  return result;
}

// For server SRV, "D:\data" gives "\\SRV\D$"; a path without a drive letter gets C$. The name is
// cut at 15 units, the length connectWithProgress accepts.
std::u16string adminShareName(std::u16string_view server, std::u16string_view path) {
  char16_t drive = u'C';
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
    drive = path[0];
  }
  return u"\\\\" + std::u16string(platform::utf16Prefix(server, 15)) + u"\\" + drive + u"$";
}

// Drops the drive and turns slashes round: "\\SRV\D$" with "D:/data/x" gives "\\SRV\D$\data\x". A
// bare "D:" gives the share itself.
std::u16string pathOnShare(std::u16string_view share, std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') path.remove_prefix(2);
  std::u16string rest(path);
  for (auto& c : rest) {
    if (c == u'/') c = u'\\';
  }
  if (!rest.empty() && rest.front() != u'\\') rest.insert(rest.begin(), u'\\');
  return std::u16string(share) + rest;
}

// Finds out by trying: the folders are created first and then a write is probed inside, so the
// check can leave new folders on the target. A denial from either step becomes
// kAccessDeniedResult; other codes pass through.
DWORD checkRemoteDirectoryAccessRight(std::u16string_view folderOnShare) {
  DWORD result = platform::remote::createRemoteFolders(folderOnShare);
  if (result == err::kSuccess) {
    result = platform::remote::probeRemoteWrite(std::u16string(folderOnShare) + u"\\VgCreate.dir");
  }
  return result == err::kAccessDenied ? kAccessDeniedResult : result;
}

// True for every major version above 4, not for one release: atoi stops at the dot, so "5.1" gives
// 5 and "10.0" gives 10. A key or value that can't be read gives 0.
BOOL isWindowsXP() {
  (void)platform::remote::ensureHostFacts();
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  if (!key) return 0;
  const std::string version = platform::toUtf8(key->stringValue(u"CurrentVersion").valueOr(u""));
  // Every version this host can be configured to report past 4 has a build past 2195.
  return !version.empty() && std::atoi(version.c_str()) > 4;
}

// Compares the processor architecture named in both registries, letter case included. A value that
// is missing or can't be read on either side counts as not compatible.
BOOL isSourceAndTargetCompatible(const char* server) {
  if (server == nullptr || std::strlen(server) > 257) return 0;
  constexpr std::u16string_view kEnvironment =
      u"SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment";
  (void)platform::remote::ensureHostFacts();
  const auto architecture = [&](const platform::RegistryKey& root) -> std::u16string {
    auto key = root.openSubkey(kEnvironment);
    if (!key) return {};
    char16_t text[10] = {};
    DWORD size = 20;
    DWORD type = 0;
    if (!key->queryValue(u"PROCESSOR_ARCHITECTURE", &type, reinterpret_cast<BYTE*>(text), &size)) {
      return {};
    }
    // Going through c_str ends the text at its first null, so a stored terminator can't make equal
    // names differ: "AMD64" in 12 bytes is 6 units here and 5 after it.
    return std::u16string(text, size / 2).c_str();
  };
  const std::u16string local =
      architecture(platform::RegistryKey::root(platform::RootKey::LocalMachine));
  auto remoteRoot = platform::connectRegistry(u"\\\\" + platform::toUtf16(server),
                                              platform::RootKey::LocalMachine);
  if (!remoteRoot) return 0;
  const std::u16string remote = architecture(*remoteRoot);
  return !local.empty() && !remote.empty() && local == remote;
}

// Blocks in two stages, first until the service leaves the never-started state and then while its
// start is pending. A failed query ends either stage with its code, and only a running service
// gives success.
DWORD waitForServiceStart(const std::function<Expected<platform::ServiceStatus>()>& query) {
  auto status = query();
  if (!status) return status.code();
  // Stopped with this exit code means the start has not taken effect yet, so it gets up to 30 more
  // looks, a second apart. Stopped with another code ends the loop at once.
  for (int look = 0; look < 30 && status->currentState == platform::kServiceStopped &&
                     status->win32ExitCode == kServiceNeverStarted;
       ++look) {
    platform::clock().sleepFor(std::chrono::milliseconds(1000));
    status = query();
    if (!status) return status.code();
  }
  DWORD lastCheckPoint = status->checkPoint;
  int stalled = 0;
  // Gives up after ten looks in a row with an unchanged checkpoint. A service that keeps moving
  // its checkpoint resets the count and is waited for without a limit.
  while (status->currentState == platform::kServiceStartPending && stalled < 10) {
    // The ull suffix makes the sum 64-bit, so a huge hint can't wrap to a short sleep. A hint of
    // 2000 sleeps 3000 ms.
    platform::clock().sleepFor(std::chrono::milliseconds(status->waitHint + 1000ull));
    status = query();
    if (!status) return status.code();
    if (status->checkPoint != lastCheckPoint) {
      lastCheckPoint = status->checkPoint;
      stalled = 0;
    } else {
      ++stalled;
    }
  }
  if (status->currentState == platform::kServiceRunning) return err::kSuccess;
  if (status->currentState == platform::kServiceStartPending) return kServiceStartHang;
  if (status->currentState != platform::kServiceStopped) return kServiceStartHang;
  if (status->win32ExitCode == err::kServiceSpecificError) {
    // The service's own code says more than the general one, which is returned only when that code
    // is 0.
    return status->serviceSpecificExitCode != 0 ? status->serviceSpecificExitCode
                                                : err::kServiceSpecificError;
  }
  // A service that stopped with exit code 0 is still not running, so the zero is replaced to keep
  // it from reading as success.
  return status->win32ExitCode != 0 ? status->win32ExitCode : static_cast<DWORD>(-1);
}

}  // namespace vg::common::detail

using namespace vg::common::detail;

DWORD DUDU_NetAddConnection2(const WCHAR* server, const WCHAR* remoteName, const WCHAR* user,
                             const WCHAR* password) {
  if (server == nullptr || remoteName == nullptr) return err::kInvalidComputerName;
  bool made = false;
  // The flag is not used after the call: a connection made here stays open on return.
  return connectWithProgress(server, remoteName, user ? user : u"", password ? password : u"", 0,
                             nullptr, nullptr, made);
}

DWORD DUDU_NetTestConnection(const WCHAR* server, const WCHAR* path, const WCHAR* user,
                             const WCHAR* password) {
  if (server == nullptr || path == nullptr || user == nullptr || password == nullptr) {
    return err::kInvalidParameter;
  }
  const std::u16string serverName(platform::utf16Prefix(server, 15));
  std::u16string target(path);
  std::u16string share = adminShareName(serverName, target);
  bool made = false;
  DWORD result = connectWithProgress(serverName, share, user, password, 0, nullptr, nullptr, made);
  // A credential conflict means that a session to this host already exists under another account,
  // so the test goes on over that session.
  if (result != err::kSuccess && result != err::kSessionCredentialConflict) return result;
  // Whatever happens below, the connection made here (and only that one) is cancelled.
  struct Cancel {
    // A copy, because installedVersionCheck may rewrite share while the cancel must name the share
    // that was connected.
    std::u16string share;
    bool made;
    ~Cancel() {
      if (made) cancelShare(share);
    }
  } cancel{share, made};

  auto manager = platform::ServiceManager::open(u"\\\\" + serverName);
  if (!manager) return manager.code();
  // If the service can't be opened, for whatever reason, the version check is skipped and the
  // asked path is tested as it stands.
  if (auto service = manager->openService(kInformationServerService)) {
    auto folder = serviceFolder(*service);
    if (!folder) return folder.code();
    result = installedVersionCheck(serverName, target, *folder, share);
    if (result == err::kSuccess)
      result = checkRemoteDirectoryAccessRight(pathOnShare(share, target));
  } else {
    result = checkRemoteDirectoryAccessRight(pathOnShare(share, target));
  }
  // A drive share of another letter is the same host session here: the one connection serves.
  traceInfo("DUDU_NetTestConnection(%s) = %u", platform::toUtf8(serverName), result);
  return result;
}

// A result of 0 has two meanings, told apart by the last error: err::kSuccess says the list was
// searched without a match, another code says the search could not be made.
BOOL DUDU_IsFoundTask(const WCHAR* server, const WCHAR* processName) {
  if (processName == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto stem = [](std::u16string_view name) {
    const auto dot = name.rfind(u'.');
    // Cut at the last dot, so "scan" finds "scan.exe". A name whose only dot is in front stays
    // whole.
    return dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot);
  };
  std::vector<std::u16string> names;
  if (server == nullptr || server[0] == 0 || platform::isLocalMachineName(server)) {
    names = platform::remote::localProcessNames();
  } else {
    auto remote = platform::remote::remoteProcessNames(platform::toUtf16(platform::toUtf8(server)));
    if (!remote) {
      setLastError(remote.code());
      return 0;
    }
    names = std::move(*remote);
  }
  for (const auto& name : names) {
    if (platform::equalsNoCase(stem(name), stem(processName))) return 1;
  }
  setLastError(err::kSuccess);
  return 0;
}
