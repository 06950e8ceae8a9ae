// A router host for the daemon's tests: a temporary root with a KHV.cfg of free ports.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "tests/integration/router_tls.h"

namespace vg::mgmt {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BqxDaemonTest : ::testing::Test {
  testing::TempHostRoot root;
  fs::path configDir = root.path() / "khv";
  std::uint16_t innerPort = testing::freeTcpPort();
  std::uint16_t outerPort = testing::freeTcpPort();
  std::optional<testing::RouterTls> tls;  // the router's certificate, key and CA

  BqxDaemonTest() {
    fs::create_directories(configDir);
    fs::create_directories(root.path() / "home");
    EXPECT_EQ(KHV_setCfgDir(configDir.c_str()), 0);
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"InnerPort", std::to_string(innerPort)},
             {"OuterPort", std::to_string(outerPort)},
             {"HostID", "host1:" + std::to_string(outerPort)},
             {"GUID", "0123456789AB-CDEF0123-4567-89AB-CDEF"},
             {"HomeDirectory", (root.path() / "home").string()},
             {"BQX_DAT_PATH", (root.path() / "dat").string()},
             {"DebugLogPath", (root.path() / "debug").string()},
             {"BQX_LogInfo", "1"},
             {"BQX_LogWarning", "1"},
             {"BQX_LogError", "1"}})
      set(key, value);
    fs::create_directories(root.path() / "dat");
    tls = testing::writeRouterTls(root.path() / "pki", "host1");
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_EQ(KHV_setCfgData(key.c_str(), value.c_str()), 0) << key;
  }
  std::optional<std::string> get(const char* key) {
    char buffer[8192];
    unsigned short size = sizeof buffer;
    if (KHV_getCfgData(key, buffer, &size) != 0) return std::nullopt;
    return std::string(buffer, size);
  }
  // Waits until the router published its process id.
  bool waitForIds(testing::ChildProgram& router) {
    const std::string pid = std::to_string(router.process().id());
    return router.waitFor([&] { return get("BQX_Process_ID") == pid; }, 60000);
  }
  std::string log(const char* name) { return readFile(root.path() / "debug" / name); }
};

// A router of this host with the test management server on it (bqx_sdk_peer ms), which answers
// as "<serverFile>.script" says and records what it received in "<serverFile>.log".
struct ManagementServerTest : BqxDaemonTest {
  std::unique_ptr<testing::ChildProgram> router;
  std::unique_ptr<testing::ChildProgram> server;
  fs::path serverFile = root.path() / "server";

  void startRouterAndServer() {
    router = std::make_unique<testing::ChildProgram>("bqx", std::vector<std::string>{});
    ASSERT_TRUE(waitForIds(*router));
    ASSERT_TRUE(router->waitForTcpPort(innerPort));
    server = std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer",
        std::vector<std::string>{std::to_string(innerPort), serverFile.string(), "ms"});
    ASSERT_TRUE(server->waitFor([&] { return fs::exists(serverFile); }, 60000));
  }
  void script(const std::vector<std::string>& lines) {
    std::ofstream out(serverFile.string() + ".script");
    for (const std::string& line : lines) out << line << "\n";
  }
};

}  // namespace vg::mgmt
