// Stand-ins for the router tests: a resolver of a test network, a table of settings, and hop
// messages as another router (or a hostile peer) would write them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mgmt/router/rml_header.h"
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

// A table of settings whose SSLPrivateKey value is "<key file>\n<pass phrase>".
class TlsTableSource final : public ConfigSource {
 public:
  TableSource table;
  std::optional<std::string> get(const char* key) override { return table.get(key); }
  int set(const char* key, const std::string& value) override { return table.set(key, value); }
  std::optional<std::vector<KeyItem>> keyItems(const std::string&) override { return std::nullopt; }
  std::optional<PrivateKeyValue> privateKey(const std::string& value) override {
    const std::size_t split = value.find('\n');
    if (split == std::string::npos) return std::nullopt;
    return PrivateKeyValue{value.substr(0, split), value.substr(split + 1)};
  }
};

// A hop message: a header naming `previousHop` (the sender's HostID) and `body`.
inline std::vector<unsigned char> hopMessage(const std::string& previousHop, const std::string& destination,
                                             std::uint16_t level, const std::vector<unsigned char>& body) {
  FakeResolver names;
  std::mutex lock;
  RmlHeaders headers(names, lock);
  std::vector<unsigned char> out;
  if (headers.BQX_refreshRscHostID(previousHop) != 0 ||
      headers.writeRMLHeader(static_cast<std::uint32_t>(body.size()), 1, level, destination, out) != 0)
    return {};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace vg::mgmt::router
