// The information-server entity's tree from the store, its look-ups and walks, the status
// checksum and the texts of its status log.
#include "mgmt/agent/entproduct/info_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "common/home_key_path.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::entproduct {
namespace {

// Tests use this path to reach the entity's own key without going through the tree.
std::string storePath() {
  return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer";
}

class InfoServerTest : public ::testing::Test {
 protected:
  // Writes a domain key with one subkey per server, named with the server's name, a dash and a
  // number: "srv1-0" is found as "srv1". Call it before an InfoServer is built, because the tree
  // is filled on construction. An empty list still stores the domain.
  static void storeServers(const std::string& domain, std::initializer_list<const char*> keys) {
    auto domainKey =
        platform::RegistryKey::create(platform::RootKey::LocalMachine, domainKeyPath(domain));
    ASSERT_TRUE(domainKey);
    for (const char* key : keys) ASSERT_TRUE(domainKey->key.createSubkey(std::string_view(key)));
  }

  vg::testing::TempHostRoot m_root;
};

TEST_F(InfoServerTest, TheTreeComesFromTheStoreAndIsWalkedInKeyOrder) {
  storeServers("Sales", {"srv1-0", "nw2-1"});
  storeServers("beta", {"srv3-0"});
  storeServers("Empty", {});
  // The constructor alone has to fill the tree; the look-ups below follow without a call of Init.
  InfoServer tree("127.0.0.1", 5005);
  EXPECT_EQ(tree.DomainCount(), 3u);
  ASSERT_NE(tree.LookupDomainByName("SALES"), nullptr);
  EXPECT_EQ(tree.LookupDomainByName("sales")->DomainName(), "Sales");
  EXPECT_EQ(tree.LookupDomainByName("gamma"), nullptr);
  ASSERT_NE(tree.LookupNSByName("SRV3"), nullptr);
  EXPECT_EQ(tree.LookupNSByName("srv3")->DomainName(), "beta");

  std::vector<std::string> domains;
  for (DomainServer* d = tree.FindNextDomain(nullptr); d; d = tree.FindNextDomain(d))
    domains.push_back(d->DomainName());
  // The order ignores case: by plain byte values "beta" would come last, after "Empty" and
  // "Sales".
  EXPECT_EQ(domains, (std::vector<std::string>{"beta", "Empty", "Sales"}));
  // Servers across the domains, an empty domain passed over.
  std::vector<std::string> servers;
  for (NormalServer* s = tree.FindNextNS(nullptr); s; s = tree.FindNextNS(s))
    servers.push_back(s->ServerName());
  // Within Sales "nw2" comes before "srv1" though it was stored second, so the key order counts
  // and not the order of creation.
  EXPECT_EQ(servers, (std::vector<std::string>{"srv3", "nw2", "srv1"}));

  // A domain taken out belongs to the caller; the walks no longer know it or its servers.
  std::unique_ptr<DomainServer> beta = tree.RemoveDomain("BETA");
  ASSERT_NE(beta, nullptr);
  // A domain the tree does not hold ends the walk. Returning the first domain instead would make a
  // loop start over.
  EXPECT_EQ(tree.FindNextDomain(beta.get()), nullptr);
  EXPECT_EQ(tree.FindNextNS(beta->LookupNSByName("srv3")), nullptr);
  EXPECT_EQ(tree.LookupNSByName("srv3"), nullptr);
  // Adding under a name already there keeps the one there.
  DomainServer* sales = tree.LookupDomainByName("Sales");
  tree.AddDomain("SALES", std::make_unique<DomainServer>("SALES", "127.0.0.1", 0));
  // The pointer taken before AddDomain must still be the one found, so callers holding it are not
  // left with a replaced domain.
  EXPECT_EQ(tree.LookupDomainByName("sales"), sales);
}

TEST_F(InfoServerTest, AGuidIsLookedUpOnTheEntityItselfFirst) {
  storeServers("Sales", {"srv1-0"});
  InfoServer tree("127.0.0.1", 5005);
  DomainServer* domain = tree.LookupDomainByName("sales");
  NormalServer* server = tree.LookupNSByName("srv1");
  ASSERT_TRUE(domain && server);
  // Tree and domain share a GUID here, so the look-up has two candidates and must return the tree
  // itself.
  tree.SetEntityGuid("G-SAME");
  domain->SetEntityGuid("G-SAME");
  server->SetEntityGuid("G-SERVER");
  EXPECT_EQ(tree.LookupEntityGuid("G-SAME"), &tree);
  EXPECT_EQ(tree.LookupEntityGuid("G-SERVER"), server);
  // With a GUID of its own the domain becomes reachable, which shows that it was hidden only by
  // the match before it.
  domain->SetEntityGuid("G-DOMAIN");
  EXPECT_EQ(tree.LookupEntityGuid("G-DOMAIN"), domain);
  EXPECT_EQ(tree.LookupEntityGuid("g-domain"), nullptr);  // exact comparison
  EXPECT_EQ(tree.LookupEntityGuid(nullptr), nullptr);
}

// A missing key leaves a usable empty tree: construction goes through, Init reports -1 and a walk
// ends at once.
TEST_F(InfoServerTest, AStoreWithoutTheKeyGivesNoDomains) {
  InfoServer tree("127.0.0.1", 5005);
  EXPECT_EQ(tree.DomainCount(), 0u);
  EXPECT_EQ(tree.Init(), -1);
  EXPECT_EQ(tree.FindNextNS(nullptr), nullptr);
}

TEST_F(InfoServerTest, TheChecksumLeavesTheGenerationTimeOutAndWraps) {
  protocol::ServerStatusRecord first{};
  std::memset(&first, 0xFF, sizeof first);
  protocol::ServerStatusRecord second = first;
  // The text has 19 characters and its terminator, 20 units of two bytes, hence 40. They stay
  // within the 16 words (64 bytes) that the checksum leaves out.
  std::memcpy(second.wszLocalTime, u"2026-12-16 10:00:00", 40);
  EXPECT_EQ(StatusChecksum(first), StatusChecksum(second));
  // 342 words, 16 of them left out: 326 times 0xFFFFFFFF, wrapped.
  EXPECT_EQ(StatusChecksum(first), static_cast<DWORD>(326u * 0xFFFFFFFFull));
  // The build is one of the counted words, so changing it must show in the sum. 326 times
  // 0xFFFFFFFF wraps to 0xFFFFFEBA, that is -326.
  second.dwBuild = 7;
  EXPECT_NE(StatusChecksum(first), StatusChecksum(second));
}

TEST_F(InfoServerTest, TheStoredChecksumIsADwordAndAnythingElseIsUnreadable) {
  // Storing a domain also brings the parent key into being, which is opened below; the fresh host
  // root has none.
  storeServers("Sales", {});
  InfoServer tree("127.0.0.1", 5005);
  DWORD value = 0;
  EXPECT_EQ(tree.ReadStatusLogChecksum(value), -1);
  auto store = platform::RegistryKey::open(platform::RootKey::LocalMachine, storePath());
  ASSERT_TRUE(store);
  // The text "12" would read as a number, but the value's type decides and it is refused.
  ASSERT_TRUE(store->setString(std::string_view(kStatusChecksumValue), std::string_view("12")));
  EXPECT_EQ(tree.ReadStatusLogChecksum(value), -1);
  // Writing replaces the string value by a DWORD, so an unreadable checksum does not stand in the
  // way of a new one.
  EXPECT_EQ(tree.WriteStatusLogChecksum(0xCAFE), 0);
  ASSERT_EQ(tree.ReadStatusLogChecksum(value), 0);
  EXPECT_EQ(value, 0xCAFEu);
  // Unregistration takes the value away with the entities.
  EXPECT_EQ(tree.UnRegisterFromOV(), 0);
  EXPECT_EQ(tree.ReadStatusLogChecksum(value), -1);
}

TEST(StatusLogTextTest, PatternNumbersAndEngineVersions) {
  // The rows fit one rule: up to 999 the number stays; above that the last two digits go and at
  // most three remain. 123456 gives 1234 and then 234, 1000 gives 10, and 110000 gives 1100 and
  // then 100. An empty text counts as 0.
  struct Pattern {
    const char16_t* digits;
    const char16_t* shown;
  } patterns[] = {{u"123456", u"234"}, {u"999", u"999"}, {u"850", u"850"},
                  {u"1000", u"10"},    {u"", u"0"},      {u"110000", u"100"}};
  for (const Pattern& p : patterns) EXPECT_EQ(FormatPatternNumber(p.digits), p.shown);

  // The version is the third field without its leading blanks, and it counts only if a third comma
  // closes it. An empty third field is still a version, the empty text, and differs from no
  // version at all.
  struct Engine {
    const char* value;
    std::optional<std::string> version;
  } engines[] = {
      {"1,engine,  9.205.1002,x", "9.205.1002"},
      {"1,engine, 9.205.1002", std::nullopt},  // two commas: left out
      {",,,", ""},
      {"n/a", std::nullopt},
  };
  for (const Engine& e : engines) EXPECT_EQ(engineVersionOfValue(e.value), e.version) << e.value;
}

}  // namespace
}  // namespace vg::entproduct
