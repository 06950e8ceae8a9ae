// The request channel against a scripted node-link peer on the loopback address.
#include "mgmt/agent/entproduct/command_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::entproduct {
namespace {

using testing::ScriptedPeer;

// This one command word serves the requests of all these tests; the scripted packages are built
// with the same value.
constexpr DWORD kScanNow = 0x2023;

// The bytes are copied rather than read through a cast pointer, because a position inside a string
// need not be aligned for a DWORD. The word comes out in the host's byte order. Nothing checks the
// offset, so four bytes must be left from there on; the tests assert the request's size first or
// read a request known to hold its header.
DWORD wordOf(const std::string& bytes, std::size_t offset) {
  DWORD word = 0;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

// Each test gets its own peer, so scripted answers and recorded requests do not carry over from
// one test to the next. The host root is declared first and therefore outlives the peer and the
// run state.
class CommandSenderTest : public ::testing::Test {
 protected:
  vg::testing::TempHostRoot m_root;
  ScriptedPeer m_peer;
  // Most tests leave this state untouched and still expect their exchange to go through, so a
  // state nobody has set must not count as down.
  ServiceRunState m_runState{u"NoSuchService"};
};

TEST_F(CommandSenderTest, SendsTheHeaderAndBlocksAndCopiesTheReplyBehindIt) {
  // The payload fills both reply buffers exactly, 1000 + 24 = 1024 bytes, so the second buffer
  // must go on where the first ended.
  const std::string payload(1024, 'r');
  m_peer.reply(ScriptedPeer::package(kScanNow, 0, 7, payload));
  CCommandSender sender(m_peer.port(), m_runState);
  char first[1000];
  char second[24];
  DWORD count = 0;
  // Starting at 99 shows that the 0 expected below was really written by the exchange.
  DWORD result = 99;
  ASSERT_TRUE(sender.IOCommand(kScanNow, 1, &count, "AB", 2, "CDE", 3, nullptr, 0, first,
                               sizeof first, second, sizeof second, &result, true, false, 60000));
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(std::string(first, sizeof first), payload.substr(0, 1000));
  EXPECT_EQ(std::string(second, sizeof second), payload.substr(1000, 24));

  const auto requests = m_peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  // A header of 28 bytes and the blocks of 2 and 3 bytes make 33.
  ASSERT_EQ(request.size(), 33u);
  EXPECT_EQ(wordOf(request, 0), 0x87654321u);
  EXPECT_EQ(wordOf(request, 4), kScanNow);
  EXPECT_EQ(wordOf(request, 8), 0u);
  // Word 12 carries the server count given as the second argument, and word 16 the length of the
  // whole request with its header.
  EXPECT_EQ(wordOf(request, 12), 1u);
  EXPECT_EQ(wordOf(request, 16), 33u);
  EXPECT_EQ(request.substr(28), "ABCDE");
}

// Success and delivery are separate: the call returns true for result 0 alone, yet the reply is
// also copied for 38, 131 and 259. Result 5 is copied only when the flag before the time out asks
// for it.
TEST_F(CommandSenderTest, OnlyTheEndOfDataResultsAndTheCopyFlagDeliverAFailedReply) {
  struct Case {
    DWORD result;
    bool copyOnFailure;
    bool success;
    bool copied;
  } cases[] = {{0, false, true, true},      {38, false, false, true},
               {131, false, false, true},   {259, false, false, true},
               {5, false, false, false},    {5, true, false, true},
               {0x20120407, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    m_peer.reply(ScriptedPeer::package(kScanNow, c.result, 2, "payload!"));
    CCommandSender sender(m_peer.port(), m_runState);
    char reply[8];
    // The filler makes an uncopied reply visible: a buffer that was left alone still reads as
    // eight '#'.
    std::memset(reply, '#', sizeof reply);
    DWORD result = 0;
    EXPECT_EQ(sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, reply,
                               sizeof reply, nullptr, 0, &result, true, c.copyOnFailure, 60000),
              c.success);
    // The peer's result word reaches the caller even when the call returns false, so callers can
    // tell the failures apart.
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::string(reply, sizeof reply), c.copied ? "payload!" : "########");
  }
}

TEST_F(CommandSenderTest, AnEmptyFirstBlockLeavesTheLaterBlocksUncopiedButCounted) {
  m_peer.reply(ScriptedPeer::package(kScanNow, 0, 0, ""));
  CCommandSender sender(m_peer.port(), m_runState);
  ASSERT_TRUE(sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, "XYZW", 4, nullptr, 0, nullptr,
                               0, nullptr, 0, nullptr, true, false, 60000));
  const auto requests = m_peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].size(), 32u);
  // The second block adds its 4 bytes to the length, 28 + 4 = 32, but its place holds zeros and
  // not "XYZW".
  EXPECT_EQ(requests[0].substr(28), std::string(4, '\0'));
}

TEST_F(CommandSenderTest, ARequestWithAMissingBlockIsRefusedBeforeTheNetwork) {
  CCommandSender sender(m_peer.port(), m_runState);
  // Here a request block has length 3 and no pointer; the second call has the same mismatch on a
  // reply buffer, length 4 and no pointer.
  EXPECT_FALSE(sender.IOCommand(kScanNow, 1, nullptr, nullptr, 3, nullptr, 0, nullptr, 0, nullptr,
                                0, nullptr, 0, nullptr, true, false, 60000));
  EXPECT_FALSE(sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                4, nullptr, 0, nullptr, true, false, 60000));
  EXPECT_TRUE(m_peer.requests().empty());
}

TEST_F(CommandSenderTest, ServerCountsRaiseTheReceiveTimeOutUpToTenMinutes) {
  // Three servers raise a time out of 0 to 30000 ms, while 60000 ms is already enough for them and
  // stays. The raise stops at 600000 ms, but a caller's own longer time out, such as 3600000 ms,
  // is not cut down. The count 0xFFFFFFFF must end at the limit too, and not wrap round to a short
  // wait.
  struct Case {
    DWORD count;
    DWORD timeOut;
    DWORD effective;
  } cases[] = {{1, 60000, 60000}, {0, 1234, 1234},     {3, 60000, 60000},
               {3, 0, 30000},     {61, 60000, 600000}, {0xFFFFFFFF, 60000, 600000},
               {2, 3600000, 3600000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(CCommandSender::EffectiveTimeOut(c.count, c.timeOut), c.effective);
  }
  m_peer.reply(ScriptedPeer::package(kScanNow, 0, 0, ""));
  CCommandSender sender(m_peer.port(), m_runState);
  ASSERT_TRUE(sender.IOCommand(kScanNow, 61, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                               0, nullptr, 0, nullptr, true, false, 60000));
  // The sender keeps the raised time out, not the 60000 ms it was called with.
  EXPECT_EQ(sender.timeOut(), 600000u);
  // The limit applies to the waiting time only; the count itself is sent unchanged.
  EXPECT_EQ(wordOf(m_peer.requests().at(0), 12), 61u);
}

TEST_F(CommandSenderTest, NothingIsSentWhileTheInformationServerIsDown) {
  m_runState.set(false);
  CCommandSender sender(m_peer.port(), m_runState);
  DWORD result = 77;
  EXPECT_FALSE(sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                0, nullptr, 0, &result, true, false, 60000));
  // A refusal before sending leaves the caller's result as it was, unlike a failed exchange, which
  // sets it to 0xFFFFFFFF.
  EXPECT_EQ(result, 77u);
  EXPECT_TRUE(m_peer.requests().empty());
  // The same sender works again as soon as the state changes, so it must ask for the state on each
  // command and not remember the refusal.
  m_runState.set(true);
  m_peer.reply(ScriptedPeer::package(kScanNow, 0, 0, ""));
  EXPECT_TRUE(sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                               0, nullptr, 0, &result, true, false, 60000));
}

TEST_F(CommandSenderTest, ALostConnectionIsMendedAndTheRequestSentOnceMore) {
  // The peer works through its script in order: the first request meets a closed connection, the
  // second gets the reply.
  m_peer.closeNext();
  m_peer.reply(ScriptedPeer::package(kScanNow, 0, 1, "ok"));
  CCommandSender sender(m_peer.port(), m_runState);
  char reply[2];
  ASSERT_TRUE(sender.IOCommand(kScanNow, 1, nullptr, "Q", 1, nullptr, 0, nullptr, 0, reply,
                               sizeof reply, nullptr, 0, nullptr, true, false, 60000));
  EXPECT_EQ(std::string(reply, 2), "ok");
  const auto requests = m_peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The repeat must be the same bytes, so the request has to survive the first attempt unchanged.
  EXPECT_EQ(requests[0], requests[1]);
  EXPECT_EQ(m_peer.connections(), 2);

  // Two lost connections in a row end the exchange with Result -1.
  m_peer.closeNext();
  // A single close would be mended by the repeat as above; the second one uses up that repeat.
  m_peer.closeNext();
  DWORD result = 0;
  EXPECT_FALSE(sender.IOCommand(kScanNow, 1, nullptr, "Q", 1, nullptr, 0, nullptr, 0, nullptr, 0,
                                nullptr, 0, &result, true, false, 60000));
  EXPECT_EQ(result, 0xFFFFFFFFu);
}

TEST_F(CommandSenderTest, AReplyThatIsNoPackageIsAFailureNeverASuccess) {
  // Zeros where the header's CheckID belongs: a Result word of 0 must not pass.
  m_peer.reply(std::string(40, '\0'));
  // A second malformed answer stands ready, so a request sent again would not meet a valid package
  // either.
  m_peer.reply(std::string(10, 'x'));
  CCommandSender sender(m_peer.port(), m_runState);
  char reply[12];
  std::memset(reply, '#', sizeof reply);
  DWORD result = 0;
  EXPECT_FALSE(sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, reply,
                                sizeof reply, nullptr, 0, &result, true, false, 60000));
  EXPECT_EQ(result, 0xFFFFFFFFu);
  // Nothing of a malformed answer may reach the caller's buffer.
  EXPECT_EQ(std::string(reply, sizeof reply), std::string(12, '#'));
}

TEST_F(CommandSenderTest, AReceiveTimeOutEndsWith10060UnlessARetryIsAsked) {
  // The clock stands still until the request reached the peer and the sender waits for its
  // answer; then 30 s pass at once.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  // The order matters. Once the request is recorded, one more look at the clock shows that the
  // sender is waiting; only then is time moved. Moving it earlier could come before the sender
  // noted its start, and as the clock stands still otherwise, the wait would not end.
  const auto passOnceWaiting = [&](std::size_t requests) {
    EXPECT_TRUE(vg::testing::becomes([&] { return m_peer.requests().size() >= requests; },
                                     std::chrono::minutes(1)));
    EXPECT_TRUE(clock.waitForLooks(clock.looks() + 1, std::chrono::minutes(1)));
    clock.advance(std::chrono::seconds(30));
  };
  m_peer.silentNext();
  CCommandSender sender(m_peer.port(), m_runState);
  DWORD result = 0;
  // The command blocks until the clock moves, so it runs on a thread of its own while this one
  // moves the time. It uses locals by reference, so its future has to be collected before they go.
  auto once = std::async(std::launch::async, [&] {
    return sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                            nullptr, 0, &result, false, false, 30000);
  });
  // The 30 s that pass match the command's time out of 30000 ms, which one server does not raise.
  passOnceWaiting(1);
  EXPECT_FALSE(once.get());
  EXPECT_EQ(result, 10060u);
  EXPECT_EQ(m_peer.requests().size(), 1u);

  // With the retry the request goes out again on a new connection.
  m_peer.silentNext();
  // The silence is used up by the first attempt; this reply is for the repeat.
  m_peer.reply(ScriptedPeer::package(kScanNow, 0, 0, ""));
  auto retried = std::async(std::launch::async, [&] {
    return sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                            nullptr, 0, &result, true, false, 30000);
  });
  // The peer's list keeps growing: one request from the first command and one from this one make
  // two before time passes.
  passOnceWaiting(2);
  EXPECT_TRUE(retried.get());
  // One request without retry and two with it make three.
  EXPECT_EQ(m_peer.requests().size(), 3u);
}

TEST_F(CommandSenderTest, WithoutAnInformationServerTheExchangeFailsWithMinusOne) {
  // The port comes from a peer that is gone when its block ends, so the number was valid but
  // nobody listens there any more.
  int unused;
  {
    ScriptedPeer gone;
    unused = gone.port();
  }
  CCommandSender sender(unused, m_runState);
  // Construction does not fail when there is no server; the missing connection shows here and in
  // the result of the command.
  EXPECT_FALSE(sender.connected());
  DWORD result = 0;
  EXPECT_FALSE(sender.IOCommand(kScanNow, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                0, nullptr, 0, &result, true, false, 60000));
  EXPECT_EQ(result, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vg::entproduct
