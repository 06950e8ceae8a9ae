// Tests of the domain and server store.
#include "infohub/data/information_server_store.h"

#include <gtest/gtest.h>

#include "common/home_key_path.h"
#include "infohub/data/reg_util.h"
#include "infohub/data/tests/data_test_support.h"
#include "platform/os/module.h"

namespace vg::infohub {
namespace {

using testing::Name;
using testing::NameKey;

// The pairing key travels as text, and the test compares it as text after the common library has
// read it back.
constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";

// Each test works on the store of a fresh data manager, whose servers are subkeys named
// "<server>-<type>" below their domain's key. The helpers go through the store's public calls;
// ServerPath is the exception and lets a test plant or read values directly in the registry. The
// scripted pairing answers 0 until a test sets another result, so a plain Add succeeds without a
// real server.
class InformationServerStoreTest : public ::testing::Test, public testing::DataFixture {
 protected:
  InformationServerStore& Store() { return m_dataMan.ISStore(); }
  void AddDomains(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_EQ(Store().CreateDomain(Name(name)), 0u) << name;
  }
  void Add(const char* domain, const char* server, BYTE type = 0) {
    // The first flag is false, so the domain must already exist; call AddDomains before this.
    ASSERT_EQ(Store().AddServerToDomain(Name(domain), Name(server, type), false, false, nullptr),
              0u)
        << server;
  }
  std::string DomainOf(const char* server, BYTE type = 0) {
    char domain[52] = {};
    // Any error turns into "(none)", so a test that cares which error it was has to call the store
    // itself.
    if (Store().FindServerDomain(Name(server, type), domain) != 0) return "(none)";
    return domain;
  }
  std::vector<std::string> ServersOf(const char* domain) {
    DWORD count = 0;
    // A null list with a count of 0 only asks for the number and returns 0, not kMoreData. The
    // second call then has exactly the room it needs.
    if (Store().GetAllServerInDomain(Name(domain), nullptr, &count) != 0) return {"(error)"};
    std::vector<structServerName> records(count);
    EXPECT_EQ(Store().GetAllServerInDomain(Name(domain), records.data(), &count), 0u);
    std::vector<std::string> names;
    // The names carry the type, so a server s1 of type 0 appears as "s1-0".
    for (const auto& r : records) names.push_back(ServerKeyName(r));
    return names;
  }
  static std::string ServerPath(const std::string& domain, const std::string& key) {
    return InformationServerKeyPath() + "\\" + domain + "\\" + key;
  }
};

// On entry the count is the room in the list, on return the number that exists: 2 goes in and 3
// comes out. The caller gets the first two entries and learns how much room to bring next time.
TEST_F(InformationServerStoreTest, ListingWithTooSmallCapacityFillsItAndCountsAll) {
  AddDomains({"Alpha", "beta", "Gamma"});
  Add("beta", "s1");
  Add("beta", "s2");
  structServerName items[3] = {};
  items[2].szServerName[0] = 'x';
  DWORD count = 2;
  EXPECT_EQ(Store().GetAllDomainName(items, &count), err::kMoreData);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(items[0].szServerName, "Alpha");
  EXPECT_STREQ(items[1].szServerName, "beta");
  DWORD servers = 0;
  // In a domain list the number of servers follows the 52-byte name, in the bytes where a server
  // record has other fields. It is copied out bytewise because no member of the record gives
  // access to it.
  std::memcpy(&servers, reinterpret_cast<BYTE*>(&items[1]) + 52, 4);
  EXPECT_EQ(servers, 2u);
  EXPECT_EQ(items[2].szServerName[0], 'x') << "nothing past the capacity is written";

  count = 3;
  EXPECT_EQ(Store().GetAllDomainName(items, &count), 0u);
  count = 0;
  EXPECT_EQ(Store().GetAllServer(nullptr, &count), 0u);
  EXPECT_EQ(count, 2u);
}

TEST_F(InformationServerStoreTest, ServerIsFoundByItsAddressOrHostNameEitherWay) {
  // 0x0A010203 is 10.1.2.3. One server is stored under its address and asked for by name, the
  // other the reverse way.
  m_resolver.Add("scan1", 0x0A010203);
  AddDomains({"D"});
  Add("D", "10.1.2.3");
  Add("D", "scan2");
  // The name becomes known only after scan2 has been stored, so the conversion must happen during
  // the search and not when the server is added.
  m_resolver.Add("scan2", 0x0A010204);
  EXPECT_EQ(DomainOf("scan1"), "D");
  EXPECT_EQ(DomainOf("10.1.2.4"), "D");
  EXPECT_EQ(DomainOf("10.1.2.3"), "D");
  EXPECT_EQ(DomainOf("scan1", 1), "(none)") << "the type is part of the key";
  EXPECT_EQ(DomainOf("unknown"), "(none)");
  // A start value that no server here has shows that the call really writes the type, since 0 is
  // also the expected answer.
  BYTE type = 9;
  EXPECT_EQ(Store().FindServerType("scan2", &type), 0u);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(Store().FindServerType("nowhere", &type), 0xFFFFFFFFu);
}

TEST_F(InformationServerStoreTest, AddingServersFollowsTheTestAndTheDomainRules) {
  AddDomains({"A", "B"});
  m_pairing.SetResult(0x20120426);
  EXPECT_EQ(Store().AddServerToDomain(Name("A"), Name("bad"), false, false, nullptr), 0x20120426u);
  EXPECT_EQ(DomainOf("bad"), "(none)") << "a failed test stores nothing";
  m_pairing.SetResult(0);

  Add("A", "s1");
  // The plain add never moves a server: one already listed in another domain is refused and stays
  // where it was.
  EXPECT_EQ(Store().AddServerToDomain(Name("B"), Name("s1"), false, false, nullptr),
            err::kStoreServerExists);
  EXPECT_EQ(DomainOf("s1"), "A");
  Add("B", "s1", 3);  // the same name with another type is another server
  EXPECT_EQ(DomainOf("s1", 3), "B");

  EXPECT_EQ(Store().AddServerToDomain(Name("C"), Name("s2"), false, false, nullptr),
            err::kStoreKeyMissing);
  // With the flag set, the missing domain is created along with the server; the call above,
  // without it, fails with kStoreKeyMissing.
  EXPECT_EQ(Store().AddServerToDomain(Name("C"), Name("s2"), true, false, nullptr), 0u);
  EXPECT_EQ(DomainOf("s2"), "C");
  // Domain names are compared without regard to case, so "c" meets the existing "C".
  EXPECT_EQ(Store().CreateDomain(Name("c")), err::kStoreDomainExists);
}

// Unlike the plain add, this call takes a server out of its old domain. Its key moves with its
// values, so PJX_GUID, planted below A, must be found below B, with the pairing key added as
// NS_GUID. The target given as "b" is resolved to the existing domain B.
TEST_F(InformationServerStoreTest, ExAddMovesTheServerAndKeepsItsValues) {
  AddDomains({"A", "B"});
  Add("A", "s1");
  ASSERT_TRUE(CRegUtil::SetRegistryStringValue(ServerPath("A", "s1-0"), "PJX_GUID", "abc"));
  EXPECT_EQ(Store().AddServerToDomainEx(Name("b"), NameKey("s1", kKey), false), 0u);
  EXPECT_EQ(DomainOf("s1"), "B");
  EXPECT_EQ(ServersOf("A"), std::vector<std::string>{});
  char text[16] = {};
  EXPECT_TRUE(CRegUtil::GetRegistryStringValue(ServerPath("B", "s1-0"), "PJX_GUID", text, 16));
  EXPECT_STREQ(text, "abc");
  DWORD size = 0;
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         std::string_view(ServerPath("B", "s1-0")));
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->queryValue(std::string_view("NS_GUID"), nullptr, nullptr, &size))
      << "the pairing key is stored";
  // The common library reads it back as its own.
  auto common = platform::loadModule("GdCommon");
  ASSERT_TRUE(common);
  auto read = platform::moduleSymbol(*common, "DUDU_GetNSKeyFromIS");
  ASSERT_TRUE(read);
  char keyText[128] = {};
  // The symbol comes back without a type, so this cast is the only statement of its signature and
  // must match the exported function. The server is asked for by its bare name, without the type
  // suffix.
  EXPECT_EQ(reinterpret_cast<DWORD (*)(const char*, char*)>(*read)("s1", keyText), 0u);
  EXPECT_STREQ(keyText, kKey);
  (void)platform::freeModule(*common);

  // Save leaves a server found elsewhere where it is.
  EXPECT_EQ(Store().SaveServerToDomainEx(Name("A"), NameKey("s1", kKey), false), 0u);
  EXPECT_EQ(DomainOf("s1"), "B");
  m_pairing.SetResult(5);
  // The test's own code 5 does not reach the caller; it is replaced by 0x20120426.
  EXPECT_EQ(Store().AddServerToDomainEx(Name("A"), NameKey("s1", kKey), false), 0x20120426u)
      << "other test errors are reported as a failed server test";
}

// Renaming to another existing domain adds the servers to those already there and removes the old
// key. "B" to "b" also names an existing domain, namely itself, and must not be handled as such a
// merge, or the domain would be deleted with its servers.
TEST_F(InformationServerStoreTest, RenameIntoAnExistingDomainMergesIt) {
  AddDomains({"A", "B"});
  Add("A", "s1");
  Add("B", "s2");
  EXPECT_EQ(Store().RenameDomain(Name("A"), Name("B")), 0u);
  EXPECT_FALSE(Store().DomainExists(Name("A")));
  EXPECT_EQ(ServersOf("B"), (std::vector<std::string>{"s1-0", "s2-0"}));
  EXPECT_EQ(Store().RenameDomain(Name("B"), Name("b")), 0u) << "a change of case only";
  // Room for one record is enough only because the merge left a single domain; a remaining A would
  // give kMoreData.
  DWORD count = 1;
  structServerName domain{};
  EXPECT_EQ(Store().GetAllDomainName(&domain, &count), 0u);
  EXPECT_STREQ(domain.szServerName, "b");
  EXPECT_EQ(ServersOf("b").size(), 2u);
  EXPECT_EQ(Store().RenameDomain(Name("nope"), Name("x")), err::kStoreKeyMissing);
}

TEST_F(InformationServerStoreTest, MoveByConvertedNamePassesTheTestButFailsTheCopy) {
  m_resolver.Add("scan1", 0x0A010203);
  AddDomains({"A", "B"});
  Add("A", "scan1");
  EXPECT_EQ(Store().MoveServer(Name("10.1.2.3"), Name("A"), Name("B")), err::kStoreKeyMissing);
  EXPECT_EQ(DomainOf("scan1"), "A");
  EXPECT_EQ(ServersOf("B"), std::vector<std::string>{});
  EXPECT_EQ(Store().MoveServer(Name("scan1"), Name("A"), Name("Z")), err::kStoreDomainMissing);
  EXPECT_EQ(Store().MoveServer(Name("other"), Name("A"), Name("B")), err::kStoreServerNotFound);
  EXPECT_EQ(Store().MoveServer(Name("scan1"), Name("A"), Name("B")), 0u);
  EXPECT_EQ(DomainOf("scan1"), "B");
  // Moving back and forth again shows that no key is left in the source domain to stand in the way
  // of a later move.
  EXPECT_EQ(Store().MoveServer(Name("scan1"), Name("B"), Name("A")), 0u);
  EXPECT_EQ(Store().MoveServer(Name("scan1"), Name("A"), Name("B")), 0u);
  EXPECT_EQ(ServersOf("A"), std::vector<std::string>{});
}

TEST_F(InformationServerStoreTest, DeletesRemoveKeysAndTheServersRpcKey) {
  AddDomains({"A", "B"});
  Add("A", "s1");
  Add("B", "s2");
  CRegUtil reg;
  // The RPC key is named after the server alone, without its type, and lies outside the domain's
  // key, so deleting the server's own key would not remove it.
  ASSERT_TRUE(reg.CreateKey({}, platform::toUtf8(common::kHomeKeyPath) + "\\RPC\\s1"));
  EXPECT_EQ(Store().RemoveServer(Name("s1")), 0u);
  EXPECT_FALSE(reg.OpenKey(platform::toUtf8(common::kHomeKeyPath) + "\\RPC\\s1"));
  EXPECT_EQ(DomainOf("s1"), "(none)");
  EXPECT_EQ(Store().RemoveServer(Name("s1")), err::kStoreServerNotFound);
  // A domain that still has servers can be deleted, and they go with it.
  EXPECT_EQ(Store().DeleteDomain(Name("B")), 0u);
  EXPECT_EQ(DomainOf("s2"), "(none)");
  EXPECT_EQ(Store().DeleteDomain(Name("B")), err::kStoreDomainMissing);
}

TEST_F(InformationServerStoreTest, NamesThatWouldLeaveTheirKeyAreRefused) {
  AddDomains({"A"});
  // The last name has 54 characters, of which Name copies 52. That fills the field completely and
  // leaves no terminating null, so it must be refused as well. ".." is refused anywhere in a name,
  // as in "x..y".
  const char* bad[] = {"", "a\\b", "a/b", "..", "x..y",
                       "123456789012345678901234567890123456789012345678901234"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Store().CreateDomain(Name(name)), err::kProductBadRequestFormat);
    // The flag that creates a missing domain is set here, so a check made too late would leave a
    // new domain behind; the count of 1 at the end excludes that.
    EXPECT_EQ(Store().AddServerToDomain(Name("A"), Name(name), true, false, nullptr),
              err::kProductBadRequestFormat);
    EXPECT_EQ(Store().AddServerToDomain(Name(name), Name("s"), true, false, nullptr),
              err::kProductBadRequestFormat);
    EXPECT_EQ(Store().RenameDomain(Name("A"), Name(name)), err::kProductBadRequestFormat);
    EXPECT_EQ(Store().DeleteDomain(Name(name)), err::kProductBadRequestFormat);
  }
  EXPECT_TRUE(m_pairing.Tested().empty()) << "refused before the server is tested";
  DWORD count = 0;
  EXPECT_EQ(Store().GetAllDomainName(nullptr, &count), 0u);
  EXPECT_EQ(count, 1u);
}

// The identity a server reports counts for more than the name it is stored under. NS_ID below
// "oldname-0" equals the reported id, so the key becomes "newname-0" and keeps its other values.
TEST_F(InformationServerStoreTest, ReportedIdentityRenamesTheKeyStoredUnderAnOlderName) {
  AddDomains({"A"});
  Add("A", "oldname");
  const BYTE id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  CRegUtil reg;
  ASSERT_TRUE(reg.OpenKey(ServerPath("A", "oldname-0")));
  ASSERT_TRUE(reg.WriteKey("NS_ID", platform::kRegBinary, id, 16));
  ASSERT_TRUE(reg.WriteKey("PJX_GUID", "g", 2));
  reg.CloseKey();

  structServerName asked = Name("newname");
  char domain[52] = {};
  // The start value 9 is neither of the possible answers, so each of the three results must have
  // been written by the call.
  DWORD renamed = 9, updated = 9, viaAddress = 9;
  EXPECT_EQ(Store().CheckNSServerName(&asked, id, "newname", domain, &renamed, &updated,
                                      &viaAddress, nullptr),
            0u);
  EXPECT_EQ(renamed, 1u);
  EXPECT_EQ(updated, 0u);
  EXPECT_EQ(viaAddress, 0u);
  EXPECT_STREQ(domain, "A");
  EXPECT_EQ(ServersOf("A"), std::vector<std::string>{"newname-0"});
  char text[4] = {};
  EXPECT_TRUE(CRegUtil::GetRegistryStringValue(ServerPath("A", "newname-0"), "PJX_GUID", text, 4));

  // A server stored under its address gets its identity and is switched to its name.
  Add("A", "10.0.0.7");
  // This server has no identity stored yet, so the call records it and reports an update instead
  // of a rename. The key keeps its address name, with UseIPName set to 1, while the caller's
  // record is changed to "host7".
  const BYTE other[16] = {7};
  structServerName byAddress = Name("10.0.0.7");
  EXPECT_EQ(Store().CheckNSServerName(&byAddress, other, "host7", domain, &renamed, &updated,
                                      &viaAddress, nullptr),
            0u);
  EXPECT_EQ(updated, 1u);
  EXPECT_EQ(viaAddress, 1u);
  EXPECT_STREQ(byAddress.szServerName, "host7");
  DWORD useIpName = 0;
  EXPECT_TRUE(CRegUtil::GetRegistryDwordValue(ServerPath("A", "10.0.0.7-0"), "UseIPName",
                                              &useIpName));
  EXPECT_EQ(useIpName, 1u);

  structServerName missing = Name("ghost");
  // Neither the name nor this identity is stored, so there is nothing to rename or to update.
  const BYTE ghostId[16] = {9};
  EXPECT_EQ(Store().CheckNSServerName(&missing, ghostId, "ghost", domain, &renamed, &updated,
                                      &viaAddress, nullptr),
            err::kStoreServerNotFound);
}

TEST_F(InformationServerStoreTest, AnotherDataManagerSeesTheStoredKeys) {
  AddDomains({"A"});
  Add("A", "s1");
  // The second data manager is not initialised, yet finds the server, so the store reads the
  // registry and does not depend on what one instance remembers.
  DataManage second(DataFixture::Paths(m_root));
  char domain[52] = {};
  EXPECT_EQ(second.IS().FindServerDomain(Name("s1"), domain), 0u);
  EXPECT_STREQ(domain, "A");
  // With the first argument true the keys are deleted, and a search reports kStoreKeyMissing.
  // After the next call has created them again, the store is present but empty, which is a
  // different answer: kStoreServerNotFound.
  EXPECT_EQ(m_dataMan.InitRegistryKeys(true, false), 0u);
  EXPECT_EQ(Store().FindServerDomain(Name("s1"), domain), err::kStoreKeyMissing);
  EXPECT_EQ(m_dataMan.InitRegistryKeys(false, false), 0u);
  EXPECT_EQ(Store().FindServerDomain(Name("s1"), domain), err::kStoreServerNotFound);
}

}  // namespace
}  // namespace vg::infohub
