// The host root, the folders under it, the program's location and mount points.
// Linux calls: getenv, readlink of /proc/self/exe, stat.
#include "platform/os/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace vg::platform {

// Builds the host's folder paths from one root, finds the running program's file and works out
// mount points. The folder functions join a fixed name onto hostRoot(), which treats an empty
// variable like an unset one. They only form paths; ensureDirectory is what creates a folder.
std::filesystem::path hostRoot() {
  const char* root = std::getenv("VIGILOR_ROOT");
  return (root && *root) ? std::filesystem::path(root) : std::filesystem::path("/var/lib/vigilor");
}

std::filesystem::path configDir() {
  return hostRoot() / "etc";
}
std::filesystem::path runDir() {
  return hostRoot() / "run";
}
std::filesystem::path logDir() {
  return hostRoot() / "log";
}
std::filesystem::path dataDir() {
  return hostRoot() / "data";
}
std::filesystem::path homeDir() {
  return hostRoot() / "home";
}
std::filesystem::path productConfigFile() {
  return configDir() / "vigilor.ini";
}

bool ensureDirectory(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists is accepted as it is, with its permissions left alone.
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder, ec);
  // Another process may have created the folder in the meantime, so what counts is whether it is
  // there now.
  if (ec) return std::filesystem::is_directory(folder, ec);
  std::filesystem::permissions(folder,
                               std::filesystem::perms::owner_all |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec,
                               ec);
  return true;
}

std::filesystem::path executablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long target without an error, so a completely filled buffer is treated as a
  // failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::filesystem::path executableDir() {
  return executablePath().parent_path();
}

std::filesystem::path driveOf(const std::filesystem::path& path) {
  const std::string text = path.string();
  // A UNC text is answered from its text alone, with no file system lookup.
  if (isUncPath(text)) return std::string(uncRoot(text));
  std::error_code ec;
  std::filesystem::path current = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return {};
  struct stat info {};
  // Climbs to the nearest existing path and leaves its data in info. The root test ends the loop,
  // as the root is its own parent.
  while (::stat(current.c_str(), &info) != 0) {
    if (current == current.root_path()) return current;
    current = current.parent_path();
  }
  // Walk up while the parent is on the same device: the last folder before the device changes is
  // the mount point.
  while (current != current.root_path()) {
    const std::filesystem::path parent = current.parent_path();
    struct stat parentInfo {};
    // With a file system mounted at /data, "/data/a/b" climbs to /data and stops there, because
    // "/" has another device number. info needs no update, since each accepted parent has the same
    // device.
    if (::stat(parent.c_str(), &parentInfo) != 0 || parentInfo.st_dev != info.st_dev) break;
    current = parent;
  }
  return current;
}

}  // namespace vg::platform
