// A router host for the daemon's tests: a temporary root with a KHV.cfg of free ports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mgmt/bqxcommon/bqx_common.h"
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

// Lower-case hexadecimal of bytes.
inline std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The bytes of lower- or upper-case hexadecimal (hexOf's inverse).
inline std::string bytesOf(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  return bytes;
}

// How often `part` stands in `text` (overlapping places counted).
inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A scripted management server's log reply ("x:" and the hexadecimal body): the total, the
// product type, the source ID and a document of the reply type with its ReturnCode, each text
// with its NUL.
inline std::string logReply(const char* type, const char* returnCode) {
  const std::string product = std::string("SLF_PRODUCT_KZDQ") + '\0';
  const std::string source = std::string("server") + '\0';
  const std::string document = std::string("<?xml version='1.0'?><Document><MSG Type='") + type +
                               "'><P Name='ReturnCode' Value='" + returnCode +
                               "'/></MSG></Document>" + '\0';
  const auto total =
      static_cast<std::uint32_t>(4 + product.size() + source.size() + document.size());
  const std::string length{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                           static_cast<char>(total >> 8), static_cast<char>(total)};
  return "x:" + hexOf(length + product + source + document);
}

// A command's body as the scripted management server sends it ("x:"-less hexadecimal): the
// total, the product type, the source ID and the document, each text with its NUL.
inline std::string commandBody(const std::string& document) {
  const std::string rest =
      std::string("SLF_PRODUCT_KZDQ") + '\0' + "server" + '\0' + document + '\0';
  const auto total = static_cast<std::uint32_t>(4 + rest.size());
  const std::string length{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                           static_cast<char>(total >> 8), static_cast<char>(total)};
  return hexOf(length + rest);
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

// The router of this host with a scripted management server (bqx_sdk_peer ms, answering per
// `serverFile`.script and recording each body into `serverFile`.log), this process connected.
struct ManagementServerTest : BqxDaemonTest {
  std::unique_ptr<testing::ChildProgram> router;
  std::unique_ptr<testing::ChildProgram> server;
  fs::path serverFile = root.path() / "server";

  // Starts both and connects this process to the router.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startRouterAndServer());
    ASSERT_EQ(MR_connect("127.0.0.1", innerPort), 0);
  }
  void TearDown() override {
    if (MR_attached == 1) MR_disconnect(nullptr);
  }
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
