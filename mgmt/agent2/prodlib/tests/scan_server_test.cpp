// The product library's scan-server entity: registration under its GUID rules with RegEntity.dat,
// status updates, status logs (with the delete-components flag) and commands, against a store
// fixture, the built SDK (sends caught) and a scripted information server.
#include "mgmt/agent2/prodlib/scan_server.h"

#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::prodlib {
namespace {

using entproduct::NormalServer;
using entproduct::testing::ScriptedPeer;

// The parent, stored and held GUIDs all differ, so a check on the GUID used also shows which
// source it came from.
constexpr const char* kParent = "11111111-2222-4333-8444-555555555555";
constexpr const char* kStored = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
constexpr const char* kHeld = "CCCCCCCC-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

using testing::itemOf;
using testing::numberOf;
using testing::textOf;

// The entity status updates (item 2036 after 1001, 11 and 12) among the messages sent.
std::vector<long long> statusUpdates(const std::vector<agent2::ItemList>& sent) {
  // A status update is recognised by item 12 being "ALL". The order of sending is kept, so a list
  // of 1 and 2 means a log-on followed by a log-off.
  std::vector<long long> out;
  for (const auto& items : sent)
    if (textOf(items, 12) == u"ALL") out.push_back(numberOf(items, 2036));
  return out;
}
// The status logs (item 2055, the entity type) among the messages sent.
std::vector<agent2::ItemList> statusLogs(const std::vector<agent2::ItemList>& sent) {
  // Only messages that carry item 2055 count, which leaves out the status updates sent in the same
  // round.
  std::vector<agent2::ItemList> out;
  for (const auto& items : sent)
    if (itemOf(items, 2055) != nullptr) out.push_back(items);
  return out;
}

// The SDK's log-on, played: every message kept, each log-on answered at once with success.
std::mutex g_playLock;
// Guarded by g_playLock; tests read it through logons(), which hands out a copy.
std::vector<agent2::ItemList> g_logons;
// Calls back before it returns, so the outcome of the log-on is already known when the call ends
// and no second thread is needed.
int playLogon(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
              void* context) {
  callback(context, 3, 0);
  return 0;
}
// The log-on's own message is seen here, when it is added to the multi-message. Its items are
// copied out at once, and the multi handle is not looked at.
int keepMulti(agent2::EnHandle, agent2::EnHandle message) {
  std::lock_guard guard(g_playLock);
  g_logons.push_back(testing::itemsOf(message));
  return 0;
}
// The SDK's unregistration, played: the entity does not exist (-298).
int playMissingEntity(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
                      void* context) {
  // The call itself succeeds with 0; the failure reaches the library only through the callback's
  // result.
  callback(context, 3, entproduct::kEntityNotExist);
  return 0;
}
// An ordinary message of the real SDK serves as the multi-message, which gives the library a
// genuine handle to pass around and release.
int makeMulti(agent2::EnHandle* multi) {
  return testing::realSdk()->msgCreate(multi);
}

// The library's generation with the stale-GUID unregistrations and the server facts scripted.
class ScriptedServers : public ProdLibServers {
 public:
  // Notes each GUID in the order asked. One without a scripted result counts as unregistered
  // successfully, with 0.
  int UnregisterAccount(const std::string& guid) override {
    unregistered.push_back(guid);
    const auto found = results.find(guid);
    return found == results.end() ? 0 : found->second;
  }
  std::map<std::string, int> results;
  std::vector<std::string> unregistered;
};

// Gives each test a store key for srv1, its own ini files and an SDK table whose log-on is played.
// Entities made by server() belong to m_servers, so no real unregistration or server query takes
// place unless a test brings its own generation.
class ScanServerTest : public testing::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    // store() and the tests only open the server's key and never create it, so it has to exist
    // from here on.
    ASSERT_NO_FATAL_FAILURE(makeHome(serverKey()));
    std::ofstream(m_root.path() / "Product.ini")
        << "[Product_Info]\nProductVersion=5.8\nMenuVersion=2.0\n";
    std::ofstream(m_root.path() / "Agent.ini") << "[Common]\nAgent_Version=3.1\n";
    // All three replacements go into the table before useSdk. A test that changes the table later
    // calls useSdk again.
    m_catching.logonEntity = &playLogon;
    m_catching.multiMsgAdd = &keepMulti;
    m_catching.multiMsgCreate = &makeMulti;
    useSdk(m_catching, 0);
    {
      std::lock_guard guard(g_playLock);
      // The list outlives a single test, so earlier log-ons are dropped here.
      g_logons.clear();
    }
    // Default facts are returned without asking a server, which lets registration run with port 0.
    m_servers.probe = [](NormalServer&) { return ServerFacts{}; };
    const auto root = m_root.path();
    // The lambda holds its own copy of the root path, and every file it names lies under that
    // root, so registration writes RegEntity.dat there and not into a real installation.
    m_servers.files = [root] {
      RegistrationFiles files;
      files.productIni = root / "Product.ini";
      files.agentIni = root / "Agent.ini";
      files.components.productIni = files.productIni;
      files.components.serverIni = root / "server.ini";
      return files;
    };
    setDeleteComponentsFlag(false);
  }
  // The flag belongs to the process, not to the fixture. It is lowered again here so that a test
  // that raised it cannot change what a later test sends.
  void TearDown() override {
    setDeleteComponentsFlag(false);
    SdkFixture::TearDown();
  }
  // This is the key of srv1 in the domain Sales, the same names that server() uses by default. The
  // two have to agree, or a GUID stored here would not be the entity's.
  static std::string serverKey() {
    return entproduct::domainKeyPath("Sales") + "\\srv1-0";
  }
  static std::string stored() { return storedEntityGuid(serverKey()); }
  static void store(const std::string& guid) {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, serverKey());
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString(std::string_view(kNvOvGuidValue), std::string_view(guid)));
  }
  // The entity keeps a pointer to m_servers, so it must not outlive the fixture. The record is
  // zeroed before the name is copied in.
  std::unique_ptr<NormalServer> server(const char* name = "srv1", int port = 0) {
    nodelink::structServerName record{};
    std::strcpy(record.szServerName, name);
    return std::make_unique<NormalServer>(record, "Sales", port, entproduct::EntityAnswers{false},
                                          &m_servers);
  }
  std::string regEntityLine() const {
    return platform::ini::readString(m_root.path() / "RegEntity.dat", "NS", "srv1", "<none>");
  }
  static std::vector<agent2::ItemList> logons() {
    std::lock_guard guard(g_playLock);
    return g_logons;
  }

  ScriptedServers m_servers;
};

TEST_F(ScanServerTest, RegistrationTakesTheGuidByItsRulesAndRefusesBadParentsUntouched) {
  struct Case {
    const char* name;
    const char* parent;
    const char* serverName;
    const char* held;    // the entity's GUID before the registration
    const char* inStore; // NVOV_GUID before
    int result;
    const char* used;    // the GUID registered (null: a new one)
    bool touched;        // the store, RegEntity.dat and the SDK saw the registration
  };
  // Both bad parents miss the GUID shape narrowly: one has 35 characters, the other has 36 but
  // ends in "|", the character that separates the GUIDs in RegEntity.dat. A stored text with the
  // same flaw is no error; a new GUID takes its place.
  const Case cases[] = {
      {"a 35-character parent", "11111111-2222-4333-8444-55555555555", "srv1", nullptr, kStored,
       agent2::kEnNullBuffer, nullptr, false},
      {"a parent that is no GUID", "11111111-2222-4333-8444-55555555555|", "srv1", nullptr,
       kStored, agent2::kEnNullBuffer, nullptr, false},
      {"no parent", nullptr, "srv1", nullptr, kStored, agent2::kEnNullBuffer, nullptr, false},
      {"a name with a line break", kParent, "srv\n1", nullptr, nullptr, agent2::kEnNullBuffer,
       nullptr, false},
      {"a held GUID of 36 is used as is", kParent, "srv1", kHeld, kStored, 0, kHeld, true},
      {"the stored GUID", kParent, "srv1", nullptr, kStored, 0, kStored, true},
      {"a stored text of the wrong shape", kParent, "srv1", nullptr,
       "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE|", 0, nullptr, true},
      {"nothing stored", kParent, "srv1", nullptr, nullptr, 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without RegEntity.dat and without a stored GUID, so nothing from the case
    // before can pass for its result.
    std::filesystem::remove(m_root.path() / "RegEntity.dat");
    {
      auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, serverKey());
      ASSERT_TRUE(key);
      (void)key->deleteValue(std::string_view(kNvOvGuidValue));
    }
    // The entity starts with the stored GUID only when it is built after it was stored.
    auto entity = server(c.serverName);
    // Stored after the entity was built, so the entity does not hold this GUID yet and the
    // registration itself has to fetch it from the store.
    if (c.inStore != nullptr) store(c.inStore);
    if (c.held != nullptr) entity->SetEntityGuid(c.held);
    const std::size_t logonsBefore = logons().size();

    EXPECT_EQ(entity->RegisterSelfToOV(c.parent), c.result);
    EXPECT_EQ(entity->Registered(), c.result == 0);
    if (!c.touched) {
      // A refused registration must leave no trace: the store is as it was, there is no
      // RegEntity.dat, and no log-on was sent.
      EXPECT_EQ(stored(), c.inStore == nullptr ? "" : c.inStore);
      EXPECT_FALSE(std::filesystem::exists(m_root.path() / "RegEntity.dat"));
      EXPECT_EQ(logons().size(), logonsBefore);
      continue;
    }
    const std::string guid = entity->EntityGuid();
    EXPECT_TRUE(isGuidText(guid));
    // A null here means that a new GUID was made. Its value cannot be known beforehand, so only
    // its shape is checked, above.
    if (c.used != nullptr) {
      EXPECT_EQ(guid, c.used);
    }
    // A GUID held as is leaves the store as it was; a new one is written there.
    EXPECT_EQ(stored(), c.held != nullptr ? c.inStore : guid);
    // The server's line lists its GUIDs, each followed by "|". After a first registration it holds
    // just the one in use.
    EXPECT_EQ(regEntityLine(), guid + "|");
    const auto sent = logons();
    // Exactly one log-on per registration, carrying the entity's GUID in 1001, the parent in 2022
    // and the server name in 2009.
    ASSERT_EQ(sent.size(), logonsBefore + 1);
    EXPECT_EQ(textOf(sent.back(), 1001), platform::toUtf16(guid));
    EXPECT_EQ(textOf(sent.back(), 2022), platform::toUtf16(kParent));
    EXPECT_EQ(textOf(sent.back(), 2009), u"srv1");
  }
}

TEST_F(ScanServerTest, AStaleGuidStaysInRegEntityUntilItsUnregistrationSucceeds) {
  const std::string stale1 = "DDDDDDDD-BBBB-4CCC-8DDD-EEEEEEEEEEE1";
  const std::string stale2 = "DDDDDDDD-BBBB-4CCC-8DDD-EEEEEEEEEEE2";
  const std::string stale3 = "DDDDDDDD-BBBB-4CCC-8DDD-EEEEEEEEEEE3";
  // Three GUIDs left from earlier registrations, none of them the stored one, so the registration
  // below treats all three as stale.
  ASSERT_TRUE(platform::ini::writeString(m_root.path() / "RegEntity.dat", "NS", "srv1",
                                         stale1 + "|" + stale2 + "|" + stale3 + "|"));
  // -298 (the entity does not exist) and 299 are kept in this generation; only 0 drops one.
  m_servers.results = {{stale1, -298}, {stale2, 0}, {stale3, 299}};
  store(kStored);
  auto entity = server();
  ASSERT_EQ(entity->RegisterSelfToOV(kParent), 0);
  // All three are tried, in the order of the line; a failure does not end the round.
  EXPECT_EQ(m_servers.unregistered, (std::vector<std::string>{stale1, stale2, stale3}));
  // The GUID in use comes first, then the stale ones that could not be removed, in their old
  // order, ready to be tried at the next registration.
  EXPECT_EQ(regEntityLine(), std::string(kStored) + "|" + stale1 + "|" + stale3 + "|");

  // Through the library's own unregistration, answered -298 by the SDK: still kept.
  m_catching.unregEntity = &playMissingEntity;
  useSdk(m_catching, 0);
  // A plain ProdLibServers, so its own UnregisterAccount runs and ends in playMissingEntity. With
  // the same file set as m_servers, it continues the RegEntity.dat line left above.
  ProdLibServers library;
  library.probe = m_servers.probe;
  library.files = m_servers.files;
  nodelink::structServerName record{};
  std::strcpy(record.szServerName, "srv1");
  NormalServer again(record, "Sales", 0, entproduct::EntityAnswers{false}, &library);
  // With another GUID held, the one registered before becomes stale too. Its unregistration is
  // also answered -298, so it joins the kept ones.
  again.SetEntityGuid(kHeld);
  ASSERT_EQ(again.RegisterSelfToOV(kParent), 0);
  EXPECT_EQ(regEntityLine(), std::string(kHeld) + "|" + kStored + "|" + stale1 + "|" + stale3 + "|");

  // The first generation's entity drops all three.
  EXPECT_EQ(entproduct::reconcileRegisteredGuids(
                stale1 + "|" + stale2 + "|" + stale3 + "|", kStored,
                [](const std::string&) { return false; },
                [this](const std::string& guid) { return m_servers.results[guid]; }),
            std::string(kStored) + "|");
  // A line that would outgrow its 1040-character buffer leaves the GUIDs that do not fit out.
  std::string longLine;
  // Each entry has 36 characters and a "|", so 40 of them make 1480, well over the buffer. The
  // unregistrations below all fail with 5, so none of them shortens the line.
  for (int i = 0; i < 40; ++i) longLine += stale1 + "|";
  const std::string next = entproduct::reconcileRegisteredGuids(
      longLine, kStored, [](const std::string&) { return false; },
      [](const std::string&) { return 5; }, true);
  // 1039 characters and the terminator fill the buffer. Together with the "|" at the end, this
  // shows that the line is cut between entries and not inside a GUID.
  EXPECT_LE(next.size(), 1039u);
  EXPECT_EQ(next.back(), '|');
}

TEST_F(ScanServerTest, LogOnAndOffAreStatusUpdatesAndAGuidOfTheWrongShapeSendsNothing) {
  auto entity = server();
  // The shape is checked at log-on and not when the GUID is set, so the entity accepts this text
  // and then refuses to send with it.
  entity->SetEntityGuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE");  // 35 characters
  EXPECT_EQ(entity->LogOnSelfToOV(), agent2::kEnNullBuffer);
  EXPECT_FALSE(entity->Registered());
  EXPECT_TRUE(sent().empty());
  entity->SetEntityGuid(kHeld);
  EXPECT_EQ(entity->LogOnSelfToOV(), 0);
  EXPECT_TRUE(entity->Registered());
  EXPECT_EQ(entity->LogOffFromOV(), 0);
  // Only the two calls made with a well-formed GUID produced a message: 1 for the log-on and 2 for
  // the log-off.
  EXPECT_EQ(statusUpdates(sent()), (std::vector<long long>{1, 2}));
  EXPECT_EQ(textOf(sent()[0], 1001), platform::toUtf16(kHeld));

  // The domain's unregistration deletes the server's values and sends nothing.
  store(kHeld);
  {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, serverKey());
    // A checksum is planted beside the GUID to show that unregistering clears both values.
    ASSERT_TRUE(key->setDword(std::string_view("StatusChecksumData"), 7));
  }
  ASSERT_EQ(entity->UnregisterFromOV(), 0);
  EXPECT_EQ(stored(), "");
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, serverKey());
  EXPECT_FALSE(key->dwordValue(std::string_view("StatusChecksumData")));
  // Still the two messages from the log-on and log-off above.
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(ScanServerTest, TheEntityStartsWithItsStoredGuid) {
  // Must be stored first, because the entity reads its GUID while it is being built.
  store(kStored);
  EXPECT_EQ(server()->EntityGuid(), kStored);
  // Through the library's tree too.
  auto tree = readEntityTree();
  auto* found = tree->LookupNSByName("srv1");
  ASSERT_NE(found, nullptr);
  // Entities of the library's tree belong to the shared prodLibServers(), not to this fixture's
  // scripted generation.
  EXPECT_EQ(found->Generation(), &prodLibServers());
  EXPECT_EQ(found->EntityGuid(), kStored);
}

// A full status of a Windows server. The byte counts cover each wide text with its terminator:
// "SRV1" is 5 characters, so 10 bytes.
protocol::ServerStatusRecord statusRecord() {
  protocol::ServerStatusRecord record{};
  std::memcpy(record.wszComputerName, u"SRV1", 10);
  std::memcpy(record.wszProductVersion, u"5.81", 10);
  std::memcpy(record.wszLocalTime, u"2026-12-17 08:00:00", 40);
  std::memcpy(record.wszPatternVersion, u"268500", 14);
  std::memcpy(record.wszEngineVersion, u"9.205.1002", 22);
  std::memcpy(record.wszWorkgroup, u"WORK", 10);
  record.dwLanguage = 0x0409;
  // In seconds; the status log shows it in minutes, as -330.
  record.lTimeZone = -19800;
  record.dwDaylight = 1;
  record.dwBuild = 1200;
  record.ComponentVersions[0] = 0;  // the scan engine's update time: 0
  // The version is packed as major in the top byte, minor in the next and build in the low 16
  // bits. Here that is 5, 2 and 1, which the status log writes as "5.0020001": the minor padded to
  // three digits and the build to four.
  record.ComponentVersions[1] = (5u << 24) | (2u << 16) | 1u;
  record.ComponentDates[1] = 1700000000;
  return record;
}

// Pairs each time (2054) with the last version (2053) seen before it, so it relies on the version
// coming first for each component.
std::vector<std::pair<std::u16string, std::u16string>> components(
    const agent2::ItemList& items) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  std::u16string version;
  for (const auto& item : items.items()) {
    if (item.id == 2053) version = agent2::wideText(item);
    if (item.id == 2054) out.emplace_back(version, agent2::wideText(item));
  }
  return out;
}

TEST_F(ScanServerTest, TheStatusLogCarriesTheRecordInThisGenerationsForms) {
  auto entity = server();
  // Without a GUID of the right shape nothing is sent.
  entity->SetEntityGuid("not-a-guid");
  // The refusal has its own result code, and it comes before a message is sent.
  EXPECT_EQ(entity->GenerateStatusLog(statusRecord()), entproduct::kGenerationBadGuid);
  EXPECT_TRUE(sent().empty());

  entity->SetEntityGuid(kHeld);
  ASSERT_EQ(entity->GenerateStatusLog(statusRecord()), 0);
  const auto logs = statusLogs(sent());
  ASSERT_EQ(logs.size(), 1u);
  const agent2::ItemList& log = logs[0];
  EXPECT_EQ(textOf(log, 1001), platform::toUtf16(kHeld));
  EXPECT_EQ(numberOf(log, 2021), 53);
  EXPECT_EQ(numberOf(log, 2055), kEntityScanServer);
  EXPECT_EQ(textOf(log, 2008), u"SRV1");
  EXPECT_EQ(numberOf(log, 2191), -330);
  EXPECT_EQ(textOf(log, 2014), u"5.81");
  EXPECT_EQ(numberOf(log, 2015), 1200);
  EXPECT_EQ(numberOf(log, 2057), languageCodeOf(0x0409));
  const auto shown = components(log);
  // The scan engine's time of 0 reads as the start of 1970, where the first generation shows
  // "n/a"; the cleanup engine's version in this generation's form, its time less the bias, UTC.
  bool engineSeen = false;
  // Without these two flags the loop would pass silently if neither component were in the log.
  bool cleanupSeen = false;
  for (const auto& [version, time] : shown) {
    if (version == u"9.2051002") {
      engineSeen = true;
      EXPECT_EQ(time, u"1970-01-01 00:00:00");
    }
    if (version == u"5.0020001") {
      cleanupSeen = true;
      EXPECT_EQ(time, componentTimeText(1700000000, -19800));
    }
  }
  EXPECT_TRUE(engineSeen);
  EXPECT_TRUE(cleanupSeen);

  // The fake management server's decoder takes it as a scan server's status log: three patterns
  // and the three engines of a Windows server, each marked.
  const auto file = m_root.path() / "message.bin";
  {
    // The first line tells the decoder what to expect: entity type 5 and two tables with three
    // marked rows each. The encoded message follows directly, and the block closes the file before
    // the script reads it.
    std::ofstream out(file, std::ios::binary);
    out << R"({"kind": "status", "entity": 5, "table": [[3002, [true, true, true]],)"
        << R"( [3003, [true, true, true]]]})" << "\n"
        << log.encode();
  }
  const auto script = agent2::testing::fakeServerScript().parent_path() / "ov_messages.py";
  const auto run =
      vg::testing::runProgram(vg::testing::kPython, {script.string(), "check", file.string()});
  const auto lines = vg::testing::outputLines(run.out);
  // An assertion and not an expectation, since back() and front() below need at least one line.
  ASSERT_FALSE(lines.empty()) << run.err;
  EXPECT_EQ(lines.back(), "ok") << lines.front();
}

// Adds a scripted server to the fixture. Each test queues the replies first and then runs the
// entity against the peer's port.
class ScanServerPeerTest : public ScanServerTest {
 protected:
  // The reply's body is the record's raw bytes, so an unchanged record gives an identical reply
  // each time.
  std::string statusReply(const protocol::ServerStatusRecord& record) {
    return ScriptedPeer::package(
        protocol::CMD_GET_SERVER_STATUS_INFO, 0, 1,
        std::string(reinterpret_cast<const char*>(&record), sizeof record));
  }
  // The server's result travels in the dwServerCount field of a name record, not in a result field
  // of its own.
  static std::string serverReply(DWORD command, DWORD serverResult) {
    nodelink::structServerName reply{};
    reply.dwServerCount = serverResult;
    return ScriptedPeer::package(command, 0, 1,
                                 std::string(reinterpret_cast<const char*>(&reply), sizeof reply));
  }
  ScriptedPeer m_peer;
};

TEST_F(ScanServerPeerTest, AnUnchangedStatusIsSentAgainOnlyWhileTheDeleteComponentsFlagIsUp) {
  auto entity = server("srv1", m_peer.port());
  entity->SetEntityGuid(kHeld);
  // Marked by hand, so the rounds below start from a registered entity without a registration
  // having sent anything.
  entity->MarkRegistered(true);
  const protocol::ServerStatusRecord record = statusRecord();
  // One reply for each of the three rounds. The unchanged round needs one too, since the entity
  // has to ask before it can compare.
  for (int i = 0; i < 3; ++i) m_peer.reply(statusReply(record));

  EXPECT_EQ(entity->SendStatusLogs(nullptr, true), 0);
  EXPECT_EQ(statusLogs(sent()).size(), 1u);
  EXPECT_EQ(entity->SendStatusLogs(nullptr, true), -1);  // unchanged
  EXPECT_EQ(statusLogs(sent()).size(), 1u);
  // The record is the same as before; only the flag makes the third round send it again.
  setDeleteComponentsFlag(true);
  EXPECT_EQ(entity->SendStatusLogs(nullptr, true), 0);
  const auto logs = statusLogs(sent());
  ASSERT_EQ(logs.size(), 2u);
  // Each round logged the entity on again; no last known status file in this generation.
  EXPECT_EQ(statusUpdates(sent()), (std::vector<long long>{1, 1, 1}));
  EXPECT_FALSE(std::filesystem::exists(m_root.path() / "OVNSStatus.dat"));

  // A status request that fails reports the server off line and sends no status.
  m_peer.closeNext();
  // The result is -1 as for an unchanged status. The two are told apart by the last status update,
  // which is 2 here and 1 in the rounds before.
  EXPECT_EQ(entity->SendStatusLogs(nullptr, true), -1);
  EXPECT_EQ(statusLogs(sent()).size(), 2u);
  EXPECT_EQ(statusUpdates(sent()).back(), 2);
}

TEST_F(ScanServerPeerTest, CommandsReturnTheirOutcome) {
  auto entity = server("srv1", m_peer.port());
  m_peer.reply(ScriptedPeer::package(protocol::CMD_PERFORM_SCAN_NOW, 0, 1, std::string(64, 0)));
  // For these commands a non-zero result is success and 0 is failure, the reverse of
  // SendStatusLogs and the update command.
  EXPECT_NE(entity->DoScanNowCmd(u"T"), 0);
  m_peer.closeNext();
  EXPECT_EQ(entity->DoScanNowCmd(u"T"), 0);
  // An empty body is enough for the stop command to count as carried out.
  m_peer.reply(ScriptedPeer::package(protocol::CMD_TERMINATE_ALL_SCAN_NOW, 0, 0, ""));
  EXPECT_NE(entity->DoStopScanNowCmd(u"T"), 0);
  // No policy-file command in this generation: nothing is asked of the server.
  const std::size_t before = m_peer.requests().size();
  (void)entity->DoSetBlockConfPair(u"T", "<Document/>");
  EXPECT_EQ(m_peer.requests().size(), before);
  EXPECT_FALSE(std::filesystem::exists(m_root.path() / "NvLdxPolicyReceived.xml"));
}

TEST_F(ScanServerPeerTest, AnUpdateFailsWithTheServersWordOrMinusOneWhenThatWordIsZero) {
  // word is the result the server puts into its reply. It is not sent when delivered is false, and
  // the command must then return -1, because the 0 left in the reply buffer would read as success.
  struct Case {
    const char* name;
    bool delivered;
    DWORD word;
    int result;
  };
  const Case cases[] = {
      {"done", true, 0, 0},
      {"refused by the scan server", true, 5, 5},
      {"not delivered, the reply buffer holding 0", false, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entity = server("srv1", m_peer.port());
    if (c.delivered)
      m_peer.reply(serverReply(protocol::CMD_PTWV_DO_UPDATE, c.word));
    else
      m_peer.closeNext();
    // The clock has to be in place before the command starts, because the command sleeps on it.
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    int result = 99;
    // Counted before the thread starts, so its first look at the clock cannot be missed.
    const auto looks = clock.looks();
    // Run on a thread of its own because the command waits on the manual clock; called directly,
    // it would block the test that has to move the clock.
    std::thread command([&] { result = entity->DoUpdatePatternCmd(u"P"); });
    ASSERT_TRUE(clock.waitForLooks(looks + 1, std::chrono::seconds(30)));
    // Moved only after the command was seen waiting. Moved earlier, the five seconds would pass
    // before its deadline was set, and it would wait without end.
    clock.advance(std::chrono::seconds(5));
    // The other thread writes result, so it may be read only after the join.
    command.join();
    EXPECT_EQ(result, c.result);
    // The update options are back at 0 after each outcome, failed updates included.
    EXPECT_EQ(entity->UpdateOptions(), 0u);
  }
}

}  // namespace
}  // namespace vg::prodlib
