// The value formats of KHV.cfg keys through the entry points: lists, routes, records, entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "testing/host_root.h"

namespace vg::mgmt {
namespace {

// A list buffer of the documented room.
struct List {
  // The text is copied unchecked, so it must fit the capacity with its terminator. The default
  // gives an empty, terminated list, ready for the first add.
  explicit List(const char* text = "") { std::strcpy(data, text); }
  // The add and remove calls get only this pointer and no size, so a caller's buffer must have the
  // full capacity.
  char data[kCfgListCapacity];
  std::string text() const { return data; }
};

// The getters also take their output buffers without sizes. Three of full capacity are enough for
// any field these tests read back.
class Records : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;  // the cipher's settings file lives under the host root
  char m_a[kCfgListCapacity] = {};
  char m_b[kCfgListCapacity] = {};
  char m_c[kCfgListCapacity] = {};
};

// An entry is host:port, and a bar stands only between entries. Host and port together identify an
// entry, so adding a known pair changes nothing.
TEST_F(Records, HostListsMatchWholeEntries) {
  List list;
  ASSERT_EQ(KHV_addHost("a", 1, list.data), 0);
  EXPECT_EQ(list.text(), "a:1");
  ASSERT_EQ(KHV_addHost("b", 2, list.data), 0);
  EXPECT_EQ(list.text(), "a:1|b:2");
  ASSERT_EQ(KHV_addHost("a", 1, list.data), 0);  // already there
  EXPECT_EQ(list.text(), "a:1|b:2");
  EXPECT_EQ(KHV_countHosts(list.data), 2);
  EXPECT_EQ(KHV_countHosts(""), 0);

  List two("a:1|b:2");
  // Removing an entry takes one bar with it: the one before the last entry, the one after the
  // first, and none when the entry stood alone.
  ASSERT_EQ(KHV_removeHost("b", 2, two.data), 0);
  EXPECT_EQ(two.text(), "a:1");
  List first("a:1|b:2");
  ASSERT_EQ(KHV_removeHost("a", 1, first.data), 0);
  EXPECT_EQ(first.text(), "b:2");
  ASSERT_EQ(KHV_removeHost("b", 2, first.data), 0);
  EXPECT_EQ(first.text(), "");

  // Port 80 is not a part of port 8080, nor "a" of "ba".
  List near("a:8080|ba:80");
  EXPECT_EQ(KHV_removeHost("a", 80, near.data), -2100);
  ASSERT_EQ(KHV_addHost("a", 80, near.data), 0);
  EXPECT_EQ(near.text(), "a:8080|ba:80|a:80");

  unsigned short port = 0;
  // Entries are counted from 1, so 0 is as much out of range as 4 in a list of three.
  ASSERT_EQ(KHV_getHost(2, m_a, &port, near.data), 0);
  EXPECT_STREQ(m_a, "ba");
  EXPECT_EQ(port, 80);
  EXPECT_EQ(KHV_getHost(4, m_a, &port, near.data), -2100);
  EXPECT_EQ(KHV_getHost(0, m_a, &port, near.data), -2100);
  // An entry without a colon or with port 0 is reported like a missing one.
  EXPECT_EQ(KHV_getHost(1, m_a, &port, "nocolon"), -2100);
  EXPECT_EQ(KHV_getHost(1, m_a, &port, "h:0"), -2100);
  EXPECT_EQ(KHV_addHost("x|y", 1, near.data), -2008);  // would add two entries
  EXPECT_EQ(KHV_addHost(nullptr, 1, near.data), -2008);
}

// The sign that ends an entry gives its kind: & for 0, ~ for 1 and * for 2. Credentials, if there
// are any, stand enciphered between # and that sign.
TEST_F(Records, ProxyListsCarryEncipheredCredentials) {
  List list;
  ASSERT_EQ(KHV_addProxyHost("p1", 1080, 0, nullptr, nullptr, list.data), 0);
  ASSERT_EQ(KHV_addProxyHost("p2", 8080, 1, "user", "pass", list.data), 0);
  // Only the start, the last sign and the absence of the password are checked, as the enciphered
  // text in between is not spelled out here. The getter below proves that it can be read back.
  EXPECT_EQ(list.text().rfind("p1:1080&|p2:8080#", 0), 0u);
  EXPECT_EQ(list.text().back(), '~');
  EXPECT_EQ(list.text().find("pass"), std::string::npos);
  EXPECT_EQ(KHV_countProxyHosts(list.data), 2);

  unsigned short port = 0;
  int kind = -1;
  ASSERT_EQ(KHV_getProxyHost(2, m_a, &port, &kind, m_b, m_c, list.data), 0);
  EXPECT_STREQ(m_a, "p2");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(kind, 1);
  EXPECT_STREQ(m_b, "user");
  EXPECT_STREQ(m_c, "pass");

  // Replaced in place, and only its own entry.
  List near("p1:10800*|p1:1080&");
  // A known host and port gets the new kind where it stands. "p1:1080" is also the start of
  // "p1:10800", which must stay as it is.
  ASSERT_EQ(KHV_addProxyHost("p1", 1080, 2, nullptr, nullptr, near.data), 0);
  EXPECT_EQ(near.text(), "p1:10800*|p1:1080*");
  ASSERT_EQ(KHV_removeProxyHost("p1", 1080, near.data), 0);
  EXPECT_EQ(near.text(), "p1:10800*");

  // An entry without a closing sign is still read, and its kind comes back as 999.
  EXPECT_EQ(KHV_getProxyHost(1, m_a, &port, &kind, m_b, m_c, "p:3128"), 0);
  EXPECT_EQ(kind, 999);
  EXPECT_EQ(KHV_getProxyHost(1, m_a, &port, &kind, m_b, m_c, "p:0&"), -2100);
  EXPECT_EQ(KHV_getProxyHost(1, m_a, &port, &kind, m_b, m_c, "noport&"), -2100);
  // Credentials that cannot be deciphered give -1, while a bad port or a missing colon gives
  // -2100. The next case does the same with 1100 digits.
  EXPECT_EQ(KHV_getProxyHost(1, m_a, &port, &kind, m_b, m_c, "p:1#0011&"), -1);
  EXPECT_EQ(KHV_getProxyHost(1, m_a, &port, &kind, m_b, m_c,
                             ("p:1#" + std::string(1100, '0') + "&").c_str()),
            -1);
  // Kinds end at 2, and a user without a password is refused.
  EXPECT_EQ(KHV_addProxyHost("p", 1, 3, nullptr, nullptr, list.data), -2008);
  EXPECT_EQ(KHV_addProxyHost("p", 1, 0, "user", nullptr, list.data), -2008);
}

TEST_F(Records, HostIdAndRoutes) {
  ASSERT_EQ(KHV_makeHostID("relay", "p:1080&", "h:80|g:81", m_a), 0);
  EXPECT_STREQ(m_a, "relay>p:1080&h:80|g:81");
  std::strcpy(m_a, "-");
  std::strcpy(m_b, "-");
  // The text up to ">" is the first part. The proxies run up to the last kind sign, here the ~
  // after q:3128, and what follows is the host list.
  ASSERT_EQ(KHV_parseHostID(m_a, m_b, m_c, "relay>p:1080&q:3128~h:80|g:81"), 0);
  EXPECT_STREQ(m_a, "relay");
  EXPECT_STREQ(m_b, "p:1080&q:3128~");
  EXPECT_STREQ(m_c, "h:80|g:81");
  // A part missing from the text leaves its buffer alone, so a caller must preset the buffers to
  // tell an absent part from an old value.
  std::strcpy(m_a, "untouched");
  std::strcpy(m_b, "untouched");
  ASSERT_EQ(KHV_parseHostID(m_a, m_b, m_c, "h:80"), 0);
  EXPECT_STREQ(m_a, "untouched");
  EXPECT_STREQ(m_b, "untouched");
  EXPECT_STREQ(m_c, "h:80");
  ASSERT_EQ(KHV_makeHostID(nullptr, nullptr, "h:80", m_a), 0);
  EXPECT_STREQ(m_a, "h:80");
  // The first two parts may be left out, but the host list is required.
  EXPECT_EQ(KHV_makeHostID("r", "p", nullptr, m_a), -2008);

  // Here the proxies come before the relay, the reverse of the host ID's order.
  ASSERT_EQ(KHV_makeOutboundPath("p:1&", "relay", m_a), 0);
  EXPECT_STREQ(m_a, "p:1&relay>");
  EXPECT_EQ(KHV_makeOutboundPath(nullptr, nullptr, m_a), -2008);
  // Reading stops at ">", so what follows is ignored. In the next case the text after the proxies
  // has no ">" and is refused.
  ASSERT_EQ(KHV_parseOutboundPath(m_b, m_c, "p:1&relay>ignored"), 0);
  EXPECT_STREQ(m_b, "p:1&");
  EXPECT_STREQ(m_c, "relay");
  EXPECT_EQ(KHV_parseOutboundPath(m_b, m_c, "p:1&junk"), -1);

  // A hop is one or the other: both parts together are refused, and so are none.
  EXPECT_EQ(KHV_makeOutboundHop("p:1&", "relay", m_a), -2008);
  EXPECT_EQ(KHV_makeOutboundHop(nullptr, nullptr, m_a), -2008);
  ASSERT_EQ(KHV_makeOutboundHop(nullptr, "relay", m_a), 0);
  EXPECT_STREQ(m_a, "relay>");
  ASSERT_EQ(KHV_parseOutboundHop(m_b, m_c, "relay>"), 0);
  EXPECT_STREQ(m_c, "relay");
  ASSERT_EQ(KHV_parseOutboundHop(m_b, m_c, "p:1&"), 0);
  EXPECT_STREQ(m_b, "p:1&");
  EXPECT_EQ(KHV_parseOutboundHop(m_b, m_c, ""), -2008);

  // The agent's bounded forms.
  EXPECT_EQ(KHV_splitHostString(m_a, m_b, m_c, ("r>" + std::string(300, 'h') + ":1").c_str()),
            -2001);
  ASSERT_EQ(KHV_splitHostString(m_a, m_b, m_c, "r>p:1&h:80|g:81"), 0);
  EXPECT_EQ(KHV_getHostCount(m_c), 2);
  unsigned short port = 0;
  ASSERT_EQ(KHV_getHostItem(2, m_a, &port, m_c), 0);
  EXPECT_STREQ(m_a, "g");
  EXPECT_EQ(KHV_getHostItem(1, m_a, &port, (std::string(300, 'h') + ":1").c_str()), -2001);
}

// A record is a tab, then host, port, type and enciphered credentials with blanks between them.
// Host and port identify it.
TEST_F(Records, ProxyInfoRecords) {
  List list;
  ASSERT_EQ(KHV_addProxyInfo("proxy", 8080, 1, "user", "pw", list.data), 0);
  ASSERT_EQ(KHV_addProxyInfo("proxy", 80, 0, "u2", "p2", list.data), 0);
  EXPECT_EQ(list.text().rfind("\tproxy 8080 1 ", 0), 0u);
  EXPECT_EQ(KHV_countProxyInfo(list.data), 2);
  EXPECT_EQ(KHV_countProxyInfo(""), 0);
  // An empty list counts as 0, but text that does not open with a tab is malformed.
  EXPECT_EQ(KHV_countProxyInfo("proxy 80 0 00"), -2008);

  unsigned short port = 0, type = 9;
  ASSERT_EQ(KHV_getProxyInfo(2, m_a, &port, &type, m_b, m_c, list.data), 0);
  EXPECT_STREQ(m_a, "proxy");
  EXPECT_EQ(port, 80);
  EXPECT_EQ(type, 0);
  EXPECT_STREQ(m_b, "u2");
  EXPECT_STREQ(m_c, "p2");
  ASSERT_EQ(KHV_findProxyInfo("proxy", 8080, &type, m_b, m_c, list.data), 0);
  EXPECT_EQ(type, 1);
  EXPECT_STREQ(m_c, "pw");
  // 808 is the start of 8080 and must not match it.
  EXPECT_EQ(KHV_findProxyInfo("proxy", 808, &type, m_b, m_c, list.data), -2100);
  EXPECT_EQ(KHV_getProxyInfo(3, m_a, &port, &type, m_b, m_c, list.data), -2100);

  // The new type and credentials go into the old record's place, so it is still number 1 and the
  // count stays at 2.
  ASSERT_EQ(KHV_addProxyInfo("proxy", 8080, 2, "user", "new", list.data), 0);  // in place
  EXPECT_EQ(KHV_countProxyInfo(list.data), 2);
  ASSERT_EQ(KHV_getProxyInfo(1, m_a, &port, &type, m_b, m_c, list.data), 0);
  EXPECT_EQ(type, 2);
  EXPECT_STREQ(m_c, "new");
  ASSERT_EQ(KHV_removeProxyInfo("proxy", 8080, list.data), 0);
  EXPECT_EQ(KHV_countProxyInfo(list.data), 1);
  EXPECT_EQ(KHV_removeProxyInfo("proxy", 8080, list.data), -2100);
  EXPECT_EQ(KHV_getProxyInfo(1, m_a, &port, &type, m_b, m_c, "\tproxy 80 0 nothex0000000000"),
            -1);
}

TEST_F(Records, KeyRecordsAndMerge) {
  List list;
  ASSERT_EQ(KHV_addE2EPublicKey("guid-1", "host-a", "a.pem", list.data), 0);
  ASSERT_EQ(KHV_addE2EPublicKey("guid-2", "host-b", "b.pem", list.data), 0);
  // The same first two fields mean the same record, so only the third changes and the order stays.
  ASSERT_EQ(KHV_addE2EPublicKey("guid-1", "host-a", "a2.pem", list.data), 0);
  EXPECT_EQ(list.text(), "\tguid-1;OV;host-a;OV;a2.pem\tguid-2;OV;host-b;OV;b.pem");
  EXPECT_EQ(KHV_countE2EPublicKeys(list.data), 2);
  EXPECT_EQ(KHV_countE2EPublicKeys("guid;OV;h;OV;k"), -2008);
  ASSERT_EQ(KHV_getE2EPublicKey(2, m_a, m_b, m_c, list.data), 0);
  EXPECT_STREQ(m_a, "guid-2");
  EXPECT_STREQ(m_b, "host-b");
  EXPECT_STREQ(m_c, "b.pem");
  EXPECT_EQ(KHV_getE2EPublicKey(3, m_a, m_b, m_c, list.data), -2100);
  ASSERT_EQ(KHV_getCfgListEntry(1, m_a, m_b, m_c, list.data), 0);
  // This getter limits its fields: 80 characters in the first one are too many.
  EXPECT_EQ(KHV_getCfgListEntry(1, m_a, m_b, m_c,
                                ("\t" + std::string(80, 'g') + ";OV;h;OV;k").c_str()),
            -2001);
  EXPECT_EQ(KHV_addE2EPublicKey("", "h", "k", list.data), -2008);
  // A tab inside a field would start another record, so it is refused.
  EXPECT_EQ(KHV_addE2EPublicKey("g\tinjected", "h", "k", list.data), -2008);
  ASSERT_EQ(KHV_removeE2EPublicKey("guid-1", "host-a", list.data), 0);
  EXPECT_EQ(KHV_removeE2EPublicKey("guid-1", "host-a", list.data), -2100);
  EXPECT_EQ(list.text(), "\tguid-2;OV;host-b;OV;b.pem");

  unsigned size = sizeof list.data;
  // Unlike the add call, a merge puts its record at the front, and one already listed moves there
  // with its new key. It is also told how much room the buffer has.
  ASSERT_EQ(KHV_mergeE2EPublicKey("guid-3", "host-c", "c.pem", list.data, &size), 0);
  EXPECT_EQ(list.text(), "\tguid-3;OV;host-c;OV;c.pem\tguid-2;OV;host-b;OV;b.pem");
  ASSERT_EQ(KHV_mergeE2EPublicKey("guid-2", "host-b", "b2.pem", list.data, &size), 0);
  EXPECT_EQ(list.text(), "\tguid-2;OV;host-b;OV;b2.pem\tguid-3;OV;host-c;OV;c.pem");
  unsigned small = 10;
  const std::string before = list.text();
  EXPECT_EQ(KHV_mergeE2EPublicKey("guid-4", "h", "k", list.data, &small), -2001);
  // The size needed comes back, terminator included: 53 characters are listed and the new record
  // has 17, which makes 71. The list itself stays unchanged.
  EXPECT_EQ(small, before.size() + 1 + std::strlen("\tguid-4;OV;h;OV;k"));
  EXPECT_EQ(list.text(), before);
  // A list that is already malformed, by a missing tab or an empty host, gives -2023. An empty
  // argument gives -2008.
  List bad("guid;OV;host;OV;key");
  EXPECT_EQ(KHV_mergeE2EPublicKey("g", "h", "k", bad.data, &size), -2023);
  List noHost("\tguid;OV;;OV;key");
  EXPECT_EQ(KHV_mergeE2EPublicKey("g", "h", "k", noHost.data, &size), -2023);
  EXPECT_EQ(KHV_mergeE2EPublicKey("g", "", "k", list.data, &size), -2008);
  // Longer than the file's 1024 characters: stored all the same, with -2024.
  EXPECT_EQ(KHV_mergeE2EPublicKey("g", "h", std::string(1100, 'k').c_str(), list.data, &size),
            -2024);
  // Unlike the other errors, -2024 comes with a changed list, so a caller must not take it to mean
  // that nothing was stored.
  EXPECT_EQ(list.text().rfind("\tg;OV;h;OV;kkk", 0), 0u);
}

TEST_F(Records, PrivateKeysPairsAndProducts) {
  // The path stays readable and only the pass phrase is enciphered.
  ASSERT_EQ(KHV_makeE2EPrivateKey("/etc/khv/private.pem", "pass phrase", m_a), 0);
  EXPECT_EQ(std::string(m_a).rfind("/etc/khv/private.pem;OV;", 0), 0u);
  EXPECT_EQ(std::string(m_a).find("pass phrase"), std::string::npos);
  ASSERT_EQ(KHV_parseE2EPrivateKey(m_b, m_c, m_a), 0);
  EXPECT_STREQ(m_b, "/etc/khv/private.pem");
  EXPECT_STREQ(m_c, "pass phrase");
  ASSERT_EQ(KHV_makeSSLPrivateKey("ssl.pem", "", m_a), 0);
  // Text after a tab is ignored, and an empty pass phrase survives the round trip.
  ASSERT_EQ(KHV_parseSSLPrivateKey(m_b, m_c, (std::string(m_a) + "\tmore").c_str()), 0);
  EXPECT_STREQ(m_c, "");
  // The call fails, yet the whole text has been put in the first buffer.
  EXPECT_EQ(KHV_parseE2EPrivateKey(m_b, m_c, "no separator"), -1);
  EXPECT_STREQ(m_b, "no separator");

  ASSERT_EQ(KHV_makePairEntry("cert.pem", "key.pem", m_a), 0);
  EXPECT_STREQ(m_a, "cert.pem;OV;key.pem");
  ASSERT_EQ(KHV_parsePairEntry(m_b, m_c, "cert.pem;OV;key.pem\trest"), 0);
  EXPECT_STREQ(m_b, "cert.pem");
  EXPECT_STREQ(m_c, "key.pem");
  // The pair reader reports a missing separator as -2100, where the private key reader gives -1.
  EXPECT_EQ(KHV_parsePairEntry(m_b, m_c, "no separator"), -2100);

  List products;
  ASSERT_EQ(OV_addProductInfo("VGLR", "1.0", "/opt/vglr", products.data), 0);
  ASSERT_EQ(OV_addProductInfo("VGLRX", "2.0", "/opt/x", products.data), 0);
  // The name alone identifies a product, so a new version replaces the old record in place. VGLRX,
  // which starts with the same letters, is left alone.
  ASSERT_EQ(OV_addProductInfo("VGLR", "1.1", "/opt/vglr", products.data), 0);
  EXPECT_EQ(products.text(), "\tVGLR;OV;1.1;OV;/opt/vglr\tVGLRX;OV;2.0;OV;/opt/x");
  EXPECT_EQ(OV_countProductInfo(products.data), 2);
  ASSERT_EQ(OV_findProductInfo("VGLRX", m_b, m_c, products.data), 0);
  EXPECT_STREQ(m_b, "2.0");
  EXPECT_STREQ(m_c, "/opt/x");
  ASSERT_EQ(OV_getProductInfo(1, m_a, m_b, m_c, products.data), 0);
  EXPECT_STREQ(m_a, "VGLR");
  EXPECT_EQ(OV_findProductInfo("VGL", m_b, m_c, products.data), -2100);
  ASSERT_EQ(OV_removeProductInfo("VGLR", products.data), 0);
  EXPECT_EQ(products.text(), "\tVGLRX;OV;2.0;OV;/opt/x");
  EXPECT_EQ(OV_removeProductInfo("VGLR", products.data), -2100);
}

TEST_F(Records, AddsThatWouldOverflowTheListAreRefused) {
  List list;
  std::memset(list.data, 'h', kCfgListCapacity - 10);
  // memset writes no terminator, and strcat needs one to find the end.
  list.data[kCfgListCapacity - 10] = 0;
  std::strcat(list.data, ":1");
  // The list is 8 short of the capacity, which leaves 7 characters and the terminator.
  // "|another-host:2" needs 15, so the add is refused and the length stays as it was.
  EXPECT_EQ(KHV_addHost("another-host", 2, list.data), -2008);
  EXPECT_EQ(std::strlen(list.data), kCfgListCapacity - 8);
}

}  // namespace
}  // namespace vg::mgmt
