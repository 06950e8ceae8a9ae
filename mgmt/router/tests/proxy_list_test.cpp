// The proxy list loaded from ProxyInfo and the proxy records built from a hop's proxy elements.
#include "mgmt/router/proxy_list.h"

#include <gtest/gtest.h>

#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"

namespace vg::mgmt::router {
namespace {

using platform::nvsc::kNvscProxyHttpConnect;
using platform::nvsc::kNvscProxySocks5;

// Loads a proxy list from a configured value and turns proxy elements into records, with name
// lookup and configuration replaced by test doubles. The helpers produce the stored value and the
// elements through the KHV functions, so the list reads text in the form those functions write. A
// load resolves names into addresses, and a later transform searches the loaded nodes for
// credentials, so the tests load first. The list is built from the resolver and the mutex, which
// are therefore declared before it.
struct ProxyListTest : ::testing::Test {
  FakeResolver names;
  std::mutex lookupLock;
  TableSource config;
  ProxyList list{names, lookupLock};

  // Several tests provoke failures on purpose; clearing here keeps their error entries out of the
  // next test.
  void TearDown() override { clearErrStack(); }

  static std::string proxyInfo(const std::vector<std::tuple<const char*, int, int, const char*, const char*>>& records) {
    // One zero-filled buffer is passed to each call, so the records gather in it. Returning
    // through c_str() cuts the unused zero bytes off.
    std::string value(8192, '\0');
    for (const auto& [host, port, type, user, password] : records)
      EXPECT_EQ(KHV_addProxyInfo(host, static_cast<unsigned short>(port), static_cast<unsigned short>(type), user,
                                 password, value.data()),
                0);
    return value.c_str();
  }
  // A proxy element carrying its own credentials.
  static std::string elementWith(const char* host, int port, int kind, const char* user, const char* password) {
    std::string element(4096, '\0');
    EXPECT_EQ(KHV_addProxyHost(host, static_cast<unsigned short>(port), kind, user, password, element.data()), 0);
    return element.c_str();
  }
  // Also checks that a record exists exactly when success was expected, so a failure may not leave
  // one behind.
  std::unique_ptr<ProxyRecord> transform(const std::string& element, int expected = 0) {
    std::unique_ptr<ProxyRecord> record;
    EXPECT_EQ(list.transformProxyInfo(element, record), expected) << element;
    EXPECT_EQ(record != nullptr, expected == 0);
    return record;
  }
  std::string order() {
    std::string text;
    for (const auto& node : list.nodes()) text += node.hosts + ":" + std::to_string(node.port) + node.kind + " ";
    return text;
  }
};

TEST_F(ProxyListTest, RecordsLoadNewestFirstWithNamesResolvedToTheirAddresses) {
  names.names["proxy.test"] = {"10.0.0.7", "10.0.0.8"};
  config.values["ProxyInfo"] = proxyInfo({{"10.0.0.1", 3128, 0, "web", "w-pass"},
                                          {"proxy.test", 1080, 1, "sock", "s-pass"},
                                          {"10.0.0.1", 1080, 2, "", ""}});
  ASSERT_EQ(list.BQX_switchProxy(config), 0);
  // The last record configured comes first. The types 0, 1 and 2 show as '&', '~' and '*', and the
  // name has become both of its addresses in one node.
  EXPECT_EQ(order(), "10.0.0.1:1080* 10.0.0.7|10.0.0.8:1080~ 10.0.0.1:3128& ");
  const auto nodes = list.nodes();
  EXPECT_EQ(nodes[1].user, "sock");
  EXPECT_EQ(nodes[1].password, "s-pass");
}

TEST_F(ProxyListTest, ElementsTakeTheirOwnCredentialsElseThoseOfTheMatchingNode) {
  names.names["proxy.test"] = {"10.0.0.7", "10.0.0.8"};
  config.values["ProxyInfo"] = proxyInfo({{"proxy.test", 1080, 1, "tilde", "t-pass"},
                                          {"10.0.0.8", 1080, 2, "star", "s-pass"},
                                          {"10.0.0.1", 3128, 0, "web", "w-pass"}});
  ASSERT_EQ(list.BQX_switchProxy(config), 0);

  const struct {
    // Nodes hold resolved addresses, so an element written with the configured name "proxy.test"
    // finds no match, while either address would.
    std::string element;
    std::int32_t kind;
    const char* user;  // null: the record has no credentials
    const char* password;
  } cases[] = {
      // Own credentials win over the list's node for the same proxy.
      {elementWith("10.0.0.1", 3128, 0, "own", "own-pass"), kNvscProxyHttpConnect, "own", "own-pass"},
      {"10.0.0.1:3128&", kNvscProxyHttpConnect, "web", "w-pass"},
      // Same address and port, told apart by the kind character.
      {"10.0.0.8:1080~", kNvscProxySocks5, "tilde", "t-pass"},
      {"10.0.0.8:1080*", kNvscProxySocks5, "star", "s-pass"},
      // A proxy configured by name matches one of its addresses.
      {"10.0.0.7:1080~", kNvscProxySocks5, "tilde", "t-pass"},
      // No node of that port, kind or host.
      {"10.0.0.1:3129&", kNvscProxyHttpConnect, nullptr, nullptr},
      {"10.0.0.1:3128*", kNvscProxySocks5, nullptr, nullptr},
      {"proxy.test:1080~", kNvscProxySocks5, nullptr, nullptr},
  };
  for (const auto& test : cases) {
    const auto record = transform(test.element);
    ASSERT_TRUE(record);
    // Both '~' and '*' give the same native kind, so the credentials are what show which node was
    // matched.
    EXPECT_EQ(record->native()->kind, test.kind) << test.element;
    EXPECT_EQ(record->hasCredentials(), test.user != nullptr) << test.element;
    if (test.user) {
      EXPECT_STREQ(record->native()->user, test.user) << test.element;
      EXPECT_STREQ(record->native()->password, test.password) << test.element;
    }
  }
  // The table's last match was the '~' node. This lookup has to move the '*' node ahead of it for
  // the front check below to hold.
  const auto record = transform("10.0.0.8:1080*");
  EXPECT_STREQ(record->native()->host, "10.0.0.8");
  EXPECT_EQ(record->native()->port, 1080u);
  // The last match is the most recently used.
  EXPECT_EQ(list.nodes().front().user, "star");

  for (const char* bad : {"10.0.0.1&", "10.0.0.1:&", "10.0.0.1:0&", ":3128&", "10.0.0.1:3128", "10.0.0.1:3128#&"})
    transform(bad, -1);
  // Made without the helper because only a non-zero result is required here, not a particular
  // code.
  std::unique_ptr<ProxyRecord> undecodable;
  EXPECT_NE(list.transformProxyInfo("10.0.0.1:3128#zz&", undecodable), 0);
  EXPECT_FALSE(undecodable);
}

TEST_F(ProxyListTest, AFailedLoadKeepsThePreviousListAndAnEmptyValueEmptiesIt) {
  config.values["ProxyInfo"] = proxyInfo({{"10.0.0.1", 3128, 0, "web", "w-pass"}});
  ASSERT_EQ(list.BQX_switchProxy(config), 0);
  const std::string before = order();
  // The first value opens with a usable record and fails on the second, so a load must not put
  // nodes in place before the whole value has been accepted.
  for (const std::string& value :
       {proxyInfo({{"10.0.0.2", 3128, 0, "", ""}, {"10.0.0.3", 1080, 3, "", ""}}),
        proxyInfo({{"unknown.test", 3128, 0, "", ""}}), std::string("not tab-led")}) {
    config.values["ProxyInfo"] = value;
    EXPECT_EQ(list.BQX_switchProxy(config), -1) << value;
    EXPECT_EQ(order(), before);
  }
  config.values["ProxyInfo"] = "";
  ASSERT_EQ(list.BQX_switchProxy(config), 0);
  EXPECT_TRUE(list.nodes().empty());
  // With no nodes left the element still gives a record, just one without credentials.
  EXPECT_FALSE(transform("10.0.0.1:3128&")->hasCredentials());
}

}  // namespace
}  // namespace vg::mgmt::router
