// The host-string grammar as a table of cases, and the splitting operations.
#include "mgmt/router/host_string.h"

#include <gtest/gtest.h>

namespace vg::mgmt::router {
namespace {

// Checks how host strings are judged and cut apart, by comparing results with tables of literal
// texts. Validation treats a text as a whole, while the splitting calls work from the outside in:
// hops at '>', the proxy part from its hosts, alternatives at '|', then host from port. The
// splitters report through their return code and write into variables passed by reference, which
// the splitting test reuses between calls, so leftovers from an earlier call would show.
TEST(HostString, ValidationTable) {
  const struct {
    const char* text;
    bool hostId;
  } cases[] = {
      {"top:4343>mid:4343>leaf:4343", true},
      {"10.0.0.5:4343|gw1:4343", true},
      {"proxy1:8080#0A1B&h:4343", true},
      {"a:1>b:2", true},
      {"a>b:1", false},  // the hop "a" has no port
      {"a:1>", false},
      {">a:1", false},
      {"a:1>>b:2", false},
      {"", false},
      {"10.1.2.3:80", true},
      {"10.1.2.300:80", true},  // passes as a domain name
      {"1.2.3:80", true},
      {"p:8080&h:80", true},
      {"p:8080h:80", false},
      {"p:8080#zz&h:80", false},
      {"p:8080#&h:80", false},
      {"&h:80", false},  // host "&h"
      {"p1:80&|p2:81*h:1|h2:2", true},
      {"p:1&", false},  // empty host list
      {"h:", false},
      {"h:8a", false},
      {"-host_1.example:1", true},
      {"host..example:1", false},
      {"host.:1", false},
      {"h:1|", false},
      {"h:1||g:2", false},
      {"ho st:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(BQX_isValidHostID(c.text), c.hostId) << c.text;

  EXPECT_TRUE(BQX_isIPv4Address("10.1.2.3"));
  EXPECT_TRUE(BQX_isIPv4Address("0.0.0.0"));
  for (const char* bad : {"10.1.2.300", "1.2.3", "1.2.3.4.5", "1.2.3.", "1..2.3", "a.b.c.d", ""})
    EXPECT_FALSE(BQX_isIPv4Address(bad)) << bad;
  EXPECT_TRUE(BQX_isHexText(""));
  EXPECT_FALSE(BQX_isPortText(""));
}

TEST(HostString, Splitting) {
  std::optional<std::string> proxy;
  std::string hosts;
  // The cut falls after the last proxy mark, here '*'. The earlier '&' is followed by '|', so it
  // stays inside the list of alternative proxies.
  ASSERT_EQ(BQX_parseCompoundHost("p1:80&|p2:81*h:1|h2:2", proxy, hosts), 0);
  EXPECT_EQ(proxy, "p1:80&|p2:81*");
  EXPECT_EQ(hosts, "h:1|h2:2");
  // Splitting does not validate: this text succeeds with no hosts, although the validation table
  // refuses it.
  ASSERT_EQ(BQX_parseCompoundHost("p:1&", proxy, hosts), 0);
  EXPECT_EQ(proxy, "p:1&");
  EXPECT_EQ(hosts, "");
  // The proxy still holds "p:1&" from the call before, so its absence afterwards shows that the
  // call clears it.
  ASSERT_EQ(BQX_parseCompoundHost("&h:80", proxy, hosts), 0);
  EXPECT_FALSE(proxy);
  EXPECT_EQ(hosts, "&h:80");
  EXPECT_EQ(BQX_parseCompoundHost("", proxy, hosts), -1);

  std::string first;
  std::optional<std::string> rest;
  // The cut is at the first '>', so the remainder can be fed back in to walk the path until no
  // rest is returned.
  ASSERT_EQ(BQX_parseHop("a:1>b:2>c:3", first, rest), 0);
  EXPECT_EQ(first, "a:1");
  EXPECT_EQ(rest, "b:2>c:3");
  ASSERT_EQ(BQX_parseHop("a:1", first, rest), 0);
  EXPECT_FALSE(rest);
  ASSERT_EQ(BQX_parseAltHost("a:1|b:2", first, rest), 0);
  EXPECT_EQ(first, "a:1");
  EXPECT_EQ(rest, "b:2");

  std::string host, port;
  // Two failures are told apart: -101 when there is no ':' at all, -1 when the ':' is there but no
  // port follows.
  EXPECT_EQ(BQX_parseHostPort("host", host, port), -101);
  EXPECT_EQ(BQX_parseHostPort("host:", host, port), -1);
  ASSERT_EQ(BQX_parseHostPort("host:80", host, port), 0);
  EXPECT_EQ(host + "/" + port, "host/80");

  ProxyParts parts;
  // The credential comes back as its hex text, without the '#' and not decoded.
  ASSERT_EQ(BQX_parseProxyHost("px:8080#0A1B&", parts), 0);
  EXPECT_EQ(parts.host, "px");
  EXPECT_EQ(parts.port, "8080");
  EXPECT_EQ(parts.credential, "0A1B");
  EXPECT_EQ(parts.mark, '&');
  // A missing mark or ':' gives -101. With the separators in place, an empty credential or port
  // gives -1.
  EXPECT_EQ(BQX_parseProxyHost("px:8080", parts), -101);
  EXPECT_EQ(BQX_parseProxyHost("px8080&", parts), -101);
  EXPECT_EQ(BQX_parseProxyHost("px:8080#&", parts), -1);
  EXPECT_EQ(BQX_parseProxyHost("px:#0a~", parts), -1);

  std::optional<std::string> primary;
  std::string fallback;
  ASSERT_EQ(BQX_splitRoute("a:1+b:2", primary, fallback), 0);
  EXPECT_EQ(primary, "a:1");
  EXPECT_EQ(fallback, "b:2");
  // Without a '+' the whole text is the fallback, and the primary left by the previous call is
  // cleared.
  ASSERT_EQ(BQX_splitRoute("b:2", primary, fallback), 0);
  EXPECT_FALSE(primary);
  EXPECT_EQ(fallback, "b:2");
}

TEST(HostString, OutboundPaths) {
  const struct {
    const char* text;
    int result;
    std::optional<std::string> proxy;
    std::optional<std::string> relay;
  } cases[] = {
      {"px:8080&", 0, "px:8080&", std::nullopt},
      {"relay:4343>", 0, std::nullopt, "relay:4343"},
      {"px:8080&relay:4343>", 0, "px:8080&", "relay:4343"},
      {"relay:4343", -1, std::nullopt, std::nullopt},
      {"", 0, std::nullopt, std::nullopt},
      {"&", 0, std::nullopt, std::nullopt},
  };
  // Fresh optionals on each pass, so a value seen after the call was set by that call. The proxy
  // keeps its mark, the relay loses its '>'.
  for (const auto& c : cases) {
    std::optional<std::string> proxy, relay;
    EXPECT_EQ(BQX_parseOutboundPath(c.text, proxy, relay), c.result) << c.text;
    EXPECT_EQ(proxy, c.proxy) << c.text;
    EXPECT_EQ(relay, c.relay) << c.text;
  }
  std::string text = "a?|b?";
  // Replaces the first match alone: the second '?' survives. A pattern that does not occur gives
  // -101.
  ASSERT_EQ(BQX_replaceText(text, "?", ":80"), 0);
  EXPECT_EQ(text, "a:80|b?");
  EXPECT_EQ(BQX_replaceText(text, "zz", "y"), -101);
}

}  // namespace
}  // namespace vg::mgmt::router
