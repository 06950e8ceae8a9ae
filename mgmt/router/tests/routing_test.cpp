// Next-hop decisions and the name cache, with an injected resolver and clock.
#include "mgmt/router/routing.h"

#include <gtest/gtest.h>

#include <mutex>

#include "mgmt/router/name_cache.h"
#include "mgmt/router/tests/test_doubles.h"
#include "platform/core/clock.h"
#include "platform/os/resolver.h"

namespace vg::mgmt::router {
namespace {

// Checks how Routing picks the next hop for a destination, turns host names into addresses and
// hands messages to their targets, and how NameCache keeps and drops resolver answers. TestRouter
// joins a Routing to a NameCache over a fake resolver and a hand-moved clock, and publishes its
// settings before anything is decided. The routing tests compare hop strings and result codes. The
// cache tests use NameCache directly and count resolver calls to tell a hit from a new lookup.
struct TestRouter {
  TestRouter(const char* hostId, std::optional<std::string> outbound = std::nullopt,
             std::optional<std::string> point = std::nullopt)
      : cache(resolver, clock, hostLookup), routing(cache) {
    auto settings = std::make_shared<RoutingSettings>();
    settings->hostId = hostId;
    settings->outboundPath = std::move(outbound);
    settings->articulationPoint = std::move(point);
    // Computed last because it depends on both hostId and articulationPoint.
    settings->articulationPrefix = articulationPrefixOf(settings->hostId, settings->articulationPoint);
    routing.setSettings(settings);
  }
  std::pair<int, std::string> decide(const char* destination) {
    NextHop next;
    const int result = routing.decide(destination, next);
    // Folds the local flag into the hop text so that one comparison covers both. A failed decision
    // must leave the flag unset and the hop empty, as the -1 row expects.
    return {result, next.local ? "LOCAL" : next.hop};
  }
  // Members are built in declaration order, so the resolver, clock and mutex must stay above the
  // cache made from them, and the cache above routing.
  FakeResolver resolver;
  platform::ManualClock clock;
  std::mutex hostLookup;
  NameCache cache;
  Routing routing;
};

TEST(Routing, NextHopDecisions) {
  const struct {
    const char* hostId;
    std::optional<std::string> outbound;
    std::optional<std::string> point;
    const char* destination;
    int result;
    const char* hop;
  } cases[] = {
      {"10.0.0.1:1>10.0.0.2:2", {}, {}, "10.0.0.1:1>10.0.0.2:2", 0, "LOCAL"},
      {"10.0.0.1:1>10.0.0.2:2", {}, {}, "10.0.0.1:1>10.0.0.2:2>10.0.0.3:3>10.0.0.4:4", 0,
       "10.0.0.3:3"},
      {"10.0.0.1:1>10.0.0.2:2", {}, {}, "10.0.0.1:1>10.0.0.9:9", 0, "10.0.0.1:1"},
      // Not below: "10.0.0.1:1>10.0.0.2:22" only starts with the host id's text.
      {"10.0.0.1:1>10.0.0.2:2", {}, {}, "10.0.0.1:1>10.0.0.2:22", 0, "10.0.0.1:1"},
      {"10.0.0.1:1>10.0.0.2:2", "10.9.9.9:4343>", {}, "10.0.0.1:1>10.0.0.9:9", 0,
       "10.9.9.9:4343"},
      {"10.0.0.1:1>10.0.0.2:2", "10.8.8.8:8080&", {}, "10.0.0.1:1>10.0.0.9:9", 0,
       "10.8.8.8:8080&10.0.0.1:1"},
      {"10.0.0.1:1>10.0.0.2:2", "10.8.8.8:8080&", {}, "10.7.7.7:8080&10.0.0.1:1>10.0.0.9:9", -1,
       ""},
      {"10.0.0.1:1>10.0.0.2:2", "10.8.8.8:8080&", {}, "10.8.8.8:8080&10.0.0.1:1>10.0.0.9:9", 0,
       "10.8.8.8:8080&10.0.0.1:1"},
      {"10.0.0.1:1>10.0.0.2:2>10.0.0.3:3", {}, "10.0.0.2:2>",
       "10.0.0.1:1>10.0.0.2:2>10.0.0.7:7>10.0.0.8:8", 0, "10.0.0.7:7+10.0.0.1:1"},
      // Below this router: neither the outbound path nor the articulation hop applies.
      {"10.0.0.1:1>10.0.0.2:2", "10.9.9.9:4343>", "10.0.0.1:1>",
       "10.0.0.1:1>10.0.0.2:2>10.0.0.5:5", 0, "10.0.0.5:5"},
  };
  for (const auto& c : cases) {
    // A fresh router for each row keeps settings and cached names from carrying over.
    TestRouter router(c.hostId, c.outbound, c.point);
    EXPECT_EQ(router.decide(c.destination), std::make_pair(c.result, std::string(c.hop)))
        << c.destination << " from " << c.hostId;
  }
  TestRouter router("10.0.0.1:1");
  EXPECT_EQ(router.decide("").first, -101);
}

TEST(Routing, NamesBecomeAddresses) {
  TestRouter router("10.0.0.1:1>10.0.0.2:2");
  router.resolver.names["gw1"] = {"10.0.0.1", "10.0.0.2"};
  router.resolver.names["px"] = {"10.0.0.9"};
  std::string hop;
  ASSERT_EQ(router.routing.resolveHop("gw1:4343", hop), 0);
  // Each address of the name gets the port, and '|' separates the alternatives.
  EXPECT_EQ(hop, "10.0.0.1:4343|10.0.0.2:4343");
  ASSERT_EQ(router.routing.resolveHop("px:8080&gw1:4343", hop), 0);
  // Only the part before '&' is resolved; gw1 stays a name although the resolver knows it.
  EXPECT_EQ(hop, "10.0.0.9:8080&gw1:4343");
  ASSERT_EQ(router.routing.resolveHop("10.0.0.5:1|gw1:2", hop), 0);
  // Alternatives are resolved one by one in their order: the literal address stays and gw1 expands
  // in place.
  EXPECT_EQ(hop, "10.0.0.5:1|10.0.0.1:2|10.0.0.2:2");
  EXPECT_EQ(router.routing.resolveHop("unknown:1", hop), -340);
  EXPECT_EQ(router.routing.resolveHop("px:1&", hop), -1);  // no hosts
  // decide resolves the hop it chose, so the remainder gw1:7 comes back as two addresses.
  EXPECT_EQ(router.decide("10.0.0.1:1>10.0.0.2:2>gw1:7"),
            std::make_pair(0, std::string("10.0.0.1:7|10.0.0.2:7")));
}

TEST(Routing, SettingsAreSwappedWhole) {
  TestRouter router("10.0.0.1:1>10.0.0.2:2", std::nullopt, "10.0.0.1:1>");
  auto before = router.routing.settings();
  // Changing a copy leaves the object that `before` shares untouched. The copy still carries the
  // prefix worked out for the old host id until it is refreshed.
  auto changed = std::make_shared<RoutingSettings>(*before);
  changed->hostId = "10.0.0.3:3";
  router.routing.setSettings(changed);
  EXPECT_EQ(before->hostId, "10.0.0.1:1>10.0.0.2:2");  // a reader's copy stays whole
  std::optional<std::string> previous;
  ASSERT_EQ(router.routing.refreshArticulationPrefix(previous), 0);
  EXPECT_EQ(previous, "10.0.0.1:1>");
  EXPECT_FALSE(router.routing.settings()->articulationPrefix);
  EXPECT_EQ(router.decide("10.0.0.3:3"), std::make_pair(0, std::string("LOCAL")));
}

TEST(NameCache, HashChainsHitsAndExpiry) {
  // These names differ only in their first character yet hash alike, so an equal hash does not
  // prove an equal name.
  EXPECT_EQ(nameCacheHash("xab"), nameCacheHash("yab"));
  EXPECT_NE(nameCacheHash("xab"), nameCacheHash("xac"));

  FakeResolver resolver;
  resolver.names["gw"] = {"10.0.0.1"};
  platform::ManualClock clock;
  std::mutex hostLookup;
  NameCache cache(resolver, clock, hostLookup);
  std::string text;
  // The first lookup asks the resolver and counts as a use; the other 1023 are answered from the
  // cache.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(cache.lookup("gw", text), 0);
  // A '?' follows each address, at the place where resolveHop's results carry the port.
  EXPECT_EQ(text, "10.0.0.1?");
  EXPECT_EQ(resolver.calls, 1);
  ASSERT_EQ(cache.lookup("gw", text), 0);  // the 1025th use looks the name up again
  EXPECT_EQ(resolver.calls, 2);
  // At 599 seconds the entry still serves; two more make 601, and the name is looked up again.
  clock.advance(std::chrono::seconds(599));
  ASSERT_EQ(cache.lookup("gw", text), 0);
  EXPECT_EQ(resolver.calls, 2);
  clock.advance(std::chrono::seconds(2));
  ASSERT_EQ(cache.lookup("gw", text), 0);
  EXPECT_EQ(resolver.calls, 3);

  resolver.names["gw"] = {"10.0.0.2", "10.0.0.3"};
  // New addresses show up after a refresh, without waiting for the entry to expire.
  ASSERT_EQ(cache.refresh("gw"), 0);
  ASSERT_EQ(cache.lookup("gw", text), 0);
  EXPECT_EQ(text, "10.0.0.2?|10.0.0.3?");
  // Refreshing a name that is not cached is no error.
  EXPECT_EQ(cache.refresh("not-cached"), 0);
  EXPECT_EQ(cache.lookup("nowhere", text), -340);
}

TEST(NameCache, LeastRecentlyUsedNamesAreRecycled) {
  FakeResolver resolver;
  // All names share one address, so only the resolver's call count tells a hit from a miss.
  for (int i = 0; i < 200; ++i) resolver.names["h" + std::to_string(i)] = {"10.1.0.1"};
  platform::ManualClock clock;
  std::mutex hostLookup;
  NameCache cache(resolver, clock, hostLookup);
  std::string text;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(cache.lookup("h" + std::to_string(i), text), 0);
  // This moves h0 behind h127 in age and leaves h1 as the oldest of the 128 entries.
  ASSERT_EQ(cache.lookup("h0", text), 0);  // h0 is recent again
  EXPECT_EQ(resolver.calls, 128);
  ASSERT_EQ(cache.lookup("h128", text), 0);  // takes the place of h1, the least recent
  ASSERT_EQ(cache.lookup("h0", text), 0);
  EXPECT_EQ(resolver.calls, 129);
  ASSERT_EQ(cache.lookup("h1", text), 0);
  EXPECT_EQ(resolver.calls, 130);
  for (const char* cached : {"h128", "h0", "h1", "h3", "h127"}) ASSERT_EQ(cache.lookup(cached, text), 0);
  EXPECT_EQ(resolver.calls, 130);
  ASSERT_EQ(cache.lookup("h2", text), 0);  // h1's return pushed out h2, the least recent then
  EXPECT_EQ(resolver.calls, 131);
}

}  // namespace
}  // namespace vg::mgmt::router

namespace vg::mgmt::router {
namespace {

// Records where routing handed each message; takes it, or refuses with a code.
class RecordingTargets final : public RouteTargets {
 public:
  // A nonzero code makes both methods return before they touch the message.
  int refuse = 0;
  std::string where;
  int BQX_assemble(RoutedMessage& message) override {
    if (refuse) return refuse;
    where = "assemble";
    // The move empties message.bytes, which is how the tests see that ownership has passed on.
    taken = std::move(message.bytes);
    return 0;
  }
  int BQX_disassemble(const std::string& nextHop, RoutedMessage& message) override {
    if (refuse) return refuse;
    where = "disassemble " + nextHop;
    taken = std::move(message.bytes);
    return 0;
  }
  std::unique_ptr<std::uint8_t[]> taken;
};

RoutedMessage messageTo(const char* destination) {
  RoutedMessage message;
  message.destination = destination;
  // The array form of new matches the unique_ptr's delete[]. The pointer carries no size, so
  // length must be kept equal to it.
  message.bytes.reset(new std::uint8_t[4]{1, 2, 3, 4});
  message.length = 4;
  return message;
}

TEST(Routing, RouteHandsMessagesOn) {
  TestRouter router("10.0.0.1:1>10.0.0.2:2");
  RecordingTargets targets;
  RoutedMessage local = messageTo("10.0.0.1:1>10.0.0.2:2");
  ASSERT_EQ(router.routing.route(local, targets), 0);
  EXPECT_EQ(targets.where, "assemble");
  EXPECT_FALSE(local.bytes);
  RoutedMessage down = messageTo("10.0.0.1:1>10.0.0.2:2>10.0.0.3:3");
  ASSERT_EQ(router.routing.route(down, targets), 0);
  EXPECT_EQ(targets.where, "disassemble 10.0.0.3:3");

  // A refused or unroutable message stays the caller's.
  targets.refuse = -470;
  RoutedMessage refused = messageTo("10.0.0.9:9");
  // The target's own code comes back from route unchanged.
  EXPECT_EQ(router.routing.route(refused, targets), -470);
  EXPECT_TRUE(refused.bytes);
  RoutedMessage unknown = messageTo("nowhere:1");
  // refuse is still -470, so -340 shows that route failed on the unknown name before it called a
  // target.
  EXPECT_EQ(router.routing.route(unknown, targets), -340);
  EXPECT_TRUE(unknown.bytes);
  RoutedMessage empty;
  EXPECT_EQ(router.routing.route(empty, targets), -101);
}

}  // namespace
}  // namespace vg::mgmt::router
