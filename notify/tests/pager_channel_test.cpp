// The pager channel: dialling on a pager server through a scripted modem, relays to other pager
// servers over RPC (the scan service's request, the information server's on 1722), the 180-s
// window on the test clock and the machine-wide attempt mutex.
#include <atomic>
#include <cstring>

#include "notify/pager_channel.h"
#include "notify/tests/notify_fixture.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/rpc/agent_link/agent_identity.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "platform/sync/named_objects.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/fake_modem.h"

namespace vg::notify::testing {
namespace {

namespace prpc = platform::rpc;

constexpr char kAgentKey[] = "0123456789ABCDEF0123456789ABCDEF";

// Takes the first 16 characters of the key text as raw bytes, with no hex decoding, so kAgentKey
// gives the characters "0123456789ABCDEF" and its second half is unused. A shorter text is padded
// with zeros. The fixture installs this same function in the agent identity, so the sending side
// and RecordingEndpoint derive one key.
std::array<BYTE, 16> keyBytes(std::string_view text) {
  std::array<BYTE, 16> key{};
  std::memcpy(key.data(), text.data(), std::min<std::size_t>(text.size(), 16));
  return key;
}

// Calendar time that the test moves on, while waits and deadlines run in real time (the RPC
// calls of a relay keep their real time-outs).
class ShiftedClock final : public platform::Clock {
 public:
  platform::WallTime now() const override { return m_real.now() + m_shift.load(); }
  platform::MonoTime monotonic() const override { return m_real.monotonic(); }
  platform::Nanos realSlice(platform::MonoTime deadline) const override {
    return m_real.realSlice(deadline);
  }
  // Shifts add up over a test. The sum is a load and a store because std::atomic has no addition
  // for a duration, so only one thread may advance at a time; others may read now() meanwhile.
  void advance(std::chrono::seconds by) { m_shift = m_shift.load() + by; }

 private:
  platform::SystemClock m_real;
  std::atomic<std::chrono::seconds> m_shift{std::chrono::seconds(0)};
};

// Another machine's RPC endpoint on a mapped TCP port: records each request (unpacked with the
// agent key when it is packed with it) and answers 0.
class RecordingEndpoint {
 public:
  struct Request {
    DWORD code;
    std::vector<BYTE> plain;
  };
  // The handler is registered before the first listen, so a call that arrives at once finds the
  // interface. Up to five tries each map the product port again before listening, and the loop
  // ends at the first that succeeds.
  explicit RecordingEndpoint(std::uint16_t productPort) {
    EXPECT_TRUE(m_server.registerInterface(
        prpc::nvRpcInterface(), 1,
        [this](WORD, std::span<const BYTE> stub, const prpc::CallContext&) { return serve(stub); }));
    for (int attempt = 0; attempt < 5 && !m_listening; ++attempt) {
      rpc::testing_support::mapPort(productPort);
      m_listening = m_server.listen(prpc::Protseq::Tcp, platform::toUtf16(std::to_string(productPort))).ok();
    }
    EXPECT_TRUE(m_listening);
  }
  std::vector<Request> requests() {
    std::lock_guard lock(m_lock);
    return m_requests;
  }

 private:
  // Runs for the server's calls while the test thread reads the list, hence the lock. A request
  // with code 0 is answered but not recorded, so the counts in the tests cover the other codes
  // alone. Unpacking is done in place and shortens the buffer to the plain length; if it does not
  // return 0, the buffer keeps the length it was received with. The reply is as many zero bytes as
  // the caller asked for, with status 0.
  Expected<std::vector<BYTE>> serve(std::span<const BYTE> stub) {
    auto request = prpc::decodeIoRequest(stub);
    if (!request) return fail(request.code());
    if (request->code != 0) {
      std::vector<BYTE> plain(request->input.begin(), request->input.end());
      DWORD length = static_cast<DWORD>(plain.size());
      const auto key = keyBytes(kAgentKey);
      if (UnPackRpcData(key.data(), plain.data(), length, plain.data(), &length) == 0) {
        plain.resize(length);
      }
      std::lock_guard lock(m_lock);
      m_requests.push_back({request->code, plain});
    }
    return prpc::encodeIoResponse(std::vector<BYTE>(request->outLen), 0);
  }

  std::mutex m_lock;
  std::vector<Request> m_requests;
  bool m_listening = false;
  // Declared last so that it is destroyed first, ahead of the lock and the list that its handler
  // uses.
  prpc::RpcServer m_server{2};
};

class PagerChannelTest : public NotifyTest {
 protected:
  // The base class goes first because it stores the home folder under the temporary root. The
  // window is reset so that a result kept from an earlier test cannot answer this test's first
  // attempt. The configuration directory has to exist before the modem's port is written there.
  void SetUp() override {
    NotifyTest::SetUp();
    resetPagerWindow();
    ASSERT_TRUE(m_modem.ready());
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "ModemPorts", "COM4",
                                           m_modem.device()));
    // Both server names lead to the loopback address, so one RecordingEndpoint receives the relays
    // for both and its count is the sum over the servers.
    m_resolver.alias("PAGERSRV", "127.0.0.1");
    m_resolver.alias("BACKUPSRV", "127.0.0.1");
    auto identity = std::make_shared<prpc::AgentLinkIdentity>();
    identity->computerName = [] { return std::u16string(u"SCANHOST"); };
    identity->localKeyBlockText = [] { return std::string(); };
    identity->agentKey = []() -> Expected<std::string> { return std::string(kAgentKey); };
    identity->agentName = [] { return std::u16string(); };
    identity->agentAddress = [] { return std::u16string(); };
    identity->keyBytes = keyBytes;
    identity->isValidKeyText = [](std::string_view text) { return text.size() == 32; };
    prpc::setAgentLinkIdentity(identity);

    NotifyPagerConfig pager{};
    setField(pager.szPagerNumber[0], u"5551234");
    setField(pager.szPagerNumber[1], u"5559876");
    // Counted from zero: 3 reaches the modem stored under COM4 above.
    pager.wPagerPort = 3;
    setField(pager.szPagerString, u"911");
    ASSERT_EQ(NTF_SetPagerNotifyConfig(&pager), err::kSuccess);
  }
  // The identity is process-wide, so it is taken out again before the base class restores the
  // rest.
  void TearDown() override {
    prpc::setAgentLinkIdentity(nullptr);
    NotifyTest::TearDown();
  }
  static std::u16string thisComputer() { return platform::toUtf16(platform::computerName().value()); }
  // Keeps just the dial commands from what the modem saw. The list grows over the whole test, so
  // later expectations are running totals.
  std::vector<std::string> dials() {
    std::vector<std::string> out;
    for (const auto& command : m_modem.commands()) {
      if (command.starts_with("ATDT")) out.push_back(command);
    }
    return out;
  }

  ShiftedClock m_clock;
  // The scoped overrides follow the objects they point to, so they are undone before the clock or
  // the resolver is destroyed.
  platform::ScopedClock m_useClock{m_clock};
  rpc::testing_support::FixedNameResolver m_resolver;
  platform::ScopedResolver m_useResolver{m_resolver};
  vg::testing::FakeModem m_modem;
};

TEST_F(PagerChannelTest, APagerServerDialsEveryNumberOncePerWindow) {
  ASSERT_EQ(NTF_SetPagerServer(thisComputer().c_str(), u""), err::kSuccess);
  EXPECT_TRUE(NTF_DoPagerNotify(nullptr));
  // Each command is the number, two commas, the pager string and "#;": 5551234 with 911 gives
  // ATDT5551234,,911#;.
  const std::vector<std::string> both = {"ATDT5551234,,911#;", "ATDT5559876,,911#;"};
  EXPECT_EQ(dials(), both);

  // Ten seconds later: the first attempt's result, nothing dialled.
  m_clock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(NTF_DoPagerNotify(nullptr));
  EXPECT_EQ(dials().size(), 2u);

  // A failed first number leaves the second undialled; the result 0 is then kept for the window.
  m_clock.advance(std::chrono::seconds(kPagerWindowSeconds));
  m_modem.answer("ATDT5551234", "BUSY");
  EXPECT_FALSE(NTF_DoPagerNotify(nullptr));
  EXPECT_EQ(dials().size(), 3u);
  m_modem.answer("ATDT5551234", "OK");
  // Exactly 180 seconds after the failed attempt is still inside the window, so the kept 0 comes
  // back although the modem would now answer OK. One second more opens a new attempt, which dials
  // both numbers: 3 + 2 = 5.
  m_clock.advance(std::chrono::seconds(kPagerWindowSeconds));
  EXPECT_FALSE(NTF_DoPagerNotify(nullptr));
  EXPECT_EQ(dials().size(), 3u);
  m_clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(NTF_DoPagerNotify(nullptr));
  EXPECT_EQ(dials().size(), 5u);
}

TEST_F(PagerChannelTest, OtherPagerServersGetTheRequestAndTheMainOneAlsoDials) {
  RecordingEndpoint scanService(5168);
  ASSERT_EQ(NTF_SetPagerServer(u"PAGERSRV", u"BACKUPSRV"), err::kSuccess);
  EXPECT_TRUE(NTF_DoPagerNotify(nullptr));
  auto requests = scanService.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, kEnginePagerRequest);
  EXPECT_EQ(requests[1].code, kEnginePagerRequest);
  // Neither configured server is this computer, so the modem stays untouched.
  EXPECT_TRUE(dials().empty());

  // This computer as the main server with a backup elsewhere: dial here and relay once.
  m_clock.advance(std::chrono::seconds(kPagerWindowSeconds + 1));
  ASSERT_EQ(NTF_SetPagerServer(thisComputer().c_str(), u"BACKUPSRV"), err::kSuccess);
  EXPECT_TRUE(NTF_DoPagerNotify(nullptr));
  EXPECT_EQ(dials().size(), 2u);
  // The recorder still holds the two earlier requests; the third is the relay to BACKUPSRV.
  EXPECT_EQ(scanService.requests().size(), 3u);
}

TEST_F(PagerChannelTest, AServerWhoseScanServiceDoesNotAnswerGetsItThroughItsInformationServer) {
  rpc::testing_support::mapPort(5168);  // nothing listens there
  RecordingEndpoint informationServer(3628);
  ASSERT_EQ(NTF_SetPagerServer(u"PAGERSRV", u""), err::kSuccess);
  // Called directly to see the error code, which the channel reduces to TRUE or FALSE.
  EXPECT_EQ(relayPagerRequest(u"PAGERSRV"), err::kSuccess);
  const auto requests = informationServer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, RPCFN_EVENTBACK_DoPager);
  // The size is asserted first because the name is then read straight from the buffer. It is
  // UTF-16 text at the start: eight characters fill bytes 0 to 15, and byte 16 belongs to the
  // terminator.
  ASSERT_EQ(requests[0].plain.size(), kDoPagerInputBytes);
  std::u16string name(reinterpret_cast<const char16_t*>(requests[0].plain.data()), 8);
  EXPECT_EQ(name, u"PAGERSRV");
  EXPECT_EQ(requests[0].plain[16], 0);

  // Neither endpoint answers: the relay fails and the attempt sends nothing.
  rpc::testing_support::mapPort(3628);
  EXPECT_EQ(relayPagerRequest(u"PAGERSRV"), err::kRpcServerUnavailable);
  EXPECT_FALSE(NTF_DoPagerNotify(nullptr));
}

TEST_F(PagerChannelTest, AnAttemptUnderWayElsewhereSendsNothing) {
  ASSERT_EQ(NTF_SetPagerServer(thisComputer().c_str(), u""), err::kSuccess);
  // Stands for an attempt in another process for as long as the handle is open. The blocked call
  // still reports TRUE, so only the last error and the empty dial list tell it from a real page.
  auto held = platform::NamedMutex::create(kPagerMutexName);
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(NTF_DoPagerNotify(nullptr));
  EXPECT_EQ(lastError(), err::kAlreadyExists);
  EXPECT_TRUE(dials().empty());
  held->close();
  // Dials with no move of the clock, so the blocked call above did not start a window.
  EXPECT_TRUE(NTF_DoPagerNotify(nullptr));
  EXPECT_EQ(dials().size(), 2u);

  // No pager servers: nothing to page.
  m_clock.advance(std::chrono::seconds(kPagerWindowSeconds + 1));
  ASSERT_EQ(NTF_SetPagerServer(u"", u""), err::kSuccess);
  EXPECT_FALSE(NTF_DoPagerNotify(nullptr));
}

}  // namespace
}  // namespace vg::notify::testing
