// What the information server's benchmarks stand on: a host root of their own, a test data
// manager installed as the information server's store, a name resolver, and scan server programs
// of the build started on loopback addresses, all listening on one RPC port with one pairing key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/scan_server_host.h"
#include "infohub/common_exports.h"
#include "infohub/data/data_manager.h"
#include "infohub/tests/fake_data_manage.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/agent_link/agent_identity.h"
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

  // The information server's home folder `folder` (created) and a key of its own: the key text,
  // empty when it cannot be set.
  std::string useInformationServerHome(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    auto homeKey = home();
    auto isKey = infohub::common_exports::GenerateKey();
    if (!homeKey.setString(std::string_view("HomeDirectory"), folder.string()) ||
        !homeKey.createSubkey("InformationServer") || !isKey ||
        infohub::common_exports::SetLocalISKey(*isKey) != 0)
      return {};
    return *isKey;
  }

  // `name` leads to `address`, and the store holds its pairing key.
  void alias(platform::RegistryKey& homeKey, const std::string& name, const std::string& address) {
    resolver.alias(name, address);
    ready = storeServerKey(homeKey, name, key) && ready;
  }
};

// A scan server's side of the agent link in the benchmark's process: it reports as `name` to the
// information server on 127.0.0.1, under the information server's key `isKey`.
inline std::shared_ptr<const platform::rpc::AgentLinkIdentity> scanServerLinkIdentity(
    std::string isKey, std::u16string name) {
  auto identity = std::make_shared<platform::rpc::AgentLinkIdentity>();
  identity->computerName = [name] { return name; };
  identity->localKeyBlockText = [] { return std::string(); };
  identity->agentKey = [isKey]() -> Expected<std::string> { return isKey; };
  identity->agentName = [] { return std::u16string(u"127.0.0.1"); };
  identity->agentAddress = [] { return std::u16string(u"127.0.0.1"); };
  identity->keyBytes = [](std::string_view text) {
    std::array<BYTE, 16> bytes{};
    infohub::common_exports::KeyBytes(std::string(text), bytes.data());
    return bytes;
  };
  identity->isValidKeyText = [](std::string_view text) {
    return infohub::common_exports::IsValidKey(std::string(text));
  };
  return identity;
}

}  // namespace vg::bench
