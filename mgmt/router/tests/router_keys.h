// Routers for the end-to-end and link tests: a router context on a table of settings, with RSA
// key pairs made by the openssl command line and installed as its key lists.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "mgmt/router/e2e_keys.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/tests/test_doubles.h"
#include "platform/core/clock.h"
#include "testing/run_program.h"

namespace vg::mgmt::router {

// A key pair in `folder`: "<name>.pem" (private, under pass phrase "secret") and
// "<name>.pub.pem" (SubjectPublicKeyInfo).
inline void makeKeyPair(const std::filesystem::path& folder, const std::string& name, int bits) {
  const auto privatePem = (folder / (name + ".pem")).string();
  const auto publicPem = (folder / (name + ".pub.pem")).string();
  ASSERT_EQ(testing::runProgram("/usr/bin/openssl",
                                {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                 "rsa_keygen_bits:" + std::to_string(bits), "-aes-128-cbc", "-pass",
                                 "pass:secret", "-out", privatePem})
                .exitCode,
            0);
  ASSERT_EQ(testing::runProgram("/usr/bin/openssl", {"pkey", "-in", privatePem, "-passin",
                                                     "pass:secret", "-pubout", "-out", publicPem})
                .exitCode,
            0);
}

inline std::array<unsigned char, 16> guidNumber(unsigned char last) {
  std::array<unsigned char, 16> guid{};
  guid[15] = last;
  return guid;
}

inline std::string guidDigits(unsigned char last) {
  char text[40];
  std::snprintf(text, sizeof text, "000000000000000000000000000000%02X", last);
  return text;
}

// One router on a table of settings, started (end-to-end and window threads running).
struct TestRouter {
  TableSource config;
  FakeResolver names;
  platform::SystemClock unused;
  RouterContext context;
  TestRouter(const std::string& hostId, unsigned char guid,
             std::map<std::string, std::string> extra = {})
      : config({{"HostID", hostId}, {"GUID", guidDigits(guid)}, {"OuterPort", "4343"}}),
        context(config, names, unused) {
    for (auto& [key, value] : extra) config.values[key] = value;
    names.names["local"] = {"10.9.9.9"};
    EXPECT_EQ(context.start(), 0);
  }
  // Installs `file` as a key of this router's private list or as `peerHost`'s public key.
  void addPrivateKey(const std::filesystem::path& file, bool primary = true) {
    auto list = std::make_shared<E2EKeyList>(*context.config().privateKeys());
    const auto settings = context.config().settings();
    ASSERT_EQ(loadE2EKey(*list, kE2EPrivateList, file.c_str(), "secret", settings->hostId.c_str(),
                         settings->guid.data(), 16, primary),
              0);
    std::shared_ptr<const E2EKeyList> live = std::move(list);
    ASSERT_EQ(context.config().swapE2EKeyList(live, kE2EPrivateList), 0);
  }
  void addPublicKey(const std::filesystem::path& file, const std::string& peerHost,
                    unsigned char peerGuid) {
    auto list = std::make_shared<E2EKeyList>(*context.config().publicKeys());
    const auto guid = guidNumber(peerGuid);
    ASSERT_EQ(loadE2EKey(*list, kE2EPublicList, file.c_str(), nullptr, peerHost.c_str(),
                         guid.data(), 16, true),
              0);
    std::shared_ptr<const E2EKeyList> live = std::move(list);
    ASSERT_EQ(context.config().swapE2EKeyList(live, kE2EPublicList), 0);
  }
};

}  // namespace vg::mgmt::router
