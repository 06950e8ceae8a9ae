// The launcher: mode checks, the install folder, the checked copies in a private work folder,
// the start of the working copy and the hand-over.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/os/module.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "platform/sync/named_objects.h"
#include "uninst/command_line.h"
#include "uninst/debug_output.h"
#include "uninst/prompts.h"
#include "uninst/uninstall_mode.h"
#include "uninst/uninstall_state.h"
#include "uninst/uninstaller.h"
#include "uninst/work_folder.h"

namespace vg::uninst {
namespace {

// Upper limit of the first wait after the start; running out of it is not a failure.
constexpr DWORD kStartSignalWaitMs = 5000;
constexpr DWORD kHandshakePollMs = 100;
constexpr char kHandshakeSubkey[] = "Uninstall";

// In silent mode prompts() is not even called, so a GUI that starts on first use stays unstarted.
void literalError(const UninstallServices& services, bool silent, const char* text) {
  if (!silent) (void)services.prompts().messageBox(text, "Error", BoxIcon::None, BoxButtons::Ok);
}

bool homeSubkeyExists(const char* subkey) {
  return platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                     std::string(kHomeKey) + "\\" + subkey)
      .ok();
}

// A missing key and a missing value both give nullopt; an empty value comes back as an empty
// string, which the caller must check itself.
std::optional<std::string> homeString(const char* name) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, std::string_view(kHomeKey));
  if (!key) return std::nullopt;
  auto value = key->stringValue(std::string_view(name));
  if (!value) return std::nullopt;
  return *value;
}

// `IsAdministrator` for one service: it opens for stop and delete on this computer.
bool serviceAccessible(std::u16string_view name) {
  auto manager = platform::ServiceManager::open();
  return manager && manager->openService(name).ok();
}

// The folder the product's system libraries are loaded from: the working copy finds them there
// (its own libraries come first, from its work folder).
std::string systemLibraryFolder() {
  // Looks up the module that holds the code of loadModule and takes its folder; an empty result
  // means that the lookup failed.
  auto module = platform::moduleOfAddress(reinterpret_cast<const void*>(&platform::loadModule));
  return module ? module->path.parent_path().string() : std::string();
}

}  // namespace

UninstallEnd CopyFilesAndRun(std::span<const std::string> arguments,
                             const UninstallServices& services) {
  const auto parsed = parseLauncherArguments(arguments);
  // When parsing fails the silent flag is unknown and counts as off, so the refusal is shown in a
  // box.
  const bool silent = parsed && parsed->silent;
  const auto mode = parsed ? modeFromWord(parsed->modeWord) : std::nullopt;
  if (!mode) {
    literalError(services, silent, "Unknown parameter!\nExit uninstall.");
    return UninstallEnd::Refused;
  }

  // The folder read last is the install folder.
  std::optional<std::string> folder;
  // The mode is a set of bits, so several of these blocks can run in one call and each must pass
  // its own checks. With all three bits set, ConsoleDirectory replaces the first HomeDirectory and
  // the last block reads HomeDirectory again. The NotInstalled and ServiceNotOpened exits show no
  // box here.
  if ((mode->mode & kModeInformationServer) != 0) {
    if (!homeSubkeyExists("Agent")) return UninstallEnd::NotInstalled;
    if (!serviceAccessible(u"InfoHub")) return UninstallEnd::ServiceNotOpened;
    folder = homeString("HomeDirectory");
  }
  if ((mode->mode & kModeConsole) != 0) {
    folder = homeString("ConsoleDirectory");
    if (!folder) return UninstallEnd::NotInstalled;
  }
  if ((mode->mode & kModeScanServer) != 0) {
    if (!homeSubkeyExists("Engine")) return UninstallEnd::NotInstalled;
    if (!serviceAccessible(u"VglrSvc")) return UninstallEnd::ServiceNotOpened;
    folder = homeString("HomeDirectory");
  }
  // "NW" reads no folder: it has nothing to copy from, so it is refused like a missing one.
  if (!folder || folder->empty()) {
    literalError(services, silent, "Can't find install path.\nExit uninstall");
    return UninstallEnd::NoInstallFolder;
  }

  auto workFolder = makeWorkFolder();
  if (!workFolder) {
    debugOutput("CopyFilesAndRun: no work folder (%u)\n", workFolder.code());
    literalError(services, silent, "Uninstall Fail!");
    return UninstallEnd::WorkFolderFailed;
  }
  for (const auto& file : kCopiedFiles) {
    const auto source = std::filesystem::path(*folder) / file.name;
    std::error_code error;
    // Only an optional file may be absent; a missing required one goes on to copyVerified.
    if (!file.required && !std::filesystem::exists(source, error)) continue;
    // One failed copy ends the whole attempt, and the work folder is removed first so that a
    // partial set is not left behind.
    if (auto copied = copyVerified(source, *workFolder / file.name); !copied) {
      debugOutput("CopyFilesAndRun: copy of %s failed (%u)\n", source.string(), copied.code());
      (void)removeWorkFolder(*workFolder);
      literalError(services, silent, "Uninstall Fail!");
      return UninstallEnd::WorkFolderFailed;
    }
  }

  // The first entry of kCopiedFiles is the one that gets started, so the program must stay at the
  // head of that table.
  const auto program = (*workFolder / kCopiedFiles[0].name).string();
  const auto workingArguments = workingCopyArguments(parsed->modeWord, *folder, arguments);
  debugOutput("CopyFilesAndRun[%s]\n", commandLineText(program, workingArguments));
  platform::StartOptions options;
  options.workingDirectory = *workFolder;
  std::string libraries = workFolder->string();
  // The loader searches from left to right, so the copies in the work folder win. An empty system
  // folder is left out, because an empty item in LD_LIBRARY_PATH means the current directory.
  if (auto system = systemLibraryFolder(); !system.empty()) libraries += ":" + system;
  options.environment = platform::environmentWith({{"LD_LIBRARY_PATH", libraries}});
  // From a successful start on, the launcher leaves the work folder alone: the working copy runs
  // in it and loads its libraries from there.
  auto workingCopy = platform::Process::start(program, workingArguments, options);
  if (!workingCopy) {
    debugOutput("CopyFilesAndRun: start failed (%u)\n", workingCopy.code());
    (void)removeWorkFolder(*workFolder);
    literalError(services, silent, "Uninstall Fail!");
    return UninstallEnd::StartFailed;
  }

  // The result of the wait is unused: a signal only shortens it, and after 5000 ms, or when the
  // event cannot be created, the launcher goes on to the registry check.
  if (auto started = platform::NamedEvent::create(kSecondEventName, platform::ResetMode::Auto)) {
    (void)platform::waitOne(*started, kStartSignalWaitMs);
  }
  const std::string handshake = std::string(kHomeKey) + "\\" + kHandshakeSubkey;
  // Ends when the handshake key can be opened or when the wait on the working copy returns
  // anything but a timeout, as it does once that process has exited. Each round lasts up to 100
  // ms, and the number of rounds has no limit.
  while (!platform::RegistryKey::open(platform::RootKey::LocalMachine, handshake).ok()) {
    if (workingCopy->wait(kHandshakePollMs) != err::kWaitTimeout) break;
  }
  // Deletes the key for the next run, whose loop would otherwise find it at once and not wait for
  // its own working copy. Done is returned even when the process ended without creating the key.
  if (auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                              std::string_view(kHomeKey))) {
    (void)home->deleteSubkey(std::string_view(kHandshakeSubkey));
  }
  return UninstallEnd::Done;
}

}  // namespace vg::uninst
