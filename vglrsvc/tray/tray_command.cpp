// The tray program's command, its tip file and the change to the session's user (setuid(2)).
#include "vglrsvc/tray/tray_command.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/core/error.h"
#include "platform/os/paths.h"

namespace vg::vglrsvc {

// Turns the two arguments into a verb and a tip, keeps the tip on disk and readies the process for
// the user's desktop. The program parses first, then writes or removes the tip file under the
// identity it was started with, and changes user only once the environment names a display.
// Failures of the file and identity steps come back as codes, with 0 for success.
std::optional<TrayCommand> parseTrayCommand(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return std::nullopt;
  const std::string& verb = arguments[0];
  if (verb != "1" && verb != "2" && verb != "3") return std::nullopt;
  std::string tip = arguments[1];
  // The tip may come quoted as the command line gives it.
  if (tip.size() >= 2 && tip.front() == '"' && tip.back() == '"') tip = tip.substr(1, tip.size() - 2);
  return TrayCommand{verb[0] - '0', tip};
}

std::filesystem::path trayTipFile() {
  return platform::runDir() / "tray" / "VglrSvc.tip";
}

DWORD keepTipFile(const TrayCommand& command) {
  const auto file = trayTipFile();
  std::error_code error;
  if (command.verb == 3) {
    // A file that is already gone leaves the error clear, so a repeated delete still succeeds.
    std::filesystem::remove(file, error);
    return error ? err::fromErrno(error.value()) : err::kSuccess;
  }
  if (!platform::ensureDirectory(file.parent_path())) return err::kPathNotFound;
  // The new tip is written beside the target, so the rename stays within one directory and
  // replaces the old tip in one step.
  const auto temporary = file.parent_path() / (file.filename().string() + ".new");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << command.tip;
    // Flushing here brings out a write error before the rename, so the previous tip file survives
    // a failed write.
    if (!out.flush()) return err::kWriteFault;
  }
  std::filesystem::rename(temporary, file, error);
  return error ? err::fromErrno(error.value()) : err::kSuccess;
}

bool desktopReachable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = ::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

DWORD becomeSessionUser() {
  const char* name = ::getenv("LOGNAME");
  if (::geteuid() != 0 || name == nullptr || *name == '\0') return err::kSuccess;
  const passwd* user = ::getpwnam(name);
  if (user == nullptr) return err::kNoneMapped;
  if (user->pw_uid == 0) return err::kSuccess;
  // The groups must change while the process is still root, since setuid gives up the right to do
  // so.
  if (::initgroups(user->pw_name, user->pw_gid) != 0 || ::setgid(user->pw_gid) != 0 ||
      ::setuid(user->pw_uid) != 0) {
    return err::fromErrno(errno);
  }
  const std::string runtime = "/run/user/" + std::to_string(user->pw_uid);
  ::setenv("HOME", user->pw_dir, 1);
  // For uid 1000 this tests /run/user/1000; without that directory both session variables keep
  // their inherited values.
  if (::access(runtime.c_str(), X_OK) == 0) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime + "/bus").c_str(), 1);
  }
  return err::kSuccess;
}

}  // namespace vg::vglrsvc
