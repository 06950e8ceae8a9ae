// The connection to one scan server and the console context's cache, against the fake other-OS
// server program on a loopback address of the test's own.
#include "infohub/server_connection.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/console_context.h"
#include "infohub/home_key.h"
#include "infohub/is_settings.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/other_os_support.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/resolver.h"
#include "platform/vglw/vglw_client.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using testing::FakeOtherOsServer;

constexpr DWORD kEchoCode = 0x30001;
// The fake server writes this word over the first four bytes of the block it echoes and leaves the
// rest as sent, so a test can tell a real reply from its own untouched buffer.
constexpr DWORD kEchoMarker = 0xC0DE;

// At most 51 bytes of the name go into a zeroed record, so a shorter name ends in a zero and a
// longer one is cut instead of running into the fields behind it.
structServerName ServerRecord(const std::string& name, BYTE type) {
  structServerName record{};
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  record.ServerType = type;
  return record;
}

// Member order matters here: the fake data manager and the resolver are each declared before the
// scoped object that installs them, so on destruction the installation is undone while its target
// still exists.
class OtherOsConnectionTest : public ::testing::Test {
 protected:
  // Each test gets its own loopback address and points NWSRV at it, so every server here can use
  // the default port without meeting one left over from another test.
  void SetUp() override {
    m_address = testing::UniqueLoopbackAddress();
    m_resolver.alias("NWSRV", m_address);
  }
  testing::FakeVglwManage& Store() { return m_dataMan.OtherOs(); }

  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  rpc::testing_support::FixedNameResolver m_resolver;
  platform::ScopedResolver m_scopedResolver{m_resolver};
  std::string m_address;
};

// A refused type also settles later calls: IO on the connection that failed to open answers with
// the same error. No server is started, so nothing here depends on the network.
TEST_F(OtherOsConnectionTest, TheInformationServerItselfAndUnknownTypesAreRefused) {
  for (BYTE type : {kServerTypeInformationServer, BYTE{4}, BYTE{0xFF}}) {
    CConnectClient connection;
    EXPECT_EQ(connection.InitConnection("NWSRV", type, true), err::kProductServerTypeNotServed);
    std::vector<BYTE> buffer(8);
    EXPECT_EQ(connection.IO(kEchoCode, buffer.data(), 8), err::kProductServerTypeNotServed);
  }
}

// The server listens two ports above the default and the store knows nothing of it yet, so the
// first success shows that the client looked past the default port. The port it found must then be
// in the store for the second client.
TEST_F(OtherOsConnectionTest, ReachedByNameFromTheDefaultPortAndTheNewPortIsRemembered) {
  FakeOtherOsServer server(m_address, kOtherOsDefaultPort + 2);
  ASSERT_TRUE(server.Started());
  CConnectClient connection;
  ASSERT_EQ(connection.InitConnection("NWSRV", kServerTypeOtherOsTcp, true), 0u);
  EXPECT_EQ(Store().Port("NWSRV"), kOtherOsDefaultPort + 2);
  // Honoured and successful: nothing is written as the dead flag.
  EXPECT_FALSE(Store().DeadFlag("NWSRV").has_value());

  // Of the 16 bytes of 7, the first four come back as the marker and byte 15 must still be 7,
  // which proves that the whole block made the round trip.
  std::vector<BYTE> buffer(16, 7);
  EXPECT_EQ(connection.IO(kEchoCode, buffer.data(), 16), 0u);
  DWORD word = 0;
  std::memcpy(&word, buffer.data(), 4);
  EXPECT_EQ(word, kEchoMarker);
  EXPECT_EQ(buffer[15], 7);

  // Open already: no second connection.
  EXPECT_EQ(connection.InitConnection("NWSRV", kServerTypeOtherOsTcp, true), 0u);
  EXPECT_EQ(server.Accepts(), 1);

  // The next connection goes straight to the stored port.
  CConnectClient again;
  ASSERT_EQ(again.InitConnection("NWSRV", kServerTypeOtherOsTcp, true), 0u);
  EXPECT_EQ(again.IO(kEchoCode, buffer.data(), 16), 0u);
  EXPECT_EQ(server.Accepts(), 2);
}

// The last argument of InitConnection says whether a stored dead flag is honoured. With true, a
// non-zero flag is returned as the error without a connection; with false the server is tried
// anyway, and a success writes 0 over the flag.
TEST_F(OtherOsConnectionTest, RefusalMarksTheServerDeadAndOnlyAnUnhonouredSuccessClearsIt) {
  CConnectClient first;
  // Nothing listens on the address yet, so the refusal is a real one from the loopback interface,
  // and its code is what lands in the store.
  EXPECT_EQ(first.InitConnection("NWSRV", kServerTypeOtherOsTcp, true), err::kWsaConnRefused);
  EXPECT_EQ(Store().DeadFlag("NWSRV"), err::kWsaConnRefused);

  FakeOtherOsServer server(m_address, kOtherOsDefaultPort);
  ASSERT_TRUE(server.Started());
  CConnectClient honouring;
  // The server is up by now, yet the stored refusal is still the answer. A server marked dead
  // stays so for honouring clients until somebody connects with false.
  EXPECT_EQ(honouring.InitConnection("NWSRV", kServerTypeOtherOsTcp, true), err::kWsaConnRefused);
  std::vector<BYTE> buffer(8);
  EXPECT_EQ(honouring.IO(kEchoCode, buffer.data(), 8), err::kProductServerTypeNotServed);

  CConnectClient ignoring;
  ASSERT_EQ(ignoring.InitConnection("NWSRV", kServerTypeOtherOsTcp, false), 0u);
  // The flag is now present with the value 0, unlike after an honouring success on an unmarked
  // server, where no flag is written at all.
  EXPECT_EQ(Store().DeadFlag("NWSRV"), 0u);
  EXPECT_EQ(ignoring.IO(kEchoCode, buffer.data(), 8), 0u);
  EXPECT_EQ(server.Accepts(), 1);  // the honouring attempt sent nothing
}

// The options map a request code, in hex without prefix, to a behaviour of the fake server: no
// answer, a closed connection, or a reply sent in single bytes. They show which failures of IO
// write the dead flag.
TEST_F(OtherOsConnectionTest, ATimeOutDoesNotMarkTheServerDeadAClosedConnectionDoes) {
  FakeOtherOsServer server(m_address, kOtherOsDefaultPort,
                           {"30001=silent", "30002=close", "30003=chunks"});
  ASSERT_TRUE(server.Started());
  CConnectClient connection;
  ASSERT_EQ(connection.InitConnection("NWSRV", kServerTypeOtherOsTcp, true), 0u);
  std::vector<BYTE> buffer(2000, 3);
  // The 2028 pieces are a 28-byte header and the 2000-byte block, one byte each, so the receive
  // has to go on reading until both are complete.
  EXPECT_EQ(connection.IO(0x30003, buffer.data(), 2000), 0u);  // a reply in 2028 pieces
  DWORD word = 0;
  std::memcpy(&word, buffer.data(), 4);
  EXPECT_EQ(word, kEchoMarker);
  EXPECT_EQ(buffer[1999], 3);

  {
    // The fast clock is confined to this block; the connections made after it run at normal speed
    // again, where a scaled time-out could expire before the server answers.
    platform::ScaledClock fast(2000.0);  // the 180 s wait for a reply in 90 ms
    platform::ScopedClock clock(fast);
    EXPECT_EQ(connection.IO(0x30001, buffer.data(), 8), err::kWsaTimedOut);
  }
  EXPECT_FALSE(Store().DeadFlag("NWSRV").has_value());

  // Opening with the flag honoured shows once more that the time-out left no mark which would turn
  // the next client away.
  CConnectClient other;
  ASSERT_EQ(other.InitConnection("NWSRV", kServerTypeOtherOsTcp, true), 0u);
  EXPECT_EQ(other.IO(0x30002, buffer.data(), 8), err::kWsaConnReset);
  EXPECT_EQ(Store().DeadFlag("NWSRV"), err::kWsaConnReset);
}

TEST_F(OtherOsConnectionTest, SpxCannotBeHadHere) {
  CConnectClient connection;
  // NWSPX has no alias in the resolver, so the connection fails on the name; the socket calls
  // below fail on the address family instead.
  EXPECT_EQ(connection.InitConnection("NWSPX", kServerTypeOtherOsSpx, true), err::kWsaHostNotFound);
  platform::vglw::CVglwClient client;
  EXPECT_EQ(client.InitSocketSPX("NWSRV", nullptr), err::kWsaAfNotSupported);
  BYTE ipx[14];
  // The address is filled with 0x55 first, so a zero in its last byte can come only from
  // PassiveSocket, which clears it even though it fails.
  std::memset(ipx, 0x55, sizeof(ipx));
  EXPECT_EQ(platform::vglw::CVglwBaseSocket().PassiveSocket("spx", ipx), err::kWsaAfNotSupported);
  EXPECT_EQ(ipx[13], 0);
}

// ---- Console context

class ConsoleContextTest : public OtherOsConnectionTest {
 protected:
  // As a member of the derived fixture the context is destroyed before the store and the resolver,
  // so its cached connections end while both are still installed.
  ConsoleContext m_context{"CONSOLE"};
};

TEST_F(ConsoleContextTest, RequestsToOneServerShareOneConnection) {
  FakeOtherOsServer server(m_address, kOtherOsDefaultPort);
  ASSERT_TRUE(server.Started());
  const auto record = ServerRecord("NWSRV", kServerTypeOtherOsTcp);
  std::vector<BYTE> buffer(8);
  EXPECT_EQ(m_context.SendCommand(record, kEchoCode, buffer.data(), 8), 0u);
  EXPECT_EQ(m_context.SendCommand(record, kEchoCode, buffer.data(), 8), 0u);
  EXPECT_EQ(server.Accepts(), 1);
  EXPECT_EQ(server.Requests(kEchoCode), 2);
  EXPECT_EQ(m_context.CachedCount(), 1u);
}

// The option makes the server answer the echo code with result 5, access denied. The cached
// connection gets it first, then a fresh one: two accepts and two requests, and the error goes to
// the caller with nothing left in the cache.
TEST_F(ConsoleContextTest, AccessDeniedIsRetriedOnceOnAFreshConnectionAndTheCachedOneDropped) {
  FakeOtherOsServer server(m_address, kOtherOsDefaultPort, {"30001=r5"});
  ASSERT_TRUE(server.Started());
  std::vector<BYTE> buffer(8);
  EXPECT_EQ(m_context.SendCommand(ServerRecord("NWSRV", kServerTypeOtherOsTcp), kEchoCode,
                                  buffer.data(), 8),
            err::kAccessDenied);
  EXPECT_EQ(server.Accepts(), 2);
  EXPECT_EQ(server.Requests(kEchoCode), 2);
  EXPECT_EQ(m_context.CachedCount(), 0u);
}

TEST_F(ConsoleContextTest, ABadConnectionStaysCachedUntilItsLastUserReleasesIt) {
  FakeOtherOsServer server(m_address, kOtherOsDefaultPort);
  ASSERT_TRUE(server.Started());
  std::shared_ptr<CConnectClient> first;
  std::shared_ptr<CConnectClient> second;
  ASSERT_EQ(m_context.GetConnectClient("NWSRV", kServerTypeOtherOsTcp, &first), 0u);
  // The lower-case name must find the entry made under the upper-case one, so both pointers share
  // one connection and it has two users.
  ASSERT_EQ(m_context.GetConnectClient("nwsrv", kServerTypeOtherOsTcp, &second), 0u);
  EXPECT_EQ(first, second);
  // The first release marks the connection bad, but the second user keeps it in the cache; the
  // count drops to 0 only with the release below.
  EXPECT_EQ(m_context.DelConnectClient(first, true), 1);
  EXPECT_EQ(m_context.CachedCount(), 1u);
  EXPECT_EQ(m_context.DelConnectClient(second, true), 1);
  EXPECT_EQ(m_context.CachedCount(), 0u);
  // Out of the cache but alive for whoever still holds it.
  std::vector<BYTE> buffer(8);
  EXPECT_EQ(second->IO(kEchoCode, buffer.data(), 8), 0u);
  // The result follows the bad flag and not the cache: 1 with true even for a null pointer, 0 with
  // false for a connection that was dropped already.
  EXPECT_EQ(m_context.DelConnectClient(nullptr, true), 1);
  EXPECT_EQ(m_context.DelConnectClient(second, false), 0);
}

// The cache holds one entry fewer than its limit: 199 by default, and 299 once the setting says
// 300.
TEST_F(ConsoleContextTest, TheCacheEvictsItsOldestEntryAtItsLimit) {
  FakeOtherOsServer server(m_address, kOtherOsDefaultPort);
  ASSERT_TRUE(server.Started());
  // Every name is an alias of the one server's address, so each makes its own cache entry without
  // 200 servers. The ASSERT leaves only this lambda, not the test.
  auto fill = [&](ConsoleContext& context, int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string name = "NW" + std::to_string(i);
      m_resolver.alias(name, m_address);
      std::vector<BYTE> buffer(8);
      ASSERT_EQ(context.SendCommand(ServerRecord(name, kServerTypeOtherOsTcp), kEchoCode,
                                    buffer.data(), 8),
                0u);
    }
  };
  fill(m_context, 0, 199);
  EXPECT_EQ(m_context.CachedCount(), 199u);
  fill(m_context, 199, 200);
  EXPECT_EQ(m_context.CachedCount(), 199u);  // the 200th evicted the first
  std::vector<BYTE> buffer(8);
  // NW199 is the 200th name, counted from 0. Had the eviction taken it instead of NW0, this
  // request would connect again and make 201 accepts.
  ASSERT_EQ(m_context.SendCommand(ServerRecord("NW199", kServerTypeOtherOsTcp), kEchoCode,
                                  buffer.data(), 8),
            0u);
  EXPECT_EQ(server.Accepts(), 200);  // the newest was still cached

  auto key = OpenHomeKey()->createSubkey(std::u16string_view(u"InformationServer"));
  ASSERT_TRUE(key);
  // The limit is stored before the larger context is built, so it is in place for everything that
  // context does.
  ASSERT_TRUE(key->key.setDword(std::u16string_view(u"MaxTargetServer"), 300));
  ConsoleContext larger("LARGER");
  fill(larger, 0, 300);
  EXPECT_EQ(larger.CachedCount(), 299u);
}

TEST_F(ConsoleContextTest, OtherOsAlertsAndMailAreAnsweredHereAndLogRequestsHeldBackUnderLoad) {
  FakeOtherOsServer server(m_address, kOtherOsDefaultPort);
  ASSERT_TRUE(server.Started());
  const auto record = ServerRecord("NWSRV", kServerTypeOtherOsTcp);
  std::vector<BYTE> buffer(64);
  for (DWORD code : {0x30500u, 0x305FFu, 0x30047u})
    EXPECT_EQ(m_context.SendCommand(record, code, buffer.data(), 64), 0u);
  EXPECT_EQ(m_dataMan.OtherOsAlerts().Served(), (std::vector<DWORD>{0x30500, 0x305FF, 0x30047}));

  // As many TCP connections of other-OS servers as the working limit are being served.
  struct Idle final : CThread {
    DWORD Run() override { return 0; }
  };
  // These threads are never started; the list counts its entries, so filling it up to the working
  // limit is enough to look fully loaded.
  std::vector<std::unique_ptr<Idle>> serving(GetMaxNWThread());
  for (auto& thread : serving) {
    thread = std::make_unique<Idle>();
    (void)OtherOsRequestThreads().AddThread(thread.get());
  }
  EXPECT_EQ(m_context.SendCommand(record, 0x10001, buffer.data(), 64), err::kWsaConnRefused);
  // The same request to an SPX server counts that transport's connections.
  EXPECT_NE(m_context.SendCommand(ServerRecord("NWSPX", kServerTypeOtherOsSpx), 0x10001,
                                  buffer.data(), 64),
            err::kWsaConnRefused);
  // The entries are plain pointers into `serving`, so they must leave the list before the vector
  // destroys the threads.
  for (auto& thread : serving) (void)OtherOsRequestThreads().RemoveThread(thread.get());
  // Zero accepts cover both halves above: the alert and mail codes were served locally, and the
  // refused log request never left the console context.
  EXPECT_EQ(server.Accepts(), 0);
  EXPECT_EQ(m_context.SendCommand(record, 0x10001, buffer.data(), 64), 0u);
  EXPECT_EQ(server.Requests(0x10001), 1);
}

TEST_F(ConsoleContextTest, UpdatesForOtherOsServersAreQueuedForOneWorker) {
  FakeOtherOsServer server(m_address, kOtherOsDefaultPort);
  ASSERT_TRUE(server.Started());
  // The stop event is shared by the whole process and this test itself leaves it set at its end,
  // so it is cleared before the update worker is needed.
  ServiceStopEvent()->reset();
  const auto record = ServerRecord("NWSRV", kServerTypeOtherOsTcp);
  std::vector<BYTE> update(32);
  structTaskHeader deploy{};
  // The text has 14 characters, thus 28 bytes. DEPLOY in the name is what sends this task request
  // to the queue; see the rules tested in DeployTasksAndBadResults.
  std::memcpy(deploy.Name, u"Nightly DEPLOY", 28);
  EXPECT_EQ(m_context.SendCommand(record, kRunUpdateRequest, update.data(), 32), 0u);
  EXPECT_EQ(m_context.SendCommand(record, kPerformTaskRequest, reinterpret_cast<BYTE*>(&deploy),
                                  sizeof(deploy)),
            0u);
  ASSERT_TRUE(WaitForNWUpdates(60000));
  EXPECT_EQ(server.Requests(kRunUpdateRequest), 1);
  EXPECT_EQ(server.Requests(kPerformTaskRequest), 1);
  // The worker's own connection, not this console's.
  EXPECT_EQ(m_context.CachedCount(), 0u);
  // Another size is relayed directly.
  std::vector<BYTE> longer(200);
  std::memcpy(longer.data(), &deploy, sizeof(deploy));
  EXPECT_EQ(m_context.SendCommand(record, kPerformTaskRequest, longer.data(), 200), 0u);
  EXPECT_EQ(m_context.CachedCount(), 1u);
  ServiceStopEvent()->set();
}

// A task counts as a deployment when the size is exactly 196 and the header holds DEPLOY as wide
// text or DEPL as bytes, at any position but in upper case.
TEST(ConsoleContextRules, DeployTasksAndBadResults) {
  struct Case {
    const char16_t* wide;
    const char* ansi;
    DWORD size;
    bool deploy;
  };
  const Case cases[] = {
      {u"DEPLOY now", nullptr, 196, true}, {u"deploy", nullptr, 196, false},
      {nullptr, "xDEPLx", 196, true},      {u"DEPLOY", nullptr, 195, false},
      {u"Scan", nullptr, 196, false},      {nullptr, "DEP", 196, false},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> header(200);
    if (c.wide) std::memcpy(header.data(), c.wide, std::char_traits<char16_t>::length(c.wide) * 2);
    if (c.ansi) std::memcpy(header.data(), c.ansi, std::strlen(c.ansi));
    EXPECT_EQ(IsDeployTask(header.data(), c.size), c.deploy) << c.size;
  }
  // Both lists probe the edges of the ranges: 1700 and 1913 are bad while 1699 and 1914 are not,
  // and 11004 is bad while 11005 is not.
  for (DWORD bad : {5u, 1700u, 1722u, 1913u, 6118u, 10000u, 10060u, 11004u})
    EXPECT_TRUE(IsBadConnectionResult(bad)) << bad;
  for (DWORD good : {0u, 2u, 1699u, 1914u, 11005u, 0x20120405u})
    EXPECT_FALSE(IsBadConnectionResult(good)) << good;
}

// An absent or zero listen limit means 100, and a smaller value is raised to 50. The working limit
// defaults to half the listen limit, 75 of 150, and is capped by it, so 101 of 100 becomes 100.
TEST(OtherOsLimits, SettingsAsTheyCount) {
  EXPECT_EQ(NwListenLimitFromValue(std::nullopt), 100u);
  EXPECT_EQ(NwListenLimitFromValue(0), 100u);
  EXPECT_EQ(NwListenLimitFromValue(10), 50u);
  EXPECT_EQ(NwListenLimitFromValue(49), 50u);
  EXPECT_EQ(NwListenLimitFromValue(150), 150u);
  EXPECT_EQ(NwWorkingLimitFromValue(std::nullopt, 100), 50u);
  EXPECT_EQ(NwWorkingLimitFromValue(0, 150), 75u);
  EXPECT_EQ(NwWorkingLimitFromValue(101, 100), 100u);
  EXPECT_EQ(NwWorkingLimitFromValue(30, 100), 30u);
}

}  // namespace
}  // namespace vg::infohub
