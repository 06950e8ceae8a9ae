// The version check of the console.
#include "console/app/product_version.h"

#include <string_view>

#include "common/home_key_path.h"
#include "console/text/console_trace.h"
#include "platform/registry/registry.h"

namespace vg::console {

// Keeps the "Version" value under the home key in step with the console's own version. It first
// only reads, and returns without writing when the first four characters match, so "5.80.1" is
// left alone while "5.70" or a missing value is overwritten. A failed create or write is ignored.
void DUDU_VerifyProduceVersion() {
  TracePrintf("Admin DUDU_VerifyProduceVersion in");
  using platform::RegistryKey;
  using platform::RootKey;
  auto key = RegistryKey::open(RootKey::LocalMachine, common::kHomeKeyPath);
  if (key) {
    auto value = key->stringValue(std::string_view("Version"));
    if (value && std::string_view(*value).substr(0, 4) == kProductVersion) {
      TracePrintf("Admin DUDU_VerifyProduceVersion out");
      return;
    }
  }
  if (auto created = RegistryKey::create(RootKey::LocalMachine, common::kHomeKeyPath))
    (void)created->key.setString(std::string_view("Version"), std::string_view(kProductVersion));
  TracePrintf("Admin DUDU_VerifyProduceVersion out");
}

}  // namespace vg::console
