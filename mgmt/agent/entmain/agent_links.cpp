// Binding the router client library.
#include "mgmt/agent/entmain/agent_links.h"

#include <cstdlib>

#include "mgmt/agent/entmain/bind_export.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"

namespace vg::agent {
namespace {

// Finds the router client library, loads it and resolves its three entry points by name. The
// caller's table is filled only when all three are found; otherwise the problem text says what was
// missing.
constexpr const char* kLibrary = "the router client library";

}  // namespace

std::string routerClientPath() {
  // A variable that is set but empty counts as unset.
  if (const char* path = std::getenv("VG_BQX_COMMON_PATH"); path && *path) return path;
  return (platform::executableDir() / "libBQX_Common.so").string();
}

bool bindRouterClient(const std::string& path, RouterClient& client, std::string& problem) {
  auto module = platform::loadModule(path);
  if (!module) {
    problem = "cannot load the router client library " + path;
    return false;
  }
  // Collected in a local first, so a failed bind leaves the caller's client unchanged.
  RouterClient bound;
  auto bind = [&](const char* name, auto& target) {
    return bindExport(*module, name, target, kLibrary, problem);
  };
  if (!bind("MR_connect", bound.connect) ||
      !bind("MR_disconnect", bound.disconnect) ||
      !bind("MR_setMaxSecurity", bound.setMaxSecurity)) {
    (void)platform::freeModule(*module);
    return false;
  }
  client = bound;
  return true;
}

}  // namespace vg::agent
