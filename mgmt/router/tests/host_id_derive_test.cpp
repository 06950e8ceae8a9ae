// The monitor's pure steps: address classes, the stored address list and the HostID an address
// change gives.
#include "mgmt/router/host_id_derive.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace vg::mgmt::router {
namespace {

std::vector<std::uint32_t> addresses(std::initializer_list<const char*> texts) {
  std::vector<std::uint32_t> list;
  for (const char* text : texts) {
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
    list.push_back(address.s_addr);
  }
  return list;
}

TEST(HostIdDerive, PrivateRangesIncludeTheirBounds) {
  for (const auto& [text, isPrivate] : std::vector<std::pair<const char*, bool>>{
           {"10.0.0.0", true}, {"10.255.255.255", true}, {"9.255.255.255", false},
           {"11.0.0.0", false}, {"172.16.0.0", true}, {"172.31.255.255", true},
           {"172.15.255.255", false}, {"172.32.0.0", false}, {"192.168.0.0", true},
           {"192.168.255.255", true}, {"192.169.0.0", false}, {"194.1.2.3", false},
           {"host", false}, {"", false}})
    EXPECT_EQ(BQX_isPrivateAddrText(text), isPrivate) << text;
}

TEST(HostIdDerive, TheStoredListChangesOnAnotherCountOrAnUnknownAddress) {
  std::vector<std::uint32_t> stored = addresses({"10.1.1.5", "194.1.2.3"});
  EXPECT_FALSE(localAddressesChanged(stored, addresses({"194.1.2.3", "10.1.1.5"})));
  EXPECT_TRUE(localAddressesChanged(stored, addresses({"10.1.1.5"})));
  EXPECT_EQ(stored, addresses({"10.1.1.5"}));
  EXPECT_TRUE(localAddressesChanged(stored, addresses({"10.1.1.9"})));
  EXPECT_EQ(stored, addresses({"10.1.1.9"}));
  std::vector<std::uint32_t> none;
  EXPECT_FALSE(localAddressesChanged(none, {}));
}

TEST(HostIdDerive, TheOwnPartFollowsTheAddressesOfItsClass) {
  struct Case {
    const char* hostId;
    std::vector<std::uint32_t> stored;
    bool changed;
    const char* candidate;  // nullptr: none
  };
  const std::vector<Case> cases = {
      // The only address moved: the private part follows it, the port stays.
      {"10.1.1.5:80", addresses({"10.1.1.9"}), true, "10.1.1.9:80"},
      // Unchanged.
      {"10.1.1.5:80", addresses({"10.1.1.5"}), false, "10.1.1.5:80"},
      // A public address is not taken for a private part.
      {"10.1.1.5:80", addresses({"194.1.2.9"}), false, nullptr},
      // Two parts against one private address: the shape does not fit.
      {"10.1.1.5|194.1.2.3", addresses({"10.1.1.9"}), false, nullptr},
      // Host names are left alone.
      {"agent_host:80", addresses({"10.1.1.9"}), false, nullptr},
      {"10.0.0.1:80>scanner:81", addresses({"10.1.1.9"}), false, nullptr},
      // The own part only: the same text earlier in the relay path stays.
      {"10.1.1.5:80>10.1.1.5:81", addresses({"10.1.1.9"}), true, "10.1.1.5:80>10.1.1.9:81"},
      // One part's text inside another's: the right part is replaced.
      {"10.1.1.50|10.1.1.5:81", addresses({"10.1.1.50", "10.1.1.7"}), true, "10.1.1.50|10.1.1.7:81"},
      // Both classes, each followed by its own kind.
      {"a:1~10.1.1.5|194.1.2.3:80", addresses({"194.1.2.4", "10.1.1.6"}), true,
       "a:1~10.1.1.6|194.1.2.4:80"},
  };
  for (const Case& c : cases) {
    const DerivedHostId derived = BQX_deriveHostID(c.hostId, c.stored);
    EXPECT_EQ(derived.changed, c.changed) << c.hostId;
    EXPECT_EQ(derived.candidate.value_or("(none)"), c.candidate ? c.candidate : "(none)") << c.hostId;
  }
}

TEST(HostIdDerive, TheUpstreamRouterIsThePathBeforeTheLastArrow) {
  const UpstreamTarget relayed = BQX_getUpstreamTarget("10.0.0.1:80>10.0.0.2:81>10.0.0.3:82");
  EXPECT_EQ(relayed.routerHostId.value_or(""), "10.0.0.1:80>10.0.0.2:81");
  EXPECT_EQ(relayed.hostPart, "10.0.0.3");
  const UpstreamTarget top = BQX_getUpstreamTarget("host");
  EXPECT_FALSE(top.routerHostId);
  EXPECT_EQ(top.hostPart, "host");
}

}  // namespace
}  // namespace vg::mgmt::router
