// A scan server's pairing key, through the service common library.
#include "infohub/data/pairing_key.h"

#include "platform/core/error.h"
#include "platform/os/module.h"

namespace vg::infohub {
namespace {

using SetNSKeyFunction = DWORD (*)(const char*, const char*);

Expected<SetNSKeyFunction> LoadSetNSKey() {
  auto module = platform::loadModule("GdCommon");
  if (!module) return fail(module.code());
  // Kept loaded for the life of the process.
  auto symbol = platform::moduleSymbol(*module, "DUDU_SetNSKeyFromIS");
  if (!symbol) return fail(symbol.code());
  return reinterpret_cast<SetNSKeyFunction>(*symbol);
}

}  // namespace

DWORD SetNSKeyFromIS(const char* serverName, const char* keyText) {
  static const Expected<SetNSKeyFunction> function = LoadSetNSKey();
  if (!function) return function.code();
  return (*function)(serverName, keyText);
}

}  // namespace vg::infohub
