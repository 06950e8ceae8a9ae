// Installing the scan service, or the information server with the central-management agent, on
// another host: the far host's files over its administrative share, its store through the remote
// registry, its services through its service manager, all on the host's remote-administration
// session.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <stdlib.h>
#include <optional>

#include "common/gdcommon/detail/remote_admin.h"
#include "common/gdcommon/detail/remote_setup.h"
#include "common/gdcommon/detail/remote_share.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/home_key_path.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_files.h"
#include "platform/service/service_manager.h"

using namespace vg;
using namespace vg::common;
using platform::RegistryKey;

namespace vg::common::detail {
namespace {

// Returned both by the Windows XP refusals and when the processor architectures of the two
// machines do not match.
constexpr DWORD kNotSupportedTarget = 120;
// Result of a scan service install whose service could not start because a dependency failed while
// a service named VOROR is present there.
constexpr DWORD kRestartNeeded = 3010;
// Ends an information server install when the far host still has the service named in
// kOldScanService.
constexpr DWORD kOtherProductVersion = 0x20120301;
// Ends a scan service install before anything is copied, when the probe reports the far host's
// filter as marked for deletion.
constexpr DWORD kPreFilterAwaitsRestart = 0x20120304;
constexpr DWORD kIncompatibleTargetEvent = 0x4004C35D;

constexpr std::u16string_view kScanService = u"VglrSvc";
constexpr std::u16string_view kOldScanService = u"Vigilor Server";
constexpr std::u16string_view kInformationServer = u"InfoHub";
constexpr std::u16string_view kAgentService = u"VigilorOVAgent";
// Marks an unfinished install: step 12 creates the service under this display name, step 13 waits
// until it has become kInstalledName, and step 7 of a later run recognises a half-way install by
// it.
constexpr std::u16string_view kRemoteInstallName = u"Norvale Vigilor Remote Install";
constexpr std::u16string_view kInstalledName = u"Norvale Vigilor";
constexpr std::u16string_view kInformationServerName = u"Norvale Vigilor Agent";
constexpr std::u16string_view kAgentName = u"Norvale Soft Overseer Agent";
// The service programs of this build (Linux programs carry no ".exe").
constexpr std::u16string_view kScanProgram = u"VglrSvc";
constexpr std::u16string_view kInformationServerProgram = u"InfoHub";
constexpr std::u16string_view kAgentProgram = u"OVAgent";
constexpr std::u16string_view kUninstallKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Names ControlSet001 itself instead of going through the CurrentControlSet link.
constexpr std::u16string_view kEnvironmentKey =
    u"SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment";
constexpr std::string_view kVersionText = "5.80";
constexpr std::string_view kMakerAddress = "http://www.norvalesoft.com";
// Windows reads EstimatedSize in kilobytes, so this is about 71 MB (72807 / 1024).
constexpr DWORD kEstimatedSize = 72807;
constexpr DWORD kShareProcessWithDesktop =
    platform::kServiceShareProcess | platform::kServiceInteractiveProcess;

// VerProbe, loaded by name for the probes of the far host.
class VersionProbe {
 public:
  // Failures leave no error behind, just null members: a module that does not load or a symbol
  // that is not found shows up later as loaded() being false.
  VersionProbe() {
    auto module = platform::loadModule("VerProbe");
    if (!module) return;
    m_module = *module;
    m_version = symbol<Version>("VerProbe");
    m_productName = symbol<ProductName>("GetRemoteProductName");
    m_preFilter = symbol<PreFilter>("IsNVPreFltMarkForDeleted");
  }
  // Unloading the module makes the three function pointers invalid, so they must not be used
  // beyond this object's life.
  ~VersionProbe() {
    if (m_module != nullptr) (void)platform::freeModule(m_module);
  }
  // A copy would free the same module a second time.
  VersionProbe(const VersionProbe&) = delete;
  VersionProbe& operator=(const VersionProbe&) = delete;

  // The probe methods call their pointers unchecked, so this must be true before one of them is
  // used; connectAndProbe tests it for both installs.
  bool loaded() const { return m_version && m_productName && m_preFilter; }
  LONG version(const char* server, int* major, int* minor) const {
    return m_version(server, major, minor);
  }
  // `size` goes in as the size of the buffer in bytes.
  LONG productName(const char* server, char* buffer, DWORD* size) const {
    return m_productName(server, buffer, size);
  }
  // Any nonzero byte counts as marked; the error the function fills in is not passed on.
  bool preFilterMarkedForDelete(const char* server) const {
    DWORD error = 0;
    return m_preFilter(server, &error) != 0;
  }

 private:
  using Version = LONG (*)(const char*, int*, int*);
  using ProductName = LONG (*)(const char*, char*, DWORD*);
  using PreFilter = BYTE (*)(const char*, DWORD*);
  // The cast cannot check the signature, so the pointer types above must match what the module
  // exports.
  template <typename Function>
  Function symbol(std::string_view name) {
    auto found = platform::moduleSymbol(m_module, name);
    return found ? reinterpret_cast<Function>(*found) : nullptr;
  }
  platform::ModuleHandle m_module = nullptr;
  Version m_version = nullptr;
  ProductName m_productName = nullptr;
  PreFilter m_preFilter = nullptr;
};

// Progress through the caller's callback (which may be null).
struct Reporter {
  WORD language = 0;
  DUDU_ProgressCallback callback = nullptr;
  void* context = nullptr;

  // The text number is turned into a line in the caller's language. The line is a local string, so
  // the pointer the callback gets is valid just until it returns and must be copied if kept.
  void operator()(DWORD text, BYTE percent) const {
    if (callback == nullptr) return;
    const std::u16string line = progressText(text, language);
    callback(line.c_str(), percent, context);
  }
};

// The far host's administrative share, connected in step one; whatever ends the install
// afterwards, a connection made here is cancelled.
class ShareUse {
 public:
  // Keeps its own copy of the share name, so later changes to the caller's string do not affect
  // which connection is cancelled.
  explicit ShareUse(std::u16string share) : m_share(std::move(share)) {}
  // Both installs declare this object before the probe and the service manager. Locals are
  // destroyed in reverse order, so those are released first and the share is cancelled after them.
  ~ShareUse() {
    if (m_made) cancelShare(m_share);
  }
  // A copy with m_made set would cancel the same connection twice.
  ShareUse(const ShareUse&) = delete;
  ShareUse& operator=(const ShareUse&) = delete;
  // Handed out by reference so that connectWithProgress can record whether it made the connection;
  // one that it did not make stays connected.
  bool& made() { return m_made; }

 private:
  std::u16string m_share;
  bool m_made = false;
};

// The text after the last separator of either kind: "/opt/v/x64" gives "x64", a path without
// separators gives itself, and a path ending in a separator gives an empty string.
std::u16string lastPart(std::u16string_view path) {
  const auto separator = path.find_last_of(u"\\/");
  return std::u16string(separator == std::u16string_view::npos ? path : path.substr(separator + 1));
}

// The folder without a final "x64" part.
std::u16string withoutX64(std::u16string_view folder) {
  // The four characters removed are the separator and "x64", so "/opt/v/x64" becomes "/opt/v".
  // Asking for more than four keeps a bare "x64" or "/x64" as it is instead of cutting it to
  // nothing.
  if (folder.size() > 4 && platform::equalsNoCase(lastPart(folder), u"x64")) {
    folder.remove_suffix(4);
  }
  return std::u16string(folder);
}

// A path below a folder, with the folder's own separator.
std::u16string below(std::u16string_view folder, std::u16string_view name) {
  // One backslash anywhere in the folder selects the backslash, otherwise "/" is used:
  // "\\host\c$\v" and "x64" give "\\host\c$\v\x64", while "/opt/v" gives "/opt/v/x64". An empty
  // folder gets no separator, so the name stays relative.
  const char16_t separator = folder.find(u'\\') != std::u16string_view::npos ? u'\\' : u'/';
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += separator;
  return path + std::u16string(name);
}

// A folder's path on the far host itself ("/a/b"), as its service manager runs programs.
std::u16string farPath(const std::u16string& share, std::u16string_view folder) {
  // Goes through the share form of the folder and takes the path part back out of it; when that
  // form cannot be parsed, the folder is returned unchanged.
  auto parsed = platform::remote::parseAdminPath(pathOnShare(share, folder));
  return parsed ? platform::toUtf16(parsed->path) : std::u16string(folder);
}

// The quotes keep a program path with blanks in one piece when the service manager reads it as a
// command line.
std::u16string quotedProgram(const std::u16string& share, std::u16string_view folder,
                             std::u16string_view program) {
  return u"\"" + below(farPath(share, folder), program) + u"\"";
}

// A service of the installs: share-process with the desktop, normal error control.
platform::ServiceConfig serviceDefinition(DWORD startType, std::u16string binary,
                                          std::u16string_view displayName) {
  // The start type is what differs between the services: the scan service and the agent are
  // created with demand start, the information server with automatic start.
  platform::ServiceConfig config;
  config.serviceType = kShareProcessWithDesktop;
  config.startType = startType;
  config.errorControl = platform::kServiceErrorNormal;
  config.binaryPathName = std::move(binary);
  config.displayName = std::u16string(displayName);
  return config;
}

// The Windows XP refusals of both installs: 0 to go on, 120, or the probe's error.
DWORD refuseWindowsXp(const VersionProbe& probe, const std::string& server, int& major,
                      bool agentTexts) {
  // `major` is an output as well: the scan service install hands it on to setUpScanServiceStore,
  // which decides by it whether to write the uninstall entry.
  int minor = 0;
  LONG probed = probe.version(server.c_str(), &major, &minor);
  if (probed != 0) return static_cast<DWORD>(probed);
  // The product name is asked for on every host, so a failure of this second probe ends the
  // install even where the version alone would have been enough.
  char product[256] = {};
  DWORD size = sizeof(product);
  probed = probe.productName(server.c_str(), product, &size);
  if (probed != 0) return static_cast<DWORD>(probed);
  // Version 5.1 is Windows XP, so no product name is needed here.
  if (major == 5 && minor == 1) {
    traceError("System is Windows XP 32bit, this is not supported.");
    return kNotSupportedTarget;
  }
  // Windows Server 2003 and the 64-bit Windows XP both report 5.2; the product name tells them
  // apart, and only the XP one is refused.
  if (major == 5 && minor == 2 && std::string_view(product) == "Microsoft Windows XP") {
    traceError(agentTexts ? "System is Windows XP 64bit, this is not support"
                          : "System is Windows XP 32bit, this is not supported.");
    return kNotSupportedTarget;
  }
  return err::kSuccess;
}

// A service that is already running is no failure: the wait below then looks at its present state.
// Other start errors are returned without waiting.
DWORD startAndWait(const platform::Service& service, const std::vector<std::u16string>& arguments) {
  const Status started = service.start(arguments);
  if (!started && started.code() != err::kServiceAlreadyRunning) return started.code();
  return waitForServiceStart([&] { return service.queryStatus(); });
}

// The free space of the far drive's root against `bytes`, counted in its blocks: 112 when not
// more blocks are free than needed.
DWORD checkFreeSpace(const std::u16string& share, std::uint64_t bytes) {
  // The added backslash makes the share name the path of its root.
  auto space = platform::remote::remoteDiskSpace(share + u"\\");
  if (!space) return space.code();
  // A reported block size of 0 is taken as 1, which keeps the division below defined.
  const std::uint64_t block = std::max<std::uint64_t>(space->blockSize, 1);
  // Rounds up to whole blocks: 10000 bytes in blocks of 4096 are (10000 + 4095) / 4096 = 3 blocks.
  const std::uint64_t needed = (bytes + block - 1) / block;
  // Equality is refused too, so those 3 blocks need at least 4 free ones.
  if (needed >= space->freeBlocks) {
    traceError("RemoteSetup: %llu blocks needed, %llu free", static_cast<unsigned long long>(needed),
               static_cast<unsigned long long>(space->freeBlocks));
    return err::kDiskFull;
  }
  return err::kSuccess;
}

// This machine's processor architecture, as the far host compares it.
Expected<std::u16string> localArchitecture() {
  // Read from this machine's own registry, not from the far host; the caller uses it to choose the
  // "x64" folder.
  auto key = RegistryKey::open(platform::RootKey::LocalMachine, kEnvironmentKey);
  if (!key) return fail(key.code());
  return key->stringValue(u"PROCESSOR_ARCHITECTURE");
}

// The far host's drives: the value "<letter>:" under its "DOS Devices" key names the folder
// (a mount point here) that the drive letter stands for; "/" when the host defines none.
constexpr std::u16string_view kDosDevicesKey =
    u"SYSTEM\\ControlSet001\\Control\\Session Manager\\DOS Devices";

// The target path as a path of the far host: "X:rest" becomes the folder that X stands for
// there followed by rest; a path without a drive letter, or a letter the host does not define,
// keeps its form (rest from "/").
std::u16string onFarDrive(const std::u16string& server, const std::u16string& target) {
  // Just an ASCII letter followed by ":" counts as a drive; other targets go back untouched,
  // without a registry connection.
  const bool lettered = target.size() >= 2 && target[1] == u':' &&
                        ((target[0] >= u'A' && target[0] <= u'Z') ||
                         (target[0] >= u'a' && target[0] <= u'z'));
  if (!lettered) return target;
  std::u16string rest = target.substr(2);
  // "D:Vig" has no separator after the colon and becomes "/Vig", so that it can be appended to a
  // folder; "D:\Vig" already has one and keeps it.
  if (rest.empty() || (rest.front() != u'/' && rest.front() != u'\\')) rest.insert(rest.begin(), u'/');
  auto root = platform::connectRegistry(u"\\\\" + server, platform::RootKey::LocalMachine);
  // Failures from here on are not reported: the path without its letter is the answer whenever the
  // drive cannot be looked up.
  if (!root) return rest;
  auto devices = root->openSubkey(kDosDevicesKey);
  if (!devices) return rest;
  // The value names are looked up with a capital letter, so "c:" and "C:" find the same drive.
  const char16_t letter = target[0] >= u'a' ? static_cast<char16_t>(target[0] - u'a' + u'A') : target[0];
  auto folder = devices->stringValue(std::u16string(1, letter) + u":");
  // A relative or UNC folder cannot stand as the start of a path on the far host itself, so it is
  // treated like an undefined letter.
  if (!folder || folder->empty() || !platform::isAbsolutePath(*folder) ||
      platform::isUncPath(*folder)) {
    return rest;
  }
  std::u16string mapped = *folder;
  while (mapped.size() > 1 && (mapped.back() == u'/' || mapped.back() == u'\\')) mapped.pop_back();
  traceInfo("RemoteSetup: drive %s: of %s is %s", platform::toUtf8(std::u16string(1, letter)),
            platform::toUtf8(server), platform::toUtf8(mapped));
  // With C: standing for "/srv/c", "C:/Vig" becomes "/srv/c/Vig". A folder of "/" adds nothing, as
  // joining it would give "//Vig".
  return mapped == u"/" ? rest : mapped + rest;
}

// ---- The far store ------------------------------------------------------------------------------

Status putAnsi(const RegistryKey& key, std::string_view name, std::string_view text) {
  // The copy guarantees a terminating zero, which a string_view does not have to carry; the size +
  // 1 below stores that zero with the text, as a REG_SZ value expects.
  const std::string data(text);
  return key.setValue(name, platform::kRegSz, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>(data.size() + 1));
}

// Despite the name, the bytes are UTF-8, so names outside ASCII are stored in that form.
std::string ansi(std::u16string_view text) {
  return platform::toUtf8(text);
}

// The uninstall entry "Vigilor for NT"; writing stops at the first failure among the first four
// values.
DWORD writeScanUninstallEntry(const RegistryKey& root, const std::u16string& home) {
  // An existing entry is opened and its values overwritten, so running the install again refreshes
  // it.
  auto key = root.createSubkey(std::u16string(kUninstallKey) + u"Vigilor for NT");
  if (!key) return key.code();
  const RegistryKey& entry = key->key;
  const std::string homeText = ansi(home);
  // Just the program is quoted; "NT" stays outside as its argument. A home of "/opt/v" gives
  // "/opt/v/VgUninst.exe" in quotes, then NT.
  const std::string uninstall = "\"" + ansi(below(home, u"VgUninst.exe")) + "\" NT";
  // The order matters on failure: values before the failing one stay written, and those after it,
  // including the optional ones below, are not attempted.
  for (const auto& [name, text] : {std::pair<std::string_view, std::string>{"DisplayName", "Vigilor Normal Server"},
                                   {"UninstallString", uninstall},
                                   {"DisplayIcon", ansi(below(home, u"VGXT.ico"))},
                                   {"Publisher", "Norvale Soft"}}) {
    if (const Status put = putAnsi(entry, name, text); !put) return put.code();
  }
  (void)putAnsi(entry, "DisplayVersion", kVersionText);
  (void)entry.setDword(std::string_view("EstimatedSize"), kEstimatedSize);
  (void)putAnsi(entry, "HelpLink", kMakerAddress);
  (void)putAnsi(entry, "URLInfoAbout", kMakerAddress);
  (void)putAnsi(entry, "InstallLocation", homeText);
  (void)putAnsi(entry, "InstallSource", platform::executablePath().string());
  return err::kSuccess;
}

// One call writes one value: XwLanguage when `language` is true, otherwise Version. The store
// set-up calls it twice, so that the account information is written between the two.
DWORD writeHomeLanguageAndVersion(const RegistryKey& home, bool language) {
  if (language) {
    if (const Status put = home.setDword(std::string_view("XwLanguage"), DUDU_GetXwLanguage());
        !put) {
      return put.code();
    }
    return err::kSuccess;
  }
  const Status put = putAnsi(home, "Version", kVersionText);
  return put ? err::kSuccess : put.code();
}

// SetRpc: the managing server's address, name and agent key of this machine.
DWORD setRpc(const RegistryKey& home) {
  // These values tell the new server who manages it. The first failing write ends the function,
  // leaving the values before it in place.
  auto rpc = home.createSubkey(std::u16string_view(u"RPC"));
  if (!rpc) return rpc.code();
  // The sizes passed for the address and the name are in bytes, not characters. The buffers start
  // zeroed and the getters' results are ignored, so a getter that writes nothing leads to an empty
  // value instead of an error.
  WCHAR address[17] = {};
  DWORD size = sizeof(address);
  (void)DUDU_GetAgentAddress(address, &size);
  WCHAR name[16] = {};
  size = sizeof(name);
  (void)DUDU_GetAgentName(name, &size);
  char agentKey[256] = {};
  (void)DUDU_GetAgentGUID(agentKey, 0);
  if (const Status put = rpc->key.setString(u"AgentAddress", platform::fieldText(std::span<const char16_t>(address)));
      !put) {
    return put.code();
  }
  if (const Status put = rpc->key.setString(u"AgentName", platform::fieldText(std::span<const char16_t>(name)));
      !put) {
    return put.code();
  }
  const Status put = putAnsi(rpc->key, "AgentGUID", agentKey);
  return put ? err::kSuccess : put.code();
}

// SetRPTSPYVersion: the cleanup template and spyware pattern versions of this machine.
void setCleanupVersions(const RegistryKey& farRoot) {
  // The update is optional: a missing Engine key on either side ends it silently. The far key is
  // opened, not created, so versions are not written to a host without an engine key.
  auto local = RegistryKey::open(platform::RootKey::LocalMachine,
                                 std::u16string(kHomeKeyPath) + u"\\Engine");
  if (!local) return;
  auto far = farRoot.openSubkey(std::u16string(kHomeKeyPath) + u"\\Engine");
  if (!far) return;
  for (const char* name : {"rptversion", "spywareversion"}) {
    // A value missing on this machine leaves the far one as it was.
    if (auto value = local->dwordValue(std::string_view(name))) {
      (void)far->setDword(std::string_view(name), *value);
    }
  }
}

// Applies when this machine has the Filers key; otherwise the far store is left alone.
void setFilerSettings(const RegistryKey& farRoot) {
  const std::u16string home(kHomeKeyPath);
  // The key's existence is the whole test. The far key is created without copying anything from
  // below the local one.
  if (!RegistryKey::open(platform::RootKey::LocalMachine, home + u"\\Engine\\Filers")) return;
  (void)farRoot.createSubkey(home + u"\\Engine\\Filers");
  auto local = RegistryKey::open(platform::RootKey::LocalMachine, home + u"\\Notification");
  if (!local) return;
  auto value = local->value(u"FilerDisconnectMessage");
  if (!value) return;
  auto far = farRoot.createSubkey(home + u"\\Notification");
  if (!far) return;
  // The message keeps its registry type and is cut to 520 bytes, which is 260 UTF-16 characters; a
  // longer one is stored without its end.
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(value->data.size(), 520));
  (void)far->key.setValue(u"FilerDisconnectMessage", value->type, value->data.data(), size);
}

// Step 11: the far store of a scan service. 0 or the error that ends the install.
DWORD setUpScanServiceStore(const std::u16string& server, const std::u16string& home,
                            const WCHAR* account, const WCHAR* password, int osMajor) {
  // Three failures end the install: the registry connection, the home key and setRpc. The other
  // steps trace their error and let the set-up go on.
  auto root = platform::connectRegistry(u"\\\\" + server, platform::RootKey::LocalMachine);
  if (!root) return root.code();
  // `osMajor` is the major version that the probe read in step 2.
  if (osMajor > 3) {
    if (const DWORD written = writeScanUninstallEntry(*root, home); written != err::kSuccess) {
      traceError("RemoteSetup: uninstall entry = %u", written);
    }
  }
  auto homeKey = root->createSubkey(kHomeKeyPath);
  if (!homeKey) return homeKey.code();
  if (const DWORD put = writeHomeLanguageAndVersion(homeKey->key, true); put != err::kSuccess) {
    traceError("RemoteSetup: XwLanguage = %u", put);
  }
  // Works on the open far root, so the account is stored on the far host and not on this machine.
  if (const DWORD stored = SetUserInformationKey(&*root, account, password, 0);
      stored != err::kSuccess) {
    traceError("RemoteSetup: SetUserInformationKey = %u", stored);
  }
  if (const DWORD put = writeHomeLanguageAndVersion(homeKey->key, false); put != err::kSuccess) {
    traceError("RemoteSetup: Version = %u", put);
  }
  // Fatal, unlike the writes before it: without these values the new server would not have the
  // address and name of its managing server.
  if (const DWORD rpc = setRpc(homeKey->key); rpc != err::kSuccess) {
    traceError("RemoteSetup: SetRpc = %u", rpc);
    return rpc;
  }
  // Neither of these two returns a result, so they cannot fail the install.
  setCleanupVersions(*root);
  setFilerSettings(*root);
  return err::kSuccess;
}

// GetGuid: the new server's key text as stored there.
DWORD readFarServerKey(const std::u16string& server, char* nsKeyOut) {
  auto root = platform::connectRegistry(u"\\\\" + server, platform::RootKey::LocalMachine);
  if (!root) return root.code();
  auto key = root->openSubkey(std::u16string(kHomeKeyPath) + u"\\VglrService");
  if (!key) return key.code();
  auto text = key->stringValue(std::string_view("NS_GUID"));
  if (!text) return text.code();
  // At most 127 characters and the zero are written, so the caller's buffer must hold 128 bytes.
  // On the error returns above nothing is written to it.
  const std::size_t length = std::min<std::size_t>(text->size(), 127);
  std::copy_n(text->data(), length, nsKeyOut);
  nsKeyOut[length] = '\0';
  return err::kSuccess;
}

// Step 13: start with "ReInstall" and wait for the service to have installed itself.
DWORD startReinstall(platform::ServiceManager& manager, const std::u16string& server,
                     const Reporter& report) {
  // The service must exist already, either from step 12 or from an earlier half-way install.
  auto service = manager.openService(kScanService);
  if (!service) return service.code();
  // A service that cannot even be started is removed again, so the next attempt does not find it
  // in step 7 and installs from the beginning.
  if (const Status started = service->start({u"ReInstall"}); !started) {
    traceError("RemoteSetup: start(ReInstall) = %u", started.code());
    (void)service->remove();
    report(9005, 79);
    return started.code();
  }
  // Waits up to 40 x 5 = 200 seconds for the final display name and goes on even if it does not
  // appear. Every fourth round moves the progress by one: round 4 reports 81, round 40 reports 90.
  for (int round = 1; round <= 40; ++round) {
    platform::clock().sleepFor(std::chrono::milliseconds(5000));
    auto name = manager.displayName(kScanService);
    // A failed name query counts as "not yet", since the service may be missing for a moment while
    // it is replaced.
    if (name && *name == kInstalledName) break;
    if (round % 4 == 0) report(9005, static_cast<BYTE>(80 + round / 4));
  }
  report(9005, 90);
  // Opened anew, because the first handle belongs to the service as it was before the far product
  // created its own.
  auto reopened = manager.openService(kScanService);
  if (reopened) {
    // The far product creates the service under its final name, then starts it: a service
    // manager here reports the created, never started service as stopped with exit code 0
    // (Windows: 1077), so that gap is waited out as a never started service is.
    for (int look = 0; look < 30; ++look) {
      auto status = reopened->queryStatus();
      if (!status || status->currentState != platform::kServiceStopped ||
          status->win32ExitCode != err::kSuccess) {
        break;
      }
      platform::clock().sleepFor(std::chrono::milliseconds(1000));
    }
  }
  DWORD result = reopened ? waitForServiceStart([&] { return reopened->queryStatus(); })
                          : reopened.code();
  // The dependency failure becomes "restart needed" just when VOROR can be opened; without that
  // service the original error is returned.
  if (result == err::kServiceDependencyFail && manager.openService(u"VOROR")) {
    result = kRestartNeeded;
  }
  traceInfo("RemoteSetup: %s started = %u", platform::toUtf8(server), result);
  return result;
}

// Steps 13 and 14: the start that makes the service install itself, then the new server's key.
DWORD startAndTakeKey(platform::ServiceManager& manager, const std::u16string& server,
                      const Reporter& report, char* nsKeyOut) {
  // Shared by a fresh install and by the resumed one of step 7, so both finish in the same way.
  const DWORD result = startReinstall(manager, server, report);
  // Reported whatever the result was; the caller has to look at the return value, not at the
  // percentage.
  report(9006, 100);
  if (result == err::kSuccess) {
    // A key that cannot be read is traced and the install still counts as successful, with
    // nsKeyOut left as the caller passed it.
    if (const DWORD key = readFarServerKey(server, nsKeyOut); key != err::kSuccess)
      traceError("RemoteSetup: GetGuid = %u", key);
  }
  return result;
}

// `tries` counts the first attempt too: 4 means at most three pauses of 3 seconds, 1 means no
// pause. The error returned is that of the last attempt.
Expected<platform::ServiceManager> openManagerWithRetries(const std::u16string& server, int tries) {
  Expected<platform::ServiceManager> manager = platform::ServiceManager::open(u"\\\\" + server);
  for (int attempt = 1; !manager && attempt < tries; ++attempt) {
    platform::clock().sleepFor(std::chrono::milliseconds(3000));
    manager = platform::ServiceManager::open(u"\\\\" + server);
  }
  return manager;
}

// Steps 1 and 2 of both installs: the far drive share connected (a connection made here is
// cancelled with `use`), the probe loaded and the Windows XP refusals. 0 to go on.
DWORD connectAndProbe(const std::u16string& server, ShareUse& use, const std::u16string& share,
                      const WCHAR* account, const WCHAR* password, const Reporter& report,
                      const VersionProbe& probe, int& major, bool agentTexts) {
  // The share is recorded in `use` even if a later step here fails, so the early returns cancel it
  // as well.
  const DWORD connected = connectWithProgress(server, share, account, password, report.language,
                                              report.callback, report.context, use.made());
  // A credential conflict means that a session to this host exists under another account; the
  // install goes on over that session.
  if (connected != err::kSuccess && connected != err::kSessionCredentialConflict) return connected;
  // Must come before refuseWindowsXp, which calls through the probe's pointers.
  if (!probe.loaded()) return err::kModNotFound;
  return refuseWindowsXp(probe, platform::toUtf8(server), major, agentTexts);
}

// A service of another install found there: started (its wait's result only traced) and the
// install ends with `whenThere`. Nothing when it is missing; other errors end the install too.
std::optional<DWORD> startWhenPresent(const platform::ServiceManager& manager,
                                      std::u16string_view name, DWORD whenThere) {
  // An empty optional tells the caller to go on; any value is the final result of the install, be
  // it `whenThere` or the error of opening the service.
  auto service = manager.openService(name);
  if (!service) {
    if (service.code() == err::kServiceDoesNotExist) return std::nullopt;
    return service.code();
  }
  // Even a failed start returns `whenThere`: what counts for the caller is that the service
  // exists.
  const DWORD started = startAndWait(*service, {});
  traceInfo("RemoteSetup: %s is there already (start = %u)", platform::toUtf8(name), started);
  return whenThere;
}

// Steps run from checks to changes: nothing is copied, stored or created before the refusals, the
// look for existing services, and the access and space checks are passed. A step that fails after
// the copying returns its error and leaves the copied files there.
DWORD installScanService(const WCHAR* sourceFolder, const std::u16string& server,
                         std::u16string target, const WCHAR* account, const WCHAR* password,
                         const Reporter& report, char* nsKeyOut) {
  // Taken from the target while it still has its drive letter, because onFarDrive replaces that
  // letter below.
  std::u16string share = adminShareName(server, target);
  // Stands before the probe and the manager so that the share is the last of them to be released.
  ShareUse use(share);
  const std::string serverText = platform::toUtf8(server);
  // 1. to 4. The far host's drive share and platform.
  VersionProbe probe;
  int major = 0;
  DWORD result =
      connectAndProbe(server, use, share, account, password, report, probe, major, false);
  if (result != err::kSuccess) return result;
  // From here on the target is a path of the far host itself.
  target = onFarDrive(server, target);
  if (!isSourceAndTargetCompatible(serverText.c_str())) {
    const WCHAR* strings[] = {u""};
    (void)DUDU_Report2NtEventLog(kIncompatibleTargetEvent, nullptr, 1, strings);
    traceError("RemoteSetup: %s has another processor architecture", serverText);
    return kNotSupportedTarget;
  }
  // Checked before the waiting and copying, since the far host has to be restarted first.
  if (probe.preFilterMarkedForDelete(serverText.c_str())) return kPreFilterAwaitsRestart;

  // 5. No uninstaller running there.
  report(9002, 20);
  // Waits at most 40 x 3 = 120 seconds for the three uninstaller tasks to end. After that the
  // install goes on even if one is still found.
  for (int look = 0; look < 40; ++look) {
    if (!DUDU_IsFoundTask(server.c_str(), u"VgUninst") &&
        !DUDU_IsFoundTask(server.c_str(), u"REMOUUUU") &&
        !DUDU_IsFoundTask(server.c_str(), u"IsUninst")) {
      break;
    }
    platform::clock().sleepFor(std::chrono::milliseconds(3000));
  }
  report(9002, 24);

  // 6. The far service manager.
  auto manager = openManagerWithRetries(server, 4);
  if (!manager) return manager.code();

  // 7. A scan service there already.
  if (auto existing = manager->openService(kScanService)) {
    auto name = manager->displayName(kScanService);
    if (!name) return name.code();
    if (*name == kRemoteInstallName) {
      traceInfo("RemoteSetup: %s was installed half-way, starting it again", serverText);
      // Skips the copying and the store, since the service is created after both; just the start
      // and the key are left to do.
      return startAndTakeKey(*manager, server, report, nsKeyOut);
    }
  } else if (existing.code() != err::kServiceDoesNotExist) {
    return existing.code();
  }
  // Reached with the service present when its display name is not the temporary one; it is then
  // started and the install ends with "exists".
  if (auto there = startWhenPresent(*manager, kScanService, err::kServiceExists)) return *there;
  if (auto older = startWhenPresent(*manager, kOldScanService, err::kServiceExists)) return *older;

  // 8. The target folder.
  if (auto hub = manager->openService(kInformationServer)) {
    auto folder = serviceFolder(*hub);
    if (!folder) return folder.code();
    result = installedVersionCheck(server, target, *folder, share);
    if (result != err::kSuccess) return result;
  } else if (hub.code() != err::kServiceDoesNotExist) {
    return hub.code();
  }
  // This machine's value can decide for the far host, because the compatibility check above has
  // already let the pair pass.
  auto architecture = localArchitecture();
  if (!architecture) return architecture.code();
  // "/opt/v" becomes "/opt/v/x64"; a target already ending in "x64", in upper or lower case, is
  // not extended again.
  if (*architecture == u"AMD64" && !platform::equalsNoCase(lastPart(target), u"x64")) {
    target = below(target, u"x64");
  }
  // The programs go into the "x64" folder, while the store names the folder above it as the home.
  const std::u16string home = withoutX64(target);
  // Computed after the last change to `target`, so the copying and the service path refer to the
  // same folder.
  const std::u16string targetOnShare = pathOnShare(share, target);

  // 9. and 10. Access, space, the program files.
  result = checkRemoteDirectoryAccessRight(targetOnShare);
  if (result != err::kSuccess) return result;
  // Here the lookup serves as a precondition: a source folder without a pattern file ends the
  // install before anything is copied.
  auto pattern = currentPatternFile(sourceFolder);
  if (!pattern) return pattern.code();
  std::uint64_t bytes = 0;
  result = listSize(sourceFolder, bytes);
  if (result != err::kSuccess) return result;
  result = checkFreeSpace(share, bytes);
  if (result != err::kSuccess) return result;
  CopyProgress progress;
  // The total is a 32-bit field: a larger sum, such as 5 GiB, is held at 4294967295 instead of
  // wrapping round to a small number.
  progress.totalBytes = static_cast<DWORD>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
  // The copying fills the range between the 24 reported before it and the 76 reported after it.
  progress.fromPercent = 25;
  progress.toPercent = 75;
  progress.currentPercent = 25;
  progress.language = report.language;
  progress.callback = report.callback;
  progress.context = report.context;
  result = copyByList(sourceFolder, targetOnShare, progress);
  if (result != err::kSuccess) return result;

  // 11. The far store, after the pause the far host's file system may need.
  platform::clock().sleepFor(std::chrono::seconds(remoteSetupWaitSeconds()));
  report(9004, 76);
  // Written before the service is created and started, so its first start finds the store in
  // place. The home is passed as the far host's own path, as a share path would mean nothing
  // there.
  result = setUpScanServiceStore(server, farPath(share, home), account, password, major);
  if (result != err::kSuccess) return result;

  // 12. The service, under its temporary display name.
  report(9005, 77);
  // Kept in a variable because the creation may be tried twice.
  const platform::ServiceConfig config = serviceDefinition(
      platform::kServiceDemandStart, quotedProgram(share, target, kScanProgram), kRemoteInstallName);
  auto created = manager->createService(kScanService, config);
  // The manager was opened before the long copying; when its handle is no longer valid it is
  // opened once more and the creation repeated. Other errors are not retried.
  if (!created && created.code() == err::kInvalidHandle) {
    manager = openManagerWithRetries(server, 1);
    if (!manager) return manager.code();
    created = manager->createService(kScanService, config);
  }
  if (!created) return created.code();

  return startAndTakeKey(*manager, server, report, nsKeyOut);
}

// ---- The information server and the agent --------------------------------------------------

// An ini file of the far host, changed through a private local copy.
class FarIniFile {
 public:
  // Failures are kept in the members: without a temporary folder m_folder stays empty, and when
  // the far file cannot be read (the limit is 1 MiB) no local copy is written.
  explicit FarIniFile(std::u16string onShare) : m_onShare(std::move(onShare)) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array. The folder
    // it makes has a unique name and is open to its owner alone.
    char pattern[] = "/tmp/vg-ini-XXXXXX";
    if (const char* folder = ::mkdtemp(pattern)) m_folder = folder;
    if (m_folder.empty()) return;
    m_copy = m_folder / "file.ini";
    if (auto text = platform::remote::readRemoteFile(m_onShare, 1024 * 1024)) {
      std::ofstream(m_copy, std::ios::binary) << *text;
    }
  }
  ~FarIniFile() {
    // The error_code form is used because an exception must not leave a destructor.
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  FarIniFile(const FarIniFile&) = delete;
  FarIniFile& operator=(const FarIniFile&) = delete;

  // Reads the copy made by the constructor, so later changes to the far file are not seen.
  int readInt(std::string_view section, std::string_view key, int fallback) const {
    if (m_folder.empty()) return fallback;
    return platform::ini::readInt(m_copy, section, key, fallback);
  }
  // The value is set in the local copy and then the whole file is sent back. A change made to the
  // far file since the constructor read it is overwritten, so the object should be short-lived.
  DWORD write(std::string_view section, std::string_view key, std::string_view value) {
    if (m_folder.empty()) return err::kCannotMake;
    if (const Status written = platform::ini::writeString(m_copy, section, key, value); !written)
      return written.code();
    return platform::remote::copyFileToRemote(m_copy.string(), m_onShare);
  }

 private:
  std::u16string m_onShare;
  std::filesystem::path m_folder;
  // Lies inside m_folder, so removing that folder takes the copy with it.
  std::filesystem::path m_copy;
};

// The uninstall entry "Vigilor IS", derived from this machine's entry of that name.
void writeInformationServerUninstallEntry(const RegistryKey& farRoot, const std::u16string& folder) {
  // Without an entry on this machine nothing is written. Names and version numbers come from the
  // local entry, while the paths are built from the far folder.
  const std::u16string path = std::u16string(kUninstallKey) + u"Vigilor IS";
  auto local = RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!local) return;
  auto key = farRoot.createSubkey(path);
  if (!key) return;
  const RegistryKey& entry = key->key;
  // Stored twice: plain as UninstallPath, and in quotes with the argument IS as UninstallString.
  const std::u16string uninstall = below(folder, u"VGUninst.exe");
  (void)putAnsi(entry, "DisplayIcon", ansi(below(folder, u"VGXT.ico")));
  for (const char* name : {"DisplayName", "Publisher"}) {
    if (auto text = local->stringValue(std::string_view(name))) (void)putAnsi(entry, name, *text);
  }
  (void)putAnsi(entry, "InstallLocation", ansi(folder));
  (void)putAnsi(entry, "UninstallPath", ansi(uninstall));
  (void)putAnsi(entry, "UninstallString", "\"" + ansi(uninstall) + "\" IS");
  for (const char* name : {"VersionMajor", "VersionMinor"}) {
    if (auto value = local->dwordValue(std::string_view(name)))
      (void)entry.setDword(std::string_view(name), *value);
  }
}

// Returns nothing: errors are traced and the install goes on to create its services. `folder` is
// the path on the far host, for the uninstall entry, and `uncHome` is the same folder through the
// share.
void setUpInformationServerStore(const std::u16string& server, const std::u16string& folder,
                                 const std::u16string& uncHome, const WCHAR* account,
                                 const WCHAR* password) {
  auto root = platform::connectRegistry(u"\\\\" + server, platform::RootKey::LocalMachine);
  if (!root) {
    traceError("RemoteSetupAgent: remote registry = %u", root.code());
    return;
  }
  auto homeKey = root->createSubkey(kHomeKeyPath);
  if (!homeKey) {
    traceError("RemoteSetupAgent: home key = %u", homeKey.code());
    return;
  }
  (void)writeHomeLanguageAndVersion(homeKey->key, true);
  writeInformationServerUninstallEntry(*root, folder);
  if (const DWORD stored = SetUserInformationKey(&*root, account, password, 0);
      stored != err::kSuccess) {
    traceError("RemoteSetupAgent: SetUserInformationKey = %u", stored);
  }
  (void)writeHomeLanguageAndVersion(homeKey->key, false);
  (void)homeKey->key.setString(u"UncHomeDirectory", uncHome);
}

// `recurse` applies to both the size count and the copying; `from` and `to` are the progress range
// passed to the copying.
struct SubFolder {
  std::u16string_view name;
  bool recurse;
  BYTE from;
  BYTE to;
};
constexpr SubFolder kAgentFolders[] = {
    {u"AgentLog", false, 76, 79}, {u"VglrShare", true, 80, 85}, {u"SMS", true, 86, 89},
    {u"OVAgent", false, 82, 90},  {u"PJX", false, 91, 93},
};

// Step 7: the sub-folders; the first error is the result (a missing source folder is none).
DWORD copyAgentFolders(std::u16string_view sourceFolder, const std::u16string& share,
                       const std::u16string& targetOnShare, const Reporter& report) {
  // One failing folder does not stop the others: if SMS fails with 112, OVAgent and PJX are still
  // tried and 112 is returned.
  DWORD first = err::kSuccess;
  for (const auto& folder : kAgentFolders) {
    const std::u16string from = platform::joinPath(sourceFolder, folder.name);
    std::uint64_t bytes = 0;
    // Any error in measuring skips the folder without counting as a failure, so optional folders
    // may be missing from the source.
    if (folderSize(from, folder.recurse, bytes) != err::kSuccess) continue;
    // Checked anew for each folder, because the folders copied before it have already used some of
    // the space.
    DWORD result = checkFreeSpace(share, bytes);
    if (result == err::kSuccess) {
      const std::u16string to = platform::joinPath(targetOnShare, folder.name);
      result = DUDU_CopyAllFiles(from.c_str(), to.c_str(), folder.recurse ? 1 : 0,
                                 static_cast<DWORD>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)),
                                 folder.from, folder.to, report.language, report.callback,
                                 report.context);
    }
    if (result != err::kSuccess) {
      traceError("RemoteSetupAgent: copying %s = %u", platform::toUtf8(folder.name), result);
      if (first == err::kSuccess) first = result;
    }
  }
  return first;
}

// Up to the main copying an error ends the install at once. After it the remaining steps are
// carried out regardless, and `result` keeps the first error among the sub-folders, the
// information server and the agent.
DWORD installInformationServer(const WCHAR* sourceFolder, const std::u16string& server,
                               std::u16string target, const WCHAR* account,
                               const WCHAR* password, const Reporter& report) {
  std::u16string share = adminShareName(server, target);
  ShareUse use(share);
  VersionProbe probe;
  int major = 0;
  DWORD result =
      connectAndProbe(server, use, share, account, password, report, probe, major, true);
  if (result != err::kSuccess) return result;
  target = onFarDrive(server, target);
  report(9002, 24);
  // A single attempt, without the retries that the scan service install allows.
  auto manager = openManagerWithRetries(server, 1);
  if (!manager) return manager.code();
  if (auto there = startWhenPresent(*manager, kInformationServer, err::kServiceExists))
    return *there;
  // The old scan service gives a different result from an information server that is already
  // there, so the caller can tell the two cases apart.
  if (auto older = startWhenPresent(*manager, kOldScanService, kOtherProductVersion)) return *older;

  // 5. The scan service's folder when it is there; the program files.
  if (auto scan = manager->openService(kScanService)) {
    auto folder = serviceFolder(*scan);
    if (!folder) return folder.code();
    // The scan service may run from an "x64" folder; that part is removed so that the home folders
    // are compared.
    result = installedVersionCheck(server, target, withoutX64(*folder), share);
    if (result != err::kSuccess) return result;
  } else if (scan.code() != err::kServiceDoesNotExist) {
    return scan.code();
  }
  const std::u16string targetOnShare = pathOnShare(share, target);
  result = checkRemoteDirectoryAccessRight(targetOnShare);
  if (result != err::kSuccess) return result;
  std::uint64_t bytes = 0;
  // Counts just the files directly in the source folder; the sub-folders are measured and copied
  // one by one in step 7.
  result = folderSize(sourceFolder, false, bytes);
  if (result != err::kSuccess) return result;
  result = checkFreeSpace(share, bytes);
  if (result != err::kSuccess) return result;
  result = DUDU_CopyAllFiles(sourceFolder, targetOnShare.c_str(), 0,
                             static_cast<DWORD>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)), 25,
                             75, report.language, report.callback, report.context);
  if (result != err::kSuccess) return result;

  // 6. to 8.
  if (const DWORD removed =
          platform::remote::deleteRemoteFile(platform::joinPath(targetOnShare, u"Entity.cfg"));
      removed != err::kSuccess) {
    // Just traced, as the install does not depend on the file having been there.
    traceInfo("RemoteSetupAgent: delete Entity.cfg = %u", removed);
  }
  // An error here does not return: the store and the services are still set up, and the error is
  // kept for the end.
  result = copyAgentFolders(sourceFolder, share, targetOnShare, report);
  setUpInformationServerStore(server, farPath(share, target), targetOnShare, account, password);

  // 9. The information server.
  report(9005, 90);
  const platform::ServiceConfig config =
      serviceDefinition(platform::kServiceAutoStart,
                        quotedProgram(share, target, kInformationServerProgram),
                        kInformationServerName);
  DWORD started = err::kSuccess;
  // A service that could not be created is not started; its creation error takes the place of the
  // start result.
  if (auto hub = manager->createService(kInformationServer, config)) {
    started = startAndWait(*hub, {});
  } else {
    started = hub.code();
  }
  if (started != err::kSuccess) traceError("RemoteSetupAgent: InfoHub start = %u", started);
  // An earlier copying error has priority over the start error, which is then found in the trace
  // alone.
  if (result == err::kSuccess) result = started;
  report(9006, 98);

  // 10. The agent.
  auto agent = manager->createService(
      kAgentService,
      serviceDefinition(platform::kServiceDemandStart,
                        quotedProgram(share, below(target, u"OVAgent"), kAgentProgram), kAgentName));
  const std::u16string agentOnShare = platform::joinPath(targetOnShare, u"OVAgent");
  // The FarIniFile is a temporary, gone with its local folder before the error is looked at. This
  // runs whether or not the agent service was created.
  if (const DWORD written = FarIniFile(platform::joinPath(agentOnShare, u"Product.ini"))
                                .write("Product_Info", "UpdateInfo", "1");
      written != err::kSuccess) {
    traceError("RemoteSetupAgent: Product.ini = %u", written);
  }
  if (agent) {
    // A Register value of 0 starts the agent now and makes its start automatic. Any other value,
    // including the fallback 1, leaves it at demand start and not started.
    if (FarIniFile(platform::joinPath(agentOnShare, u"Agent.ini")).readInt("RegisterInfo", "Register", 1) == 0) {
      (void)agent->start({});
      platform::ServiceConfigChange change;
      // The start type is the one setting filled in; the agent was created with demand start.
      change.startType = platform::kServiceAutoStart;
      if (const Status changed = agent->changeConfig(change); !changed)
        traceError("ChangeOVAgentSvStartType = %u", changed.code());
    }
    report(9006, 100);
  } else if (result == err::kSuccess) {
    result = agent.code();
  }
  return result;
}

}  // namespace

// The pause after the copying, kept between 25 and 300 seconds: a stored 10 gives 25, 60 stays 60,
// and 900 gives 300. A missing key or value gives 25.
DWORD remoteSetupWaitSeconds() {
  auto key = RegistryKey::open(platform::RootKey::LocalMachine,
                               std::u16string(kHomeKeyPath) + u"\\VglrService");
  DWORD seconds = 25;
  if (key) {
    if (auto value = key->dwordValue(std::string_view("RemoteSetupWaitSeconds"))) seconds = *value;
  }
  return std::clamp<DWORD>(seconds, 25, 300);
}

}  // namespace vg::common::detail

using namespace vg::common::detail;

// Every pointer except the callback and its context is required. nsKeyOut must have room for 128
// bytes and is filled just when the service started and its key could be read.
DWORD DUDU_RemoteSetupVglrSvc(const WCHAR* sourceFolder, const WCHAR* server,
                              const WCHAR* targetPath, const WCHAR* account, const WCHAR* password,
                              DWORD language, DUDU_ProgressCallback callback, void* context,
                              char* nsKeyOut) {
  if (sourceFolder == nullptr || server == nullptr || targetPath == nullptr ||
      account == nullptr || password == nullptr || nsKeyOut == nullptr) {
    return err::kInvalidParameter;
  }
  // The language is cut to its low 16 bits.
  const Reporter report{static_cast<WORD>(language), callback, context};
  // At most the first 15 characters of the server name are used, for the connections as well as
  // for the trace.
  const std::u16string serverName(platform::utf16Prefix(server, 15));
  const DWORD result = installScanService(sourceFolder, serverName, targetPath, account, password,
                                          report, nsKeyOut);
  traceInfo("DUDU_RemoteSetupVglrSvc(%s) = %u", platform::toUtf8(serverName), result);
  return result;
}

// Takes the same arguments as the scan service install, without a key buffer, since this install
// reads no key back. The callback and its context may be null here too.
DWORD DUDU_RemoteSetupVglrAgent(const WCHAR* sourceFolder, const WCHAR* server,
                                const WCHAR* targetPath, const WCHAR* account,
                                const WCHAR* password, DWORD language,
                                DUDU_ProgressCallback callback, void* context) {
  if (sourceFolder == nullptr || server == nullptr || targetPath == nullptr ||
      account == nullptr || password == nullptr) {
    return err::kInvalidParameter;
  }
  const Reporter report{static_cast<WORD>(language), callback, context};
  const std::u16string serverName(platform::utf16Prefix(server, 15));
  const DWORD result =
      installInformationServer(sourceFolder, serverName, targetPath, account, password, report);
  traceInfo("DUDU_RemoteSetupVglrAgent(%s) = %u", platform::toUtf8(serverName), result);
  return result;
}
