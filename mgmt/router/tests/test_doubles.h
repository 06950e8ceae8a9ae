// Stand-ins for the router tests: a resolver of a test network and a table of settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mgmt/router/router_config.h"
#include "platform/os/resolver.h"

namespace vg::mgmt::router {

// Names mapped to IPv4 addresses; lookups counted.
class FakeResolver final : public platform::Resolver {
 public:
  std::map<std::string, std::vector<std::string>, std::less<>> names;
  std::string ownName = "local";
  int calls = 0;

  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    ++calls;
    const auto found = names.find(host);
    if (found == names.end()) return fail(11001);
    std::vector<platform::SocketAddress> addresses;
    for (const std::string& text : found->second)
      addresses.push_back(platform::SocketAddress::parse(text, port).value());
    return addresses;
  }
  Expected<std::string> nameOf(const platform::SocketAddress&, bool) override { return fail(11001); }
  Expected<std::string> hostName() override { return ownName; }
};

// Settings from a table; an empty value counts as missing; no key lists.
class TableSource final : public ConfigSource {
 public:
  TableSource() = default;
  explicit TableSource(std::map<std::string, std::string> table) : values(std::move(table)) {}
  std::map<std::string, std::string> values;
  std::optional<std::string> get(const char* key) override {
    const auto found = values.find(key);
    if (found == values.end() || found->second.empty()) return std::nullopt;
    return found->second;
  }
  int set(const char* key, const std::string& value) override {
    if (refuseSets) return -2009;
    values[key] = value;
    return 0;
  }
  bool refuseSets = false;
  std::optional<std::vector<KeyItem>> keyItems(const std::string&) override { return std::nullopt; }
  std::optional<PrivateKeyValue> privateKey(const std::string&) override { return std::nullopt; }
};

}  // namespace vg::mgmt::router
