// Two routers in one process, each with its own configuration, resolver and clock.
#include "mgmt/router/router_context.h"

#include <gtest/gtest.h>

#include <map>

#include "mgmt/router/tests/test_doubles.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {
namespace {


TEST(RouterContext, TwoRoutersSideBySide) {
  TableSource topConfig({{"HostID", "top:4343"},
                         {"GUID", "00000000000000000000000000000001"},
                         {"OuterPort", "4343"},
                         {"MaxSecurity", "3"},
                         {"WRITER_COUNT", "2"}});
  TableSource leafConfig({{"HostID", "top:4343>leaf:4343"},
                          {"GUID", "00000000000000000000000000000002"},
                          {"OuterPort", "4344"},
                          {"OutboundPath", "relay:80>"}});
  // The resolvers share no name, so a router that asked the other's resolver would get no address.
  FakeResolver topNames, leafNames;
  topNames.names["leaf"] = {"10.0.0.2"};
  leafNames.names["top"] = {"10.0.0.1"};
  leafNames.names["relay"] = {"10.0.0.3"};
  platform::ManualClock topClock, leafClock;
  RouterContext top(topConfig, topNames, topClock);
  RouterContext leaf(leafConfig, leafNames, leafClock);
  ASSERT_EQ(top.start(), 0);
  ASSERT_EQ(leaf.start(), 0);

  EXPECT_EQ(top.parameters().writerCount, 2);
  EXPECT_EQ(leaf.parameters().writerCount, 4);
  // One message type gets a level per router: MaxSecurity holds it to 3 in top, while leaf sets no
  // maximum and gets 5.
  EXPECT_EQ(top.messageTypes().BQX_getMsgSecurity(201), 3);
  EXPECT_EQ(leaf.messageTypes().BQX_getMsgSecurity(201), 5);

  NextHop hop;
  ASSERT_EQ(top.routing().decide("top:4343>leaf:4343", hop), 0);
  EXPECT_EQ(hop.hop, "10.0.0.2:4343");
  ASSERT_EQ(leaf.routing().decide("top:4343", hop), 0);
  EXPECT_EQ(hop.hop, "10.0.0.3:80");  // up the tree through the relay
  // This is leaf's own host id, so no lookup is needed. Its single call was for relay, not for
  // top.
  ASSERT_EQ(leaf.routing().decide("top:4343>leaf:4343", hop), 0);
  EXPECT_TRUE(hop.local);
  EXPECT_EQ(topNames.calls, 1);
  EXPECT_EQ(leafNames.calls, 1);

  // A cached name expires on its own router's clock only.
  leafClock.advance(std::chrono::seconds(601));
  ASSERT_EQ(top.routing().decide("top:4343>leaf:4343", hop), 0);
  ASSERT_EQ(leaf.routing().decide("top:4343", hop), 0);
  // The clock of top has not moved, so its cache still answers; leaf is 601 seconds on and asks
  // again, going from 1 call to 2.
  EXPECT_EQ(topNames.calls, 1);
  EXPECT_EQ(leafNames.calls, 2);
}

TEST(RouterContext, LocalAddressListIsCapped) {
  TableSource config;
  FakeResolver names;
  for (int i = 1; i <= 40; ++i) names.names["local"].push_back("10.0.1." + std::to_string(i));
  platform::ManualClock clock;
  RouterContext router(config, names, clock);
  std::vector<std::uint32_t> addresses;
  ASSERT_EQ(router.BQX_getLocalIPList(32, addresses), 0);
  // Of the 40 addresses 32 are kept; dropping the rest is not an error, and the router need not be
  // started.
  ASSERT_EQ(addresses.size(), 32u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&addresses[0]);
  EXPECT_EQ(bytes[0], 10);  // network byte order
  EXPECT_EQ(bytes[3], 1);
  names.ownName = "unknown";
  EXPECT_EQ(router.BQX_getLocalIPList(32, addresses), -1);
}

}  // namespace
}  // namespace vg::mgmt::router
