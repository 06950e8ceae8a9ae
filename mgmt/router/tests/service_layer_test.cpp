// The service layer's start in one process: its keys, the data directory, the local addresses,
// the key readers on start and on reload, and the token builders.
#include "mgmt/router/service_layer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mgmt/router/router_context.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

namespace vg::mgmt::router {
namespace {

// Runs the service layer inside the test process, against a configuration table, a fake resolver,
// a manual clock and a temporary directory. The constructor starts the router before each test,
// but BQX_initSL() is left to the tests, which first change the configuration to provoke a result.
// The same table is read again on every later call, so a test must put right one broken key before
// it tries the next. The single key readers and the token builders are called directly, without
// the full start.
struct ServiceLayerTest : ::testing::Test {
  testing::TempHostRoot root;
  TableSource config{{{"HostID", "top:4343>me:4343"},
                      {"GUID", "00000000000000000000000000000001"},
                      {"OuterPort", "4343"},
                      {"InnerPort", "1234"},
                      {"KHVVersion", "5.8"}}};
  FakeResolver names;
  platform::ManualClock clock;
  RouterContext router{config, names, clock};

  ServiceLayerTest() {
    std::filesystem::create_directories(root.path() / "dat");
    config.values["BQX_DAT_PATH"] = (root.path() / "dat").string();
    names.names["local"] = {"10.0.0.1", "10.0.0.2"};
    EXPECT_EQ(router.start(), 0);
  }
  ServiceLayer& service() { return router.service(); }
};

TEST_F(ServiceLayerTest, StartReadsKeysAndCreatesTheDataFiles) {
  ASSERT_EQ(service().BQX_initSL(), 0);
  EXPECT_EQ(service().innerPort(), 1234);
  EXPECT_EQ(service().khvMajor(), 5u);
  // The digit after the dot counts as hundreds: "5.8" gives major 5 and minor 800, not 8.
  EXPECT_EQ(service().khvMinor(), 800u);
  EXPECT_EQ(service().activeState(), kRouterActive);
  EXPECT_TRUE(service().ipTransparency());
  EXPECT_FALSE(service().remoteConnect());
  ASSERT_EQ(service().localAddresses().size(), 2u);
  // Looks at the address as it lies in memory. In network order the fourth byte is the last
  // number, so 2 means 10.0.0.2.
  const auto* first = reinterpret_cast<const unsigned char*>(&service().localAddresses()[0]);
  EXPECT_EQ(first[3], 2);  // the last address of the list comes first
  EXPECT_TRUE(std::filesystem::exists(root.path() / "dat" / "bqx_entity.bak"));
  EXPECT_EQ(service().servers().count(), 4);
  EXPECT_EQ(service().entities().count(), 20);
  EXPECT_EQ(service().components().count(), 10);
  // The start itself writes this key back. operator[] would insert an empty text for a missing
  // key, so the check covers both absent and empty.
  EXPECT_FALSE(config.values["HostFQDN"].empty());
}

TEST_F(ServiceLayerTest, StartFailures) {
  config.values["InnerPort"] = "";
  EXPECT_EQ(service().BQX_initSL(), -1);
  config.values["InnerPort"] = "1234";
  config.values["EnableIPTransparency"] = "yes";
  EXPECT_EQ(service().BQX_initSL(), -1);
  // An empty switch is accepted, so the next failure can come only from the refused writes.
  config.values["EnableIPTransparency"] = "";
  config.refuseSets = true;  // no host facts
  EXPECT_EQ(service().BQX_initSL(), -1);
  // The error trace lives outside the fixture, so it is emptied here to keep these errors out of
  // later tests.
  clearErrStack();
}

TEST_F(ServiceLayerTest, KeyReadersOnStartAndOnReload) {
  struct Case {
    const char* value;
    bool start;
    int result;
    bool expected;  // the switch afterwards, from true
  };
  for (const Case& c : {Case{"0", true, 0, false}, Case{"1", true, 0, true}, Case{"2", true, -1, true},
                        Case{"", true, 0, true}, Case{"", false, 0, true}}) {
    config.values["EnableIPTransparency"] = "1";
    // Puts the switch to true before each case. Only "0" turns it off; "2" is refused and the
    // empty text accepted, and both leave it as it was.
    ASSERT_EQ(service().readIpTransparency(true), 0);
    config.values["EnableIPTransparency"] = c.value;
    EXPECT_EQ(service().readIpTransparency(c.start), c.result) << c.value;
    EXPECT_EQ(service().ipTransparency(), c.expected) << c.value;
  }
  // Remote connections: missing on reload means off.
  config.values["EnableRemoteConnect"] = "1";
  ASSERT_EQ(service().readRemoteConnect(true), 0);
  EXPECT_TRUE(service().remoteConnect());
  config.values.erase("EnableRemoteConnect");
  ASSERT_EQ(service().readRemoteConnect(true), 0);
  EXPECT_TRUE(service().remoteConnect());
  // The argument separates start (true) from reload (false): the same missing key has just left
  // the switch on at start and now turns it off.
  ASSERT_EQ(service().readRemoteConnect(false), 0);
  EXPECT_FALSE(service().remoteConnect());
  // The save folder: written with '/', kept at start when missing, cleared on reload.
  config.values["SaveFilePath"] = "C:\\khv\\save";
  ASSERT_EQ(service().readSaveFilePath(true), 0);
  EXPECT_EQ(service().saveFilePath(), "C:/khv/save");
  config.values.erase("SaveFilePath");
  ASSERT_EQ(service().readSaveFilePath(true), 0);
  EXPECT_TRUE(service().saveFilePath());
  ASSERT_EQ(service().readSaveFilePath(false), 0);
  EXPECT_FALSE(service().saveFilePath());
  clearErrStack();
}

TEST_F(ServiceLayerTest, TokenBuilders) {
  struct Case {
    // A pointer to the member function lets the three builders share the checks; they differ only
    // in the id, which fills both id fields.
    int (ServiceLayer::*build)(const char*, BQX_Token**);
    std::int32_t id;
  };
  for (const Case& c : {Case{&ServiceLayer::BQX_getDMToken, -1}, Case{&ServiceLayer::BQX_getBQXToken, 0},
                        Case{&ServiceLayer::BQX_getOVToken, -2}}) {
    BQX_Token* token = nullptr;
    ASSERT_EQ((service().*c.build)("LocalHost", &token), 0);
    EXPECT_EQ(token->kind, 1);
    EXPECT_EQ(token->magic, 0x0609);
    EXPECT_EQ(token->connectionId, c.id);
    EXPECT_EQ(token->secondId, c.id);
    // The name "LocalHost" is not kept as given: the token carries the configured HostID.
    EXPECT_STREQ(token->hostId, "top:4343>me:4343");
    EXPECT_EQ(BQX_freeToken(token), 0);
  }
  BQX_Token* token = nullptr;
  // 234 characters is the longest host id taken; one more is refused below.
  ASSERT_EQ(service().BQX_getDMToken(std::string(234, 'h').c_str(), &token), 0);
  BQX_freeToken(token);
  // Emptied right before the refused call, so that the 0 read afterwards shows the length error
  // left no trace.
  clearErrStack();
  EXPECT_EQ(service().BQX_getDMToken(std::string(235, 'h').c_str(), &token), KHV_ERR_MAX_TOKEN_LEN);
  EXPECT_EQ(getTopErrorCode(), 0);  // not traced
  EXPECT_EQ(service().BQX_getOVToken(nullptr, &token), KHV_ERR_ILLEGAL_PARAM);
  clearErrStack();
}

}  // namespace
}  // namespace vg::mgmt::router
