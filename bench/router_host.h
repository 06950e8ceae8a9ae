// A router on a temporary host for the benchmarks: KHV.cfg with free ports, the router's
// certificate, and `bqx` started and listening.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "tests/integration/router_tls.h"

namespace vg::bench {

// The router's inner (SDK) port once it listens; 0 when it did not start.
inline std::uint16_t startRouter(const std::filesystem::path& root,
                                 std::unique_ptr<testing::ChildProgram>& router) {
  namespace fs = std::filesystem;
  const std::uint16_t inner = testing::freeTcpPort();
  const std::uint16_t outer = testing::freeTcpPort();
  for (const char* folder : {"khv", "home", "dat"}) fs::create_directories(root / folder);
  mgmt::KHV_setCfgDir((root / "khv").c_str());
  for (const auto& [key, value] :
       std::map<std::string, std::string>{{"InnerPort", std::to_string(inner)},
                                          {"OuterPort", std::to_string(outer)},
                                          {"HostID", "host1:" + std::to_string(outer)},
                                          {"GUID", "0123456789AB-CDEF0123-4567-89AB-CDEF"},
                                          {"HomeDirectory", (root / "home").string()},
                                          {"BQX_DAT_PATH", (root / "dat").string()},
                                          {"DebugLogPath", (root / "debug").string()}})
    mgmt::KHV_setCfgData(key.c_str(), value.c_str());
  testing::writeRouterTls(root / "pki", "host1");
  router = std::make_unique<testing::ChildProgram>("bqx", std::vector<std::string>{});
  return router->waitForTcpPort(inner) ? inner : 0;
}

}  // namespace vg::bench
