// The server list read from the information server's store.
#include "tools/deployer/server_list.h"

#include "common/home_key_path.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::deployer {

// Walks two levels of keys, domains and then their servers, by counting an index up until no
// further name comes back. A domain that cannot be opened is passed over and the others are still
// listed.
Expected<std::vector<std::string>> windowsScanServers() {
  auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  if (!home) return fail(home.code());
  auto store = home->openSubkey(std::u16string_view(u"InformationServer"));
  if (!store) return fail(store.code());
  std::vector<std::string> servers;
  for (DWORD domainIndex = 0;; ++domainIndex) {
    auto domainName = store->subkeyName(domainIndex);
    if (!domainName || domainName->empty() || domainName->size() > 260) break;
    auto domain = store->openSubkey(*domainName);
    if (!domain) continue;
    for (DWORD serverIndex = 0;; ++serverIndex) {
      auto keyName = domain->subkeyName(serverIndex);
      if (!keyName || keyName->empty()) break;
      // The empty name is ruled out above, so back() is valid here. "SCANA-0" has seven characters
      // and keeps the first five, "SCANA".
      if (keyName->back() != u'0' || keyName->size() < 2) continue;
      servers.push_back(platform::toUtf8(keyName->substr(0, keyName->size() - 2)));
    }
  }
  return servers;
}

}  // namespace vg::deployer
