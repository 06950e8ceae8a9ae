// The command channel against the fake information server: packages, the time-out rule, the
// retries, re-logon, the stop, and what reaches the caller's buffers.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/channel/server_key.h"
#include "console/testing/fake_info_server.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/socket.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using testing::FakeInfoServer;
using testing::FakeReply;

// Remembers the receive time-out in force at each receive.
class RecordingSocket final : public CSendSocket {
 public:
  int Receive(void* buffer, int size, DWORD* error) override {
    timeOuts.push_back(m_nTimeOut);
    return CSendSocket::Receive(buffer, size, error);
  }
  std::vector<int> timeOuts;
};

class FakeUi final : public ChannelUi {
 public:
  void runExchange(const std::function<void()>& exchange) override { exchange(); }
  void beginWait(bool, bool, const char16_t*) override {}
  void endWait(bool, bool) override {}
  int relogon(const InformationServer&) override {
    ++relogons;
    return relogonAnswer;
  }
  int relogons = 0;
  int relogonAnswer = 1;
};

// Time stands still, except that once armed, the next wait that looks with a deadline between a
// minute and an hour ahead finds it reached: that one wait times out, no later one does.
class ExpiringClock final : public platform::Clock {
 public:
  platform::WallTime now() const override {
    std::lock_guard lock(m_mutex);
    return m_wall + m_moved;
  }
  platform::MonoTime monotonic() const override {
    std::lock_guard lock(m_mutex);
    return m_mono + m_moved;
  }
  platform::Nanos realSlice(platform::MonoTime deadline) const override {
    std::lock_guard lock(m_mutex);
    if (m_armed && deadline != platform::MonoTime::max()) {
      const auto ahead = deadline - (m_mono + m_moved);
      if (ahead >= std::chrono::minutes(1) && ahead <= std::chrono::hours(1)) {
        m_armed = false;
        m_moved += ahead;
      }
    }
    return std::chrono::milliseconds(1);
  }
  void expireNextLongWait() {
    std::lock_guard lock(m_mutex);
    m_armed = true;
  }

 private:
  mutable std::mutex m_mutex;
  const platform::WallTime m_wall = std::chrono::system_clock::now();
  const platform::MonoTime m_mono = std::chrono::steady_clock::now();
  mutable platform::Nanos m_moved{0};
  mutable bool m_armed = false;
};

std::vector<std::byte> filled(std::size_t size, std::byte value) {
  return std::vector<std::byte>(size, value);
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_fake.listening());
    ASSERT_TRUE(m_state.events.create());
    m_socket = std::make_shared<RecordingSocket>();
    ASSERT_EQ(
        m_socket->Initial(m_fake.address(), static_cast<int>(m_fake.port()), kMainSocketTimeOutMs),
        0u);
    InformationServer server;
    server.strISName = "IS01";
    server.strISAddress = m_fake.address();
    server.nISPort = m_fake.port();
    m_state.switchServer(server, m_socket);
    CommandChannel::setInstance(&m_channel);
  }
  void TearDown() override { CommandChannel::setInstance(nullptr); }

  CommandOutcome run(DWORD code, DWORD count = 0, bool retryOnTimeout = false) {
    CommandRequest request;
    request.code = code;
    request.count = count;
    request.retryOnTimeout = retryOnTimeout;
    return m_channel.execute(request);
  }

  vg::testing::TempHostRoot m_root;
  // Clocks a test may install; they outlive the fake server, whose threads may wait on them.
  platform::ScaledClock m_fast{2000};  // 180 s of socket time-out pass in 90 ms
  ExpiringClock m_expiring;
  FakeInfoServer m_fake;
  ConsoleState m_state;
  FakeUi m_ui;
  CommandChannel m_channel{m_state, &m_ui};
  std::shared_ptr<RecordingSocket> m_socket;
};

TEST(CommandPacketTest, BlocksFollowTheHeaderInOrderUpToTheFirstEmptyOne) {
  const char one[] = "abc";
  const char two[] = "de";
  std::array<CommandBlock, 5> blocks{{{one, 3}, {two, 2}, {}, {one, 3}, {}}};
  std::vector<std::byte> package(28 + 3 + 2 + 3, std::byte{0x55});
  ASSERT_TRUE(BuildCommandPacket(package, 0x1C, 4, blocks));
  nodelink::structCommandHeader header;
  std::memcpy(&header, package.data(), 28);
  EXPECT_EQ(header.CheckID, 0x87654321u);
  EXPECT_EQ(header.Command, 0x1Cu);
  EXPECT_EQ(header.Count, 4u);
  EXPECT_EQ(header.Result | header.TotalSize | header.CallbackPort | header.Reserved, 0u);
  EXPECT_EQ(std::memcmp(package.data() + 28, "abcde", 5), 0);
  // Block 4 lies behind an empty block 3: not copied.
  EXPECT_EQ(package[33], std::byte{0x55});

  std::array<CommandBlock, 5> broken{{{nullptr, 4}}};
  EXPECT_FALSE(BuildCommandPacket(package, 1, 0, broken));
  std::vector<std::byte> small(30);
  EXPECT_FALSE(BuildCommandPacket(small, 1, 0, blocks));
}

TEST_F(ChannelTest, ReceiveTimeOutGrowsWithTheUnitsAndComesBackAfterwards) {
  const struct {
    DWORD count;
    int during;
  } cases[] = {{0, 180000},  {1, 180000},   {30, 300000},
               {60, 600000}, {100, 600000}, {0xFFFFFFFFu, 600000}};
  for (const auto& each : cases) {
    m_socket->timeOuts.clear();
    EXPECT_TRUE(run(0x1C, each.count).ok);
    ASSERT_EQ(m_socket->timeOuts.size(), 1u);
    EXPECT_EQ(m_socket->timeOuts[0], each.during) << "count " << each.count;
    int after = 0;
    (void)m_socket->GetTimeOut(&after);
    EXPECT_EQ(after, 180000);
    auto raw = platform::Socket::adopt(static_cast<int>(m_socket->m_hSocket));
    EXPECT_EQ(raw.receiveTimeout().valueOr(0), 180000u);
    (void)raw.release();
  }
}

TEST_F(ChannelTest, ReceiveTimeOutWithoutTheRetryFlagGivesUpAfterOneSendAndReconnects) {
  {
    platform::ScopedClock scoped(m_fast);
    m_fake.queue(0x1C, FakeReply::silent());
    const CommandOutcome outcome = run(0x1C);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.result, err::kWsaTimedOut);
    // The fast clock can end the wait before the fake has taken the request in.
    EXPECT_TRUE(m_fake.waitForRequests(0x1C, 1, 60000));
    EXPECT_EQ(m_fake.requestCount(0x1C), 1);
    EXPECT_TRUE(m_fake.waitForConnections(2, 60000));  // the abandoned connection was replaced
  }

  // With the flag the request goes once more, on the new connection. The silent answer's wait
  // ends by the clock once the fake holds the request; the resent request's answer may take as
  // long as the host needs.
  platform::ScopedClock scoped(m_expiring);
  m_fake.queue(0x1C, FakeReply::silent());
  CommandOutcome retried;
  std::thread caller([&] { retried = run(0x1C, 0, true); });
  const bool held = m_fake.waitForRequests(0x1C, 2, 60000);
  m_expiring.expireNextLongWait();
  caller.join();
  EXPECT_TRUE(held);
  EXPECT_TRUE(retried.ok);
  EXPECT_EQ(m_fake.requestCount(0x1C), 3);
}

TEST_F(ChannelTest, ASecondBrokenExchangeEndsTheCallWithoutAThirdSend) {
  m_fake.queue(0x1D, FakeReply::close());
  m_fake.queue(0x1D, FakeReply::close());
  const CommandOutcome outcome = run(0x1D);
  EXPECT_EQ(outcome.result, kResultNotResponding);
  EXPECT_EQ(outcome.count, 0u);
  EXPECT_EQ(m_fake.requestCount(0x1D), 2);

  // One broken exchange: the retry answers.
  m_fake.queue(0x1D, FakeReply::close());
  EXPECT_TRUE(run(0x1D).ok);
}

TEST_F(ChannelTest, AReplyThatIsNotAWholePackageCountsAsABrokenConnection) {
  // A header announcing 100 bytes, 28 of them sent, then the connection closes: the console
  // does not take it for an answer and asks again.
  std::vector<std::byte> cut(28, std::byte{0});
  const DWORD words[] = {0x87654321u, 0x33, 0, 9, 100};
  std::memcpy(cut.data(), words, sizeof(words));
  m_fake.queue(0x33, FakeReply::raw(cut));
  m_fake.queue(0x33, FakeReply::answer(0, 3));
  const CommandOutcome outcome = run(0x33);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.count, 3u);
}

TEST_F(ChannelTest, NotRegisteredLogsOnOnceAndRetriesOnce) {
  m_fake.queue(0x1C, FakeReply::answer(err::kProductConsoleNotRegistered));
  m_fake.queue(0x1C, FakeReply::answer(err::kProductConsoleNotRegistered));
  CommandOutcome outcome = run(0x1C);
  EXPECT_EQ(outcome.result, err::kProductConsoleNotRegistered);
  EXPECT_EQ(m_fake.requestCount(0x1C), 2);
  EXPECT_EQ(m_ui.relogons, 1);

  m_fake.queue(0x1C, FakeReply::answer(err::kProductConsoleNotRegistered));
  outcome = run(0x1C);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(m_ui.relogons, 2);

  // A cancelled logon leaves the result as it was, without a second send.
  m_ui.relogonAnswer = 2;
  m_fake.queue(0x1C, FakeReply::answer(err::kProductConsoleNotRegistered));
  outcome = run(0x1C);
  EXPECT_EQ(outcome.result, err::kProductConsoleNotRegistered);
  EXPECT_EQ(m_fake.requestCount(0x1C), 5);
}

TEST_F(ChannelTest, StopEventEndsEveryCallBeforeTheNetwork) {
  ASSERT_TRUE(m_state.events.hStopEvent.set());
  const LONG before = m_state.nCommandsInFlight;
  const CommandOutcome outcome = run(0x1C);
  EXPECT_EQ(outcome.result, kResultNotResponding);
  EXPECT_EQ(m_fake.requestCount(0x1C), 0);
  EXPECT_EQ(m_state.nCommandsInFlight, before);
}

TEST_F(ChannelTest, ReplyBlocksReachTheCallerByTheRules) {
  std::vector<std::byte> payload = filled(6, std::byte{0x11});
  payload.insert(payload.end(), 4, std::byte{0x22});

  // Success: both buffers filled at their offsets; a short reply leaves zeros.
  auto out1 = filled(6, std::byte{0xEE});
  auto out2 = filled(8, std::byte{0xEE});
  m_fake.queue(0x40, FakeReply::answer(0, 2, payload));
  DWORD count = 99, result = 99;
  EXPECT_EQ(IOCommand(0x40, nullptr, 0, &count, {}, {}, {}, {out1.data(), 6}, {out2.data(), 8},
                      &result, kFalse, kFalse, kFalse),
            kTrue);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(out1, filled(6, std::byte{0x11}));
  EXPECT_EQ(std::vector<std::byte>(out2.begin(), out2.begin() + 4), filled(4, std::byte{0x22}));
  EXPECT_EQ(std::vector<std::byte>(out2.begin() + 4, out2.end()), filled(4, std::byte{0}));

  // 259 (no more items) still carries data; another failure does not, unless asked.
  for (const auto& [code, copyOnFailure, copied] :
       {std::tuple{259u, false, true}, std::tuple{5u, false, false}, std::tuple{5u, true, true}}) {
    out1 = filled(6, std::byte{0xEE});
    m_fake.queue(0x40, FakeReply::answer(code, 1, payload));
    EXPECT_EQ(IOCommand(0x40, nullptr, 0, &count, {}, {}, {}, {out1.data(), 6}, {}, &result, kFalse,
                        kFalse, copyOnFailure ? kTrue : kFalse),
              kFalse);
    EXPECT_EQ(result, code);
    EXPECT_EQ(out1[0], copied ? std::byte{0x11} : std::byte{0xEE}) << code << " " << copyOnFailure;
  }

  // A failed argument check sends nothing and leaves the words alone.
  count = 77;
  result = 77;
  const int before = m_fake.requestCount(0x40);
  EXPECT_EQ(IOCommand(0x40, nullptr, 0, &count, {}, {}, {}, {nullptr, 4}, {}, &result, kFalse,
                      kFalse, kFalse),
            kFalse);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(result, 77u);
  EXPECT_EQ(m_fake.requestCount(0x40), before);
}

TEST_F(ChannelTest, InputBlocksTravelBehindTheHeaderWithTheCallbackPort) {
  const DWORD asked = 3;
  const char name[] = "server";
  EXPECT_EQ(IOCommandEx(0x41, nullptr, 3, nullptr, {&asked, 4}, {name, 6}, {}, {}, {}, {}, {},
                        nullptr, kFalse, kFalse, kFalse),
            kFalse);  // the fake does not know 0x41
  const auto requests = m_fake.requests();
  ASSERT_FALSE(requests.empty());
  const auto& request = requests.back();
  EXPECT_EQ(request.code, 0x41u);
  EXPECT_EQ(request.count, 3u);
  ASSERT_EQ(request.payload.size(), 10u);
  EXPECT_EQ(std::memcmp(request.payload.data() + 4, "server", 6), 0);
}

TEST(ServerKeyTest, CaseDoesNotCountAndTheStrongerKeySeparatesAnagrams) {
  EXPECT_EQ(GetServerNameSum("Server01"), GetServerNameSum("SERVER01"));
  EXPECT_EQ(GetServerNameSum(nullptr), 0);
  EXPECT_EQ(GetServerNameSum("ab"), 'a' + 'b');
  // Anagrams share the classic sum but not the console's key.
  EXPECT_EQ(GetServerNameSum("ALPHA01"), GetServerNameSum("PHALA10"));
  EXPECT_NE(serverKey("ALPHA01"), serverKey("PHALA10"));
  EXPECT_EQ(serverKey("Alpha01"), serverKey("ALPHA01"));
  EXPECT_TRUE(sameServerName("Alpha01", "aLPHA01"));
  EXPECT_FALSE(sameServerName("Alpha01", "Alpha1"));

  nodelink::structServerName full{};
  std::memset(full.szServerName, 'x', sizeof(full.szServerName));
  EXPECT_EQ(serverRecordName(full).size(), 52u);
}

}  // namespace
}  // namespace vg::console
