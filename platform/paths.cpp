// The host root and the folders under it.
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace vg::platform {

// Builds the host's folder paths by joining fixed names to one root, taken from the environment or
// a default. Nothing is cached, and only ensureDirectory touches the disk.
std::filesystem::path hostRoot() {
  const char* root = std::getenv("VIGILOR_ROOT");
  return (root && *root) ? std::filesystem::path(root) : std::filesystem::path("/var/lib/vigilor");
}

std::filesystem::path configDir() { return hostRoot() / "etc"; }
std::filesystem::path runDir() { return hostRoot() / "run"; }
std::filesystem::path logDir() { return hostRoot() / "log"; }
std::filesystem::path dataDir() { return hostRoot() / "data"; }
std::filesystem::path homeDir() { return hostRoot() / "home"; }
std::filesystem::path productConfigFile() { return configDir() / "vigilor.ini"; }

bool ensureDirectory(const std::filesystem::path& folder) {
  std::error_code ec;
  // An existing folder keeps the mode it has.
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder, ec);
  // Creation can fail because another process made the folder first, so what counts is whether it
  // exists now.
  if (ec) return std::filesystem::is_directory(folder, ec);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec,
                               ec);
  // Setting the mode is best effort; its error does not change the result.
  return true;
}

}  // namespace vg::platform
