// Test support: a host root whose RPC ports are free ports of this machine, and a fixed
// computer name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::rpc::testing_support {

// Names this host "SCANHOST"; lookups go to the system.
class FixedNameResolver final : public platform::Resolver {
 public:
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    return m_system.lookup(host, port);
  }
  Expected<std::string> nameOf(const platform::SocketAddress& address, bool numericOnly) override {
    return m_system.nameOf(address, numericOnly);
  }
  Expected<std::string> hostName() override { return std::string("scanhost"); }

 private:
  platform::SystemResolver m_system;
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
