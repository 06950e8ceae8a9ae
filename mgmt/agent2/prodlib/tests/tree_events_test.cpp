// The library's tree synchronisation with the store (RegEntity.dat's stale GUIDs, new, renamed
// and vanished domains and servers, registrations made without the tree's guard) and its
// handling of the information server's pushed events.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <map>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/server_sync.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/event_backs.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "mgmt/agent2/prodlib/scan_server.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/resolver.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "protocol/console_events.h"

namespace vg::prodlib {
namespace {

using entproduct::domainKeyPath;
using entproduct::NormalServer;
using testing::numberOf;
using testing::textOf;

// The information server's GUID, expected as the parent in each domain's registration; the next
// one belongs to the domain Sales.
constexpr const char* kIsGuid = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSalesGuid = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

// The SDK's log-ons and unregistrations, played. Each log-on also tells whether another thread
// could take the tree's guard meanwhile: a registration may wait on the management server for
// half a minute, and commands must not wait for it.
struct Played {
  std::mutex lock;
  // Kept in the order of the log-ons, which the tests rely on to check that a domain comes before
  // its servers.
  std::vector<agent2::ItemList> logons;
  std::vector<std::string> unregistered;
  std::map<std::string, int> unregisterResults;  // by GUID; 0 when absent
  int guardBusyAtLogon = 0;
  int guidsCreated = 0;
};
// The SDK's entries are plain function pointers with no way to reach the fixture, so they share
// this one state. It outlives a test, so SetUp empties it.
Played& played() {
  static Played state;
  return state;
}
// Messages are gathered per thread between adding them and the log-on that follows, so
// registrations running at once on different threads do not mix their items.
thread_local std::vector<agent2::ItemList> pendingMulti;

// An ordinary message of the real SDK serves as the container, so the caller holds a handle that
// SDK knows.
int makeMulti(agent2::EnHandle* multi) {
  return testing::realSdk()->msgCreate(multi);
}
// The items are read out at once, so nothing kept here depends on how long the caller's message
// lives. The container itself stays empty.
int keepMulti(agent2::EnHandle, agent2::EnHandle message) {
  pendingMulti.push_back(testing::itemsOf(message));
  return 0;
}
// Asked from another thread, because a thread that holds the guard itself might be let in again
// and hide the problem. The short wait turns a held guard into false instead of a hang, and a
// successful wait is released at once.
bool guardFreeForAnotherThread() {
  return std::async(std::launch::async, [] {
           if (!entproduct::entityTreeGuard().WaitToRead(1)) return false;
           entproduct::entityTreeGuard().Release();
           return true;
         }).get();
}
// Plays a log-on that succeeds at once: the callback reports completion before the function
// returns, so the caller has nothing left to wait for.
int logonNow(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
             void* context) {
  // Probed before the lock is taken, so other threads can still use the played state while this
  // one waits for the answer.
  const bool free = guardFreeForAnotherThread();
  {
    std::lock_guard guard(played().lock);
    for (auto& message : pendingMulti) played().logons.push_back(std::move(message));
    if (!free) ++played().guardBusyAtLogon;
  }
  pendingMulti.clear();
  // Called after the lock is released: the mutex is not recursive, and code reached from the
  // callback may come back to the played state.
  callback(context, agent2::kProgressDone, 0);
  return 0;
}
// Works as logonNow does, but records GUIDs and reports the result a test has chosen for them. The
// function itself returns 0; the outcome goes through the callback.
int unregisterNow(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
                  void* context) {
  int result = 0;
  {
    std::lock_guard guard(played().lock);
    for (auto& message : pendingMulti) {
      // Item 1001 of the message is the GUID of the entity concerned.
      const std::string guid = platform::toUtf8(textOf(message, 1001));
      played().unregistered.push_back(guid);
      // A GUID without an entry leaves the result as it is, which means success when it is the one
      // message waiting.
      if (const auto found = played().unregisterResults.find(guid);
          found != played().unregisterResults.end())
        result = found->second;
    }
  }
  pendingMulti.clear();
  callback(context, agent2::kProgressDone, result);
  return 0;
}
int createGuid(char* buffer) {
  std::lock_guard guard(played().lock);
  // 37 is 36 characters and the terminator. The counter fills the last twelve digits, so the first
  // GUID ends in 000000000001 and each is different.
  std::snprintf(buffer, 37, "CCCCCCCC-DDDD-4EEE-8FFF-%012d", ++played().guidsCreated);
  return 0;
}
int agentInfo(agent2::EnHandle, int item, void* buffer, std::uint32_t* size) {
  // 74 bytes hold the 36 UTF-16 characters of a GUID and its terminator. Any other question, or a
  // smaller buffer, is refused.
  if (item != agent2::kInfoAgentGuid || *size < 74) return agent2::kEnInvalidParameter;
  const std::u16string guid = platform::toUtf16("99999999-2222-4333-8444-555555555555");
  std::memcpy(buffer, guid.c_str(), (guid.size() + 1) * 2);
  return 0;
}

// Runs the real tree and registration code against a temporary store and home folder, with the
// SDK's network calls replaced by the functions above.
class TreeEventsTest : public testing::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    // A fatal assertion inside makeHome ends just that function; the macro makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(makeHome(storeKey()));
    std::ofstream(m_root.path() / "Product.ini")
        << "[Product_Info]\nProductVersion=5.8\nMenuVersion=2.0\n";
    std::ofstream(m_root.path() / "Agent.ini") << "[Common]\nAgent_Version=3.1\n";
    // These entries are added to the table the base prepared, in which msgSend is already caught.
    // The table is handed to the library again once they are in place.
    m_catching.multiMsgCreate = &makeMulti;
    m_catching.multiMsgAdd = &keepMulti;
    m_catching.logonEntity = &logonNow;
    m_catching.unregEntity = &unregisterNow;
    m_catching.guidCreate = &createGuid;
    m_catching.agentGetInfo = &agentInfo;
    useSdk(m_catching, 0);
    {
      // The played state is shared by the whole process, so what an earlier test left must go
      // before this one counts anything.
      std::lock_guard guard(played().lock);
      played().logons.clear();
      played().unregistered.clear();
      played().unregisterResults.clear();
      played().guardBusyAtLogon = 0;
      played().guidsCreated = 0;
    }
    // The guard belongs to the process and is created by the first test that needs it; later tests
    // find it valid.
    if (!entproduct::entityTreeGuard().valid()) {
      ASSERT_TRUE(entproduct::entityTreeGuard().create());
    }
    // The scan servers' facts are not asked of an information server here.
    m_probe = prodLibServers().probe;
    // Kept so that TearDown can put the process-wide hooks back.
    m_files = prodLibServers().files;
    prodLibServers().probe = [](NormalServer&) { return ServerFacts{}; };
    const auto root = m_root.path();
    // The path is captured by value, so the function does not depend on a local of SetUp when it
    // is called later.
    prodLibServers().files = [root] {
      RegistrationFiles files;
      files.productIni = root / "Product.ini";
      files.agentIni = root / "Agent.ini";
      files.components.productIni = files.productIni;
      files.components.serverIni = root / "server.ini";
      return files;
    };
    entproduct::productRunState().set(true);
  }
  // The hooks, run state and event queue are shared by the process and are put back first. The
  // base's part comes last because it frees the messages and unloads the SDK.
  void TearDown() override {
    prodLibServers().probe = m_probe;
    prodLibServers().files = m_files;
    entproduct::productRunState().set(true);
    entproduct::logEventBackQueue().Clear();
    SdkFixture::TearDown();
  }
  static std::string storeKey() {
    return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer";
  }
  static void storeGuid(const std::string& keyPath, const char* guid) {
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, keyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->key.setString(std::string_view(kNvOvGuidValue), std::string_view(guid)));
  }
  // Each key is a server's name, a dash and a digit, so "srv1-0" is the server srv1. An empty list
  // makes a domain without servers.
  static void storeServers(const std::string& domain, std::initializer_list<const char*> keys) {
    auto domainKey =
        platform::RegistryKey::create(platform::RootKey::LocalMachine, domainKeyPath(domain));
    ASSERT_TRUE(domainKey);
    for (const char* key : keys) ASSERT_TRUE(domainKey->key.createSubkey(std::string_view(key)));
  }
  // Removes the domain's key together with its servers' keys, as one step between two rounds.
  static void removeDomain(const std::string& domain) {
    auto store = platform::RegistryKey::open(platform::RootKey::LocalMachine, storeKey());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->deleteTree(std::string_view(domain)));
  }
  // Item 2020 tells the kind. A message without it reads as -999999 and so is not a domain.
  static bool isDomain(const agent2::ItemList& logon) {
    return numberOf(logon, 2020) == kEntityKindDomain;
  }
  // The names of the domain registrations played (item 2009).
  static std::vector<std::u16string> domainLogons() {
    std::lock_guard guard(played().lock);
    std::vector<std::u16string> names;
    for (const auto& logon : played().logons)
      if (isDomain(logon)) names.push_back(textOf(logon, 2009));
    return names;
  }
  static std::size_t logonCount() {
    std::lock_guard guard(played().lock);
    return played().logons.size();
  }
  std::filesystem::path regEntity() const { return m_root.path() / "RegEntity.dat"; }

  ServerProbe m_probe;
  std::function<RegistrationFiles()> m_files;
};

// ---- RegEntity.dat ----------------------------------------------------------------------------

TEST_F(TreeEventsTest, AStaleGuidStaysUnlessItsUnregistrationSucceeds) {
  // The store is filled before the tree is built, because the tree takes its domains and servers
  // from it on construction.
  storeGuid(storeKey(), kIsGuid);
  storeServers("Sales", {"srv1-0"});
  storeGuid(domainKeyPath("Sales"), kSalesGuid);
  storeGuid(domainKeyPath("Sales") + "\\srv1-0", "10000000-0000-4000-8000-000000000001");
  ProdLibInfoServer tree("127.0.0.1", 5005);
  ASSERT_NE(tree.LookupNSByName("srv1"), nullptr);
  // The same GUID as the one stored for srv1 above, so it is in use and must not be unregistered.
  constexpr const char* kCurrent = "10000000-0000-4000-8000-000000000001";
  constexpr const char* kDone = "20000000-0000-4000-8000-000000000002";
  constexpr const char* kGone = "30000000-0000-4000-8000-000000000003";      // 299
  constexpr const char* kMissing = "40000000-0000-4000-8000-000000000004";   // -298
  constexpr const char* kOffline = "50000000-0000-4000-8000-000000000005";   // -1
  // kDone has no entry and so succeeds. The other three fail, each with a different result.
  played().unregisterResults = {{kGone, entproduct::kEntityGone},
                                {kMissing, entproduct::kEntityNotExist},
                                {kOffline, -1}};
  // A line is a list of GUIDs, each followed by a bar, the last one too.
  const std::string line = std::string(kCurrent) + "|" + kDone + "|" + kGone + "|" + kMissing +
                           "|" + kOffline + "|";
  ASSERT_TRUE(platform::ini::writeString(regEntity().string(), "NS", "srv1", line));
  // A server no longer in the tree: its GUIDs go once unregistered, one a domain owns stays
  // untouched by the unregistration and leaves the line.
  ASSERT_TRUE(platform::ini::writeString(regEntity().string(), "NS", "old",
                                         std::string(kDone) + "|" + kSalesGuid + "|"));

  tree.CheckAllRegisterEntity();
  // Of the five, just kDone leaves the line. The GUIDs whose unregistration failed stay for a
  // later try, even when the answer was that the entity is gone or does not exist.
  EXPECT_EQ(platform::ini::readString(regEntity().string(), "NS", "srv1", ""),
            std::string(kCurrent) + "|" + kGone + "|" + kMissing + "|" + kOffline + "|");
  // Once its last GUID has left, the whole entry is removed, so the default comes back.
  EXPECT_EQ(platform::ini::readString(regEntity().string(), "NS", "old", "<gone>"), "<gone>");
  std::lock_guard guard(played().lock);
  // The order is srv1's line, then old's. kCurrent and kSalesGuid are missing because both are
  // still owned by entities in the tree.
  EXPECT_EQ(played().unregistered,
            (std::vector<std::string>{kDone, kGone, kMissing, kOffline, kDone}));
}

// ---- The synchronisation ----------------------------------------------------------------------

TEST_F(TreeEventsTest, ANewDomainIsMadeAndRegisteredOnceAndEveryRegistrationLeavesTheGuardFree) {
  storeGuid(storeKey(), kIsGuid);
  storeServers("Sales", {"srv1-0"});
  storeGuid(domainKeyPath("Sales"), kSalesGuid);
  ProdLibInfoServer tree("127.0.0.1", 5005);
  // Added after the tree was built, so the synchronisation meets Beta as a new domain.
  storeServers("Beta", {"b1-0", "b2-0", "b3-1"});
  entproduct::SynchronizeVGLRwithNVOV(tree);

  entproduct::DomainServer* beta = tree.LookupDomainByName("Beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->ServerCount(), 3u);
  // srv1 (not yet registered), the new domain once, then its three servers.
  EXPECT_EQ(domainLogons(), (std::vector<std::u16string>{u"Beta"}));
  EXPECT_EQ(logonCount(), 5u);
  {
    std::lock_guard guard(played().lock);
    // Counts log-ons during which the probing thread could not get the guard.
    EXPECT_EQ(played().guardBusyAtLogon, 0);
    for (const auto& logon : played().logons) {
      if (isDomain(logon)) {
        // Item 2022 is the parent's GUID; for a domain that is the information server.
        EXPECT_EQ(platform::toUtf8(textOf(logon, 2022)), kIsGuid) << "a domain's parent";
      }
    }
  }
  for (const char* name : {"b1", "b2", "b3", "srv1"}) {
    ASSERT_NE(tree.LookupNSByName(name), nullptr) << name;
    EXPECT_TRUE(tree.LookupNSByName(name)->Registered()) << name;
  }
  // Nothing is left over for another round.
  EXPECT_EQ(entproduct::pendingAdditions(), 0u);

  // A round with nothing new registers nothing.
  entproduct::SynchronizeVGLRwithNVOV(tree);
  EXPECT_EQ(logonCount(), 5u);

  // The domain gone from the store: out of the tree and unregistered, without the guard.
  const std::string betaGuid = beta->GetEntityGuid();
  // The GUID was copied before the removal, since the domain object may not outlive its place in
  // the tree. 36 characters show that it had been given one.
  ASSERT_EQ(betaGuid.size(), 36u);
  removeDomain("Beta");
  entproduct::SynchronizeVGLRwithNVOV(tree);
  EXPECT_EQ(tree.LookupDomainByName("Beta"), nullptr);
  std::lock_guard guard(played().lock);
  // One unregistration for the domain covers it: its three servers are not unregistered one by
  // one.
  EXPECT_EQ(played().unregistered, (std::vector<std::string>{betaGuid}));
}

TEST_F(TreeEventsTest, ADomainRenamedInCaseOnlyIsTheSameEntityUnderTheNewName) {
  storeGuid(storeKey(), kIsGuid);
  storeServers("Sales", {"srv1-0"});
  storeGuid(domainKeyPath("Sales"), kSalesGuid);
  ProdLibInfoServer tree("127.0.0.1", 5005);
  // The pointers are kept to show later that the same objects stayed in the tree and were not
  // replaced by new ones.
  entproduct::DomainServer* sales = tree.LookupDomainByName("Sales");
  ASSERT_NE(sales, nullptr);
  NormalServer* srv1 = tree.LookupNSByName("srv1");
  // This round registers what is still unregistered, so the count taken after it is a baseline for
  // the rename alone.
  entproduct::SynchronizeVGLRwithNVOV(tree);
  const std::size_t before = logonCount();

  // Removal and re-creation both happen before the next round, so the synchronisation sees one
  // domain missing and another with the same letters and GUID.
  removeDomain("Sales");
  storeServers("SALES", {"srv1-0"});
  storeGuid(domainKeyPath("SALES"), kSalesGuid);
  entproduct::SynchronizeVGLRwithNVOV(tree);
  // The lookup tells upper from lower case, so the old spelling no longer finds the domain.
  EXPECT_EQ(tree.LookupDomainByName("Sales"), nullptr);
  EXPECT_EQ(tree.LookupDomainByName("SALES"), sales);
  EXPECT_EQ(sales->DomainName(), "SALES");
  EXPECT_EQ(sales->GetEntityGuid(), kSalesGuid);
  EXPECT_EQ(tree.LookupNSByName("srv1"), srv1);
  EXPECT_FALSE(srv1->Removed());
  // Registered again under its new name with its GUID, then its server under it; nothing
  // unregistered.
  EXPECT_EQ(domainLogons().back(), u"SALES");
  std::lock_guard guard(played().lock);
  // Exactly two more log-ons: the domain at index before, its server right after it. The assertion
  // also protects the indexed reads below.
  ASSERT_EQ(played().logons.size(), before + 2);
  EXPECT_EQ(platform::toUtf8(textOf(played().logons[before], 1001)), kSalesGuid);
  EXPECT_EQ(textOf(played().logons[before + 1], 2009), u"srv1");
  // The server's parent is still the old GUID, so the rename did not move it to another entity.
  EXPECT_EQ(platform::toUtf8(textOf(played().logons[before + 1], 2022)), kSalesGuid);
  EXPECT_TRUE(played().unregistered.empty());
}

TEST_F(TreeEventsTest, ServersNotAddedWhenMemoryRanOutAreAddedInTheNextRound) {
  storeGuid(storeKey(), kIsGuid);
  storeServers("Sales", {"srv1-0"});
  storeGuid(domainKeyPath("Sales"), kSalesGuid);
  ProdLibInfoServer tree("127.0.0.1", 5005);
  entproduct::SynchronizeVGLRwithNVOV(tree);
  // Three servers are waiting for the next round, and the maker below fails on the second.
  storeServers("Sales", {"srv2-0", "srv3-0", "srv4-0"});

  // Counts the servers asked for while memory is short; atomic, so the maker may be called from a
  // thread other than the test's.
  std::atomic<int> made{0};
  std::atomic<bool> outOfMemory{true};
  tree.SetServerMaker([&](const nodelink::structServerName& name, const std::string& domain,
                          int port, const entproduct::TreeRules& rules) {
    // The second server cannot be had.
    if (outOfMemory && ++made == 2) return std::unique_ptr<NormalServer>();
    return std::make_unique<NormalServer>(name, domain, port, rules.answers, rules.servers);
  });
  entproduct::SynchronizeVGLRwithNVOV(tree);
  EXPECT_NE(tree.LookupNSByName("srv2"), nullptr);
  EXPECT_EQ(tree.LookupNSByName("srv3"), nullptr);
  // The maker fails on its second call alone, so a call for srv4 would have succeeded. Its absence
  // shows that the round stops at the first failure and keeps srv3 and srv4 for later.
  EXPECT_EQ(tree.LookupNSByName("srv4"), nullptr);
  EXPECT_EQ(entproduct::pendingAdditions(), 2u);

  outOfMemory = false;
  // No change in the store is needed: the two additions kept from the last round are made now, and
  // all three servers end up registered.
  entproduct::SynchronizeVGLRwithNVOV(tree);
  for (const char* name : {"srv2", "srv3", "srv4"}) {
    ASSERT_NE(tree.LookupNSByName(name), nullptr) << name;
    EXPECT_TRUE(tree.LookupNSByName(name)->Registered()) << name;
  }
  EXPECT_EQ(entproduct::pendingAdditions(), 0u);
  EXPECT_EQ(tree.LookupDomainByName("Sales")->ServerCount(), 4u);
}

// ---- Pushed events ----------------------------------------------------------------------------

std::string eventPackage(std::uint32_t command, const std::string& payload) {
  // The length covers the 28 bytes of the header as well as the payload, so an event without
  // payload says 28.
  nodelink::structCommandHeader header{nodelink::CMD_CHECK_ID, command, 0, 1,
                                       static_cast<std::uint32_t>(28 + payload.size()), 0, 0};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}
std::string serverRecord(const char* name) {
  // Zeroed first, so the bytes after the name are the same on each run; snprintf cuts a name that
  // is too long and still ends it.
  nodelink::structServerName record{};
  std::snprintf(record.szServerName, sizeof record.szServerName, "%s", name);
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}
int handle(ProdLibInfoServer* tree, const std::string& package) {
  return HandleISEvents(tree, package.data(), package.size());
}

// Adds a scripted peer that plays the scan server, so a test can see whether an event led to a
// request.
class EventBacksTest : public TreeEventsTest {
 protected:
  // A tree with the scan server `name` of Sales whose requests go to the peer.
  std::unique_ptr<ProdLibInfoServer> treeWithServer(const char* name, bool registered) {
    storeGuid(storeKey(), kIsGuid);
    // The domain is stored without servers. The server is built by hand instead, because it must
    // use the peer's port.
    storeServers("Sales", {});
    auto tree = std::make_unique<ProdLibInfoServer>("127.0.0.1", 5005);
    nodelink::structServerName record{};
    std::snprintf(record.szServerName, sizeof record.szServerName, "%s", name);
    const entproduct::TreeRules& rules = tree->Rules();
    auto server = std::make_unique<NormalServer>(record, "Sales", m_peer.port(), rules.answers,
                                                 rules.servers);
    // GUID and registered state are set directly, so no log-on is played for this server.
    server->SetEntityGuid("60000000-0000-4000-8000-000000000006");
    server->MarkRegistered(registered);
    tree->LookupDomainByName("Sales")->AddNS(name, std::move(server));
    return tree;
  }
  // Whether the peer was asked anything naming `name`.
  bool askedAbout(const std::string& name) {
    // Searches everything the peer has received so far, including requests from earlier cases.
    for (const std::string& request : m_peer.requests())
      if (request.find(name) != std::string::npos) return true;
    return false;
  }
  // Picks the caught messages whose item 12 is "ALL" and returns their item 2036 in sending order.
  // Sent messages add up through a test, so later calls include the earlier updates.
  static std::vector<long long> statusUpdates() {
    std::vector<long long> out;
    for (const auto& items : sent())
      if (textOf(items, 12) == u"ALL") out.push_back(numberOf(items, 2036));
    return out;
  }

  entproduct::testing::ScriptedPeer m_peer;
};

// Two hosts the test's resolver knows: an address whose host name is qualified, and a name.
class TwoHosts final : public platform::Resolver {
 public:
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    if (host == "ns-west") return std::vector{platform::SocketAddress::ipv4(0x0A141E29, port)};
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> nameOf(const platform::SocketAddress& address, bool) override {
    if (address.ipv4Value() == 0x0A141E28) return std::string("ns-east.corp.example");
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> hostName() override { return std::string("ishost"); }
};

TEST_F(EventBacksTest, AServerOnLineNamedByItsAddressIsFoundUnderItsHostName) {
  TwoHosts names;
  // The resolver is declared after the hosts it refers to, so it is taken out of use before they
  // are destroyed.
  platform::ScopedResolver resolver(names);
  char converted[kConvertedNameSize];
  EXPECT_EQ(ConvertIPAndName(converted, "10.20.30.40"), 0);
  // The domain part is cut off: ns-east.corp.example becomes ns-east, the form under which servers
  // stand in the tree.
  EXPECT_STREQ(converted, "ns-east");
  EXPECT_EQ(ConvertIPAndName(converted, "ns-west"), 0);
  EXPECT_STREQ(converted, "10.20.30.41");
  // 11001 is the Windows Sockets code for a host that was not found, passed on from the resolver.
  // The result is emptied, so the address from the previous call does not remain.
  EXPECT_EQ(ConvertIPAndName(converted, "10.9.9.9"), 11001);
  EXPECT_STREQ(converted, "");

  struct Case {
    const char* entity;
    bool registered;
    const char* event;
    bool asked;
  };
  // The event's own name and its converted form both count as a match, in either direction; a
  // server that is not registered is left alone even when it matches.
  const Case cases[] = {
      {"ns-east", true, "10.20.30.40", true},      // the address names the host
      {"10.20.30.41", true, "ns-west", true},      // the name gives the address
      {"ns-east", true, "ns-east", true},          // the name itself
      {"ns-east", false, "10.20.30.40", false},    // not registered: nothing sent
      {"ns-north", true, "10.20.30.40", false},    // no such server
      {"ns-east", true, "10.9.9.9", false},        // an address without a name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entity) + " / " + c.event);
    auto tree = treeWithServer(c.entity, c.registered);
    // The peer keeps its requests from one case to the next. Without this count, the unregistered
    // ns-east would seem to have been asked, because earlier cases named it.
    const std::size_t before = m_peer.requests().size();
    EXPECT_EQ(handle(tree.get(), eventPackage(protocol::CMD_EVENT_BACK_SERVER_ONLINE,
                                              serverRecord(c.event))),
              0);
    // Both parts are needed: something new arrived in this case, and the server's name occurs in
    // what was received.
    EXPECT_EQ(m_peer.requests().size() > before && askedAbout(c.entity), c.asked);
  }
}

TEST_F(EventBacksTest, EventsActOnTheirServerAndTheInformationServersState) {
  auto tree = treeWithServer("srv1", true);

  // Two virus reports of one server in a row queue one record; A, B, A three.
  entproduct::LogEventBackQueue& queue = entproduct::logEventBackQueue();
  queue.Clear();
  // Names are compared without regard to case and just with the last one queued: SRV1 repeats
  // srv1, while the final srv1 follows srv2 and is queued again.
  for (const char* name : {"srv1", "SRV1", "srv2", "srv1"})
    EXPECT_EQ(handle(tree.get(), eventPackage(protocol::CMD_EVENT_BACK_VIRUSE_FOUND,
                                              serverRecord(name))),
              0);
  EXPECT_EQ(queue.Size(), 3u);
  // A record cut short is not queued.
  EXPECT_EQ(handle(tree.get(), eventPackage(protocol::CMD_EVENT_BACK_VIRUSE_FOUND, "srv3")), 0);
  EXPECT_EQ(queue.Size(), 3u);

  // An announcement without a name: the service counts as running, no console is registered,
  // nothing is reported.
  entproduct::productRunState().set(false);
  nodelink::structAgentAvailable available{};
  // The peer's own port is announced, so a connection made back to it could be noticed in the
  // check below.
  available.dwListenPort = static_cast<DWORD>(m_peer.port());
  const std::string empty(reinterpret_cast<const char*>(&available), sizeof available);
  EXPECT_EQ(handle(tree.get(), eventPackage(protocol::CMD_EVENT_BACK_AGENT_AVAILABLE, empty)), 0);
  EXPECT_EQ(entproduct::productRunState().get(), 0);
  // Set back to stopped, so that the second check does not pass on the result of the first.
  entproduct::productRunState().set(false);
  // Two bytes are far less than the announcement's structure, yet the event alone is enough to
  // mark the service as running.
  EXPECT_EQ(handle(tree.get(), eventPackage(protocol::CMD_EVENT_BACK_AGENT_AVAILABLE, "IS")), 0);
  EXPECT_EQ(entproduct::productRunState().get(), 0);
  EXPECT_EQ(m_peer.connections(), 0);
  EXPECT_TRUE(statusUpdates().empty());

  // A server off line is logged off.
  EXPECT_EQ(handle(tree.get(), eventPackage(protocol::CMD_EVENT_BACK_SERVER_OFFLINE,
                                            serverRecord("srv1"))),
            0);
  EXPECT_EQ(statusUpdates(), (std::vector<long long>{kStatusScanServerOffline}));

  // The information server's shutdown: stopped, the product entity off line, the status
  // checksum reset, its registered servers logged off.
  ASSERT_TRUE(entproduct::WriteStoredStatusChecksum(storeKey(), 77));
  EXPECT_EQ(handle(tree.get(), eventPackage(protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN, "")), 0);
  EXPECT_EQ(entproduct::productRunState().get(), -1);
  // The first entry is from the earlier off-line event. The shutdown adds the product entity's
  // status, then that of srv1, which is logged off again because it still counts as registered.
  EXPECT_EQ(statusUpdates(), (std::vector<long long>{kStatusScanServerOffline, kStatusOffline,
                                                     kStatusScanServerOffline}));
  // Starts as neither 77 nor 0, so the 0 expected below must have come from the store.
  DWORD checksum = 1;
  ASSERT_TRUE(entproduct::ReadStoredStatusChecksum(storeKey(), checksum));
  EXPECT_EQ(checksum, 0u);

  // Ignored: 0x8005, traced-only events, short packages; a null one is refused.
  const std::size_t messages = sent().size();
  // The payload is long enough for a server record, so these events are ignored for their command
  // and not for their size.
  for (std::uint32_t command : {0x8005u, 0x800Bu, 0x800Cu, 0x800Du, 0x800Eu, 0x800Fu, 0x8010u})
    EXPECT_EQ(handle(tree.get(), eventPackage(command, std::string(200, 'A'))), 0);
  // Two bytes cannot hold a header, so the package is dropped and still answered with 0; a null
  // pointer gets an error whatever length is given.
  EXPECT_EQ(HandleISEvents(tree.get(), "\x13\x80", 2), 0);
  EXPECT_EQ(HandleISEvents(tree.get(), nullptr, 100), -1012);
  // No message was sent since the count was taken, and the run state and queue are likewise as the
  // shutdown left them.
  EXPECT_EQ(sent().size(), messages);
  EXPECT_EQ(entproduct::productRunState().get(), -1);
  EXPECT_EQ(queue.Size(), 3u);
}

}  // namespace
}  // namespace vg::prodlib
