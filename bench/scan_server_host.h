// Scan server programs of the build for the information server's benchmarks: each listens on a
// loopback address of its own with a host root of its own, and the information server's store
// holds the names that lead to it with their pairing key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::bench {

// Starts `program` (vg_infohub_scan_server or vg_infohub_fake_scan_server) on `address`:`port`
// with `key` and the `extra` arguments, on the host root <root>/scan-host-<address>. Null when
// it does not listen within 20 s.
inline std::unique_ptr<testing::ChildProgram> startScanServer(
    const std::filesystem::path& root, const std::string& program, const std::string& address,
    std::uint16_t port, const std::string& key, const std::vector<std::string>& extra = {}) {
  const auto hostRoot = root / ("scan-host-" + address);
  std::filesystem::create_directories(hostRoot);
  std::vector<std::string> arguments{address, std::to_string(port), key};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto server = std::make_unique<testing::ChildProgram>(
      program, arguments,
      std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", hostRoot.string()},
                                                       {"ASAN_OPTIONS", "detect_leaks=0"}});
  if (!server->waitForTcpAddress(address, port, 20000)) return nullptr;
  return server;
}

// The engine stand-in a real scan server loads (its last argument).
inline std::string engineDouble() {
  return (testing::buildBinDir() / "engine-double" / "libEngCore.so").string();
}

// Stores scan server `name` in the store's DOMAIN1 with the pairing key `key`. False when it
// cannot be written.
inline bool storeServerKey(platform::RegistryKey& home, const std::string& name,
                           const std::string& key) {
  auto entry = home.createSubkey("InformationServer\\DOMAIN1\\" + name + "-0");
  return entry && entry->key.setString("NS_GUID", rpc::detail::encipherKeyText(key));
}

}  // namespace vg::bench
