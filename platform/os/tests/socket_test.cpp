// Sockets on loopback: connections, time-outs on the test clock, datagrams, Winsock error numbers.
#include "platform/os/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/socket_peer.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Exercises TCP, datagram and local sockets on this host and checks that failures carry Winsock
// numbers. connectOnLoopback supplies most tests with a listener, a client and the accepted server
// end, held in one Connection so that they stay open together. The time-out test installs a fast
// clock before it waits, so limits of many seconds pass in milliseconds. The peer tests ask which
// user owns the other end of a connection, once with a forked child that runs as another user.
struct Connection {
  Socket listener;
  Socket client;
  Socket server;
  SocketAddress serverSeenPeer;
};

// Connect comes before accept on the same thread: the kernel finishes the handshake in the
// listener's queue, so neither call needs the other to be running. Failures are recorded with
// EXPECT because ASSERT cannot leave a function that returns a value. Callers check server.valid()
// to learn whether the connection was made.
Connection connectOnLoopback(AddressFamily family = AddressFamily::Ipv4) {
  Connection c;
  // Port 0 lets the system pick a free port, so tests don't collide; localAddress() then gives the
  // real one.
  auto listener = Socket::listenOn(SocketAddress::loopback(0, family));
  EXPECT_TRUE(listener.ok()) << listener.code();
  if (!listener) return c;
  c.listener = std::move(*listener);
  auto client = Socket::open(family, SocketType::Stream);
  EXPECT_TRUE(client.ok());
  c.client = std::move(*client);
  EXPECT_TRUE(c.client.connect(*c.listener.localAddress(), 5000).ok());
  auto server = c.listener.accept(5000, &c.serverSeenPeer);
  EXPECT_TRUE(server.ok()) << server.code();
  if (server) c.server = std::move(*server);
  return c;
}

TEST(SocketTest, ConnectsSendsAndSeesPeerClose) {
  for (const AddressFamily family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
    Connection c = connectOnLoopback(family);
    ASSERT_TRUE(c.server.valid());
    EXPECT_EQ(c.serverSeenPeer, *c.client.localAddress());
    EXPECT_EQ(*c.server.peerAddress(), *c.client.localAddress());
    EXPECT_EQ(*c.client.peerAddress(), *c.listener.localAddress());

    ASSERT_TRUE(c.client.sendAll("hello", 5).ok());
    std::array<char, 16> buffer{};
    // TCP keeps no message boundaries, so the exact count is asked for instead of relying on one
    // receive to bring all five bytes.
    auto received = c.server.receiveAll(buffer.data(), 5);
    ASSERT_TRUE(received.ok());
    EXPECT_EQ(std::string(buffer.data(), *received), "hello");

    // A linger time above zero still ends the stream in order; a time of zero would reset the
    // connection and the server would see an error instead of the end.
    ASSERT_TRUE(c.client.setLinger(true, 30).ok());
    ASSERT_TRUE(c.client.close().ok());
    // The fallback 99 keeps a failed receive from passing as the zero that marks the end.
    EXPECT_EQ(c.server.receive(buffer.data(), buffer.size()).valueOr(99), 0u);  // end of stream
    EXPECT_TRUE(c.client.close().ok());  // closing twice is harmless
  }
}

TEST(SocketTest, SendsLargeBuffersWhole) {
  Connection c = connectOnLoopback();
  ASSERT_TRUE(c.server.valid());
  // 8 << 20 is 8,388,608 bytes, more than one send normally takes, so sendAll has to carry on
  // after partial writes. It may block until the other side reads, hence the separate thread.
  std::vector<unsigned char> sent(8 << 20);
  // The values wrap from 255 to 0, so a lost or repeated piece shows up unless its length is a
  // multiple of 256.
  std::iota(sent.begin(), sent.end(), 0);
  std::thread sender([&] { EXPECT_TRUE(c.client.sendAll(sent.data(), sent.size()).ok()); });
  std::vector<unsigned char> received(sent.size() + 1);
  auto count = c.server.receiveAll(received.data(), sent.size());
  // Join before the ASSERT below: it returns on failure, and destroying a thread that is still
  // joinable ends the process.
  sender.join();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, sent.size());
  received.resize(sent.size());
  EXPECT_EQ(received, sent);
}

TEST(SocketTest, ErrorsCarryWinsockNumbers) {
  // The probe takes a free port and gives it up at the end of the block, which leaves an address
  // where nothing listens.
  SocketAddress closedPort;
  {
    auto probe = Socket::listenOn(SocketAddress::loopback(0));
    ASSERT_TRUE(probe.ok());
    closedPort = *probe->localAddress();
  }
  auto refused = Socket::open(AddressFamily::Ipv4, SocketType::Stream);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->connect(closedPort, 5000).code(), err::kWsaConnRefused);

  auto listener = Socket::listenOn(SocketAddress::loopback(0));
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ(Socket::listenOn(*listener->localAddress()).code(), err::kWsaAddrInUse);

  Socket invalid;
  std::array<char, 4> buffer{};
  EXPECT_EQ(invalid.receive(buffer.data(), buffer.size()).code(), err::kWsaNotSocket);
  // No descriptor with this number is open, so closing it reports a bad file.
  EXPECT_EQ(Socket::adopt(1000000).close().code(), err::kWsaBadFile);
}

TEST(SocketTest, WaitsTimeOutOnTheClock) {
  ScaledClock fast(1000.0);  // 30 s of socket time pass in 30 ms
  ScopedClock scope(fast);
  Connection c = connectOnLoopback();
  ASSERT_TRUE(c.server.valid());
  std::array<char, 4> buffer{};

  ASSERT_TRUE(c.server.setReceiveTimeout(30000).ok());
  EXPECT_EQ(c.server.receiveTimeout().valueOr(0), 30000u);
  const MonoTime start = fast.monotonic();
  EXPECT_EQ(c.server.receive(buffer.data(), buffer.size()).code(), err::kWsaTimedOut);
  // Both readings come from the fast clock. Only the lower bound is checked, because each real
  // millisecond of scheduling delay counts as a full second here.
  EXPECT_GE(fast.monotonic() - start, std::chrono::seconds(30));

  // The time-out belongs to the socket: an adopted descriptor keeps it.
  Socket adopted = Socket::adopt(c.server.release());
  // release() left c.server without the descriptor, so adopted is now the one that closes it.
  EXPECT_EQ(adopted.receiveTimeout().valueOr(0), 30000u);

  EXPECT_EQ(c.listener.accept(20000).code(), err::kWsaTimedOut);
  // A limit of 0 only polls: nothing has been sent yet, so the time-out is reported at once. After
  // one byte arrives the wait succeeds.
  EXPECT_EQ(adopted.waitReadable(0), err::kWsaTimedOut);
  ASSERT_TRUE(c.client.sendAll("x", 1).ok());
  EXPECT_EQ(adopted.waitReadable(60000), err::kSuccess);
}

TEST(SocketTest, WaitsForAnyOfSeveralSockets) {
  Connection first = connectOnLoopback();
  Connection second = connectOnLoopback();
  ASSERT_TRUE(first.server.valid() && second.server.valid());
  ASSERT_TRUE(second.client.sendAll("!", 1).ok());
  std::array<SocketWait, 3> waits{};
  waits[0].descriptor = first.server.descriptor();
  waits[1].descriptor = second.server.descriptor();
  waits[2].descriptor = first.client.descriptor();
  waits[2].wantRead = false;
  waits[2].wantWrite = true;
  auto ready = waitForSockets(waits, 5000);
  ASSERT_TRUE(ready.ok());
  // The result counts ready entries: second.server has a byte to read and first.client has room to
  // send, while first.server received nothing.
  EXPECT_EQ(*ready, 2);
  EXPECT_FALSE(waits[0].readable);
  EXPECT_TRUE(waits[1].readable);
  EXPECT_TRUE(waits[2].writable);

  // Time stands still on this clock, so a zero limit has to return without waiting for it to move.
  ManualClock manual;
  ScopedClock scope(manual);
  std::array<SocketWait, 1> idle{};
  idle[0].descriptor = first.server.descriptor();
  EXPECT_EQ(waitForSockets(idle, 0).valueOr(-1), 0);
}

TEST(SocketTest, ExchangesDatagrams) {
  auto receiver = Socket::open(AddressFamily::Ipv4, SocketType::Datagram);
  auto sender = Socket::open(AddressFamily::Ipv4, SocketType::Datagram);
  ASSERT_TRUE(receiver.ok() && sender.ok());
  ASSERT_TRUE(receiver->bind(SocketAddress::loopback(0)).ok());
  // Binding the sender to loopback gives it a definite address, which the receiver's from is
  // compared with below.
  ASSERT_TRUE(sender->bind(SocketAddress::loopback(0)).ok());
  ASSERT_TRUE(sender->setBroadcast(true).ok());
  // A lost datagram then fails the test instead of hanging it.
  ASSERT_TRUE(receiver->setReceiveTimeout(5000).ok());
  const SocketAddress to = *receiver->localAddress();

  EXPECT_EQ(sender->sendTo("datagram", 8, to).valueOr(0), 8u);
  std::array<char, 16> buffer{};
  SocketAddress from;
  EXPECT_EQ(receiver->receiveFrom(buffer.data(), buffer.size(), &from).valueOr(0), 8u);
  EXPECT_EQ(std::string(buffer.data(), 8), "datagram");
  EXPECT_EQ(from, *sender->localAddress());

  // A datagram larger than the buffer is cut and reported.
  EXPECT_EQ(sender->sendTo("0123456789", 10, to).valueOr(0), 10u);
  // Four of the ten bytes fit. They are delivered although the call reports an error, and the rest
  // of the datagram is dropped.
  EXPECT_EQ(receiver->receiveFrom(buffer.data(), 4, &from).code(), err::kWsaMessageSize);
  EXPECT_EQ(std::string(buffer.data(), 4), "0123");
}

TEST(SocketTest, LocalSocketsConnectByPath) {
  testing::TempHostRoot root;
  auto address = SocketAddress::local(root.path() / "service.sock");
  ASSERT_TRUE(address.ok());
  auto listener = Socket::listenOn(*address);
  ASSERT_TRUE(listener.ok()) << listener.code();
  auto client = Socket::open(AddressFamily::Local, SocketType::Stream);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->connect(*address, 5000).ok());
  auto server = listener->accept(5000);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(listener->localAddress()->host(), (root.path() / "service.sock").string());
  ASSERT_TRUE(client->sendAll("ping", 4).ok());
  std::array<char, 4> buffer{};
  EXPECT_EQ(server->receiveAll(buffer.data(), 4).valueOr(0), 4u);

  // A local socket address has room for about a hundred characters of path on Linux, so 200 are
  // refused before any socket is made.
  EXPECT_EQ(SocketAddress::local(std::string(200, 'x')).code(), err::kFilenameExcedRange);
}

// The account behind a local connection is the connecting socket's owner, found among the
// host's other connections (both ends of each of these are on this host).
TEST(SocketPeerTest, TheLocalPeersUserIsTheOwnerOfTheConnectingSocket) {
  std::vector<Connection> others;
  for (int i = 0; i < 3; ++i) others.push_back(connectOnLoopback());
  Connection c = connectOnLoopback();
  EXPECT_EQ(localTcpPeerUid(c.server), currentUserId());
  // The lookup works from either end: seen from the client, the peer is the accepted server
  // socket.
  EXPECT_EQ(localTcpPeerUid(c.client), currentUserId());
}

TEST(SocketPeerTest, APeerOfAnotherUserIsNamedAsThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "a connection of another user needs root to make";
  constexpr uid_t kNobody = 65534;
  auto listener = Socket::listenOn(SocketAddress::loopback(0));
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener->localAddress()->port();
  // The pipe keeps the child alive while its connection is examined. The child's read returns once
  // every copy of the write end is closed, which is why the child closes its own copy first and
  // the parent closes the last one after the check.
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user's client: connects and keeps the connection until the pipe closes.
    ::close(hold[1]);
    // The group goes first, because a process that has given up root may no longer change its
    // groups. The exit codes 2 and 3 tell in the final status which step failed.
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    char byte = 0;
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  auto server = listener->accept(30000);
  // EXPECT, not ASSERT, so that a failed accept still gets to closing the pipe and reaping the
  // child.
  EXPECT_TRUE(server.ok());
  if (server) {
    EXPECT_EQ(localTcpPeerUid(*server), std::optional<std::uint32_t>(kNobody));
  }
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SocketAddressTest, ParsesNumericAddresses) {
  struct Case {
    const char* text;
    bool valid;
    AddressFamily family;
    const char* shown;
  };
  // IPv6 text is shown in brackets because fe80::1:2:5005 without them would read as one longer
  // address. A host name is refused, not looked up, and 300 does not fit in an octet.
  const Case cases[] = {
      {"127.0.0.1", true, AddressFamily::Ipv4, "127.0.0.1:5005"},
      {"10.1.2.3", true, AddressFamily::Ipv4, "10.1.2.3:5005"},
      {"::1", true, AddressFamily::Ipv6, "[::1]:5005"},
      {"fe80::1:2", true, AddressFamily::Ipv6, "[fe80::1:2]:5005"},
      {"300.1.1.1", false, {}, ""},
      {"host.example", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const auto& c : cases) {
    auto address = SocketAddress::parse(c.text, 5005);
    ASSERT_EQ(address.ok(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(address.code(), err::kWsaInvalid);
      continue;
    }
    EXPECT_EQ(address->family(), c.family);
    EXPECT_EQ(address->port(), 5005);
    EXPECT_EQ(address->toString(), c.shown);
  }
  EXPECT_EQ(SocketAddress::parse("127.0.0.1", 80)->ipv4Value(), 0x7F000001u);
  EXPECT_EQ(SocketAddress::broadcast(3000).host(), "255.255.255.255");
  // One byte is too short to hold even the address family.
  EXPECT_EQ(SocketAddress::fromNative("x", 1).code(), err::kWsaFault);
}

}  // namespace
}  // namespace vg::platform
