// The plug-in threads' settings, the information server's event-backs and the tree's
// synchronisation with the store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/event_backs.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/plugin_threads.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/server_sync.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "protocol/console_events.h"
#include "testing/file_text.h"
#include "testing/host_root.h"

namespace vg::entproduct {
namespace {

namespace fs = std::filesystem;

// Exercises three things: reading plug-in thread settings from the registry and writing
// corrections back, acting on packages from the information server, and bringing the entity tree
// in line with the store. The fixture points the home directory at a temporary root and logs into
// a file there, because some outcomes show only as log lines, which traced() counts. The tree test
// repeatedly edits the store, synchronises, and compares entity pointers to tell a kept entity
// from a new one. Run state, event queue and tree guard are reached through free functions and
// outlast a test, so tests that change the first two put them back.
class PluginThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Debug level is needed because traced() looks for messages that a coarser level might leave
    // out.
    agent::EN_Logger_setLogFile(m_log.c_str());
    agent::EN_Logger_setLogLevel(agent::kLogDebug);
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              common::kHomeKeyPath);
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_root.path().string()));
    // The guard is shared by the tests in this process, so only the first one to run creates it.
    if (!entityTreeGuard().valid()) {
      ASSERT_TRUE(entityTreeGuard().create());
    }
  }
  void TearDown() override {
    // Logging is detached before the members are destroyed, since the log file lies inside m_root
    // and goes with it. The log is printed only for a failed test.
    agent::EN_Logger_setLogFile(nullptr);
    if (HasFailure()) std::printf("--- log ---\n%s", vg::testing::fileText(m_log).c_str());
  }
  // The two fallback numbers tell failures apart: 99999 means the value cannot be read, 88888 that
  // the key itself cannot be opened. No case here expects either, so a missing write shows up as a
  // mismatch.
  static DWORD setting(const char* name) {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                           std::string_view(kAgentProductKey));
    return key ? key->dwordValue(std::string_view(name)).valueOr(99999) : 88888;
  }
  // An empty optional removes the value, which is how the cases produce a missing setting. The
  // result of the removal is ignored because the value may not be there to begin with.
  static void set(const char* name, std::optional<DWORD> value) {
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             std::string_view(kAgentProductKey));
    ASSERT_TRUE(key);
    if (value) {
      ASSERT_TRUE(key->key.setDword(std::string_view(name), *value));
    } else {
      (void)key->key.deleteValue(std::string_view(name));
    }
  }
  // Counts matches in the whole log written so far, not since the last call, so an expected count
  // of 1 also proves that no earlier step logged the text.
  std::size_t traced(const std::string& text) const {
    const std::string log = vg::testing::fileText(m_log);
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  vg::testing::TempHostRoot m_root;
  // Must stay declared after m_root: members are initialised in declaration order and this path is
  // built from it.
  fs::path m_log = m_root.path() / "agent.log";
};

TEST_F(PluginThreadsTest, SettingsOutsideTheirRangesAreReplacedAndWrittenBack) {
  // The sync interval is taken as stored; only a missing value (or 0) is clamped and written.
  struct SyncCase {
    std::optional<DWORD> stored;
    // Columns: the interval in use before the read, the one returned, and the one found in the
    // registry afterwards. A stored 0 with 30 in use falls back to 30 and is raised to 60; a
    // missing value with 5000 in use is lowered to 1200. A stored 30 or 4000 passes unchanged
    // although it lies outside 60 to 1200.
    DWORD current, used, written;
  } syncCases[] = {{std::nullopt, 180, 180, 180}, {30, 180, 30, 30}, {0, 30, 60, 60},
                   {std::nullopt, 5000, 1200, 1200}, {4000, 180, 4000, 4000}};
  for (const SyncCase& c : syncCases) {
    set("SyncTreeInterval", c.stored);
    EXPECT_EQ(readSyncTreeInterval(c.current), c.used);
    EXPECT_EQ(setting("SyncTreeInterval"), c.written);
  }
  struct Case {
    std::optional<DWORD> interval, count;
    // The ends of the ranges are covered from both sides: intervals 20 and 3600 stay while 10 and
    // 3601 become 60; counts 5 and 50 stay while 4 and 51 become 20. A replaced value takes the
    // default, not the nearest limit.
    int usedInterval, usedCount;
  } cases[] = {{10, 51, 60, 20}, {20, 5, 20, 5}, {3600, 50, 3600, 50}, {3601, 4, 60, 20},
               {std::nullopt, std::nullopt, 60, 20}};
  for (const Case& c : cases) {
    set("EventLogInterval", c.interval);
    set("EventLogFetchCount", c.count);
    readEventLogSettings();
    EXPECT_EQ(eventLogInterval(), c.usedInterval);
    EXPECT_EQ(eventLogFetchCount(), c.usedCount);
    // The correction must reach the registry too, so the stored value and the one in use agree
    // after each read.
    EXPECT_EQ(setting("EventLogInterval"), static_cast<DWORD>(c.usedInterval));
    EXPECT_EQ(setting("EventLogFetchCount"), static_cast<DWORD>(c.usedCount));
  }
  set("StatusLogInterval", 59);
  // 59 is just under the lower limit and yields the default 600, not 60; the next case shows that
  // 60 itself is accepted.
  EXPECT_EQ(readStatusLogInterval(), 600u);
  EXPECT_EQ(setting("StatusLogInterval"), 600u);
  set("StatusLogInterval", 60);
  EXPECT_EQ(readStatusLogInterval(), 60u);
  set("RegisterWhenSync", std::nullopt);
  // A missing value reads as off.
  EXPECT_FALSE(readRegisterWhenSync());
  set("RegisterWhenSync", 1);
  EXPECT_TRUE(readRegisterWhenSync());
}

// Builds a package as it arrives from the server: a header with result 0 and count 1, then the
// payload. The total size counts the 28 header bytes as well, so a payload of 120 bytes gives 148.
std::string eventPackage(DWORD command, const std::string& payload) {
  nodelink::structCommandHeader header{nodelink::CMD_CHECK_ID, command, 0, 1,
                                       static_cast<DWORD>(28 + payload.size()), 0, 0};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

TEST_F(PluginThreadsTest, EventBacksQueueVirusReportsAndFollowTheServersRunState) {
  // The queue is shared, so entries left by other code would spoil the counts below.
  logEventBackQueue().Clear();
  nodelink::structServerName server{};
  std::strcpy(server.szServerName, "SCAN1");
  const std::string record(reinterpret_cast<const char*>(&server), sizeof server);
  std::string package = eventPackage(protocol::CMD_EVENT_BACK_VIRUSE_FOUND, record);
  HandleISEventsThread(package.data(), package.size());
  EXPECT_EQ(logEventBackQueue().Size(), 1u);
  // A cut record queues nothing.
  package = eventPackage(protocol::CMD_EVENT_BACK_VIRUSE_FOUND, record.substr(0, 20));
  HandleISEventsThread(package.data(), package.size());
  EXPECT_EQ(logEventBackQueue().Size(), 1u);
  logEventBackQueue().Clear();

  package = eventPackage(protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN, "");
  HandleISEventsThread(package.data(), package.size());
  // Run state uses -1 for not running and 0 for running.
  EXPECT_EQ(productRunState().get(), -1);
  package = eventPackage(protocol::CMD_EVENT_BACK_AGENT_AVAILABLE, std::string(104, '\0'));
  HandleISEventsThread(package.data(), package.size());
  EXPECT_EQ(productRunState().get(), 0);
  // The 104 zero bytes carry no server information. That is logged, yet the announcement still
  // switches the run state to 0.
  EXPECT_EQ(traced("IS information is empty"), 1u);

  // Any package, cut anywhere, of every kind handled: nothing breaks (servers not in the tree).
  for (DWORD command : {0x8002u, 0x8003u, 0x800Bu, 0x800Eu, 0x800Fu, 0x8010u, 0x8011u, 0x8012u,
                        0x8013u, 0x8014u, 0x9999u}) {
    const std::string full = eventPackage(command, std::string(120, 'A'));
    // A full package has 28 + 120 = 148 bytes, so the lengths tried are 0, 7, 14 and so on up to
    // 147. They include 28, a header with no payload. The header goes on announcing 148 bytes, so
    // the handler has to go by the length it is given.
    for (std::size_t size = 0; size <= full.size(); size += 7)
      HandleISEventsThread(full.data(), size);
  }
  // A null pointer with a nonzero length must be turned away before anything is read.
  HandleISEventsThread(nullptr, 100);
  // Later tests would otherwise start with whatever state and queue entries the loop left behind.
  productRunState().set(true);
  logEventBackQueue().Clear();
}

class TreeSyncTest : public PluginThreadsTest {
 protected:
  // Adds server keys below a domain's key, creating the domain if needed; servers already stored
  // stay. A key name is the server name plus a dash and a number, so "srv1-0" becomes the server
  // "srv1".
  static void storeServers(const std::string& domain, std::initializer_list<const char*> keys) {
    auto domainKey =
        platform::RegistryKey::create(platform::RootKey::LocalMachine, domainKeyPath(domain));
    ASSERT_TRUE(domainKey);
    for (const char* key : keys) ASSERT_TRUE(domainKey->key.createSubkey(std::string_view(key)));
  }
  // Splits the path at its last backslash and deletes the last part, with everything under it,
  // through its parent. For a path ending in "\Sales\srv2-0" the parent is the Sales key and only
  // srv2-0 goes. The path must contain a backslash.
  static void removeKey(const std::string& path) {
    const std::size_t cut = path.rfind('\\');
    auto parent = platform::RegistryKey::open(platform::RootKey::LocalMachine, path.substr(0, cut));
    ASSERT_TRUE(parent);
    ASSERT_TRUE(parent->deleteTree(std::string_view(path.substr(cut + 1))));
  }
};

TEST_F(TreeSyncTest, TheTreeFollowsNewRenamedMovedAndVanishedDomainsAndServers) {
  // Registrations fail here (no router); their three tries 10 s apart pass fast.
  platform::ScaledClock fast(1000.0);
  // Declared after the clock it refers to, so it is destroyed first.
  platform::ScopedClock scoped(fast);
  productRunState().set(false);  // no information server: its requests fail at once
  storeServers("Sales", {"srv1-0"});
  // The store is filled beforehand because construction already loads it: srv1 is found below
  // without any synchronisation.
  InfoServer tree("127.0.0.1", 5005);
  NormalServer* srv1 = tree.LookupNSByName("srv1");
  ASSERT_NE(srv1, nullptr);

  // A new server in a known domain, a new domain with two servers, a stray key.
  storeServers("Sales", {"srv2-0", "stray"});
  storeServers("Beta", {"b1-0", "b2-1"});
  SynchronizeVGLRwithNVOV(tree);
  ASSERT_NE(tree.LookupDomainByName("beta"), nullptr);
  EXPECT_EQ(tree.LookupDomainByName("beta")->ServerCount(), 2u);
  EXPECT_NE(tree.LookupNSByName("b2"), nullptr);
  NormalServer* srv2 = tree.LookupNSByName("srv2");
  ASSERT_NE(srv2, nullptr);
  EXPECT_EQ(srv2->DomainName(), "Sales");
  // The name has no dash and number, so it is not taken for a server and does not count towards
  // the two servers of Sales.
  EXPECT_EQ(tree.LookupNSByName("stray"), nullptr);
  EXPECT_EQ(tree.LookupDomainByName("sales")->ServerCount(), 2u);
  // The new domain is made and registered once, not once per server.
  EXPECT_EQ(traced("add new Domain[Beta]"), 1u);
  // Both work lists must be drained by the time the synchronisation returns.
  EXPECT_EQ(pendingAdditions(), 0u);
  EXPECT_EQ(pendingRemovals(), 0u);

  // The domain's key renamed in the store, its GUID kept: the same entity under the new name.
  DomainServer* beta = tree.LookupDomainByName("beta");
  // The GUID is what ties the old and new names together. Without the same GUID on the entity and
  // on the Gamma key, nothing would mark this as a rename rather than one domain gone and another
  // added.
  beta->SetEntityGuid("G-BETA");
  removeKey(domainKeyPath("Beta"));
  storeServers("Gamma", {"b1-0", "b2-1"});
  {
    auto gamma = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                             domainKeyPath("Gamma"));
    ASSERT_TRUE(gamma);
    ASSERT_TRUE(gamma->setString(std::string_view(kEntityGuidValue), "G-BETA"));
  }
  SynchronizeVGLRwithNVOV(tree);
  EXPECT_EQ(tree.LookupDomainByName("beta"), nullptr);
  // Comparing pointers proves that the entity was renamed in place, so pointers held elsewhere
  // stay usable.
  EXPECT_EQ(tree.LookupDomainByName("gamma"), beta);
  EXPECT_EQ(beta->DomainName(), "Gamma");
  // The servers' own key paths have to follow the rename, or later registry access would go to the
  // deleted Beta key.
  EXPECT_TRUE(tree.LookupNSByName("b1")->RegistryKeyPath().ends_with("\\Gamma\\b1-0"));
  EXPECT_EQ(traced("It is a renamed domain from [Beta] to [Gamma]"), 1u);

  // A server moved to another domain keeps its entity.
  removeKey(domainKeyPath("Sales") + "\\srv2-0");
  storeServers("Gamma", {"srv2-0"});
  SynchronizeVGLRwithNVOV(tree);
  EXPECT_EQ(tree.LookupNSByName("srv2"), srv2);
  EXPECT_EQ(srv2->DomainName(), "Gamma");
  // The move has to take the server out of its old domain's list as well as add it to the new one.
  EXPECT_EQ(tree.LookupDomainByName("sales")->LookupNSByName("srv2"), nullptr);
  EXPECT_FALSE(srv2->Removed());

  // A server and a whole domain gone from the store: out of the tree, kept for other threads.
  const std::size_t removedBefore = removedEntities();
  // Fetched while still in the tree, since a lookup by name fails after the synchronisation. The
  // pointer is used again below, which works only because removed entities are kept alive.
  NormalServer* b1 = tree.LookupNSByName("b1");
  removeKey(domainKeyPath("Sales") + "\\srv1-0");
  removeKey(domainKeyPath("Gamma"));
  SynchronizeVGLRwithNVOV(tree);
  EXPECT_EQ(tree.LookupNSByName("srv1"), nullptr);
  EXPECT_EQ(tree.LookupDomainByName("gamma"), nullptr);
  EXPECT_TRUE(srv1->Removed());
  EXPECT_TRUE(b1->Removed());
  EXPECT_TRUE(srv2->Removed());
  // srv1, the vanished domain's three servers (not found in the store, each taken out), the domain.
  EXPECT_EQ(removedEntities(), removedBefore + 5);
  EXPECT_EQ(traced("EN_unregisterDomainEntity()"), 1u);
  // Sales has lost both its servers, but its key is still in the store, so the domain stays.
  EXPECT_NE(tree.LookupDomainByName("sales"), nullptr);
  productRunState().set(true);
}

}  // namespace
}  // namespace vg::entproduct
