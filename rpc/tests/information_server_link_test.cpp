// The information-server link against information-server stand-ins: agent connect, the move to
// another information server, the membership test with the key exchange and on-line report, the
// identity the report carries, and the link thread's tries on the test clock.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "rpc/agent_link_identity.h"
#include "rpc/event_back_records.h"
#include "rpc/rpc_func_num.h"
#include "rpc/server/information_server_link.h"
#include "rpc/server/local_key.h"
#include "rpc/tests/fake_information_server.h"
#include "rpc/tests/scan_server_fixture.h"

namespace vg::rpc {
namespace {

using testing_support::FakeInformationServer;

constexpr char kIsKey[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
constexpr char kNewKey[] = "B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF";
constexpr DWORD kClaimedByAnother = 0x20120424;

std::u16string agentName() {
  WCHAR buffer[64] = {};
  DWORD size = sizeof buffer;
  return DUDU_GetAgentName(buffer, &size) == 0 ? buffer : u"";
}

// Records the information server of record: this host's stand-in, under its key.
void recordInformationServer(const char16_t* name) {
  ASSERT_EQ(DUDU_SetAgentName(name), 0u);
  ASSERT_EQ(DUDU_SetAgentAddress(u"127.0.0.1"), 0u);
  ASSERT_EQ(DUDU_SetAgentGUID(kIsKey), 0u);
}

// A scan server that belongs to the stand-in "ISONE", whose link thread made its first try
// (answered "not a member") and now waits on a clock that stands still.
class InformationServerLinkTest : public testing_support::ScanServerFixture {
 protected:
  void SetUp() override {
    m_resolver.alias("NEWIS", "127.0.0.1");
    m_resolver.alias("SCANHOST", "10.1.2.3");
    vg::rpc::installAgentLinkIdentity();
    recordInformationServer(u"ISONE");
    m_old.answer(RPCFN_EVENTBACK_IsMember, 1);
    forgetKeyExchange();
    ScanServerFixture::SetUp();
    ASSERT_TRUE(m_old.waitFor(RPCFN_EVENTBACK_IsMember, 1));
  }

  std::vector<BYTE> claim(std::u16string_view name, std::u16string_view address,
                          std::string_view key) {
    std::vector<BYTE> record(sizeof(AgentConnectRecord));
    putWide(record, 0, name);
    putWide(record, 98, address);
    const std::string block = key.empty() ? std::string() : detail::encipherKeyText(key);
    std::memcpy(record.data() + 130, block.data(), block.size());
    return record;
  }

  platform::ManualClock m_clock;
  platform::ScopedClock m_scopedClock{m_clock};
  FakeInformationServer m_old{kIsKey};
};

TEST_F(InformationServerLinkTest, AgentConnect) {
  auto invalid = claim(u"ISTWO", u"127.0.0.1", "0123");
  EXPECT_EQ(io(RPCFN_EVENTBACK_AgentConnect, invalid), err::kProductBadPairingKeyLength);

  // The server of record still answers for this server: the claim is refused.
  m_old.answer(RPCFN_EVENTBACK_IsMember, 0);
  auto second = claim(u"ISTWO", u"127.0.0.1", kNewKey);
  EXPECT_EQ(io(RPCFN_EVENTBACK_AgentConnect, second), kClaimedByAnother);
  EXPECT_EQ(agentName(), u"ISONE");
  EXPECT_EQ(detail::agentKey().value(), kIsKey);

  // It lets go: the claim is recorded, the key deciphered.
  m_old.answer(RPCFN_EVENTBACK_IsMember, 1);
  second = claim(u"ISTWO", u"127.0.0.1", kNewKey);
  ASSERT_EQ(io(RPCFN_EVENTBACK_AgentConnect, second), 0u);
  EXPECT_EQ(agentName(), u"ISTWO");
  EXPECT_EQ(detail::agentKey().value(), kNewKey);

  // The server of record claims again: nobody is asked.
  const auto asked = m_old.count(RPCFN_EVENTBACK_IsMember);
  auto again = claim(u"istwo", u"127.0.0.1", kNewKey);
  EXPECT_EQ(io(RPCFN_EVENTBACK_AgentConnect, again), 0u);
  EXPECT_EQ(m_old.count(RPCFN_EVENTBACK_IsMember), asked);

  std::vector<BYTE> other(16);
  EXPECT_EQ(io(0x1F0003, other), err::kRpcCannotSupport);
}

TEST_F(InformationServerLinkTest, MoveToAnotherInformationServer) {
  testing_support::mapPort(3628);
  FakeInformationServer moved(kNewKey, true);

  // The new server's key does not pass its test: nothing changes.
  moved.answer(RPCFN_EVENTBACK_TestRPC, 5);
  auto move = claim(u"NEWIS", u"127.0.0.9", kNewKey);
  EXPECT_EQ(io(RPCFN_EVENTBACK_ConnectAnotherIS, move), err::kProductBadPairingKeyLength);
  EXPECT_EQ(agentName(), u"ISONE");

  // It cannot reach this server by name: the address is sent once more, and that answer counts.
  moved.answer(RPCFN_EVENTBACK_TestRPC, 0);
  moved.answer(RPCFN_EVENTBACK_AddServer2DomainEx, err::kRpcServerUnavailable);
  move = claim(u"NEWIS", u"127.0.0.9", kNewKey);
  EXPECT_EQ(io(RPCFN_EVENTBACK_ConnectAnotherIS, move), err::kRpcServerUnavailable);
  EXPECT_EQ(agentName(), u"NEWIS");
  EXPECT_EQ(detail::agentKey().value(), kNewKey);
  const auto requests = moved.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].code, RPCFN_EVENTBACK_TestRPC);
  EXPECT_FALSE(requests[1].plain.empty());  // packed with the new key
  EXPECT_EQ(wideAt(requests[2].plain, 0), u"SCANHOST");
  EXPECT_EQ(wideAt(requests[2].plain, 98), u"Default");
  char stored[128] = {};
  ASSERT_EQ(DUDU_GetLocalNSKey(stored, kFalse), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(requests[2].plain.data() + 226), stored);
  EXPECT_EQ(wideAt(requests[3].plain, 0), u"10.1.2.3");

  // A server that cannot be reached by name or address.
  move = claim(u"DEADIS", u"DEADIS", kNewKey);
  EXPECT_EQ(io(RPCFN_EVENTBACK_ConnectAnotherIS, move), kClaimedByAnother);
  EXPECT_EQ(agentName(), u"NEWIS");
}

TEST_F(InformationServerLinkTest, ForcedTestExchangesTheKeyOnceAndReportsOnLine) {
  const std::string before = detail::localNsKey().value();
  m_old.answer(RPCFN_EVENTBACK_ExchangeServerGuid, err::kAccessDenied);
  EXPECT_EQ(testAgent(true), 0u);
  // Refused: the old key stays, and the exchange is not tried again in this process.
  EXPECT_EQ(detail::localNsKey().value(), before);
  m_old.answer(RPCFN_EVENTBACK_ExchangeServerGuid, 0);
  EXPECT_EQ(testAgent(true), 0u);
  EXPECT_EQ(m_old.count(RPCFN_EVENTBACK_ExchangeServerGuid), 1u);

  forgetKeyExchange();
  EXPECT_EQ(testAgent(true), 0u);
  const auto exchange = m_old.last(RPCFN_EVENTBACK_ExchangeServerGuid);
  ASSERT_EQ(exchange.size(), sizeof(KeyExchangeRecord));
  const std::string offered = detail::decipherKeyText(
      reinterpret_cast<const char*>(exchange.data() + offsetof(KeyExchangeRecord, keyBlock)));
  EXPECT_TRUE(detail::isValidKeyText(offered));
  EXPECT_NE(offered, before);
  EXPECT_EQ(detail::localNsKey().value(), offered);

  const auto online = m_old.last(RPCFN_EVENTBACK_OnLineEx);
  ASSERT_EQ(online.size(), sizeof(OnLineRecord));
  EXPECT_EQ(wideAt(online, 0), u"SCANHOST");
  EXPECT_STREQ(reinterpret_cast<const char*>(online.data() + 160), "10.1.2.3");
  const auto id = serverIdentity().value();
  EXPECT_EQ(std::memcmp(online.data() + 176, id.data(), 16), 0);

  // Not forced and not a member: no report.
  const auto reports = m_old.count(RPCFN_EVENTBACK_OnLineEx);
  m_old.answer(RPCFN_EVENTBACK_IsMember, 1);
  EXPECT_EQ(testAgent(false), 1u);
  EXPECT_EQ(m_old.count(RPCFN_EVENTBACK_OnLineEx), reports);
}

TEST_F(InformationServerLinkTest, TheNameTheReportAsksFor) {
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService).value();
  struct Case {
    const char16_t* stored;  // "ComputerName", null for none
    int useIpName;           // "UseIPName", -1 for none
    bool switchName;
    const char16_t* name;
  };
  for (const Case& c : {Case{nullptr, -1, true, u"SCANHOST"},
                        Case{u"scanhost", -1, false, u"scanhost"},
                        Case{u"OLDNAME", -1, true, u"SCANHOST"},
                        Case{u"10.9.9.9", -1, true, u"10.1.2.3"},
                        Case{u"10.1.2.3", -1, false, u"10.1.2.3"},
                        Case{u"OLDNAME", 1, true, u"10.1.2.3"},
                        Case{u"10.9.9.9", 0, true, u"SCANHOST"}}) {
    (void)service.deleteValue(std::string_view("ComputerName"));
    (void)service.deleteValue(std::string_view("UseIPName"));
    if (c.stored) {
      ASSERT_TRUE(service.setString(std::u16string_view(u"ComputerName"), c.stored));
    }
    if (c.useIpName >= 0) {
      ASSERT_TRUE(service.setDword("UseIPName", static_cast<DWORD>(c.useIpName)));
    }
    OnLineRecord record{};
    EXPECT_EQ(fillComputerName(record), c.switchName) << platform::toUtf8(c.stored ? c.stored : u"");
    EXPECT_EQ(std::u16string(record.serverName), c.name);
  }

  // The identity is made once; the information server's replaces it whole.
  const auto made = serverIdentity().value();
  EXPECT_EQ(serverIdentity().value(), made);
  EXPECT_EQ(made[12], 10);
  EXPECT_EQ(made[15], 3);
  std::vector<BYTE> request(72);
  putValue<DWORD>(request, 0, 1);
  for (int i = 0; i < 16; ++i) request[4 + i] = static_cast<BYTE>(0xE0 + i);
  std::memcpy(request.data() + 20, "ISNAME", 6);
  ASSERT_EQ(io(RPCFN_SetComputerName, request), 0u);
  const auto stored = serverIdentity().value();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(stored[i], 0xE0 + i) << i;
  EXPECT_EQ(service.stringValue(std::string_view("ComputerName")).value(), "ISNAME");
  EXPECT_EQ(service.dwordValue(std::string_view("UseIPName")).value(), 1u);
}

TEST_F(InformationServerLinkTest, KeysNeverReachTheTraces) {
  const auto previous = platform::traceSettings();
  platform::setTraceSettings({platform::kTraceToFile, 0xFFFFFFFFu, platform::kTraceLevelInfo,
                              "keys.log"});
  const std::string localKeyBefore = detail::localNsKey().value();
  auto invalid = claim(u"ISTWO", u"127.0.0.1", std::string(kNewKey).substr(0, 31));
  EXPECT_EQ(io(RPCFN_EVENTBACK_AgentConnect, invalid), err::kProductBadPairingKeyLength);
  auto valid = claim(u"ISONE", u"127.0.0.1", kIsKey);
  EXPECT_EQ(io(RPCFN_EVENTBACK_AgentConnect, valid), 0u);
  EXPECT_EQ(testAgent(true), 0u);  // exchanges the key: a new one is made and stored
  const std::string localKeyAfter = detail::localNsKey().value();
  EXPECT_EQ(localKey().ensure(), 0u);  // the start's check of the key in place
  platform::setTraceSettings(previous);

  std::ifstream in(platform::logDir() / "keys.log");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_NE(text.str().find("RPCFN_EVENTBACK_AgentConnect"), std::string::npos);  // traced
  ASSERT_NE(text.str().find("CheckLocalNSKey"), std::string::npos);
  ASSERT_NE(text.str().find("temp Guid"), std::string::npos);  // the client's requests
  // No run of eight of a key's characters, and not its first four in a bracket.
  for (const std::string& key : {std::string(kIsKey), std::string(kNewKey).substr(0, 31),
                                 localKeyBefore, localKeyAfter}) {
    for (std::size_t at = 0; at + 8 <= key.size(); ++at)
      EXPECT_EQ(text.str().find(key.substr(at, 8)), std::string::npos) << key << " at " << at;
    EXPECT_EQ(text.str().find("[" + key.substr(0, 4)), std::string::npos) << key;
  }
}

// The link thread on a clock 1000 times faster than real time.
class LinkThreadTest : public testing_support::ScanServerFixture {
 protected:
  void SetUp() override {
    vg::rpc::installAgentLinkIdentity();
    recordInformationServer(u"ISONE");
    m_is.answer(RPCFN_EVENTBACK_IsMember, 1);
    forgetKeyExchange();
  }
  platform::ScaledClock m_clock{1000.0};
  platform::ScopedClock m_scopedClock{m_clock};
  FakeInformationServer m_is{kIsKey};
};

TEST_F(LinkThreadTest, SixtyTriesThenOneForcedReport) {
  ScanServerFixture::SetUp();
  ASSERT_TRUE(m_is.waitFor(RPCFN_EVENTBACK_OnLineEx, 1));
  EXPECT_EQ(m_is.count(RPCFN_EVENTBACK_IsMember), 61u);
  EXPECT_EQ(m_is.count(RPCFN_EVENTBACK_ExchangeServerGuid), 1u);
  // The stop sequence: a member goes off line (the test answers "member" now).
  m_is.answer(RPCFN_EVENTBACK_IsMember, 0);
  ScanServerFixture::TearDown();
  EXPECT_EQ(m_is.count(RPCFN_EVENTBACK_OffLine), 1u);
  ASSERT_TRUE(GdRpcSrvInit());  // the fixture's tear-down stops it again
}

// However fast the clock runs, the stop waits for the link thread's report in flight: no code of
// the library may run after its stop.
TEST_F(LinkThreadTest, TheStopWaitsForTheReportInFlight) {
  struct Held {
    std::atomic<int> reports{0};
    std::promise<void> arrived;
    std::atomic<bool> answered{false};
  };
  auto held = std::make_shared<Held>();
  // The link thread's report is answered ten minutes (of this clock) after the stop began.
  m_is.answer(RPCFN_EVENTBACK_IsMember, 0);
  m_is.handle(RPCFN_EVENTBACK_OnLineEx, [held, this](const std::vector<BYTE>&) -> DWORD {
    if (held->reports++ != 0) return 0;
    held->arrived.set_value();
    if (m_is.waitFor(RPCFN_EVENTBACK_OffLine, 1))
      platform::clock().sleepFor(std::chrono::minutes(10));
    held->answered = true;
    return 0;
  });
  ScanServerFixture::SetUp();
  ASSERT_EQ(held->arrived.get_future().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);
  ScanServerFixture::TearDown();
  EXPECT_TRUE(held->answered);
}

}  // namespace
}  // namespace vg::rpc
