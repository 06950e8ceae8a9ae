// The transport's start and acceptor with real TLS: certificates from openssl, plain and TLS
// peers of the secure-socket library, s_client, hostile and foreign peers.
#include "mgmt/router/rsc_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "mgmt/router/router_context.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"
#include "platform/os/socket.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/test_pki.h"

namespace vg::mgmt::router {
namespace {

using namespace platform::nvsc;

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

struct Certificates {
  vg::testing::TempHostRoot root;
  vg::testing::TestPki pki{root.path() / "pki"};
  vg::testing::TestPki foreign{root.path() / "foreign", "Foreign CA"};
  vg::testing::TestPki::Leaf router = pki.issue("hosta", {"DNS:hosta", "IP:127.0.0.1"}, "pass-a");
  vg::testing::TestPki::Leaf peer = pki.issue("hostb", {"DNS:hostb"});
  vg::testing::TestPki::Leaf stranger = foreign.issue("hostb", {"DNS:hostb"});
  vg::testing::TestPki::Leaf weak = pki.issue("weak", {"DNS:weak"}, "", 1024);
};

struct RscLayerTest : ::testing::Test {
  static inline std::unique_ptr<Certificates> certificates;
  static void SetUpTestSuite() { certificates = std::make_unique<Certificates>(); }
  static void TearDownTestSuite() { certificates.reset(); }
  const Certificates& c = *certificates;

  std::uint16_t outerPort = vg::testing::freeTcpPort();
  TlsTableSource config;
  FakeResolver names;
  platform::SystemClock clock;
  std::unique_ptr<RouterContext> router;

  void SetUp() override {
    config.table.values = {{"HostID", "hosta:" + std::to_string(outerPort)},
                           {"GUID", "00000000000000000000000000000001"},
                           {"OuterPort", std::to_string(outerPort)},
                           {"InnerPort", std::to_string(vg::testing::freeTcpPort())},
                           {"SSLCertificate", c.router.certificate.string()},
                           {"SSLPrivateKey", c.router.key.string() + "\n" + c.router.passPhrase},
                           {"SSLCAFile", c.pki.caFile().string()}};
  }
  int start() {
    router = std::make_unique<RouterContext>(config, names, clock);
    RouterContext::StartOptions options;
    options.transport = true;
    const int result = router->start(options);
    clearErrStack();
    return result;
  }
  RscLayer& rsc() { return router->transport(); }

};

TEST(WakeupPort, SearchFromOuterPortSkipsOwnPortsAndWrapsIntoRange) {
  const auto first = [](std::uint16_t outer, std::uint16_t inner, std::vector<std::uint16_t> taken) {
    return findWakeupPort(outer, inner, [&](std::uint16_t port) {
      return std::find(taken.begin(), taken.end(), port) == taken.end();
    });
  };
  EXPECT_EQ(first(40000, 40001, {}), 40002);
  EXPECT_EQ(first(40000, 40001, {40002, 40003}), 40004);
  EXPECT_EQ(first(49999, 1, {}), 10000);
  EXPECT_EQ(first(80, 1, {}), 10000);
  EXPECT_EQ(findWakeupPort(40000, 1, [](std::uint16_t) { return false; }), std::nullopt);
}

TEST_F(RscLayerTest, StartFailsOnAWeakKeyAWrongPassPhraseOrNoCaFile) {
  const auto key = c.router.key.string();
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"SSLCertificate", c.weak.certificate.string()},
        {"SSLPrivateKey", key + "\nwrong"},
        {"SSLCAFile", ""}}) {
    SetUp();
    config.table.values[name] = value;
    if (name == "SSLCertificate") config.table.values["SSLPrivateKey"] = c.weak.key.string() + "\n";
    EXPECT_EQ(start(), KHV_ERROR) << name;
    router.reset();
  }
}

}  // namespace
}  // namespace vg::mgmt::router
