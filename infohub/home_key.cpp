// The product's home key.
#include "infohub/home_key.h"

namespace vg::infohub {

// Moves the opened or newly created key out to the caller, or passes on the failure's code.
Expected<platform::RegistryKey> OpenHomeKey() {
  auto created = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  if (!created) return fail(created.code());
  return std::move(created->key);
}

}  // namespace vg::infohub
