// The scan-server entity's status log, its last known status and its log rounds against a
// scripted information server.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "protocol/management_log_records.h"
#include "testing/host_root.h"

namespace vg::entproduct {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedPeer;

// Copies the document's text out by asking its size first, then retrieving exactly that many
// bytes. The buffer has one extra byte, so it is never empty even when the size is 0. The string
// is built from the size and not from a terminator, and the caller still has to free the handler.
std::string documentText(agent::EN_LogHandler* handler) {
  const int size = agent::EN_GetMessageSize(handler);
  std::vector<char> text(static_cast<std::size_t>(size) + 1);
  EXPECT_EQ(agent::EN_RetrieveMessage(handler, text.data(), size), size);
  return std::string(text.data(), static_cast<std::size_t>(size));
}

std::string parameter(const std::string& document, const char16_t* name) {
  char16_t value[512] = {};
  std::uint32_t length = 512;
  if (agent::EN_LookUpParameter(document.c_str(), name, value, &length) != 0) return "<none>";
  return platform::toUtf8(value);
}

// Gives each test its own host root with the registry entries the entity needs, and a scripted
// peer in place of the information server. A test queues the peer's replies first, then drives the
// entity, then checks return values, the stored registry state and the requests the peer recorded.
class NormalServerStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              common::kHomeKeyPath);
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_root.path().string()));
    // The server's key is made without any values, so a test can see whether the entity adds
    // LogIndex itself.
    ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              domainKeyPath("Sales") + "\\srv1-0"));
  }
  // Makes an entity for "srv1" that talks to the scripted peer's port. The record starts zeroed,
  // so the fields not set here are 0.
  std::unique_ptr<NormalServer> server(BYTE type = 0) {
    nodelink::structServerName record{};
    std::strcpy(record.szServerName, "srv1");
    record.ServerType = type;
    auto made = std::make_unique<NormalServer>(record, "Sales", m_peer.port());
    made->SetEntityGuid("GUID-SRV1");
    return made;
  }
  // A base record that the tests vary. Whatever is not set here stays zero, including the spyware
  // values that the status log test looks at.
  static protocol::ServerStatusRecord statusRecord() {
    protocol::ServerStatusRecord record{};
    (void)platform::copyToField(std::span<char16_t>(record.wszComputerName), std::string_view("SRV1"));
    (void)platform::copyToField(std::span<char16_t>(record.wszProductVersion), std::string_view("5.80"));
    (void)platform::copyToField(std::span<char16_t>(record.wszLocalTime),
                                std::string_view("2026-12-16 10:00:00"));
    (void)platform::copyToField(std::span<char16_t>(record.wszPatternVersion),
                                std::string_view("268500"));
    (void)platform::copyToField(std::span<char16_t>(record.wszEngineVersion),
                                std::string_view("9.205.1002"));
    record.dwLanguage = 1033;
    return record;
  }
  // Reads the stored index with two marker results: 99 when the server's key is missing, 98 when
  // the value is missing or is not eight bytes long. A result of 0 therefore proves that a zero
  // was really written.
  std::uint64_t storedLogIndex() {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                           domainKeyPath("Sales") + "\\srv1-0");
    if (!key) return 99;
    auto value = key->value(std::u16string_view(u"LogIndex"));
    if (!value || value->data.size() != 8) return 98;
    std::uint64_t index = 0;
    std::memcpy(&index, value->data.data(), sizeof index);
    return index;
  }
  int logRequests() {
    int count = 0;
    for (const std::string& request : m_peer.requests()) {
      DWORD command = 0;
      // The command is the second 32-bit word of a request, so each recorded request must hold at
      // least eight bytes. It is copied out because the text buffer need not be aligned for a
      // DWORD.
      std::memcpy(&command, request.data() + 4, sizeof command);
      if (command == protocol::CMD_GET_NEXT_OV2_LOG) ++count;
    }
    return count;
  }

  vg::testing::TempHostRoot m_root;
  ScriptedPeer m_peer;
};

TEST_F(NormalServerStatusTest, TheStatusLogCarriesTheRecordsFields) {
  struct Case {
    DWORD realtime;
    LONG bias;
    DWORD platformFlag;
    DWORD cleanup64;
    std::string realtimeName, zone;
    // The bias is in seconds and the zone in minutes: -19800 / 60 = -330 and 3600 / 60 = 60. The
    // version 0x05020001 reads as "5.2.0001": top byte 5, next byte 2, low 16 bits 0001. Both
    // cases carry that same version, yet only the first expects its engine in the log, so a
    // nonzero version alone does not put it there.
    std::vector<std::string> engines, absent;
  } cases[] = {
      {7, -19800, 1, 0x05020001, "RSS_On", "-330",
       {"ET_PREQORBE32_95", "NV_XW_ENGINE_RPE_MSSIGN_32X64", "5.2.0001"},
       {"ET_QORBE32_NT_KD"}},
      {0, 3600, 0, 0x05020001, "RSS_Off", "60", {"ET_QORBE32_NT_KD"},
       {"ET_PREQORBE32_95", "NV_XW_ENGINE_RPE_MSSIGN_32X64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.realtime);
    protocol::ServerStatusRecord record = statusRecord();
    record.dwDirection = c.realtime;
    record.lTimeZone = c.bias;
    record.dwOne = c.platformFlag;
    record.ComponentVersions[2] = c.cleanup64;
    record.ComponentDates[2] = 1700000000;
    auto srv = server();
    agent::EN_LogHandler* document = srv->BuildStatusLog(record);
    ASSERT_NE(document, nullptr);
    const std::string text = documentText(document);
    // The text was copied out above, so the document can be freed before the checks, which may
    // then fail without leaking it.
    agent::EN_FreeHandler(document);
    EXPECT_EQ(parameter(text, u"SLF_RealtimeScan"), c.realtimeName);
    EXPECT_EQ(parameter(text, u"SLF_LogGenerationTimeZone"), c.zone);
    // The short number is the second to fourth digit of the internal one: 268500 gives 685.
    EXPECT_EQ(parameter(text, u"SLF_PatternNumber"), "685");
    EXPECT_EQ(parameter(text, u"SLF_InternalPatternNumber"), "268500");
    // A spyware pattern number of 0 is still sent.
    EXPECT_EQ(parameter(text, u"SLF_SpywareVersion"), "0");
    EXPECT_EQ(parameter(text, u"SLF_SpywareLastUpdateTime"), "n/a");
    EXPECT_EQ(parameter(text, u"SLF_RPTNumber"), "0");
    for (const std::string& engine : c.engines)
      EXPECT_NE(text.find(engine), std::string::npos) << engine << "\n" << text;
    // The closing quote is part of the search, so a longer name that merely begins with this one
    // does not count as present.
    for (const std::string& engine : c.absent)
      EXPECT_EQ(text.find(engine + "\""), std::string::npos) << engine << "\n" << text;
  }
}

TEST_F(NormalServerStatusTest, TheLastKnownStatusKeepsFourFields) {
  auto srv = server();
  protocol::ServerStatusRecord old{};
  EXPECT_EQ(srv->GetOldStatusData(old), -1);  // no file yet

  protocol::ServerStatusRecord record = statusRecord();
  (void)platform::copyToField(std::span<char16_t>(record.wszComputerName), std::string_view("srv1"));
  // Differs from the 1033 of the base record, so the value read back can only come from what was
  // saved here.
  record.dwLanguage = 1041;
  EXPECT_EQ(srv->SaveOldStatusData(record), 0);
  // The fields are joined by bars in the order product version, engine version, pattern version,
  // language. The computer name is not among them, yet it is filled in on reading.
  EXPECT_EQ(platform::ini::readString(oldStatusPath(), "Status", "srv1", ""),
            "5.80|9.205.1002|268500|1041");
  ASSERT_EQ(srv->GetOldStatusData(old), 0);
  EXPECT_EQ(std::u16string(old.wszComputerName), u"srv1");
  EXPECT_EQ(std::u16string(old.wszProductVersion), u"5.80");
  EXPECT_EQ(std::u16string(old.wszEngineVersion), u"9.205.1002");
  EXPECT_EQ(std::u16string(old.wszPatternVersion), u"268500");
  EXPECT_EQ(old.dwLanguage, 1041u);

  // An empty product version gives the defaults ("5.80" and five blanks, as far as the
  // record's eight-character field holds it).
  ASSERT_TRUE(platform::ini::writeString(oldStatusPath(), "Status", "srv1",
                                         std::string_view("|x|y|7")));
  // The record still holds the values of the earlier read, so the defaults must overwrite them.
  // The empty first field discards the engine "x" and the pattern "y" as well.
  ASSERT_EQ(srv->GetOldStatusData(old), 0);
  EXPECT_EQ(std::u16string(old.wszProductVersion), u"5.80   ");
  EXPECT_EQ(std::u16string(old.wszEngineVersion), u"1.00");
  EXPECT_EQ(std::u16string(old.wszPatternVersion), u"110000");
}

// GetStatusLogInfo answers 0 for a status that differs from the stored checksum, 1 for an
// unchanged one and -1 when the request fails. It hands the checksum back without storing it; the
// caller does that with WriteStatusLogChecksum.
TEST_F(NormalServerStatusTest, AnUnchangedStatusIsSeenByItsChecksumWhichIsStoredOnlyBySending) {
  protocol::ServerStatusRecord first = statusRecord();
  protocol::ServerStatusRecord later = first;
  (void)platform::copyToField(std::span<char16_t>(later.wszLocalTime),
                              std::string_view("2026-12-16 11:30:00"));
  const auto asReply = [](const protocol::ServerStatusRecord& record) {
    return ScriptedPeer::package(protocol::CMD_GET_SERVER_STATUS_INFO, 0, 1,
                                 std::string(reinterpret_cast<const char*>(&record), sizeof record));
  };
  // The replies are used in order, one for each GetStatusLogInfo call below. The last carries an
  // error code and no record.
  m_peer.reply(asReply(first));
  m_peer.reply(asReply(later));
  m_peer.reply(ScriptedPeer::package(protocol::CMD_GET_SERVER_STATUS_INFO, 1722, 0, ""));
  auto srv = server();
  protocol::ServerStatusRecord got{};
  DWORD checksum = 0;
  EXPECT_EQ(srv->GetStatusLogInfo(got, true, checksum), 0);
  EXPECT_EQ(checksum, StatusChecksum(first));
  DWORD stored = 0;
  EXPECT_EQ(srv->ReadStatusLogChecksum(stored), -1) << "stored before any log was sent";
  ASSERT_EQ(srv->WriteStatusLogChecksum(checksum), 0);
  // This reply differs from the first only in its local time and still counts as unchanged, so the
  // time must stay out of the checksum. Otherwise every poll would look like a new status.
  EXPECT_EQ(srv->GetStatusLogInfo(got, true, checksum), 1);
  EXPECT_EQ(srv->GetStatusLogInfo(got, true, checksum), -1);
}

TEST_F(NormalServerStatusTest, ARoundThatReachesTheEndWaitsFiveCalls) {
  for (int i = 0; i < 2; ++i)
    m_peer.reply(ScriptedPeer::package(protocol::CMD_GET_NEXT_OV2_LOG, 38, 0, ""));
  auto srv = server();
  EXPECT_EQ(srv->SendLogs(0), 0);
  EXPECT_EQ(srv->FetchDelay(), 5);
  EXPECT_EQ(storedLogIndex(), 0u);  // made when missing
  std::vector<int> results;
  // The delay of 5 uses up calls 1 to 5, which return -1 without asking the peer. Call 6 runs a
  // round, returns 0 and sets the delay again, so calls 7 to 10 wait. With the first round that
  // makes two requests.
  for (int call = 1; call <= 10; ++call) results.push_back(srv->SendLogs(0));
  EXPECT_EQ(results, (std::vector<int>{-1, -1, -1, -1, -1, 0, -1, -1, -1, -1}));
  EXPECT_EQ(logRequests(), 2);
  // A removed server sends nothing.
  srv->SetRemoved();
  // Clears the wait left by the last round, so the -1 below can only come from the removal.
  srv->SetFetchDelay(0);
  EXPECT_EQ(srv->SendLogs(0), -1);
  EXPECT_EQ(logRequests(), 2);
}

TEST_F(NormalServerStatusTest, ALogThatCannotBeSentStaysToBeFetchedAgain) {
  protocol::ManagementLogEntry record{};
  // Any value but 0 would do: if the pointer moved, the checks for 0 below would fail.
  record.nextIndex = 77;
  record.logType = 2;
  record.functionOrEvent = 12;
  m_peer.reply(ScriptedPeer::package(
      protocol::CMD_GET_NEXT_OV2_LOG, 0, 1,
      std::string(reinterpret_cast<const char*>(&record), sizeof record)));
  auto srv = server();
  // Without a router the event log cannot be sent: the round stops before the pointer moves.
  EXPECT_EQ(srv->SendLogs(3), 0);
  EXPECT_EQ(logRequests(), 1);
  EXPECT_EQ(srv->LogPointer(), 0u);
  EXPECT_EQ(storedLogIndex(), 0u);
  EXPECT_EQ(srv->FetchDelay(), 5);
  // The request carried the server and the pointer.
  const std::string request = m_peer.requests().front();
  // The server name starts at offset 28 and is read up to its terminator; the size check comes
  // first so that this offset lies inside the request.
  ASSERT_GE(request.size(), 28u + 56u + 8u);
  EXPECT_EQ(std::string(request.data() + 28), "srv1");
}

TEST_F(NormalServerStatusTest, AnUnregisteredServerNeitherMakesNorKeepsItsLogIndex) {
  m_peer.reply(ScriptedPeer::package(protocol::CMD_GET_NEXT_OV2_LOG, 38, 0, ""));
  auto srv = server();
  // Has to come before the first log call, since a round on a registered server creates the
  // missing LogIndex.
  EXPECT_EQ(srv->UnregisterFromOV(), 0);
  // Starts at 5 so that the 0 expected below shows the call wrote the pointer and did not just
  // leave it alone.
  std::uint64_t pointer = 5;
  EXPECT_EQ(srv->GetLogPointer(pointer), 0);
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(srv->SendLogs(0), 0);
  // 98 and not 99: the server's key is still there and only the value is absent. The round itself
  // ran and returned 0, unlike that of a removed server.
  EXPECT_EQ(storedLogIndex(), 98u);  // still missing
}

}  // namespace
}  // namespace vg::entproduct
