// Routers in one test process with their transport and SDK channel on real sockets, and the
// certificates and end-to-end keys they share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mgmt/router/router_context.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/tests/router_keys.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "platform/core/clock.h"
#include "platform/os/socket.h"
#include "testing/host_root.h"
#include "testing/test_pki.h"

namespace vg::mgmt::router {

// One CA, the routers' shared certificate for the addresses `names` ("IP:…"), and end-to-end key
// pairs a, b and c.
struct Pki {
  // Members are built in this order: the certificates are written below root, and leaf is issued
  // by pki.
  vg::testing::TempHostRoot root;
  vg::testing::TestPki pki{root.path() / "pki"};
  vg::testing::TestPki::Leaf leaf;
  explicit Pki(const std::vector<std::string>& names = {"IP:127.0.0.1"})
      : leaf(pki.issue("loopback", names)) {
    // Each pair becomes <name>.pem and <name>.pub.pem below root, the names addKeys puts together
    // from its folder argument.
    for (const char* name : {"a", "b", "c"}) makeKeyPair(root.path(), name, 1024);
  }
};

// One router with its transport and its SDK channel, its host id "<address>:<port>" under
// `parent`. Built on the calling thread's network: its listeners and threads live there.
struct HopRouter {
  // The context is built from these three objects, so they are declared before it and outlive it.
  TlsTableSource config;
  FakeResolver names;
  platform::SystemClock unused;
  std::unique_ptr<RouterContext> context;
  std::uint16_t outerPort;
  // Holds 0 until the constructor has bound the SDK listener and read back its port.
  std::uint16_t sdkPort = 0;
  std::string hostId;

  // The order matters: the table is complete before the context reads it, the context starts
  // before the service layer is set up, and the SDK channel comes last, once there is a service to
  // answer it.
  HopRouter(const Pki& pki, const std::filesystem::path& data, const std::string& parent,
            unsigned char guid, std::uint16_t port, bool ioThreads = true,
            std::map<std::string, std::string> extra = {}, const std::string& address = "127.0.0.1",
            const std::vector<std::string>& others = {})
      : outerPort(port) {
    hostId = (parent.empty() ? "" : parent + ">") + address + ":" + std::to_string(port);
    std::filesystem::create_directories(data);
    config.table.values = {{"HostID", hostId},
                           {"GUID", guidDigits(guid)},
                           {"OuterPort", std::to_string(port)},
                           {"InnerPort", "1234"},
                           {"BQX_DAT_PATH", data.string()},
                           {"READER_COUNT", "2"},
                           {"WRITER_COUNT", "2"},
                           {"SSLCertificate", pki.leaf.certificate.string()},
                           {"SSLPrivateKey", pki.leaf.key.string() + "\n"},
                           {"SSLCAFile", pki.pki.caFile().string()}};
    // Applied after the defaults, so a test can replace any of them as well as add keys.
    for (auto& [key, value] : extra) config.table.values[key] = value;
    // The fake resolver is told about this router's address, the name "local" and any other
    // addresses the test will use.
    names.names["local"] = {address};
    names.names[address] = {address};
    for (const std::string& other : others) names.names[other] = {other};
    context = std::make_unique<RouterContext>(config, names, unused);
    // Set before start, which is what brings the transport up.
    context->transport().ioThreads = ioThreads;
    RouterContext::StartOptions options;
    options.transport = true;
    EXPECT_EQ(context->start(options), 0);
    EXPECT_EQ(context->service().BQX_initSL(), 0);
    // Port 0 lets the system choose a free port, so several routers fit in one process; the number
    // is read before the listener is moved into the channel.
    auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 50);
    EXPECT_TRUE(listener.ok());
    sdkPort = listener->localAddress()->port();
    context->service().channel().start(std::move(*listener));
    // Leaves the calling thread's error stack empty, so a test sees only errors from its own
    // steps.
    clearErrStack();
  }
  ~HopRouter() {
    // The channel belongs to the context's service, so it stops first, while the context is still
    // running.
    context->service().channel().stop();
    context->stop();
  }
  RscLayer& transport() { return context->transport(); }
  // Adds this router's private key and its peers' public keys. A failed ASSERT leaves only this
  // function, so the calling test carries on unless it checks for failures itself.
  void addKeys(const std::filesystem::path& folder, const char* own,
               std::initializer_list<std::pair<const HopRouter*, const char*>> peers) {
    // The new key goes into a copy of the current list, which then replaces it whole; keys added
    // earlier are kept and the live list is not edited in place.
    auto privateList = std::make_shared<E2EKeyList>(*context->config().privateKeys());
    const auto settings = context->config().settings();
    ASSERT_EQ(loadE2EKey(*privateList, kE2EPrivateList, (folder / (std::string(own) + ".pem")).c_str(), "secret",
                         settings->hostId.c_str(), settings->guid.data(), 16, true),
              0);
    std::shared_ptr<const E2EKeyList> livePrivate = std::move(privateList);
    ASSERT_EQ(context->config().swapE2EKeyList(livePrivate, kE2EPrivateList), 0);
    auto publicList = std::make_shared<E2EKeyList>(*context->config().publicKeys());
    for (const auto& [peer, name] : peers) {
      // Copied into a local so that guid.data() stays valid during the load, independent of the
      // settings object it was read from.
      const auto guid = peer->context->config().settings()->guid;
      // Filed under the peer's host id and GUID, not this router's, because the key stands for
      // that peer.
      ASSERT_EQ(loadE2EKey(*publicList, kE2EPublicList, (folder / (std::string(name) + ".pub.pem")).c_str(),
                           nullptr, peer->hostId.c_str(), guid.data(), 16, true),
                0);
    }
    std::shared_ptr<const E2EKeyList> livePublic = std::move(publicList);
    ASSERT_EQ(context->config().swapE2EKeyList(livePublic, kE2EPublicList), 0);
  }
};

}  // namespace vg::mgmt::router
