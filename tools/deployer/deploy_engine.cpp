// The deploy run over the remote-administration layer: the far store, service manager and
// administrative share of each scan server.
#include "tools/deployer/deploy_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/home_key_path.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/remote/remote_files.h"
#include "platform/service/service_manager.h"

namespace vg::deployer {
namespace {

// Tried in this order until one yields PROCESSOR_ARCHITECTURE: the second path is read when the
// first cannot be opened and also when it opens but lacks the value.
constexpr std::u16string_view kEnvironmentKeys[] = {
    u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
    u"SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment"};
// Only the ImagePath value is read from here, to learn which folder the service runs from; a
// missing key or value is not an error.
constexpr std::u16string_view kScanServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\VglrSvc";
constexpr std::u16string_view kEngineKey = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine";

// The errors that end the trying of further drive names.
bool endsTrying(DWORD code) {
  // Another drive letter cannot cure these: the share or the account was refused. connectRemote
  // then gives up after one attempt instead of repeating the log-on for up to 26 letters.
  return code == err::kAccessDenied || code == err::kBadNetName || code == err::kInvalidPassword ||
         code == err::kLogonFailure || code == 1907 /* password must change */;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) {
    // The test is on the text built so far, so separators fall between parts only: "a" and "b"
    // with ", " give "a, b", and an empty list gives an empty string.
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace

// A function-local static is built once even when several threads arrive together, so all callers
// in the process share one set of letters.
DriveNames& DriveNames::instance() {
  static DriveNames names;
  return names;
}
bool DriveNames::claim(char letter) {
  std::lock_guard lock(m_mutex);
  // Look-up and insertion are one step under the lock, so two runs cannot both get the same
  // letter. The set knows only letters claimed through this class; it does not ask the system.
  return m_used.insert(letter).second;
}
void DriveNames::release(char letter) {
  std::lock_guard lock(m_mutex);
  m_used.erase(letter);
}

namespace {

// The program file an image path names: the quoted part, else the whole text up to its first
// argument (" -" or " /").
std::string imageProgram(const std::string& imagePath) {
  // A quoted path may hold blanks and be followed by arguments: "C:\My App\a.exe" -k gives C:\My
  // App\a.exe. Without a closing quote, everything after the first one is taken.
  if (imagePath.starts_with('"')) {
    const auto end = imagePath.find('"', 1);
    return imagePath.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  // npos is the largest size_t, so min keeps the earliest argument mark found and leaves npos,
  // meaning the whole text, when there is none. A blank alone does not end the path: C:\My
  // App\a.exe -k gives C:\My App\a.exe.
  std::size_t end = std::string::npos;
  for (const char* argument : {" -", " /"}) end = std::min(end, imagePath.find(argument));
  return imagePath.substr(0, end);
}

}  // namespace

bool programInFolder(const std::string& folder, const std::string& imagePath) {
  const std::string program = imageProgram(imagePath);
  std::string trimmed = folder;
  while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/'))
    trimmed.pop_back();
  // Ensures a separator and at least one more character can follow the folder, which also keeps
  // the index below in range. An empty image path ends here, so an unknown service image counts as
  // not in the folder.
  if (program.size() <= trimmed.size() + 1) return false;
  if (platform::toLower(program.substr(0, trimmed.size())) != platform::toLower(trimmed))
    return false;
  // Without this check a folder would match a longer sibling name that merely begins the same way.
  const char separator = program[trimmed.size()];
  if (separator != '/' && separator != '\\') return false;
  return program.find_first_of("/\\", trimmed.size() + 1) == std::string::npos;
}

TargetFolder targetFolder(const std::string& home, const std::string& architecture,
                          const std::string& serviceImage) {
  TargetFolder target{home, architecture != "AMD64"};
  if (!target.is32Bit) {
    std::string trimmed = home;
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/'))
      trimmed.pop_back();
    const bool endsInX64 = trimmed.size() >= 3 &&
                           platform::toLower(trimmed.substr(trimmed.size() - 3)) == "x64";
    // An installation that runs its 64-bit scan service from the program folder itself keeps
    // its files there: an "x64" folder beside it would never be read.
    if (!endsInX64 && !programInFolder(home, serviceImage)) {
      const char separator = home.find('\\') != std::string::npos ? '\\' : '/';
      target.folder = trimmed + separator + "x64";
    }
  }
  return target;
}

// Any error suppresses the success text and the file names, while notes are appended in both
// cases. One file and one note give "Success! (Deploy files: a) (service X is not installed)".
std::string resultText(const std::vector<std::string>& errors,
                       const std::vector<std::string>& deployedNames,
                       const std::vector<std::string>& notes) {
  std::string text;
  if (!errors.empty()) {
    text = joined(errors, "; ");
  } else if (deployedNames.empty()) {
    text = "Success!";
  } else {
    text = "Success! (Deploy files: " + joined(deployedNames, ", ") + ")";
  }
  if (!notes.empty()) text += " (" + joined(notes, "; ") + ")";
  return text;
}

// Everything known about one server's turn. deployServer creates it afresh, getServerInfo fills in
// the folder and bitness, and the later steps add errors, notes and names, so nothing carries over
// from one server to the next.
struct DeployEngine::ServerState {
  std::string name;
  std::u16string name16;
  bool local = false;
  // Stays true until getServerInfo has read the target.
  bool is32Bit = true;
  bool connectionOpen = false;
  // The store's connection kept past its step for the copy that follows: one log-on per
  // server, not two.
  bool connectionHeld = false;
  std::string remoteFolder;  // with the mapped drive name for a far target, for the log
  std::string farFolder;     // the folder as a path of the target
  // 0 means that no letter is claimed; disconnectRemote relies on this to release a letter once
  // only.
  char driveLetter = 0;
  // Decides the outcome: a single entry makes the server's result a failure, even if files were
  // copied.
  std::vector<std::string> errors;
  std::vector<std::string> notes;
  std::vector<std::string> deployedNames;

  // An empty name selects this computer's own registry and service manager, so the same calls
  // serve local and far targets.
  std::u16string machine() const { return local ? std::u16string() : u"\\\\" + name16; }
};

// Only a reference to the log is kept, so the log must outlive the engine.
DeployEngine::DeployEngine(const DeployLog& log, Callbacks callbacks)
    : m_log(log), m_callbacks(std::move(callbacks)) {
  // If the system gives no name, m_localName stays empty and a named server is treated as far
  // until setLocalComputerName is called.
  if (auto name = platform::computerName()) m_localName = *name;
}

// Adds only to the server's result, as in "The registry cannot be reached (5) {GetNSServerInfo}";
// callers write their own log lines.
void DeployEngine::recordError(ServerState& state, const std::string& text, const char* step) {
  state.errors.push_back(text + " {" + step + "}");
}

// Runs the whole job on the calling thread, callbacks included. An error on one server does not
// end the loop, so the return value says nothing about the outcome: that reaches the caller
// through the result callback alone.
int DeployEngine::deployNow(DWORD mask, const std::string& user, std::string password,
                            const std::vector<std::string>& servers,
                            const std::atomic<bool>& cancel) {
  m_log.line("");
  m_log.line("");
  m_log.enter("DeployNow");
  if (mask == 0) return -1;
  m_user = user;
  m_password = std::move(password);
  ItemPreparation preparation(m_log);
  const PreparedFiles files = preparation.prepare(mask);
  for (const std::string& server : servers) {
    // Cancelling is looked at only between servers. One whose turn has begun is finished, so its
    // halted services get their start attempt; each remaining server is still reported.
    if (cancel.load()) {
      const ServerResult result{server, "Not deployed: the run was cancelled", false};
      m_log.serverLine(server, result.text);
      if (m_callbacks.result) m_callbacks.result(result);
      continue;
    }
    deployServer(server, files);
  }
  // The characters are overwritten first because clear() only sets the length to zero and leaves
  // them in the buffer.
  std::fill(m_password.begin(), m_password.end(), '\0');
  m_password.clear();
  m_log.leave("DeployNow");
  m_log.line("");
  m_log.line("");
  return 0;
}

// Looks the target up first and touches services and files only if that worked. Whatever fails,
// control comes back here, so one result line is logged and reported per server.
void DeployEngine::deployServer(const std::string& server, const PreparedFiles& files) {
  ServerState state;
  state.name = server;
  state.name16 = platform::toUtf16(server);
  // Compares names without regard to case. An IP address or a full DNS name of this computer does
  // not match and takes the remote path.
  state.local = platform::toLower(server) == platform::toLower(m_localName);
  m_log.serverLine(server, server);
  if (m_callbacks.serverStarted) m_callbacks.serverStarted(server);
  // Failures of the lookup, checks and unpacking belong to every server's line.
  state.errors = files.errors;

  if (getServerInfo(state)) {
    if (state.local) {
      deployFiles(state, files);
    } else if (connectRemote(state, true)) {
      deployFiles(state, files);
      disconnectRemote(state, true);
    }
  }
  // The look-up and the copy each called connectHost. disconnectRemote has ended the copy's
  // connection, and this call ends the one held since the look-up, also when the second connect
  // failed.
  if (state.connectionHeld) {
    (void)platform::remote::disconnectHost(state.name16);
    state.connectionHeld = false;
  }
  ServerResult result{server, resultText(state.errors, state.deployedNames, state.notes),
                      state.errors.empty()};
  m_log.serverLine(server, result.text);
  if (m_callbacks.result) m_callbacks.result(result);
}

// Connects to the host, and with `driveShare` also claims a drive letter that stays claimed until
// disconnectRemote. On failure no letter is kept and the error is already recorded, so the caller
// must not call disconnectRemote.
bool DeployEngine::connectRemote(ServerState& state, bool driveShare) {
  constexpr char kStep[] = "ConnectRemoteNS";
  m_log.enter(kStep, state.name);
  platform::remote::Account account{platform::toUtf16(m_user), platform::toUtf16(m_password)};
  DWORD error = err::kNotConnected;
  if (driveShare) {
    for (char letter = 'Z'; letter >= 'A'; --letter) {
      if (!DriveNames::instance().claim(letter)) {
        // This is what gets reported if every letter is taken; otherwise a later attempt
        // overwrites it.
        error = 85;  // the drive name is in use
        continue;
      }
      error = platform::remote::connectHost(state.name16, &account);
      if (error == 0) {
        state.driveLetter = letter;
        break;
      }
      // A letter whose connection failed goes back at once, or it would stay blocked for the life
      // of the process.
      DriveNames::instance().release(letter);
      if (endsTrying(error)) break;
    }
  } else {
    error = platform::remote::connectHost(state.name16, &account);
  }
  // Wipes this function's UTF-16 copy on success and failure alike, which is why it comes before
  // the error check.
  std::fill(account.password.begin(), account.password.end(), u'\0');
  if (error != 0) {
    const std::string message = m_callbacks.systemMessage ? m_callbacks.systemMessage(error) : "";
    const std::string text = logText("dwError=%d, '%s'", static_cast<int>(error), message.c_str());
    m_log.line(text);
    recordError(state, text, kStep);
    return false;
  }
  if (driveShare) {
    state.remoteFolder = std::string(1, state.driveLetter) + ":" + state.farFolder;
  }
  state.connectionOpen = true;
  m_log.leave(kStep, state.name);
  return true;
}

// Must follow a successful connectRemote with the same `driveShare`. Holding affects only the host
// connection; a claimed drive letter is released either way.
void DeployEngine::disconnectRemote(ServerState& state, bool driveShare, bool hold) {
  if (hold) {
    state.connectionHeld = true;
  } else {
    (void)platform::remote::disconnectHost(state.name16);
  }
  if (driveShare && state.driveLetter != 0) {
    DriveNames::instance().release(state.driveLetter);
    state.driveLetter = 0;
  }
  state.connectionOpen = false;
  m_log.leave("DisConnectRemoteNS", state.name);
}

// Reads the processor type, the home folder and the scan service's image path from the target's
// registry, and derives the folder to copy into. Only a missing registry or home folder is fatal;
// the processor type and image path have fallbacks.
bool DeployEngine::getServerInfo(ServerState& state) {
  constexpr char kStep[] = "GetNSServerInfo";
  m_log.enter(kStep, state.name);
  // Returns directly because nothing was connected. From here on every exit goes through `finish`,
  // or the host connection would be left open.
  if (!state.local && !connectRemote(state, false)) return false;
  // After a good look-up the connection stays for the copy (released when the server is done).
  const auto finish = [&](bool ok) {
    if (!state.local) disconnectRemote(state, false, ok);
    return ok;
  };
  auto root = platform::connectRegistry(state.machine(), platform::RootKey::LocalMachine);
  if (!root) {
    m_log.serverLine(state.name, "GetNSServerInfo RegConnectRegistry Fail.");
    recordError(state, logText("The registry cannot be reached (%u)", root.code()), kStep);
    return finish(false);
  }
  // GetNSSystemInfo: the target's processor.
  m_log.enter("GetNSSystemInfo", state.name);
  std::string architecture;
  bool opened = false;
  for (const auto path : kEnvironmentKeys) {
    auto key = root->openSubkey(path);
    if (!key) continue;
    // Set even if the value is then missing: it records that a key could be opened, not that the
    // processor type is known.
    opened = true;
    if (auto value = key->stringValue(std::string_view("PROCESSOR_ARCHITECTURE"))) {
      architecture = value->substr(0, 9);
      break;
    }
  }
  if (!opened) m_log.serverLine(state.name, "GetNSSystemInfo:: RegOpenKeyEx Fail.");
  m_log.leave("GetNSSystemInfo", state.name);

  auto home = root->openSubkey(common::kHomeKeyPath);
  if (!home) {
    const std::string text = logText(
        "GetNSServerInfo RegOpenKeyEx (Software\\NorvaleSoft\\Vigilor\\CurrentVersion) failed=%d",
        static_cast<int>(home.code()));
    m_log.serverLine(state.name, text);
    recordError(state, text, kStep);
    return finish(false);
  }
  auto folder = home->stringValue(std::string_view("HomeDirectory"));
  // An empty or overlong path is refused like a missing one. As the read itself succeeded there,
  // the log shows the file-not-found code in place of a registry error.
  if (!folder || folder->empty() || folder->size() >= 260) {
    const std::string text =
        logText("GetNSServerInfo RegQueryValueEx (HomeDirectory) failed=%d",
               static_cast<int>(folder ? err::kFileNotFound : folder.code()));
    m_log.serverLine(state.name, text);
    recordError(state, text, kStep);
    return finish(false);
  }
  // Where the target's scan service runs from (its service entry's image path).
  std::string serviceImage;
  if (auto service = root->openSubkey(kScanServiceKey))
    if (auto image = service->stringValue(std::string_view("ImagePath"))) serviceImage = *image;
  // If neither environment key opened, is32Bit decides, and it still has its starting value, true.
  // A key without the value leaves `architecture` empty, which also means 32-bit.
  const TargetFolder target = targetFolder(
      *folder, opened ? architecture : (state.is32Bit ? "" : "AMD64"), serviceImage);
  state.is32Bit = target.is32Bit;
  state.farFolder = target.folder;
  state.remoteFolder = target.folder;
  m_log.serverLine(state.name, logText("GetNSServerInfo m_b32BitNS=(%d), m_szRemoteFilePath =(%s)",
                                      state.is32Bit ? 1 : 0, state.remoteFolder.c_str()));
  m_log.leave(kStep, state.name);
  return finish(true);
}

// Returns 0 once the service is stopped, else an error code; logging and recording are left to
// deployFiles. The manager is opened anew for each service.
DWORD DeployEngine::stopService(ServerState& state, const std::u16string& name) {
  auto manager = platform::ServiceManager::open(state.machine());
  if (!manager) return manager.code();
  auto service = manager->openService(name);
  if (!service) return service.code();
  auto stopped = service->control(platform::kServiceControlStop);
  // A service that was not running counts as stopped. deployFiles does not remember this, so it
  // asks for that service to be started afterwards as well.
  if (!stopped) return stopped.code() == err::kServiceNotActive ? 0 : stopped.code();
  platform::ServiceStatus status = *stopped;
  int polls = 0;
  // Waits a second before each query and makes at most kStopPolls (180) of them, about three
  // minutes. Any state other than stop-pending ends the wait, and only stopped then counts as
  // success.
  do {
    platform::clock().sleepFor(std::chrono::milliseconds(1000));
    auto queried = service->queryStatus();
    if (!queried) return queried.code();
    status = *queried;
  } while (status.currentState == platform::kServiceStopPending && ++polls < kStopPolls);
  return status.currentState == platform::kServiceStopped ? 0 : err::kServiceRequestTimeout;
}

// Asks for the start and waits until the service reports running, so 0 means that it was seen
// running and not merely that the request was accepted.
DWORD DeployEngine::startService(ServerState& state, const std::u16string& name) {
  auto manager = platform::ServiceManager::open(state.machine());
  if (!manager) return manager.code();
  auto service = manager->openService(name);
  if (!service) return service.code();
  if (Status started = service->start(); !started) return started.code();
  // Only the running state or a failed query ends the wait early. A service that stops again uses
  // up all 120 polls, about two minutes, before the timeout is returned.
  for (int poll = 0; poll < kStartPolls; ++poll) {
    platform::clock().sleepFor(std::chrono::milliseconds(1000));
    auto queried = service->queryStatus();
    if (!queried) return queried.code();
    if (queried->currentState == platform::kServiceRunning) return 0;
  }
  return err::kServiceRequestTimeout;
}

// Halts the services, copies the files, then starts the services. There is no early return: a
// failed stop or copy is recorded and the work goes on, so the start loop is reached and the
// target is not left with its services halted.
void DeployEngine::deployFiles(ServerState& state, const PreparedFiles& files) {
  constexpr char kStep[] = "DeployFileToNS";
  m_log.enter(kStep, state.name);
  for (const char16_t* service : kHaltedServices) {
    const std::string name = platform::toUtf8(service);
    const DWORD result = stopService(state, service);
    m_log.serverLine(state.name, logText(result != 0 ? "DeployFile::SMStopService(%s) Error=%d"
                                                    : "DeployFile::SMStopService(%s) OK=%d",
                                        name.c_str(), static_cast<int>(result)));
    // A service the target does not have is no error here; the start loop turns it into a note.
    if (result != 0 && result != err::kServiceDoesNotExist) {
      recordError(state, logText("The service %s did not stop (%u)", name.c_str(), result), kStep);
    }
  }
  const auto& list = state.is32Bit ? files.list32 : files.list64;
  m_log.serverLine(state.name,
                   logText("DeployFile::begin copy file count=(%d)", static_cast<int>(list.size())));
  state.deployedNames.clear();
  for (const DeployFile& file : list) {
    // Listed before the copy is tried. That does not mislead, because resultText shows the names
    // only when no error was recorded.
    state.deployedNames.push_back(file.name);
    const std::string source = file.source.string();
    std::string destination = state.remoteFolder + "/" + file.name;
    DWORD error = 0;
    if (state.local) {
      const std::filesystem::path target = std::filesystem::path(state.farFolder) / file.name;
      // The data goes to a neighbouring name first and is renamed when complete, so a copy that
      // breaks off leaves the existing file under the real name untouched. Being in the same
      // folder makes the rename a move within one volume.
      const std::filesystem::path part = target.string() + ".vgpart";
      std::error_code code;
      std::filesystem::create_directories(target.parent_path(), code);
      std::filesystem::copy_file(file.source, part,
                                 std::filesystem::copy_options::overwrite_existing, code);
      if (!code) std::filesystem::rename(part, target, code);
      if (code) {
        // This call overwrites `code`, so the original reason is gone and every local failure is
        // reported as access denied.
        std::filesystem::remove(part, code);
        error = err::kAccessDenied;
      }
    } else {
      std::string far = state.farFolder + "/" + file.name;
      for (char& c : far)
        if (c == '/') c = '\\';
      if (!far.empty() && far.front() != '\\') far.insert(far.begin(), '\\');
      const std::u16string unc = u"\\\\" + state.name16 + u"\\" +
                                 std::u16string(1, static_cast<char16_t>(state.driveLetter)) +
                                 u"$" + platform::toUtf16(far);
      // Names with a subfolder, such as sub/a.dll, need that folder on the target first. The
      // result is dropped because a missing folder shows up as the copy's own error.
      if (file.name.find('/') != std::string::npos) {
        (void)platform::remote::createRemoteFolders(unc.substr(0, unc.rfind(u'\\')));
      }
      error = platform::remote::copyFileToRemote(source, unc);
    }
    if (error == 0) {
      m_log.serverLine(state.name, logText("DeployFile::Copy success: %s --> %s", source.c_str(),
                                          destination.c_str()));
      const std::string leaf = file.source.filename().string();
      // The version is written only after the matching file has arrived, so a failed copy does not
      // change it. The prefix is compared in lower case, and a version of 0 means there is nothing
      // to write.
      if (files.cleanupTemplateVersion != 0 && platform::toLower(leaf).starts_with("rsx.ptn")) {
        writeRegister(state, "rptversion", files.cleanupTemplateVersion);
      }
    } else {
      const std::string text =
          logText("DeployFile::Copy failed(Error=%d): %s --> %s [%s]", static_cast<int>(error),
                 source.c_str(), destination.c_str(), state.name.c_str());
      m_log.serverLine(state.name, text);
      recordError(state, text, kStep);
    }
  }
  // Runs through the same list backwards, so the service halted last is started first.
  for (auto it = std::rbegin(kHaltedServices); it != std::rend(kHaltedServices); ++it) {
    const std::string name = platform::toUtf8(*it);
    const DWORD result = startService(state, *it);
    m_log.serverLine(state.name, logText(result != 0 ? "DeployFile::SMStartService(%s) Error=%d"
                                                    : "DeployFile::SMStartService(%s) OK=%d",
                                        name.c_str(), static_cast<int>(result)));
    if (result == err::kServiceDoesNotExist) {
      state.notes.push_back("service " + name + " is not installed");
    } else if (result != 0) {
      recordError(state, logText("The service %s did not start (%u)", name.c_str(), result), kStep);
    }
  }
  m_log.leave(kStep, state.name);
}

// Opens its own registry connection for one value. A failure at any step is recorded, which turns
// the server's result into a failure, but the caller goes on with the remaining files.
void DeployEngine::writeRegister(ServerState& state, const char* name, DWORD value) {
  constexpr char kStep[] = "WriteNSRegister";
  m_log.enter(kStep, state.name);
  auto root = platform::connectRegistry(state.machine(), platform::RootKey::LocalMachine);
  if (!root) {
    m_log.serverLine(state.name, "WriteNSRegister::RegConnectRegistry Fail.");
    recordError(state, "WriteNSRegister::RegConnectRegistry Fail.", kStep);
    return;
  }
  auto key = root->openSubkey(kEngineKey);
  if (!key) {
    m_log.serverLine(state.name, "WriteNSRegister::RegOpenKeyExA Fail.");
    recordError(state, "WriteNSRegister::RegOpenKeyExA Fail.", kStep);
    return;
  }
  if (!key->setDword(std::string_view(name), value)) {
    m_log.serverLine(state.name, "WriteNSRegister::RegSetValueExA Fail.");
    recordError(state, "WriteNSRegister::RegSetValueExA Fail.", kStep);
    return;
  }
  m_log.leave(kStep, state.name);
}

}  // namespace vg::deployer
