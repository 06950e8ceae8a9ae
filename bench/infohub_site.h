// What the information server's benchmarks stand on: a host root of their own, a test data
// manager installed as the information server's store, a name resolver, and scan server programs
// of the build started on loopback addresses, all listening on one RPC port with one pairing key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/scan_server_host.h"
#include "infohub/data/data_manager.h"
#include "infohub/tests/fake_data_manage.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::bench {

struct InfoHubSite {
  testing::TempHostRoot root;
  rpc::testing_support::FixedNameResolver resolver;
  platform::ScopedResolver scopedResolver{resolver};
  infohub::testing::FakeDataManage dataMan;
  infohub::ScopedDataMan installed{dataMan};
  std::vector<std::unique_ptr<testing::ChildProgram>> servers;
  const std::string key;
  // The port every scan server listens on, written where the information server reads it.
  const std::uint16_t rpcPort = testing::freeTcpPort();
  bool ready = true;

  explicit InfoHubSite(std::string pairingKey) : key(std::move(pairingKey)) {
    platform::ensureDirectory(platform::configDir());
    ready = platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "5168",
                                       std::to_string(rpcPort))
                .ok();
  }

  platform::RegistryKey home() { return rpc::detail::openHomeKey(rpc::detail::kHomeKey).value(); }

  void start(const std::string& program, const std::string& address,
             const std::vector<std::string>& extra) {
    servers.push_back(startScanServer(root.path(), program, address, rpcPort, key, extra));
    ready = ready && servers.back() != nullptr;
  }

  // `name` leads to `address`, and the store holds its pairing key.
  void alias(platform::RegistryKey& homeKey, const std::string& name, const std::string& address) {
    resolver.alias(name, address);
    ready = storeServerKey(homeKey, name, key) && ready;
  }
};

}  // namespace vg::bench
