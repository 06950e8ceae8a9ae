// Domains and scan servers read from the information server's store: server keys, look-ups,
// renames, and the GUID and certificate kept in the store.
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/entity_registration.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::entproduct {
namespace {

// Creates server keys under a temporary host root, then checks DomainServer and its NormalServer
// objects against them. A test calls storeServers before it constructs the domain, because the
// servers are expected to be there right after construction. GUID and certificate take a separate
// path: the save and read methods move them between object and store, and stored() looks at the
// raw values without going through either class. The later tests create no keys: they feed fixed
// records and lines to name cutting, locale choice and reconcileRegisteredGuids.
class ServerTreeTest : public ::testing::Test {
 protected:
  // Creates the store keys of a domain's servers.
  static void storeServers(const std::string& domain, std::initializer_list<const char*> keys) {
    // A failed ASSERT returns from this helper alone: the test is marked failed, but its body runs
    // on.
    auto domainKey =
        platform::RegistryKey::create(platform::RootKey::LocalMachine, domainKeyPath(domain));
    ASSERT_TRUE(domainKey);
    for (const char* key : keys) ASSERT_TRUE(domainKey->key.createSubkey(std::string_view(key)));
  }
  // The two markers differ so that a failed comparison tells a missing key from a missing value.
  static std::string stored(const std::string& path, const char* value) {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
    if (!key) return "<no key>";
    auto text = key->stringValue(std::string_view(value));
    return text ? *text : "<none>";
  }

  vg::testing::TempHostRoot m_root;
};

TEST_F(ServerTreeTest, ServersComeFromTheDomainsSubkeysByTheirSuffix) {
  // Seven keys give four servers: srv4-2 and x are not taken, and Alpha-0 and ALPHA-1 count once,
  // so 7 - 2 - 1 = 4.
  storeServers("Sales", {"srv1-0", "srv2-1", "srv3-3", "srv4-2", "Alpha-0", "ALPHA-1", "x"});
  DomainServer domain("Sales", "127.0.0.1", 1234);
  EXPECT_EQ(domain.ServerCount(), 4u);  // srv1, srv2, srv3, alpha
  struct Case {
    const char* lookup;
    const char* name;
    int type;
    const char* keyTail;
  } cases[] = {
      {"SRV1", "srv1", 0, "\\Sales\\srv1-0"},
      {"srv2", "srv2", 1, "\\Sales\\srv2-1"},
      {"Srv3", "srv3", 3, "\\Sales\\srv3-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lookup);
    NormalServer* server = domain.LookupNSByName(c.lookup);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->ServerName(), c.name);
    EXPECT_EQ(server->ServerType(), c.type);
    EXPECT_TRUE(server->RegistryKeyPath().ends_with(c.keyTail)) << server->RegistryKeyPath();
  }
  // The suffixes 0, 1 and 3 gave servers above; a key ending in -2 gives none.
  EXPECT_EQ(domain.LookupNSByName("srv4"), nullptr);
  // Alpha-0 and ALPHA-1 fold to one key: whichever the store listed first stays.
  ASSERT_NE(domain.LookupNSByName("alpha"), nullptr);

  // The walk goes in key order and ends after the last server.
  std::vector<std::string> walked;
  // Null asks for the first server, and the server last returned asks for its successor. Names are
  // lower-cased because either spelling of alpha may be the one that stayed.
  for (NormalServer* server = domain.FindNextNS(nullptr); server != nullptr;
       server = domain.FindNextNS(server))
    walked.push_back(platform::toLower(server->ServerName()));
  EXPECT_EQ(walked, (std::vector<std::string>{"alpha", "srv1", "srv2", "srv3"}));

  // A removed server belongs to the caller; the walk no longer knows it.
  std::unique_ptr<NormalServer> removed = domain.RemoveNS("SRV2");
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(domain.LookupNSByName("srv2"), nullptr);
  // The unique_ptr keeps the removed server alive, so its pointer may still be passed; the answer
  // is null, not srv3. Code that removes servers during a walk must fetch the next one before the
  // removal.
  EXPECT_EQ(domain.FindNextNS(removed.get()), nullptr);
  EXPECT_EQ(domain.RemoveNS("srv2"), nullptr);
}

TEST_F(ServerTreeTest, AMissingDomainKeyLeavesTheDomainWithoutServers) {
  DomainServer domain("Nowhere", "127.0.0.1", 1);
  EXPECT_EQ(domain.ServerCount(), 0u);
  // Without the domain key, Init and the save report -1, while the read reports false and the walk
  // ends at once.
  EXPECT_EQ(domain.Init(), -1);
  EXPECT_EQ(domain.FindNextNS(nullptr), nullptr);
  EXPECT_FALSE(domain.GetGuidAndCertFromRegistry());
  EXPECT_EQ(domain.SaveGuidAndCertToRegistry(), -1);  // the key is never created
}

TEST_F(ServerTreeTest, GuidAndCertificateAreKeptInTheStoreAndReadBack) {
  storeServers("Sales", {"srv1-0"});
  {
    // The inner scope destroys this first domain, so what the second one reads later can come from
    // the store alone.
    DomainServer domain("Sales", "127.0.0.1", 1);
    // The key exists here but holds neither value yet, which also counts as nothing to read.
    EXPECT_FALSE(domain.GetGuidAndCertFromRegistry());
    domain.SetEntityGuid("11111111-2222-3333-4444-555555555555");
    domain.SetEntityCertificate("domain certificate");
    EXPECT_EQ(domain.SaveGuidAndCertToRegistry(), 0);
    NormalServer* server = domain.LookupNSByName("srv1");
    server->SetEntityGuid("AAAAAAAA-2222-3333-4444-555555555555");
    server->SetEntityCertificate("server certificate");
    EXPECT_EQ(server->SaveGuidAndCertToRegistry(), 0);
  }
  EXPECT_EQ(stored(domainKeyPath("Sales"), kEntityGuidValue),
            "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(stored(domainKeyPath("Sales") + "\\srv1-0", kEntityCertValue), "server certificate");

  // A later start reads both back.
  DomainServer again("Sales", "127.0.0.1", 1);
  ASSERT_TRUE(again.GetGuidAndCertFromRegistry());
  EXPECT_EQ(again.GetEntityCertificate(), "domain certificate");
  NormalServer* server = again.LookupNSByName("SRV1");
  // The server reads its own pair from its own key; the domain's read above does not stand in for
  // it.
  ASSERT_TRUE(server->GetGuidAndCertFromRegistry());
  EXPECT_EQ(server->GetEntityCertificate(), "server certificate");

  // GUID look-ups: the domain itself, its server, nobody; an unset GUID is nobody's.
  EXPECT_EQ(again.LookupEntityGuid("11111111-2222-3333-4444-555555555555"), &again);
  EXPECT_EQ(again.LookupEntityGuid("AAAAAAAA-2222-3333-4444-555555555555"), server);
  // GUIDs are compared with regard to case, unlike server names: the same digits with a small a
  // find nobody.
  EXPECT_EQ(again.LookupEntityGuid("aaaaaaaa-2222-3333-4444-555555555555"), nullptr);
  DomainServer fresh("Other", "127.0.0.1", 1);
  // The GUID of a fresh domain is itself empty, so a plain comparison would match; an empty search
  // must be refused.
  EXPECT_EQ(fresh.LookupEntityGuid(""), nullptr);
}

TEST_F(ServerTreeTest, OneValueAloneIsNoIdentity) {
  storeServers("Sales", {"srv1-0"});
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, domainKeyPath("Sales"));
  ASSERT_TRUE(key);
  // A GUID is stored without a certificate. The read must then fail and leave the object's GUID
  // empty, not half filled.
  ASSERT_TRUE(key->setString(std::string_view(kEntityGuidValue), std::string_view("G")));
  DomainServer domain("Sales", "127.0.0.1", 1);
  EXPECT_FALSE(domain.GetGuidAndCertFromRegistry());
  EXPECT_EQ(domain.GetEntityGuid(), "");
}

TEST_F(ServerTreeTest, ARenamedDomainMovesItsKeysButKeepsItsServersNames) {
  storeServers("Old", {"Srv1-0", "srv9-3"});
  DomainServer domain("Old", "127.0.0.1", 1);
  domain.SetEntityGuid("G");
  // The rename has to reach the servers too, since their key paths contain the domain name:
  // Old\Srv1-0 becomes New\Srv1-0, with the capital S kept.
  ASSERT_TRUE(domain.SetValuesForDomainNameChange("New"));
  EXPECT_EQ(domain.RegistryKeyPath(), domainKeyPath("New"));
  EXPECT_EQ(domain.GetEntityGuid(), "G");
  NormalServer* server = domain.LookupNSByName("srv1");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->DomainName(), "New");
  EXPECT_EQ(server->RegistryKeyPath(), domainKeyPath("New") + "\\Srv1-0");
  // After the rename a server counts as not registered, while the domain keeps its GUID.
  EXPECT_FALSE(server->Registered());
  EXPECT_NE(domain.LookupNSByName("SRV9"), nullptr);
}

TEST(NormalServerTest, NamesAreCutAtFiftyOneCharactersAndLocalesFollowTheLanguage) {
  nodelink::structServerName record{};
  // Filling the field to its last byte shows that the name is cut by length and does not depend on
  // a NUL.
  std::memset(record.szServerName, 'n', sizeof record.szServerName);  // no terminator
  record.ServerType = 2;
  NormalServer server(record, "D");
  EXPECT_EQ(server.ServerName(), std::string(51, 'n'));
  // Type 2 adds no suffix to the key: the path ends with the bare name.
  EXPECT_TRUE(server.RegistryKeyPath().ends_with("\\D\\" + std::string(51, 'n')));
  char16_t name[8];
  // A buffer of 8 units takes 7 characters and the terminator.
  server.GetEntityName(name, 8);
  EXPECT_EQ(std::u16string(name), u"nnnnnnn");

  // The low ten bits of the id are the language, the bits above them the regional variant: 0x0809
  // is language 9, variant 2. Some unlisted variants fall back to the bare language (0x0C09 gives
  // en), Japanese gives ja_JP for both variants tried, and language 0x19 ends at en_US.
  struct Case {
    WORD id;
    const char* locale;
  } cases[] = {{0x0409, "en_US"}, {0x0809, "en_GB"}, {0x1009, "en_CA"}, {0x0C09, "en"},
               {0x0404, "zh_TW"}, {0x0804, "zh_CN"}, {0x0411, "ja_JP"}, {0x0811, "ja_JP"},
               {0x0C0C, "fr_CA"}, {0x080C, "fr"},    {0x080A, "es_MX"}, {0x0412, "ko_KR"},
               {0x0407, "de_DE"}, {0x0410, "it_IT"}, {0x0419, "en_US"}, {0x1419, "en_US"}};
  for (const Case& c : cases) EXPECT_STREQ(LocaleNameFromLangId(c.id), c.locale) << c.id;
}

}  // namespace
}  // namespace vg::entproduct

namespace vg::entproduct {
namespace {

TEST(RegEntityLineTest, OldGuidsStayOnlyWhileTheirUnregistrationFails) {
  struct Case {
    const char* line;
    int unregisterResult;
    const char* expected;
    int unregistered;
  } cases[] = {
      // A equals the new GUID but for case, B is the entity's current GUID, C is unregistered.
      {"a1|B2|C3|", 5, "A1|C3|", 1},
      {"a1|B2|C3|", 299, "A1|", 1},
      {"a1|B2|C3|", -298, "A1|", 1},
      {"a1|B2|C3|", 0, "A1|", 1},
      // A last GUID without its "|" is not one.
      {"C3|D4", 5, "A1|C3|", 1},
      {"", 5, "A1|", 0},
      {"||C3||", 7, "A1|C3|", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int calls = 0;
    // The new GUID comes first and each entry ends with a bar. With a1|B2|C3| and result 5, a1 is
    // replaced by A1, B2 is dropped because the callback claims it, and C3 stays because its
    // unregistration failed: A1|C3|. The results 0, 299 and -298 let C3 go.
    const std::string next = reconcileRegisteredGuids(
        c.line, "A1", [](const std::string& guid) { return guid == "B2"; },
        [&](const std::string& guid) {
          ++calls;
          // Neither the new GUID, the claimed one, an empty entry nor the unterminated D4 may
          // reach the unregistration.
          EXPECT_EQ(guid, "C3");
          return c.unregisterResult;
        });
    EXPECT_EQ(next, c.expected);
    EXPECT_EQ(calls, c.unregistered);
  }
}

}  // namespace
}  // namespace vg::entproduct
