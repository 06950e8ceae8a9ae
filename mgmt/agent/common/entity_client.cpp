// Binding the entity SDK library.
#include "mgmt/agent/common/entity_client.h"

#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "platform/os/module.h"
#include "platform/os/paths.h"

namespace vg::agent {

std::string entityClientPath() {
  // A variable that is set but empty counts as unset.
  if (const char* path = std::getenv("VG_BQX_ENTITY_PATH"); path && *path) return path;
  return (platform::executableDir() / "libBQX_Entity.so").string();
}

// The binding is tried once per process. A failed attempt also completes the once-flag, so later
// calls keep returning nullptr even if the library appears afterwards.
const EntityClient* sharedEntityClient() {
  static EntityClient client;
  static bool bound = false;
  static std::once_flag once;
  std::call_once(once, [] {
    auto module = platform::loadModule(entityClientPath());
    if (!module) return;
    // Pointers are collected in a local copy and published only when all five are found, so a
    // partly bound client is never handed out.
    EntityClient found;
    auto bind = [&](const char* name, auto& target) {
      auto symbol = platform::moduleSymbol(*module, name);
      if (!symbol) return false;
      // The target's own type supplies the cast, so the signatures declared in EntityClient must
      // match the library's exports; nothing checks them here.
      target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(*symbol);
      return true;
    };
    if (bind("KHV_EN_registerEntity", found.registerEntity) &&
        bind("KHV_EN_unregisterEntity", found.unregisterEntity) &&
        bind("KHV_EN_logonEntity", found.logonEntity) &&
        bind("KHV_EN_logoffEntity", found.logoffEntity) &&
        bind("MR_EN_setHeartbeatMode", found.setHeartbeatMode)) {
      // The module is not freed on this path, because the copied pointers lead into it.
      client = found;
      bound = true;
    } else {
      (void)platform::freeModule(*module);
    }
  });
  return bound ? &client : nullptr;
}

}  // namespace vg::agent
