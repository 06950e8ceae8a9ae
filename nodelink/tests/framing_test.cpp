// Package send and receive, chunking, time-outs and the socket helpers over real sockets.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "nodelink/agent_api.h"
#include "nodelink/connect.h"
#include "nodelink/node_link.h"
#include "nodelink/tests/loopback.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"

namespace vg::nodelink {
namespace {

using namespace std::chrono_literals;
using testing::closeQuietly;

// Runs the package functions and socket helpers against real loopback and Unix sockets and checks
// return values, error words and the bytes that cross. package builds an outgoing package and
// recordSizes shows how it was cut into chunks. To test a deadline, a ManualClock is put in place,
// the call is started on a second thread, and the clock is advanced once that thread has looked at
// it; advancing earlier would move time before the deadline is set. setTimeout sets a socket
// time-out in milliseconds, where 0 means no limit.
void setTimeout(int descriptor, int option, int milliseconds) {
  timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ASSERT_EQ(::setsockopt(descriptor, SOL_SOCKET, option, &value, sizeof(value)), 0);
}

// CheckID stays 0 while TotalSize, CallbackPort and Reserved get values that sending must
// overwrite, so a header passed through unchanged is noticed. The copy is limited to size because
// one test asks for 27 bytes, one less than the header.
std::vector<char> package(std::size_t size, DWORD command = 0x2001) {
  std::vector<char> bytes(size, 'x');
  structCommandHeader header{};
  header.Command = command;
  header.Result = 7;
  header.Count = 3;
  header.TotalSize = 0xDEAD;
  header.CallbackPort = 0xBEEF;
  header.Reserved = 0xFFFF;
  std::memcpy(bytes.data(), &header, std::min(size, sizeof(header)));
  return bytes;
}

// Every send on a sequenced-packet socket arrives as one record: the chunks can be seen.
std::vector<std::size_t> recordSizes(int descriptor) {
  std::vector<std::size_t> sizes;
  // Larger than the biggest chunk used here, 8000 bytes: a record longer than the buffer would be
  // cut and its size misread.
  std::vector<char> record(70000);
  for (;;) {
    const ssize_t got = ::recv(descriptor, record.data(), record.size(), 0);
    // The loop ends at 0, the end of the stream, so the sending end has to be closed before this
    // is called; otherwise recv would block.
    if (got <= 0) break;
    sizes.push_back(static_cast<std::size_t>(got));
  }
  return sizes;
}

TEST(PackageSendTest, StampsTheHeaderAndKeepsTheCallersWords) {
  // The port lives in the process-wide AgentApi and is stamped on packages sent later, so the test
  // puts it back to 0 at its end.
  AgentApi::instance().setCallbackPort(1002);
  auto [client, server] = testing::tcpPair();
  auto bytes = package(kHeaderSize);
  DWORD error = 99;
  EXPECT_EQ(DUDU_SendData(client, bytes.data(), static_cast<int>(bytes.size()), &error), 28);
  EXPECT_EQ(error, 0u);
  const auto sent = testing::readExactly(server, kHeaderSize);
  ASSERT_EQ(sent.size(), kHeaderSize);
  structCommandHeader header;
  std::memcpy(&header, sent.data(), sizeof(header));
  EXPECT_EQ(header.CheckID, CMD_CHECK_ID);
  EXPECT_EQ(header.Command, 0x2001u);
  EXPECT_EQ(header.Result, 7u);
  EXPECT_EQ(header.Count, 3u);
  // Taken from the length passed to the call, not from the 0xDEAD in the caller's header.
  EXPECT_EQ(header.TotalSize, 28u);
  EXPECT_EQ(header.CallbackPort, 1002u);
  EXPECT_EQ(header.Reserved, 0u);
  // Little-endian on the wire.
  EXPECT_EQ(static_cast<unsigned char>(sent[0]), 0x21);
  EXPECT_EQ(static_cast<unsigned char>(sent[3]), 0x87);
  AgentApi::instance().setCallbackPort(0);
  closeQuietly(client);
  closeQuietly(server);
}

TEST(PackageSendTest, SendsInChunksOf8000Or1000) {
  struct Case {
    bool second;
    int chunk;
    std::size_t length;
    std::vector<std::size_t> records;
  };
  // DUDU_SendData has a fixed chunk of 8000; DUDU_SendData2 uses the chunk it is given, and 1000
  // when that is 0 or negative. The last record holds the remainder: 20000 = 8000 + 8000 + 4000,
  // and 7000 = 3000 + 3000 + 1000.
  const Case cases[] = {
      {false, 0, 20000, {8000, 8000, 4000}},
      {true, 0, 2500, {1000, 1000, 500}},
      {true, -5, 1000, {1000}},
      {true, 3000, 7000, {3000, 3000, 1000}},
  };
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    auto bytes = package(c.length);
    DWORD error = 0;
    const int sent =
        c.second
            ? DUDU_SendData2(pair[0], bytes.data(), static_cast<int>(c.length), &error, c.chunk, 0)
            : DUDU_SendData(pair[0], bytes.data(), static_cast<int>(c.length), &error);
    EXPECT_EQ(sent, static_cast<int>(c.length));
    ::close(pair[0]);
    EXPECT_EQ(recordSizes(pair[1]), c.records) << c.length << " bytes, chunk " << c.chunk;
    ::close(pair[1]);
  }
}

TEST(PackageSendTest, PausesAfterEveryChunkTheLastIncluded) {
  platform::ManualClock manual;
  platform::ScopedClock scope(manual);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  auto bytes = package(2000);
  // The sender needs its own thread: it sleeps on the manual clock, which only the test thread
  // moves.
  auto sending = std::async(std::launch::async, [&] {
    DWORD error = 0;
    return DUDU_SendData2(pair[0], bytes.data(), 2000, &error, 0, 500);
  });
  char record[2000];
  for (int chunk = 0; chunk < 2; ++chunk) {
    EXPECT_EQ(::recv(pair[1], record, sizeof(record), 0), 1000);
    // The sender sleeps 500 ms of clock time after each chunk, the last one too: once it looked
    // at the clock its sleep has its deadline.
    ASSERT_TRUE(manual.waitForLooks(manual.looks() + 1, 60s));
    // Still running after the second chunk as well, though all 2000 bytes are out by then: that is
    // the pause after the last chunk. Two steps of 500 ms let the call finish.
    EXPECT_EQ(sending.wait_for(0ms), std::future_status::timeout);
    manual.advance(500ms);
  }
  EXPECT_EQ(sending.get(), 2000);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(PackageSendTest, ShortOrInaccessiblePackages) {
  auto [client, server] = testing::tcpPair();
  auto bytes = package(27);
  DWORD error = 5;
  // Below 28 bytes there is no whole header: the call returns 0 with error 0 and sends nothing. A
  // null buffer is a failure instead, -1 with err::kNoaccess.
  EXPECT_EQ(DUDU_SendData(client, bytes.data(), 27, &error), 0);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(DUDU_SendData(client, nullptr, 100, &error), -1);
  EXPECT_EQ(error, err::kNoaccess);
  EXPECT_EQ(DUDU_ReceiveData(client, nullptr, 100, &error), -1);
  EXPECT_EQ(error, err::kNoaccess);
  closeQuietly(client);
  // Nothing was sent: the peer sees the end of the stream at once.
  char byte;
  EXPECT_EQ(::recv(server, &byte, 1, 0), 0);
  closeQuietly(server);
}

TEST(PackageReceiveTest, KeepsWhatFitsAndDrainsTheRest) {
  auto [client, server] = testing::tcpPair();
  auto reply = package(5000);
  structCommandHeader header{CMD_CHECK_ID, 1, 0, 0, 5000, 0, 0};
  std::memcpy(reply.data(), &header, sizeof(header));
  for (std::size_t i = kHeaderSize; i < reply.size(); ++i) reply[i] = static_cast<char>(i);
  reply.push_back('!');  // the first byte of whatever follows the package
  ASSERT_EQ(::send(server, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
  char buffer[132] = {};
  DWORD error = 1;
  // The return value is the package's full size, not the 132 bytes stored. The other 4868 bytes
  // are read and dropped so that the next read starts at whatever follows; if they stayed in the
  // stream, '!' would not come next.
  EXPECT_EQ(DUDU_ReceiveData(client, buffer, sizeof(buffer), &error), 5000);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(std::memcmp(buffer, reply.data(), sizeof(buffer)), 0);
  char next = 0;
  EXPECT_EQ(::recv(client, &next, 1, 0), 1);
  EXPECT_EQ(next, '!');
  closeQuietly(client);
  closeQuietly(server);
}

TEST(PackageReceiveTest, PeerClosingEarly) {
  struct Case {
    std::size_t sent;
    int expected;
  };
  // Nothing: 0; part of a header: what came; a header promising more: the bytes counted.
  for (const Case c : {Case{0, 0}, Case{10, 10}, Case{40, 40}}) {
    auto [client, server] = testing::tcpPair();
    // At least a header's size even when 0 or 10 bytes are sent, because the whole header is
    // copied in below.
    auto bytes = package(c.sent < kHeaderSize ? kHeaderSize : c.sent);
    structCommandHeader header{CMD_CHECK_ID, 1, 0, 0, 100, 0, 0};
    std::memcpy(bytes.data(), &header, sizeof(header));
    if (c.sent) {
      ASSERT_EQ(::send(server, bytes.data(), c.sent, 0), static_cast<ssize_t>(c.sent));
    }
    // Closed before the receive starts: the bytes already sent are still delivered, then the
    // stream ends. In the case of 40 that is 12 bytes of data out of the 72 announced.
    closeQuietly(server);
    std::vector<char> buffer(200);
    DWORD error = 1;
    EXPECT_EQ(DUDU_ReceiveData(client, buffer.data(), 200, &error), c.expected) << c.sent;
    EXPECT_EQ(error, 0u);
    closeQuietly(client);
  }
}

TEST(PackageReceiveTest, TimesOutOnTheClockAndWaitsWithoutLimitAtZero) {
  platform::ManualClock manual;
  platform::ScopedClock scope(manual);
  auto [client, server] = testing::tcpPair();
  // The limit is set as an ordinary socket option, yet it runs on the replaceable clock: the 30 s
  // step below ends the wait without 30 s of real time passing.
  setTimeout(client, SO_RCVTIMEO, 30000);
  char buffer[64];
  auto receiving = std::async(std::launch::async, [&] {
    DWORD error = 0;
    const int got = DUDU_ReceiveData(client, buffer, sizeof(buffer), &error);
    return std::make_pair(got, error);
  });
  // Once the receiver looked at the clock its wait has its deadline.
  ASSERT_TRUE(manual.waitForLooks(manual.looks() + 1, 60s));
  EXPECT_EQ(receiving.wait_for(0ms), std::future_status::timeout);
  manual.advance(30s);
  const auto [got, error] = receiving.get();
  EXPECT_EQ(got, -1);
  EXPECT_EQ(error, err::kWsaTimedOut);

  // A time-out of 0 waits however long the clock runs.
  setTimeout(client, SO_RCVTIMEO, 0);
  auto waiting = std::async(std::launch::async, [&] {
    DWORD error = 0;
    return DUDU_ReceiveData(client, buffer, sizeof(buffer), &error);
  });
  // A day of clock time passes without ending the wait. The 20 ms below are real time and give a
  // wrong early return a chance to show.
  manual.advance(std::chrono::hours(24));
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  const auto reply = testing::replyPackage(0, 0);
  ASSERT_EQ(::send(server, reply.data(), reply.size(), 0), 28);
  EXPECT_EQ(waiting.get(), 28);
  closeQuietly(client);
  closeQuietly(server);
}

TEST(SocketHelperTest, ConnectsByNameOrAddressAndReportsFailures) {
  int port = 0;
  const int listener = testing::listenLoopback(&port);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SocketHandle socket = kInvalidSocketHandle;
    EXPECT_EQ(DUDU_ConnectSocketA(&socket, host, port, "TCP"), 0u) << host;
    EXPECT_NE(socket, kInvalidSocketHandle);
    EXPECT_EQ(DUDU_CloseSocket(&socket), 0u);
    EXPECT_EQ(socket, kInvalidSocketHandle);
  }
  SocketHandle wide = kInvalidSocketHandle;
  EXPECT_EQ(DUDU_ConnectSocketW(&wide, u"127.0.0.1", port, "tcp"), 0u);
  EXPECT_EQ(DUDU_CloseSocket(&wide), 0u);
  closeQuietly(listener);

  // The 5 shows that a failed connect overwrites the caller's handle with kInvalidSocketHandle.
  // The port refuses because its listener was closed above.
  SocketHandle socket = 5;
  EXPECT_EQ(DUDU_ConnectSocketA(&socket, "127.0.0.1", port, "tcp"), err::kWsaConnRefused);
  EXPECT_EQ(socket, kInvalidSocketHandle);
  EXPECT_EQ(DUDU_ConnectSocketA(&socket, "no-such-host.invalid", port, "tcp"),
            err::kWsaHostNotFound);
  EXPECT_EQ(DUDU_CloseSocket(&socket), 0u);  // invalid handle: nothing to close
}

TEST(SocketHelperTest, ABoundedConnectGivesUpOnAPeerThatNeverAnswersOnTheClock) {
  platform::ManualClock manual;
  platform::ScopedClock scope(manual);
  // A listener whose accept queue (backlog 0) is full: the kernel drops further connection
  // attempts without an answer, as a black-holed address would.
  int port = 0;
  const int listener = testing::listenLoopback(&port);
  // A second listen on the same socket replaces its backlog. With 0 the kernel still holds one
  // finished connection, and filler takes that place.
  ASSERT_EQ(::listen(listener, 0), 0);
  const int filler = testing::connectLoopback(port);
  ASSERT_GE(filler, 0);

  SocketHandle live = kInvalidSocketHandle;
  auto connecting = std::async(std::launch::async, [&] {
    SocketHandle socket = 5;
    const DWORD result = connectSocket(&socket, "127.0.0.1", port, "tcp", 5000);
    return std::make_pair(result, socket);
  });
  ASSERT_TRUE(manual.waitForLooks(manual.looks() + 1, 60s));
  EXPECT_EQ(connecting.wait_for(0ms), std::future_status::timeout);
  manual.advance(5s);
  const auto [result, socket] = connecting.get();
  EXPECT_EQ(result, err::kWsaTimedOut);
  EXPECT_EQ(socket, kInvalidSocketHandle);

  // Once the queue has room the same bounded connect succeeds; a port nobody listens on is
  // refused at once.
  const int accepted = testing::acceptOne(listener);
  // No accept is needed for this connection: the kernel finishes the handshake as soon as the
  // queue has a free place.
  EXPECT_EQ(connectSocket(&live, "127.0.0.1", port, "tcp", 5000), 0u);
  EXPECT_EQ(DUDU_CloseSocket(&live), 0u);
  for (int descriptor : {accepted, filler, listener}) closeQuietly(descriptor);
  EXPECT_EQ(connectSocket(&live, "127.0.0.1", port, "tcp", 5000), err::kWsaConnRefused);
  EXPECT_EQ(live, kInvalidSocketHandle);
}

TEST(SocketHelperTest, PassiveSocketTakesTheFirstFreeOfTenPorts) {
  const int base = testing::freePortRange(10);
  ASSERT_GT(base, 0);
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) busy.push_back(testing::occupyPort(base + i));
  // Goes in as the first port to try and comes out as the one bound. The ports base to base + 2
  // are taken, so base + 3 is the answer.
  int port = base;
  SocketHandle socket = kInvalidSocketHandle;
  ASSERT_EQ(DUDU_PassiveSocket(&socket, &port, "tcp"), 0u);
  EXPECT_EQ(port, base + 3);
  EXPECT_EQ(DUDU_CloseSocket(&socket), 0u);

  // base + 3 can be occupied now because the socket above was closed. With all ten busy the call
  // fails and leaves port as it was.
  for (int i = 3; i < 10; ++i) busy.push_back(testing::occupyPort(base + i));
  port = base;
  EXPECT_EQ(DUDU_PassiveSocket(&socket, &port, "tcp"), err::kWsaAddrInUse);
  EXPECT_EQ(port, base);
  EXPECT_EQ(socket, kInvalidSocketHandle);
  for (int descriptor : busy) closeQuietly(descriptor);

  // UDP binds but does not write the port back.
  port = base;
  ASSERT_EQ(DUDU_PassiveSocket(&socket, &port, "udp"), 0u);
  EXPECT_EQ(port, base);
  EXPECT_EQ(DUDU_CloseSocket(&socket), 0u);
}

}  // namespace
}  // namespace vg::nodelink
