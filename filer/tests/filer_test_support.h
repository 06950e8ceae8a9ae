// Support of the filer bridge's tests: a resolver with made-up hosts, a temporary root with the
// Filers key.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "filer/detail/settings_keys.h"
#include "platform/os/resolver.h"
#include "platform/os/socket_address.h"
#include "testing/host_root.h"

namespace vg::filer::testing {

// Names map to address lists and addresses to names; anything else is not found (11001).
class TableResolver final : public platform::Resolver {
 public:
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    if (auto parsed = platform::SocketAddress::parse(host, port))
      return std::vector<platform::SocketAddress>{*parsed};
    auto found = names.find(std::string(host));
    if (found == names.end()) return fail(11001);
    std::vector<platform::SocketAddress> addresses;
    for (const auto& text : found->second) addresses.push_back(*platform::SocketAddress::parse(text, port));
    return addresses;
  }
  Expected<std::string> nameOf(const platform::SocketAddress& address, bool) override {
    auto found = reverse.find(address.host());
    if (found == reverse.end()) return fail(11004);
    return found->second;
  }
  Expected<std::string> hostName() override { return std::string("scanhost"); }

  std::map<std::string, std::vector<std::string>> names;
  std::map<std::string, std::string> reverse;
};

inline void addFiler(std::u16string_view name, std::u16string_view ip2 = {}) {
  auto filers = openFilersKey();
  auto key = filers->createSubkey(name);
  if (!ip2.empty()) (void)key->key.setString(u"IP2", ip2);
}

}  // namespace vg::filer::testing
