// Registry trees of the product: the fixed list and the deletion.
#include "uninst/registry_cleanup.h"

#include <string>

#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "uninst/debug_output.h"
#include "uninst/uninstall_state.h"

namespace vg::uninst {

// Deletes registry trees of the product, limited to the keys listed in isRemovableKey.
// RemoveRegistryTree makes that check first, so a further key must join the list before it can be
// deleted. Whole paths are compared: a subkey that is not listed is refused by itself, though it
// goes when a listed parent's tree is deleted.
bool isRemovableKey(std::string_view path) {
  const std::string home = kHomeKey;
  const std::string entries = std::string(kProgramEntriesKey) + "\\";
  const std::string removable[] = {
      home + "\\Engine",
      home + "\\Agent",
      home + "\\Uninstall",
      home,
      kVigilorKey,
      std::string(kDebugLogKey) + "\\vglr",
      kDebugLogKey,
      kMakerKey,
      kEventSourceKey,
      entries + "Vigilor IS",
      entries + "Vigilor for NT",
      entries + "Vigilor Management Console",
  };
  for (const auto& key : removable)
    if (platform::equalsNoCase(path, key)) return true;
  return false;
}

int RemoveRegistryTree(std::string_view path) {
  if (!isRemovableKey(path)) {
    debugError("RemoveRegistryTree: %s is not a key of the product, left alone\n", path);
    return 0;
  }
  const auto root = platform::RegistryKey::root(platform::RootKey::LocalMachine);
  // A key that does not open counts as gone, so repeating a removal still reports success.
  if (!platform::RegistryKey::open(platform::RootKey::LocalMachine, path).ok()) return 1;
  if (const Status deleted = root.deleteTree(path); !deleted) {
    debugError("RemoveRegistryTree: %s not deleted (%u)\n", path, deleted.code());
    return 0;
  }
  debugOutput("RemoveRegistryTree: %s deleted\n", path);
  return 1;
}

bool HasNoSubkeys(std::string_view path) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!key) return true;
  // Asking for the subkey at index 0 is enough: if there is none, there are no others.
  return !key->subkeyName(0).ok();
}

}  // namespace vg::uninst
