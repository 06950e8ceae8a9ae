// The registration walk over a store of domains and scan servers, the entities' GUID rules, the
// three data builders, log-on with its progress wait, and entity status updates.
#include "mgmt/agent2/prodlib/entity_registration.h"

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"

namespace vg::prodlib {
namespace {

using entproduct::domainKeyPath;

// Wide, because the calls that take the agent GUID and the items that carry it use UTF-16. Checks
// against registry text convert it with platform::toUtf8 first.
constexpr const char16_t* kAgentGuid = u"11111111-2222-4333-8444-555555555555";
// Narrow, as the store and the entity objects hold GUIDs. It has the full 36 characters and its
// hyphens in place, so the walk has no cause to replace it.
constexpr const char* kKeptGuid = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

using testing::itemOf;
using testing::numberOf;
using testing::textOf;

// Drops the group markers, so an expected order can be written as plain ids. Duplicates stay in:
// item 2019 is sent twice for a domain, and the list has to show both.
std::vector<std::uint32_t> idsOf(const agent2::ItemList& list) {
  std::vector<std::uint32_t> ids;
  for (const auto& item : list.items())
    if (item.type != agent2::kItemGroupStart && item.type != agent2::kItemGroupEnd)
      ids.push_back(item.id);
  return ids;
}
// Matches the start marker only. An ordinary item that happens to have the same id, or an end
// marker alone, doesn't count as a group.
bool hasGroup(const agent2::ItemList& list, std::uint32_t id) {
  for (const auto& item : list.items())
    if (item.id == id && item.type == agent2::kItemGroupStart) return true;
  return false;
}

// Gives each test a home key and ini files of its own below m_root. A test puts domains and
// servers in the registry, reads them into a tree, then steps a RegistrationWalk over that tree
// with context().
class EntityRegistrationTest : public testing::SdkFixture {
 protected:
  // The base set-up comes first, since the paths below are built on m_root and its log-on and
  // message helpers are used by every step of a walk.
  void SetUp() override {
    SdkFixture::SetUp();
    // A fatal assertion inside a helper returns from that helper only. The wrapper makes SetUp
    // stop as well, so no test goes on without the home key.
    ASSERT_NO_FATAL_FAILURE(makeHome(storeKey()));
    m_files.productIni = m_root.path() / "Product.ini";
    m_files.agentIni = m_root.path() / "Agent.ini";
    m_files.components.productIni = m_files.productIni;
    m_files.components.serverIni = m_root.path() / "server.ini";
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before any test reads it. Later checks rely on these values: Status=100
    // comes back as item 2036, ProductID=53 as item 2021.
    std::ofstream(m_files.productIni)
        << "[Product_Info]\nDisplayName=Vigilor IS\nProductVersion=5.8\nMenuVersion=2.0\n"
        << "ProductLanguageCode=1701707776\nPort=8080\nSLFProductName=SLF_X\nProductID=53\n"
        << "Status=100\nUrlAuthID=user\n";
    std::ofstream(m_files.agentIni) << "[Common]\nAgent_Version=3.1\n";
  }
  static std::string storeKey() {
    return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer";
  }
  static void addDomain(const std::string& domain) {
    ASSERT_TRUE(
        platform::RegistryKey::create(platform::RootKey::LocalMachine, domainKeyPath(domain)));
  }
  // A server's key is its name with "-0" after it, below its domain's key: server s1 of Alpha is
  // Alpha\s1-0. The tree and the items give the name without the suffix.
  static void addServer(const std::string& domain, const std::string& server) {
    ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              domainKeyPath(domain) + "\\" + server + "-0"));
  }
  // Opens the key and doesn't create it, so the domain or server has to be added first. A wrong
  // path fails the test and leaves no stray key behind.
  static void storeGuid(const std::string& keyPath, const std::string& guid) {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString(std::string_view(kNvOvGuidValue), std::string_view(guid)));
  }
  // Builds a fresh context for each call: a fixed agent GUID, servers that give no facts, and an
  // unregister that returns 0. Tests that need another answer replace one callback in their own
  // copy.
  RegistrationContext context() const {
    RegistrationContext out;
    out.files = m_files;
    out.agentGuid = [] { return std::optional<std::u16string>(kAgentGuid); };
    out.probe = [](entproduct::NormalServer&) { return ServerFacts{}; };
    out.unregister = [](const std::string&) { return 0; };
    return out;
  }
  // Runs requests until the walk ends (at most 20): each answer with the entity's message.
  std::vector<std::pair<int, agent2::ItemList>> walk(entproduct::InfoServer& tree,
                                                     RegistrationWalk& state) {
    std::vector<std::pair<int, agent2::ItemList>> answers;
    // The limit keeps a walk that never finishes from hanging the test. The longest store walked
    // through this helper needs five requests, so reaching 20 means the walk isn't moving on.
    for (int request = 0; request < 20; ++request) {
      const agent2::EnHandle message = newMessage();
      const int result = state.next(message, tree, context());
      answers.emplace_back(result, testing::itemsOf(message));
      // The answer is kept before this check, so the last element holds the result that ended the
      // walk, whether it completed or failed.
      if (result != agent2::kCommandMore) break;
    }
    return answers;
  }

  RegistrationFiles m_files;
};

TEST_F(EntityRegistrationTest, TheWalkDescribesProductDomainsAndServersInOrder) {
  struct Case {
    const char* name;
    // A vector and not a map, so domains and servers are added in the order written here.
    std::vector<std::pair<std::string, std::vector<std::string>>> store;
    std::vector<int> results;
    std::vector<std::string> names;  // item 2009 of each answer
  };
  // 3003 asks for another request and 3001 ends the walk, so only the last entity gets 3001. The
  // number of answers is one for the product plus one for each domain and server: Alpha with s1
  // and s2, then Beta, gives 1 + 2 + 2 = 5.
  const Case cases[] = {
      {"no domains", {}, {3001}, {"Vigilor IS"}},
      {"an empty domain then another",
       {{"Alpha", {}}, {"Beta", {}}},
       {3003, 3003, 3001},
       {"Vigilor IS", "Alpha", "Beta"}},
      {"servers then an empty domain",
       {{"Alpha", {"s1", "s2"}}, {"Beta", {}}},
       {3003, 3003, 3003, 3003, 3001},
       {"Vigilor IS", "Alpha", "s1", "s2", "Beta"}},
      {"an empty domain then servers",
       {{"Alpha", {}}, {"Beta", {"s1"}}},
       {3003, 3003, 3003, 3001},
       {"Vigilor IS", "Alpha", "Beta", "s1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = platform::RegistryKey::open(platform::RootKey::LocalMachine, storeKey());
    ASSERT_TRUE(store);
    // The cases share one store, so the domains of the case before must go first, or they would
    // turn up in this case's walk.
    ASSERT_TRUE(store->deleteTree(std::string_view("")));
    for (const auto& [domain, servers] : c.store) {
      addDomain(domain);
      for (const auto& server : servers) addServer(domain, server);
    }
    // The tree is read after the store is filled. It is a picture of the store at that moment, and
    // keys added later don't appear in it.
    auto tree = readEntityTree();
    RegistrationWalk state;
    // One walk object serves the whole case, because it holds the place between requests. A new
    // one for each request would describe the product every time.
    const auto answers = walk(*tree, state);
    std::vector<int> results;
    std::vector<std::string> names;
    for (const auto& [result, items] : answers) {
      results.push_back(result);
      names.push_back(platform::toUtf8(textOf(items, 2009)));
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(state.kind(), -1);  // ready for the next walk
    // Parents: the product under the fixed GUID, domains under the agent, servers under their
    // domain; kinds 1, 3, 2.
    std::u16string domainGuid;
    // domainGuid carries over from one answer to the next. This works because the servers of a
    // domain come straight after it, so the last domain seen is the parent of the server at hand.
    for (const auto& [result, items] : answers) {
      const long long kind = numberOf(items, 2020);
      if (kind == 1) {
        EXPECT_EQ(textOf(items, 1001), kAgentGuid);
        EXPECT_EQ(textOf(items, 2022), kProductParentGuid);
      } else if (kind == 3) {
        domainGuid = textOf(items, 1001);
        EXPECT_TRUE(isGuidText(domainGuid));
        EXPECT_EQ(textOf(items, 2022), kAgentGuid);
      } else {
        // Fatal, unlike the checks around it: an entity of some unexpected kind would otherwise be
        // judged by the server rules and give misleading failures.
        ASSERT_EQ(kind, 2);
        EXPECT_TRUE(isGuidText(textOf(items, 1001)));
        EXPECT_EQ(textOf(items, 2022), domainGuid);
      }
    }
  }
  // The information server's own key holds the agent GUID now.
  EXPECT_EQ(storedEntityGuid(storeKey()), platform::toUtf8(kAgentGuid));
}

TEST_F(EntityRegistrationTest, StoredGuidsAreKeptOnlyInTheEntityShape) {
  struct Case {
    const char* stored;
    bool kept;
  };
  // The second and third strings fail on length. The two after them are 36 characters long,
  // counting the bar or the carriage return and line feed, so they can be turned down only by a
  // check of each character.
  const Case cases[] = {
      {kKeptGuid, true},
      {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE", false},     // 35 characters
      {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEEE", false},   // 37 characters
      {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEE|E", false},    // would split a RegEntity.dat line
      {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEE\r\n", false},  // would forge a line
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto store = platform::RegistryKey::open(platform::RootKey::LocalMachine, storeKey());
    ASSERT_TRUE(store->deleteTree(std::string_view("")));
    addDomain("Sales");
    addServer("Sales", "srv1");
    // For the empty case no value is written at all, which tests an entity that has never had a
    // GUID.
    if (*c.stored != '\0') {
      storeGuid(domainKeyPath("Sales"), c.stored);
      storeGuid(domainKeyPath("Sales") + "\\srv1-0", c.stored);
    }
    auto tree = readEntityTree();
    RegistrationWalk state;
    const auto answers = walk(*tree, state);
    ASSERT_EQ(answers.size(), 3u);
    // Answer 0 is the product, which takes the agent's GUID and so has no part in this rule.
    // Answer 1 is the domain Sales and answer 2 its server srv1.
    for (const int at : {1, 2}) {
      const std::string sent = platform::toUtf8(textOf(answers[at].second, 1001));
      EXPECT_TRUE(isGuidText(sent));
      // One comparison covers both outcomes. A kept GUID must be sent unchanged, and a refused one
      // must not be sent at all; the check above has already shown that what was sent has the
      // right shape.
      EXPECT_EQ(sent == c.stored, c.kept);
      const std::string key =
          at == 1 ? domainKeyPath("Sales") : domainKeyPath("Sales") + "\\srv1-0";
      EXPECT_EQ(storedEntityGuid(key), sent);  // a new GUID is written back
    }
    // The server has to name its domain by the GUID sent in the domain's own answer, even where
    // that GUID was newly made during this walk.
    EXPECT_EQ(platform::toUtf8(textOf(answers[2].second, 2022)),
              platform::toUtf8(textOf(answers[1].second, 1001)));
    // The mark is set on the entity in the tree, not only in the walk, so other code that holds
    // the tree can see it.
    EXPECT_TRUE(tree->LookupNSByName("srv1")->Registered());
    // The server's GUID is the one line RegEntity.dat keeps for it.
    EXPECT_EQ(platform::ini::readString(m_root.path() / "RegEntity.dat", "NS", "srv1", ""),
              platform::toUtf8(textOf(answers[2].second, 1001)) + "|");
  }
}

// The store's keys are case-insensitive, so it can't hold "Sales" and "sales" side by side: the
// library's rule is shown on the entity map alone.
TEST_F(EntityRegistrationTest, TheLibraryTreeKeepsDomainsThatDifferOnlyInCaseApart) {
  // The test adds no keys, so the tree starts without domains and the counts below come from the
  // AddDomain calls alone.
  auto tree = readEntityTree();
  ASSERT_EQ(tree->DomainCount(), 0u);
  // The rules are passed to the domain too, not just to the tree. The plug-in's domains further
  // down are built without them.
  tree->AddDomain("Sales", std::make_unique<entproduct::DomainServer>("Sales", "localhost", 0,
                                                                       prodLibTreeRules()));
  tree->AddDomain("sales", std::make_unique<entproduct::DomainServer>("sales", "localhost", 0,
                                                                       prodLibTreeRules()));
  EXPECT_EQ(tree->DomainCount(), 2u);
  EXPECT_EQ(tree->LookupDomainByName("Sales")->DomainName(), "Sales");
  EXPECT_EQ(tree->LookupDomainByName("sales")->DomainName(), "sales");
  // Names are compared exactly here, so a third spelling finds neither of the two domains.
  EXPECT_EQ(tree->LookupDomainByName("SALES"), nullptr);
  // The plug-in's tree folds names: one entity, found in any case.
  entproduct::InfoServer plugin("localhost", 5005);
  plugin.AddDomain("Sales", std::make_unique<entproduct::DomainServer>("Sales", "localhost", 0));
  plugin.AddDomain("sales", std::make_unique<entproduct::DomainServer>("sales", "localhost", 0));
  EXPECT_EQ(plugin.DomainCount(), 1u);
  EXPECT_NE(plugin.LookupDomainByName("SALES"), nullptr);
}

// Reading the tree and checking GUIDs are separate steps. The reader takes over whatever text is
// stored, and only the walk decides whether it can be sent.
TEST_F(EntityRegistrationTest, EntitiesStartWithTheirStoredGuidWhateverItsShape) {
  addDomain("Sales");
  addServer("Sales", "srv1");
  // Ten characters, far from the 36 of a GUID, so the walk has to replace it.
  storeGuid(domainKeyPath("Sales"), "0123456789");
  storeGuid(domainKeyPath("Sales") + "\\srv1-0", kKeptGuid);
  storeGuid(storeKey(), kKeptGuid);
  auto tree = readEntityTree();
  EXPECT_EQ(tree->EntityGuid(), kKeptGuid);
  EXPECT_EQ(tree->LookupDomainByName("Sales")->EntityGuid(), "0123456789");
  EXPECT_EQ(tree->LookupNSByName("srv1")->EntityGuid(), kKeptGuid);
  // The walk takes the server's and replaces the domain's; the product entity follows the agent.
  RegistrationWalk state;
  const auto answers = walk(*tree, state);
  ASSERT_EQ(answers.size(), 3u);
  // The product's own stored GUID gives way although its shape is good: the product is registered
  // under the agent's GUID, and both the entity and the store are brought into line.
  EXPECT_EQ(tree->EntityGuid(), platform::toUtf8(kAgentGuid));
  EXPECT_EQ(storedEntityGuid(storeKey()), platform::toUtf8(kAgentGuid));
  EXPECT_TRUE(isGuidText(tree->LookupDomainByName("Sales")->EntityGuid()));
  EXPECT_EQ(textOf(answers[2].second, 1001), platform::toUtf16(kKeptGuid));
}

TEST_F(EntityRegistrationTest, NamesThatCouldForgeKeysOrLinesArePassedOver) {
  addDomain("Sales");
  // A registry key name may hold a carriage return, so such a name can really come out of the
  // store.
  addServer("Sales", "bad\rname");
  addServer("Sales", "good");
  auto tree = readEntityTree();
  RegistrationWalk state;
  const auto answers = walk(*tree, state);
  std::vector<std::u16string> names;
  for (const auto& [result, items] : answers) names.push_back(textOf(items, 2009));
  // A name passed over costs no answer and no failure. The step goes straight on to the next
  // server, so the list shows three entities and the walk still completes.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Vigilor IS", u"Sales", u"good"}));
  EXPECT_EQ(answers.back().first, agent2::kCommandCompleted);
  // The entity is skipped before anything is written for it: no GUID reaches its key, and the file
  // checked next has no line for it.
  EXPECT_EQ(storedEntityGuid(domainKeyPath("Sales") + "\\bad\rname-0"), "");
  EXPECT_EQ(platform::ini::readString(m_root.path() / "RegEntity.dat", "NS", "bad\rname", ""), "");
  // The length is given because a view made from the literal alone would end at the zero and hold
  // just "a". With 3, the zero inside is part of the name under test.
  EXPECT_FALSE(isSafeEntityName(std::string_view("a\0b", 3)));
  EXPECT_FALSE(isSafeEntityName("a\nb"));
  EXPECT_TRUE(isSafeEntityName("Sales Dept"));
}

TEST_F(EntityRegistrationTest, AStoreFailureRetriesTheSameEntityOnTheNextRequest) {
  addDomain("Alpha");
  addDomain("Beta");
  auto tree = readEntityTree();
  RegistrationWalk state;
  EXPECT_EQ(state.next(newMessage(), *tree, context()), agent2::kCommandMore);  // product
  auto store = platform::RegistryKey::open(platform::RootKey::LocalMachine, storeKey());
  // Only the store loses Alpha; the tree was read earlier and still has it. The walk therefore
  // comes to an entity whose key is gone, and the step fails.
  ASSERT_TRUE(store->deleteTree(std::string_view("Alpha")));
  EXPECT_EQ(state.next(newMessage(), *tree, context()), agent2::kCommandFailed);
  // The place is kept on a failure. Were it moved on, Alpha would be left unregistered once its
  // key is back.
  EXPECT_EQ(state.kind(), kEntityKindDomain);
  addDomain("Alpha");
  const agent2::EnHandle message = newMessage();
  EXPECT_EQ(state.next(message, *tree, context()), agent2::kCommandMore);
  EXPECT_EQ(textOf(testing::itemsOf(message), 2009), u"Alpha");
  // An agent GUID that can't be had fails the walk and starts it over.
  RegistrationWalk other;
  RegistrationContext noAgent = context();
  // An empty optional means the GUID couldn't be had. Every parent link in the walk depends on it,
  // so there is nothing to retry from and the kind goes back to -1.
  noAgent.agentGuid = [] { return std::optional<std::u16string>(); };
  EXPECT_EQ(other.next(newMessage(), *tree, noAgent), agent2::kCommandFailed);
  EXPECT_EQ(other.kind(), -1);
  // A product.ini that names another entity kind is refused.
  ASSERT_TRUE(platform::ini::writeString(m_files.productIni, "Product_Info", "EntityType", "2"));
  EXPECT_EQ(other.next(newMessage(), *tree, context()), agent2::kCommandFailed);
  EXPECT_EQ(other.next(0, *tree, context()), agent2::kCommandFailed);
}

// The library's sync thread changes the tree under its guard while the management server's
// requests walk it: each step waits for the guard, describes the tree as the change left it, and
// a guard not had within 10 s fails the step with the walk left where it was.
TEST_F(EntityRegistrationTest, EachStepLooksAtTheTreeUnderTheGuard) {
  // Time stands still until the test advances it, so the 10 s limit can be reached at once and
  // can't run out by chance on a slow machine.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  entproduct::EntityTreeGuard& guard = entproduct::entityTreeGuard();
  // The guard is shared by the whole process. It is created only if nobody has done so, and closed
  // at the end only if this test created it.
  const bool made = !guard.valid();
  if (made) {
    ASSERT_TRUE(guard.create());
  }
  addDomain("Alpha");
  addServer("Alpha", "s1");
  addDomain("Beta");
  addDomain("Gamma");
  auto tree = readEntityTree();
  RegistrationWalk state;
  ASSERT_EQ(state.next(newMessage(), *tree, context()), agent2::kCommandMore);  // the product

  // Held by the sync thread, which removes Alpha meanwhile.
  const auto stepWhileHeld = [&](agent2::EnHandle message) {
    // Counted before the step starts. Read afterwards, the number could already include the step's
    // look at the clock, and the wait below would hang on for another one.
    const std::uint64_t looks = clock.looks();
    // The step needs its own thread, because this one holds the guard and must stay free to change
    // the tree. The message is captured by value, as the parameter is gone once the lambda
    // returns.
    auto step = std::async(std::launch::async,
                           [&, message] { return state.next(message, *tree, context()); });
    EXPECT_TRUE(clock.waitForLooks(looks + 1, std::chrono::seconds(10)))
        << "the step did not wait for the guard";
    return step;
  };
  ASSERT_TRUE(guard.WaitToWrite(1));
  agent2::EnHandle message = newMessage();
  auto step = stepWhileHeld(message);
  // Alpha was next in line when the step began to wait. The step must choose its entity after it
  // gets the guard: one that had picked Alpha beforehand would describe a domain no longer in the
  // tree.
  std::unique_ptr<entproduct::DomainServer> alpha = tree->RemoveDomain("Alpha");
  guard.Release();
  EXPECT_EQ(step.get(), agent2::kCommandMore);
  EXPECT_EQ(textOf(testing::itemsOf(message), 2009), u"Beta");

  // The guard held past the step's 10 s: failed, and the next request describes Gamma.
  ASSERT_TRUE(guard.WaitToWrite(1));
  step = stepWhileHeld(newMessage());
  // Exactly the limit, so a step that waits any longer than 10 s would still be blocked here.
  clock.advance(std::chrono::seconds(10));
  // The result is taken while the guard is still held. If Release came first, the step might get
  // the guard after all and succeed.
  EXPECT_EQ(step.get(), agent2::kCommandFailed);
  guard.Release();
  EXPECT_EQ(state.kind(), kEntityKindDomain);
  message = newMessage();
  // Gamma is the last entity, so this request completes the walk. It also shows that the failed
  // step neither skipped Gamma nor went back to Beta.
  EXPECT_EQ(state.next(message, *tree, context()), agent2::kCommandCompleted);
  EXPECT_EQ(textOf(testing::itemsOf(message), 2009), u"Gamma");
  if (made) guard.close();
}

// The walk keeps its place by name: a server the sync thread removes, or moves to another
// domain, while its own step runs (here from the probe, which runs without the guard) does not
// cut the walk of its domain short.
TEST_F(EntityRegistrationTest, AServerLeavingTheTreeDuringItsStepDoesNotEndItsDomainsWalk) {
  entproduct::EntityTreeGuard& guard = entproduct::entityTreeGuard();
  const bool made = !guard.valid();
  if (made) {
    ASSERT_TRUE(guard.create());
  }
  addDomain("Alpha");
  for (const char* server : {"s1", "s2", "s3"}) addServer("Alpha", server);
  addDomain("Beta");
  auto tree = readEntityTree();
  // Takes ownership of a removed server, so the object the probe was given isn't destroyed while
  // the step that called the probe is still running.
  std::vector<std::unique_ptr<entproduct::NormalServer>> gone;
  RegistrationContext changing = context();
  // Acts on s1 and s2 only while they are in Alpha. Without the domain check, s2 would be moved a
  // second time when the walk meets it under Beta. s3 is left alone and proves that the walk of
  // Alpha goes on after two removals.
  changing.probe = [&](entproduct::NormalServer& server) {
    if ((server.ServerName() == "s1" || server.ServerName() == "s2") &&
        server.DomainName() == "Alpha") {
      // The store moved s2 (its GUID with it).
      if (server.ServerName() == "s2") {
        auto moved = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                   domainKeyPath("Beta") + "\\s2-0");
        EXPECT_TRUE(moved);
      }
      // Another thread can have the guard meanwhile.
      const bool free = std::async(std::launch::async, [&] {
                          // This runs on a second thread, so the wait fails if the step's thread
                          // still holds the guard. The probe then waits for the outcome, which
                          // puts the whole change inside the step.
                          if (!guard.WaitToWrite(1)) return false;
                          entproduct::DomainServer* from = tree->LookupDomainByName("Alpha");
                          std::unique_ptr<entproduct::NormalServer> taken =
                              from->RemoveNS(server.ServerName());
                          if (server.ServerName() == "s2") {
                            // The name is changed before the server is handed over, so the entity
                            // and the domain that holds it agree by the time anyone else can get
                            // the guard.
                            taken->SetDomainName("Beta");
                            tree->LookupDomainByName("Beta")->AddNS("s2", std::move(taken));
                          } else {
                            gone.push_back(std::move(taken));
                          }
                          guard.Release();
                          return true;
                        }).get();
      EXPECT_TRUE(free) << "the probe ran under the guard";
    }
    return ServerFacts{};
  };
  RegistrationWalk state;
  std::vector<std::u16string> names;
  std::vector<int> results;
  // Seven answers are expected, so 10 leaves room to show entities described too often without
  // letting a faulty walk run on.
  for (int request = 0; request < 10; ++request) {
    const agent2::EnHandle message = newMessage();
    results.push_back(state.next(message, *tree, changing));
    names.push_back(textOf(testing::itemsOf(message), 2009));
    if (results.back() != agent2::kCommandMore) break;
  }
  // s2, moved to Beta during its own step, is described again under Beta.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Vigilor IS", u"Alpha", u"s1", u"s2", u"s3",
                                                u"Beta", u"s2"}));
  EXPECT_EQ(results.back(), agent2::kCommandCompleted);
  if (made) guard.close();
}

TEST_F(EntityRegistrationTest, TheBuildersSendTheirItemsInOrder) {
  const agent2::EnHandle product = newMessage();
  ASSERT_EQ(VG_Prepare_Product_Entity_Data(product, m_files, kAgentGuid), 0);
  const auto productItems = testing::itemsOf(product);
  // These ids are only the start of the product's message, and the check below compares just this
  // many. The domain's list further down is compared whole.
  const std::vector<std::uint32_t> productOrder = {
      1001, 2022, 2009, 2023, 2036, 2020, 2021, 2013, 2019, 2014, 2018,
      2057, 2015, 2016, 2017, 2086, 2025, 2024, 2146, 2012, 2008, 2040,
      2041, 2159, 2003, 2004, 2005, 2006, 2007, 2042, 2046, 2176, 2177};
  auto ids = idsOf(productItems);
  // Must be fatal: with fewer ids than expected, the range built below would run past the end of
  // the vector.
  ASSERT_GE(ids.size(), productOrder.size());
  EXPECT_EQ(std::vector<std::uint32_t>(ids.begin(), ids.begin() + productOrder.size()),
            productOrder);
  // Read from Product.ini, as are the next two values: Status=100, ProductID=53 and
  // ProductLanguageCode=1701707776. The version 3.1 after them comes from Agent.ini.
  EXPECT_EQ(numberOf(productItems, 2036), 100);
  EXPECT_EQ(numberOf(productItems, 2021), 53);
  EXPECT_EQ(numberOf(productItems, 2057), 1701707776);
  EXPECT_EQ(textOf(productItems, 2046), u"3.1");
  // The same item has a different type in each message: signed 16-bit for the product here,
  // unsigned 16-bit for the domain below. A shared helper that sent one type for both would break
  // one of them.
  EXPECT_EQ(itemOf(productItems, 2025)->type, agent2::kItemInt16);

  const agent2::EnHandle domain = newMessage();
  ASSERT_EQ(VG_Prepare_Domain_Entity_Data(domain, m_files, kAgentGuid,
                                          u"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", u"Sales"),
            0);
  const auto domainItems = testing::itemsOf(domain);
  EXPECT_EQ(idsOf(domainItems),
            (std::vector<std::uint32_t>{1001, 2022, 2009, 2023, 2036, 2019, 2020, 2021, 2013,
                                        2019, 2014, 2018, 2057, 2015, 2016, 2017, 2086, 2025,
                                        2024, 2146, 2012, 2008, 2040, 2041, 2003, 2004, 2005,
                                        2006, 2007, 2042, 2159, 2176, 2177}));
  // The domain sends the SLFProductName text from Product.ini in this item.
  EXPECT_EQ(textOf(domainItems, 2013), u"SLF_X");
  EXPECT_EQ(numberOf(domainItems, 2025), 8080);
  EXPECT_EQ(itemOf(domainItems, 2025)->type, agent2::kItemUInt16);
  // The web account goes enciphered, never as typed; an absent password stays empty.
  const std::u16string id = textOf(domainItems, 2176);
  // Checked for content as well as difference, since an empty item would also differ from the
  // stored "user".
  EXPECT_FALSE(id.empty());
  EXPECT_NE(id, u"user");
  EXPECT_EQ(textOf(domainItems, 2177), u"");

  EXPECT_EQ(VG_Prepare_Account_Entity_Data(newMessage(), nullptr, m_files, kAgentGuid, {}),
            agent2::kEnInvalidParameter);
  EXPECT_EQ(Pro_PushWStringData(0, 2009, "Product_Info", "DisplayName", m_files.productIni.c_str(),
                                false),
            agent2::kEnInvalidParameter);
}

TEST_F(EntityRegistrationTest, AScanServerIsDescribedFromItsStatusRecordOrTheFallbacks) {
  addDomain("Sales");
  addServer("Sales", "srv1");
  auto tree = readEntityTree();
  entproduct::NormalServer* server = tree->LookupNSByName("srv1");
  ASSERT_NE(server, nullptr);
  // The builder has no parameter for the server's own GUID and takes it from the entity, so it has
  // to be set before the call.
  server->SetEntityGuid(kKeptGuid);

  // No status: the fallbacks, components of unknown date, no engine group.
  const agent2::EnHandle silent = newMessage();
  ASSERT_EQ(VG_Prepare_Account_Entity_Data(silent, server, m_files, kAgentGuid, ServerFacts{}), 0);
  const auto silentItems = testing::itemsOf(silent);
  EXPECT_EQ(numberOf(silentItems, 2006), 0x656E0348);
  EXPECT_EQ(numberOf(silentItems, 2036), 2);
  // With no record to ask, the version falls back to ProductVersion in Product.ini. The computer
  // name below has no such source and goes out empty.
  EXPECT_EQ(textOf(silentItems, 2014), u"5.8");
  EXPECT_EQ(textOf(silentItems, 2008), u"");
  EXPECT_TRUE(hasGroup(silentItems, 3002));
  EXPECT_FALSE(hasGroup(silentItems, 3003));
  int unknownDates = 0;
  for (const auto& item : silentItems.items())
    if (item.id == 2054 && agent2::wideText(item) == kUnknownComponentTime) ++unknownDates;
  EXPECT_EQ(unknownDates, 3);

  // A status record: its facts.
  protocol::ServerStatusRecord record{};
  // The size is in bytes and includes the terminator: "SRV1" is 5 UTF-16 units, so 10 bytes. The
  // address below has 8 characters and takes 9 × 2 = 18.
  std::memcpy(record.wszComputerName, u"SRV1", 10);
  std::memcpy(record.wszProductVersion, u"5.81", 10);
  record.dwLanguage = 0x0411;  // Japanese
  record.lTimeZone = -28800;   // 8 hours east
  record.dwDaylight = 1;
  record.dwSystemLanguage = 0x0409;
  record.dwFixed86 = 81;
  std::memcpy(record.wszWorkgroup, u"WORK", 10);
  std::memcpy(record.wszIpAddresses, u"10.0.0.1", 18);
  record.dwBuild = 1200;
  record.ComponentDates[0] = 1700000000;
  // Packed as major, minor and build: 5 in the top byte, 2 in the next, 1 in the low 16 bits. The
  // text pads the minor to three digits and the build to four, which gives 5.0020001.
  record.ComponentVersions[1] = (5u << 24) | (2u << 16) | 1u;
  const agent2::EnHandle answering = newMessage();
  ASSERT_EQ(VG_Prepare_Account_Entity_Data(answering, server, m_files, kAgentGuid,
                                           ServerFacts{record, true}),
            0);
  const auto items = testing::itemsOf(answering);
  EXPECT_EQ(idsOf(items).front(), 1001u);
  EXPECT_EQ(textOf(items, 1001), platform::toUtf16(kKeptGuid));
  // A server that answered is sent with status 1, where the silent one above got 2.
  EXPECT_EQ(numberOf(items, 2036), 1);
  EXPECT_EQ(textOf(items, 2014), u"5.81");
  EXPECT_EQ(numberOf(items, 2057), languageCodeOf(0x0411));
  // Items 2057 and 2006 go through the same conversion but come from different fields, dwLanguage
  // and dwSystemLanguage. The two values differ here so that a mix-up shows.
  EXPECT_EQ(numberOf(items, 2006), languageCodeOf(0x0409));
  EXPECT_EQ(textOf(items, 2015), u"1200");
  EXPECT_EQ(textOf(items, 2012), u"WORK");
  EXPECT_EQ(textOf(items, 2008), u"SRV1");
  // The record holds seconds and the item minutes: -28800 / 60 = -480, with the sign kept.
  EXPECT_EQ(numberOf(items, 2040), -480);  // minutes
  EXPECT_EQ(numberOf(items, 2041), 1);
  EXPECT_EQ(numberOf(items, 2007), 81);
  EXPECT_EQ(textOf(items, 2010), u"10.0.0.1");
  EXPECT_TRUE(hasGroup(items, 3003));
  std::vector<std::u16string> versions, times;
  for (const auto& item : items.items()) {
    if (item.id == 2053) versions.push_back(agent2::wideText(item));
    if (item.id == 2054) times.push_back(agent2::wideText(item));
  }
  // Fatal, because the next check reads the fifth entry. The entries follow the order of the
  // message, not the index in the record: ComponentVersions[1] turns up at position 4.
  ASSERT_EQ(versions.size(), 6u);
  EXPECT_EQ(versions[4], u"5.0020001");  // the cleanup engine, second-generation form
  // The pattern time less the bias, as UTC.
  EXPECT_EQ(times[0], componentTimeText(1700000000, -28800));
  EXPECT_EQ(componentTimeText(1700000000, 0), u"2023-11-14 22:13:20");
  // A time of 0 gives the epoch itself, not a moment eight hours to either side, although the bias
  // is not 0.
  EXPECT_EQ(componentTimeText(0, -28800), u"1970-01-01 00:00:00");
  // A packed version of 0 means there is none, so the text is empty and not a row of zeros.
  EXPECT_EQ(packedComponentVersion(0), u"");
}

// The walk keeps what it registered for a server: a status round that reads the same record
// finds nothing changed (else the server would be registered again each round), a new product
// version is seen.
TEST_F(EntityRegistrationTest, TheWalkKeepsTheRegisteredDataOfAServer) {
  addDomain("Sales");
  addServer("Sales", "srv1");
  auto tree = readEntityTree();
  protocol::ServerStatusRecord record{};
  std::memcpy(record.wszComputerName, u"SRV1", 10);
  std::memcpy(record.wszProductVersion, u"5.81", 10);
  record.dwLanguage = 0x0411;
  RegistrationContext answering = context();
  // Every probe gives the same record, so what the walk stores for srv1 can be compared with it
  // afterwards.
  answering.probe = [&](entproduct::NormalServer&) { return ServerFacts{record, true}; };
  RegistrationWalk state;
  std::vector<int> results;
  for (int request = 0; request < 5; ++request) {
    results.push_back(state.next(newMessage(), *tree, answering));
    if (results.back() != agent2::kCommandMore) break;
  }
  // Product, Sales and srv1. Only a finished walk is sure to have reached the server, so the
  // comparisons below wait for this.
  ASSERT_EQ(results, (std::vector<int>{3003, 3003, 3001}));
  entproduct::NormalServer* server = tree->LookupNSByName("srv1");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->IsRegDataChanged(record), 0);
  protocol::ServerStatusRecord updated = record;
  // The rest of the record is a copy, so the product version alone must be enough to report a
  // change.
  std::memcpy(updated.wszProductVersion, u"5.90", 10);
  EXPECT_EQ(server->IsRegDataChanged(updated), 1);
}

// The SDK's log-on as a test plays it: the message is kept, and the callback is called as the
// test says (or kept for later).
struct LogonPlay {
  // Guards the recorded fields, since a log-on can run on a thread other than the one reading
  // them.
  std::mutex lock;
  std::vector<agent2::ItemList> sent;
  agent2::EnProgressCallback callback = nullptr;
  void* context = nullptr;
  int immediateEvent = 0;  // 0: no answer now
  int immediateResult = 0;
};
// The SDK takes plain function pointers, which can't capture anything, so the play functions reach
// their state here. It lives as long as the process, so messages pile up and a test looks at the
// last one.
LogonPlay& play() {
  static LogonPlay state;
  return state;
}
int playLogon(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
              void* context) {
  auto& state = play();
  std::lock_guard guard(state.lock);
  state.callback = callback;
  state.context = context;
  // The answer comes before the log-on call has returned, so the caller must be ready for progress
  // before it logs on. The lock is held here and isn't recursive: a callback that led back into a
  // play function would deadlock.
  if (state.immediateEvent != 0) callback(context, state.immediateEvent, state.immediateResult);
  // The request itself is accepted each time. Failure reaches the caller through the callback
  // alone, which is the path under test.
  return 0;
}
int keepMulti(agent2::EnHandle, agent2::EnHandle message) {
  auto& state = play();
  std::lock_guard guard(state.lock);
  // The items are read out now, so the test can look at them later without depending on the
  // message handle.
  state.sent.push_back(testing::itemsOf(message));
  return 0;
}
int makeMulti(agent2::EnHandle* multi) {
  return testing::realSdk()->msgCreate(multi);
}

TEST_F(EntityRegistrationTest, ALogOnWithoutProgressIsUnconfirmedUntilALateResult) {
  // Three entries are replaced before the table is put in use: log-on, adding to a multi-message
  // and creating one. Together they let the test see what was sent and decide when the answer
  // comes.
  m_catching.logonEntity = &playLogon;
  m_catching.multiMsgAdd = &keepMulti;
  m_catching.multiMsgCreate = &makeMulti;
  useSdk(m_catching, 0);
  constexpr const char16_t* domainGuid = u"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE1";
  const std::string narrow = platform::toUtf8(domainGuid);

  // Confirmed within the wait: its result.
  play().immediateEvent = 3;
  // Any non-zero result will do. It has to come back from the register call unchanged, and the
  // GUID is marked failed.
  play().immediateResult = -5;
  EXPECT_EQ(Pro_Register_Domain_EntityW(kAgentGuid, domainGuid, u"Sales", m_files), -5);
  EXPECT_EQ(logonStateOf(narrow), LogonState::Failed);
  // The same GUID logs on again, so this also shows that a success replaces the failed state left
  // by the call before.
  play().immediateResult = 0;
  EXPECT_EQ(Pro_Register_Domain_EntityW(kAgentGuid, domainGuid, u"Sales", m_files), 0);
  EXPECT_EQ(logonStateOf(narrow), LogonState::Confirmed);
  {
    std::lock_guard guard(play().lock);
    ASSERT_FALSE(play().sent.empty());
    EXPECT_EQ(numberOf(play().sent.back(), 2037), 3600);
    EXPECT_EQ(numberOf(play().sent.back(), 2038), 60);
    EXPECT_EQ(textOf(play().sent.back(), 2009), u"Sales");
  }

  // No progress within 1000 ms (of the test's clock): 0 as the caller expects, but unconfirmed;
  // the SDK's later failure marks it failed.
  play().immediateEvent = 0;
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  int result = -1;
  const auto looks = clock.looks();
  // The call blocks until progress comes or the clock reaches its limit, and only this thread
  // moves the clock, so the call needs a thread of its own.
  std::thread caller(
      [&] { result = Pro_Register_Domain_EntityW(kAgentGuid, domainGuid, u"Sales", m_files); });
  ASSERT_TRUE(clock.waitForLooks(looks + 1, std::chrono::seconds(30)));
  clock.advance(std::chrono::milliseconds(999));
  // The caller must look at the clock again at 999 ms and go on waiting. Without this step, it
  // might see both advances as one jump to 1000 ms, and a wait that ended too early would pass
  // unnoticed.
  ASSERT_TRUE(clock.waitForLooks(clock.looks() + 1, std::chrono::seconds(30)));
  clock.advance(std::chrono::milliseconds(1));
  // Joined before result is read: the other thread writes it, and the join makes that write
  // visible here.
  caller.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(logonStateOf(narrow), LogonState::Unconfirmed);
  // An unconfirmed log-on counts as registered, so callers go on using the entity until a failure
  // arrives.
  EXPECT_TRUE(logonRegistered(narrow));
  agent2::EnProgressCallback callback;
  void* context;
  {
    // The pointers are copied under the lock, and the callback is called after it is released.
    std::lock_guard guard(play().lock);
    callback = play().callback;
    context = play().context;
  }
  // The register call returned some time ago, so the context it gave the SDK has to outlive that
  // call. One kept on its stack would be gone by now.
  callback(context, agent2::kProgressDropped, agent2::kEnNotAvailable);
  EXPECT_EQ(logonStateOf(narrow), LogonState::Failed);
  EXPECT_FALSE(logonRegistered(narrow));

  // GUIDs and names that could forge store values or lines are refused before anything is sent.
  EXPECT_EQ(Pro_Register_Domain_EntityW(kAgentGuid, u"short", u"Sales", m_files),
            agent2::kEnNullBuffer);
  // The GUID is good here, so the line feed in the name is the only ground for refusal. A missing
  // server, below, gets a different code.
  EXPECT_EQ(Pro_Register_Domain_EntityW(kAgentGuid, domainGuid, u"Sa\nles", m_files),
            agent2::kEnNullBuffer);
  EXPECT_EQ(Pro_Register_Account_Entity(kAgentGuid, nullptr, m_files, {}),
            agent2::kEnInvalidParameter);
}

TEST_F(EntityRegistrationTest, StatusUpdatesGoOnlyForEntityGuids) {
  EXPECT_EQ(Pro_UpdateEntityStatus("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEEE", 1),
            agent2::kEnNullBuffer);  // 37 characters
  EXPECT_EQ(Pro_UpdateEntityStatus("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE", 1),
            agent2::kEnNullBuffer);  // 35
  EXPECT_EQ(Pro_UpdateEntityStatus(nullptr, 1), agent2::kEnNullBuffer);
  // All three refusals come before anything goes out. This must be checked before the good call,
  // which adds a message of its own.
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(Pro_UpdateEntityStatus(kKeptGuid, kStatusOffline), 0);
  const auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  // The whole message is four items, compared exactly, so an update can't begin to carry more
  // without this test noticing.
  EXPECT_EQ(idsOf(messages[0]), (std::vector<std::uint32_t>{1001, 11, 12, 2036}));
  EXPECT_EQ(numberOf(messages[0], 11), 8001);
  EXPECT_EQ(textOf(messages[0], 12), u"ALL");
  // kStatusOffline is not itself checked against a number; this pins the value that goes out for
  // it to 101.
  EXPECT_EQ(numberOf(messages[0], 2036), 101);
}

}  // namespace
}  // namespace vg::prodlib
