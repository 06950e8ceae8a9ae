// The library's information-server and domain entities over a store fixture: their GUID rules,
// the domain registration and unregistration, the information server's status checksum rule
// across a stopped service, its status log and its program update against a scripted
// information server.
#include "mgmt/agent2/prodlib/info_server.h"

#include <cstring>
#include <fstream>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "mgmt/agent2/prodlib/command_sender.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::prodlib {
namespace {

using entproduct::domainKeyPath;
using entproduct::testing::ScriptedPeer;

constexpr const char* kAgentGuid = "11111111-2222-4333-8444-555555555555";
constexpr const char* kKeptGuid = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

using testing::numberOf;
using testing::textOf;

std::string storeKey() {
  return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer";
}
std::string storedValue(const std::string& keyPath, const char* name) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  if (!key) return "<no key>";
  const auto value = key->stringValue(std::string_view(name));
  return value ? *value : "<none>";
}

// What the SDK was given to log on or unregister: each entity message, and what the domain's
// NVOV_GUID held at that moment (the GUID must be stored before the registration is sent).
struct EntityCalls {
  std::mutex lock;
  std::vector<agent2::ItemList> logons;
  std::vector<std::string> storedAtLogon;
  std::vector<agent2::ItemList> unregistrations;
  std::string watchedKey;
  int guidsCreated = 0;
  bool failGuidCreation = false;
};
EntityCalls& calls() {
  static EntityCalls state;
  return state;
}
thread_local std::vector<agent2::ItemList> pendingMulti;
int makeMulti(agent2::EnHandle* multi) {
  return testing::realSdk()->msgCreate(multi);
}
int keepMulti(agent2::EnHandle, agent2::EnHandle message) {
  pendingMulti.push_back(testing::itemsOf(message));
  return 0;
}
int logonNow(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
             void* context) {
  {
    std::lock_guard guard(calls().lock);
    for (auto& message : pendingMulti) calls().logons.push_back(std::move(message));
    calls().storedAtLogon.push_back(storedValue(calls().watchedKey, kNvOvGuidValue));
  }
  pendingMulti.clear();
  callback(context, agent2::kProgressDone, 0);
  return 0;
}
int unregisterNow(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
                  void* context) {
  {
    std::lock_guard guard(calls().lock);
    for (auto& message : pendingMulti) calls().unregistrations.push_back(std::move(message));
  }
  pendingMulti.clear();
  callback(context, agent2::kProgressDone, 0);
  return 0;
}
int createGuid(char* buffer) {
  std::lock_guard guard(calls().lock);
  if (calls().failGuidCreation) return agent2::kEnInvalidParameter;
  std::snprintf(buffer, 37, "CCCCCCCC-DDDD-4EEE-8FFF-%012d", ++calls().guidsCreated);
  return 0;
}
int agentInfo(agent2::EnHandle, int item, void* buffer, std::uint32_t* size) {
  if (item != agent2::kInfoAgentGuid || *size < 74) return agent2::kEnInvalidParameter;
  const std::u16string guid = platform::toUtf16(kAgentGuid);
  std::memcpy(buffer, guid.c_str(), (guid.size() + 1) * 2);
  return 0;
}

class InfoServerEntityTest : public testing::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(makeHome(storeKey()));
    m_catching.multiMsgCreate = &makeMulti;
    m_catching.multiMsgAdd = &keepMulti;
    m_catching.logonEntity = &logonNow;
    m_catching.unregEntity = &unregisterNow;
    m_catching.guidCreate = &createGuid;
    m_catching.agentGetInfo = &agentInfo;
    useSdk(m_catching, 0);
    std::lock_guard guard(calls().lock);
    calls().logons.clear();
    calls().storedAtLogon.clear();
    calls().unregistrations.clear();
    calls().guidsCreated = 0;
    calls().failGuidCreation = false;
  }
  static void addDomain(const std::string& domain) {
    ASSERT_TRUE(
        platform::RegistryKey::create(platform::RootKey::LocalMachine, domainKeyPath(domain)));
  }
  static void store(const std::string& keyPath, const std::string& guid) {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString(std::string_view(kNvOvGuidValue), std::string_view(guid)));
  }
  static void forget(const std::string& keyPath) {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
    ASSERT_TRUE(key);
    (void)key->deleteValue(std::string_view(kNvOvGuidValue));
  }
  // A tree whose requests go to `peer` through the library's gate with `state`.
  std::unique_ptr<ProdLibInfoServer> treeFor(ScriptedPeer& peer,
                                             entproduct::ServiceRunState& state) {
    return std::make_unique<ProdLibInfoServer>("127.0.0.1", 5005, [&peer, &state] {
      return std::unique_ptr<entproduct::CCommandSender>(
          std::make_unique<ProdLibCommandSender>(peer.port(), state));
    });
  }
};

TEST_F(InfoServerEntityTest, TheProductEntityTakesOnlyA36CharacterStoredGuid) {
  struct Case {
    const char* stored;
    std::string guid;
  };
  const Case cases[] = {
      {kKeptGuid, kKeptGuid},
      {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE", ""},  // 35 characters
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "none");
    if (c.stored != nullptr) {
      store(storeKey(), c.stored);
    } else {
      forget(storeKey());
    }
    ProdLibInfoServer tree("127.0.0.1", 5005);
    EXPECT_EQ(tree.EntityGuid(), c.guid);
  }
}

TEST_F(InfoServerEntityTest, ADomainRegistersWithItsStoredGuidOrANewOneStoredFirst) {
  struct Case {
    const char* name;
    const char* atConstruction;  // NVOV_GUID when the tree is built (null: none)
    const char* atRegistration;  // NVOV_GUID when RegisterSelfToOV runs (null: none)
    std::string held;            // the entity GUID after construction
    std::string registered;      // the GUID sent ("new": one made by the SDK)
  };
  const Case cases[] = {
      {"10 characters kept, then read again", "0123456789", kKeptGuid, "0123456789", kKeptGuid},
      // Still not a GUID when read again: the registration would refuse it on every pass.
      {"10 characters read again unchanged", "0123456789", "0123456789", "0123456789", "new"},
      {"a stored GUID", kKeptGuid, kKeptGuid, kKeptGuid, kKeptGuid},
      {"none", nullptr, nullptr, "", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = platform::RegistryKey::open(platform::RootKey::LocalMachine, storeKey());
    ASSERT_TRUE(root->deleteTree(std::string_view("")));
    addDomain("Sales");
    calls().watchedKey = domainKeyPath("Sales");
    if (c.atConstruction != nullptr) store(domainKeyPath("Sales"), c.atConstruction);
    ProdLibInfoServer tree("127.0.0.1", 5005);
    auto* domain = static_cast<ProdLibDomainServer*>(tree.LookupDomainByName("Sales"));
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->EntityGuid(), c.held);
    if (c.atRegistration != nullptr) {
      store(domainKeyPath("Sales"), c.atRegistration);
    } else {
      forget(domainKeyPath("Sales"));
    }
    {
      std::lock_guard guard(calls().lock);
      calls().logons.clear();
      calls().storedAtLogon.clear();
    }
    ASSERT_EQ(domain->RegisterSelfToOV(kAgentGuid), 0);
    std::lock_guard guard(calls().lock);
    ASSERT_EQ(calls().logons.size(), 1u);
    const std::string sent = platform::toUtf8(textOf(calls().logons[0], 1001));
    if (c.registered == "new") {
      EXPECT_TRUE(sent.starts_with("CCCCCCCC-")) << sent;
    } else {
      EXPECT_EQ(sent, c.registered);
    }
    EXPECT_EQ(textOf(calls().logons[0], 2009), u"Sales");
    EXPECT_EQ(domain->EntityGuid(), sent);
    // The GUID was in the store before the registration went out.
    EXPECT_EQ(calls().storedAtLogon[0], sent);
  }
}

TEST_F(InfoServerEntityTest, TheTreeRegistersItsDomainsUnderItsOwnGuid) {
  addDomain("Sales");
  addDomain("West");
  store(domainKeyPath("Sales"), kKeptGuid);
  {
    // Without a GUID of its own the tree registers nothing.
    ProdLibInfoServer tree("127.0.0.1", 5005);
    EXPECT_EQ(tree.RegisterToOV(true), 0);
    std::lock_guard guard(calls().lock);
    EXPECT_TRUE(calls().logons.empty());
  }
  store(storeKey(), kAgentGuid);
  ProdLibInfoServer tree("127.0.0.1", 5005);
  EXPECT_EQ(tree.RegisterToOV(true), 0);
  std::lock_guard guard(calls().lock);
  ASSERT_EQ(calls().logons.size(), 2u);
  EXPECT_EQ(textOf(calls().logons[0], 2009), u"Sales");
  EXPECT_EQ(platform::toUtf8(textOf(calls().logons[0], 1001)), kKeptGuid);
  EXPECT_EQ(textOf(calls().logons[1], 2009), u"West");
  for (const auto& logon : calls().logons)
    EXPECT_EQ(platform::toUtf8(textOf(logon, 2022)), kAgentGuid);
  // Commands find the entity by its GUID.
  EXPECT_EQ(tree.LookupEntityGuid(kAgentGuid), &tree);
  EXPECT_EQ(tree.LookupEntityGuid(kKeptGuid), tree.LookupDomainByName("Sales"));
  EXPECT_EQ(tree.LookupEntityGuid("99999999-2222-4333-8444-555555555555"), nullptr);
}

TEST_F(InfoServerEntityTest, ADomainThatCannotHaveAGuidSendsNothing) {
  addDomain("Sales");
  ProdLibInfoServer tree("127.0.0.1", 5005);
  auto* domain = static_cast<ProdLibDomainServer*>(tree.LookupDomainByName("Sales"));
  ASSERT_NE(domain, nullptr);
  // The SDK makes no GUID: its error.
  calls().failGuidCreation = true;
  EXPECT_EQ(domain->RegisterSelfToOV(kAgentGuid), agent2::kEnInvalidParameter);
  calls().failGuidCreation = false;
  // The new GUID can't be stored (the domain's key went away): it would be lost at the next
  // start while the server kept it, so it is not sent.
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, storeKey());
  ASSERT_TRUE(key->deleteTree(std::string_view("Sales")));
  EXPECT_EQ(domain->RegisterSelfToOV(kAgentGuid), -1);
  EXPECT_EQ(domain->EntityGuid(), "");
  EXPECT_EQ(domain->RegisterSelfToOV(nullptr), agent2::kEnInvalidParameter);
  std::lock_guard guard(calls().lock);
  EXPECT_TRUE(calls().logons.empty());
}

TEST_F(InfoServerEntityTest, UnregisteringForgetsTheStoredGuidsAndSendsNoDomainUnregistration) {
  addDomain("Sales");
  addDomain("West");
  store(domainKeyPath("Sales"), kKeptGuid);
  store(domainKeyPath("West"), "BBBBBBBB-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  store(storeKey(), kAgentGuid);
  ASSERT_TRUE(entproduct::WriteStoredStatusChecksum(storeKey(), 77));
  ProdLibInfoServer tree("127.0.0.1", 5005);
  auto* sales = static_cast<ProdLibDomainServer*>(tree.LookupDomainByName("Sales"));
  ASSERT_NE(sales, nullptr);

  EXPECT_EQ(sales->UnregisterFromOV(), 0);
  EXPECT_EQ(storedValue(domainKeyPath("Sales"), kNvOvGuidValue), "<none>");
  EXPECT_EQ(sales->EntityGuid(), "");
  EXPECT_EQ(storedValue(domainKeyPath("West"), kNvOvGuidValue),
            "BBBBBBBB-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

  // The whole tree: every domain's and its own GUID, and the status checksum.
  EXPECT_EQ(tree.UnRegisterFromOV(), 0);
  EXPECT_EQ(storedValue(domainKeyPath("West"), kNvOvGuidValue), "<none>");
  EXPECT_EQ(storedValue(storeKey(), kNvOvGuidValue), "<none>");
  DWORD checksum = 0;
  EXPECT_FALSE(entproduct::ReadStoredStatusChecksum(storeKey(), checksum));
  std::lock_guard guard(calls().lock);
  EXPECT_TRUE(calls().unregistrations.empty());
  EXPECT_TRUE(sent().empty());
}

// The store's keys are case-insensitive, so it can't hold "Sales" and "sales" side by side: the
// tree's rule is shown on its entity map alone.
TEST_F(InfoServerEntityTest, DomainNamesKeepTheirCaseInTheEntityMap) {
  ProdLibInfoServer tree("127.0.0.1", 5005);
  for (const char* name : {"Sales", "sales"})
    tree.AddDomain(name,
                   std::make_unique<ProdLibDomainServer>(name, "127.0.0.1", prodLibTreeRules()));
  EXPECT_EQ(tree.DomainCount(), 2u);
  EXPECT_EQ(tree.LookupDomainByName("Sales")->DomainName(), "Sales");
  EXPECT_EQ(tree.LookupDomainByName("sales")->DomainName(), "sales");
  EXPECT_EQ(tree.LookupDomainByName("SALES"), nullptr);
}

TEST_F(InfoServerEntityTest, TheTreeSaysNothingOnStandardOutput) {
  addDomain("Sales");
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            domainKeyPath("Sales") + "\\srv1-0"));
  ::testing::internal::CaptureStdout();
  {
    ProdLibInfoServer tree("127.0.0.1", 5005);
    EXPECT_NE(tree.LookupNSByName("srv1"), nullptr);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A status record as the information server sends it.
std::string statusReply(char16_t version) {
  protocol::ServerStatusRecord record{};
  const std::u16string name = u"IS-HOST";
  std::memcpy(record.wszComputerName, name.c_str(), name.size() * 2);
  record.wszProductVersion[0] = u'5';
  record.wszProductVersion[1] = u'.';
  record.wszProductVersion[2] = version;
  record.dwBuild = 1200;
  record.lTimeZone = -330 * 60;
  return ScriptedPeer::package(protocol::CMD_GET_SERVER_STATUS_INFO, 0, 1,
                               std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

TEST_F(InfoServerEntityTest, AStoppedServiceMakesTheNextStatusCountAsNew) {
  // The service state is not asked again within 5 s of the clock, which does not move here: the
  // test sets it.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  entproduct::ServiceRunState state;
  state.set(true);
  ScriptedPeer peer;
  store(storeKey(), kKeptGuid);
  auto tree = treeFor(peer, state);
  const auto statusLogs = [] {
    std::vector<agent2::ItemList> logs;
    for (auto& message : sent())
      if (numberOf(message, 2055) == kEntityInformationServer) logs.push_back(message);
    return logs;
  };

  peer.reply(statusReply(u'8'));
  EXPECT_EQ(tree->SendStatusLogs(1), 0);
  ASSERT_EQ(statusLogs().size(), 1u);
  peer.reply(statusReply(u'8'));
  EXPECT_EQ(tree->SendStatusLogs(1), 0);
  EXPECT_EQ(statusLogs().size(), 1u) << "an unchanged status is not sent again";

  // Refused with 1062 at the gate: the entity is reported off line and the checksum reset.
  state.set(false);
  const std::size_t requests = peer.requests().size();
  EXPECT_EQ(tree->SendStatusLogs(1), 0);
  EXPECT_EQ(peer.requests().size(), requests);
  DWORD checksum = 1;
  ASSERT_TRUE(entproduct::ReadStoredStatusChecksum(storeKey(), checksum));
  EXPECT_EQ(checksum, 0u);
  const auto messages = sent();
  ASSERT_EQ(numberOf(messages.back(), 11), 8001);
  EXPECT_EQ(platform::toUtf8(textOf(messages.back(), 1001)), kKeptGuid);
  EXPECT_EQ(numberOf(messages.back(), 2036), kStatusOffline);

  // Running again: the same record goes out, as new.
  state.set(true);
  peer.reply(statusReply(u'8'));
  EXPECT_EQ(tree->SendStatusLogs(1), 0);
  const auto logs = statusLogs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(platform::toUtf8(textOf(logs[1], 1001)), kAgentGuid);
  EXPECT_EQ(textOf(logs[1], 2008), u"IS-HOST");
  EXPECT_EQ(textOf(logs[1], 2014), u"5.8");
  EXPECT_EQ(numberOf(logs[1], 2015), 1200);
  EXPECT_EQ(numberOf(logs[1], 2191), -330);
  EXPECT_EQ(numberOf(logs[1], 2036), kStatusInfoServerOnline);

  // Any other failure changes nothing: no status update, the checksum stays.
  ASSERT_TRUE(entproduct::ReadStoredStatusChecksum(storeKey(), checksum));
  ASSERT_NE(checksum, 0u);
  const std::size_t before = sent().size();
  peer.reply(ScriptedPeer::package(protocol::CMD_GET_SERVER_STATUS_INFO, 31, 0, ""));
  protocol::ServerStatusRecord record{};
  DWORD next = 0;
  EXPECT_FALSE(tree->GetStatusLogInfo(record, 1, next));
  EXPECT_EQ(sent().size(), before);
  DWORD kept = 0;
  ASSERT_TRUE(entproduct::ReadStoredStatusChecksum(storeKey(), kept));
  EXPECT_EQ(kept, checksum);

  // On line and off line as the information server announces itself.
  EXPECT_EQ(tree->UpdateEntityStatusOnline(), 0);
  EXPECT_EQ(numberOf(sent().back(), 2036), kStatusInfoServerOnline);
  EXPECT_EQ(tree->offlineFromOV(), 0);
  EXPECT_EQ(numberOf(sent().back(), 2036), kStatusOffline);
  ASSERT_TRUE(entproduct::ReadStoredStatusChecksum(storeKey(), kept));
  EXPECT_EQ(kept, 0u);
}

// A gated sender that tells the receive time-out it used.
class TimedSender : public ProdLibCommandSender {
 public:
  TimedSender(int port, entproduct::ServiceRunState& state, DWORD& seen)
      : ProdLibCommandSender(port, state), m_seen(seen) {}
  ~TimedSender() override { m_seen = timeOut(); }

 private:
  DWORD& m_seen;
};

TEST_F(InfoServerEntityTest, TheProgramUpdateWaitsTheAgentsSocketTimeOut) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  entproduct::ServiceRunState state;
  state.set(true);
  ScriptedPeer peer;
  DWORD seen = 0;
  ProdLibInfoServer tree("127.0.0.1", 5005, [&] {
    return std::unique_ptr<entproduct::CCommandSender>(
        std::make_unique<TimedSender>(peer.port(), state, seen));
  });
  const std::string reply(56, '\0');
  struct Case {
    std::optional<DWORD> seconds;  // SocketTimeoutSeconds, none: no value
    std::uint32_t result;          // the reply's result word
    int returned;
    DWORD waited;
  };
  const Case cases[] = {
      {std::nullopt, 0, 0, 120000},
      {30, 0, 0, 60000},
      {600, 5, 5, 600000},
      {601, 0, 0, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds ? static_cast<int>(*c.seconds) : -1);
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, kAgentProductKey);
    ASSERT_TRUE(key);
    if (c.seconds) {
      ASSERT_TRUE(key->key.setDword(std::string_view("SocketTimeoutSeconds"), *c.seconds));
    } else {
      (void)key->key.deleteValue(std::string_view("SocketTimeoutSeconds"));
    }
    peer.reply(ScriptedPeer::package(protocol::CMD_PTWV_DO_UPDATE, c.result, 1, reply));
    EXPECT_EQ(tree.DoUpdateProductCmd(u"T-1"), c.returned);
    EXPECT_EQ(seen, c.waited);
  }
  // The target: the computer name, the information server's type byte and the program update.
  const std::string request = peer.requests().back();
  ASSERT_GE(request.size(), 28u + 58u);
  const std::string target = request.substr(28, 58);
  EXPECT_EQ(target.substr(0, std::strlen(target.c_str())), platform::computerName().valueOr(""));
  EXPECT_EQ(static_cast<int>(target[52]), 2);
  EXPECT_EQ(static_cast<int>(target[56]), 4);
  // The command processor answers the command: the entity sends nothing itself.
  EXPECT_TRUE(sent().empty());
  // Refused at the gate: the service's result.
  state.set(false);
  EXPECT_EQ(tree.DoUpdateProductCmd(u"T-2"), static_cast<int>(kResultServiceNotActive));
}

}  // namespace
}  // namespace vg::prodlib
