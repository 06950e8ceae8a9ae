// Test support: a host root whose RPC ports are free ports of this machine, and a fixed
// computer name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/text.h"

#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::rpc::testing_support {

// Names this host "SCANHOST"; names given aliases resolve to their address, other lookups go
// to the system.
class FixedNameResolver final : public platform::Resolver {
 public:
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    for (const auto& [name, address] : m_aliases) {
      if (platform::compareNoCase(name, host) == 0) {
        auto parsed = platform::SocketAddress::parse(address, port);
        if (!parsed) return fail(parsed.code());
        return std::vector<platform::SocketAddress>{*parsed};
      }
    }
    return m_system.lookup(host, port);
  }
  // A name of another machine that resolves to `address` (a test peer on this one).
  void alias(std::string name, std::string address) {
    m_aliases.emplace_back(std::move(name), std::move(address));
  }
  Expected<std::string> nameOf(const platform::SocketAddress& address, bool numericOnly) override {
    return m_system.nameOf(address, numericOnly);
  }
  Expected<std::string> hostName() override { return std::string("scanhost"); }

 private:
  platform::SystemResolver m_system;
  std::vector<std::pair<std::string, std::string>> m_aliases;
};

// Maps a product port to a free port (or to `target` when given) in this host root.
inline std::uint16_t mapPort(std::uint16_t productPort, std::uint16_t target = 0) {
  platform::ensureDirectory(platform::configDir());
  if (target == 0) target = vg::testing::freeTcpPort();
  (void)platform::ini::writeString(platform::productConfigFile(), "RpcPorts",
                                   std::to_string(productPort), std::to_string(target));
  return target;
}

}  // namespace vg::rpc::testing_support
