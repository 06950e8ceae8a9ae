// Routers talking over real sockets: three routers A > B > C of one host id tree on loopback,
// each with its transport (plain and TLS hops), end-to-end keys and an SDK channel; SDK clients
// at A and C exchange messages at every level through B; datagrams, a refused primary route,
// hostile peers and datagrams at B.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_heartbeat.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/router/sl_tables.h"
#include "mgmt/router/tests/hop_router.h"
#include "mgmt/router/tests/router_keys.h"
#include "mgmt/router/tests/sdk_test_client.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"
#include "platform/nvsc/tests/nvsc_fixture.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/test_pki.h"

namespace vg::mgmt::router {
namespace {

using namespace platform::nvsc;

std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  std::mt19937 random(seed);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

std::string logText(const char* name) {
  std::ifstream in(debugLogFilePath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct HopsTest : ::testing::Test {
  static inline std::unique_ptr<Pki> pki;
  static void SetUpTestSuite() { pki = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki.reset(); }
  vg::testing::TempHostRoot root;

  void SetUp() override {
    std::filesystem::remove(debugLogFilePath(kInfoLogName));
    std::filesystem::remove(debugLogFilePath(kWarningLogName));
    ASSERT_EQ(BQX_openInfoLog(nullptr), 0);
    ASSERT_EQ(BQX_openWarningLog(nullptr), 0);
  }
  void TearDown() override {
    BQX_closeInfoLog();
    BQX_closeWarningLog();
    clearErrStack();
  }
  std::unique_ptr<HopRouter> router(const std::string& parent, unsigned char guid, bool ioThreads = true,
                                    std::map<std::string, std::string> extra = {}) {
    return std::make_unique<HopRouter>(*pki, root.path() / std::to_string(guid), parent, guid,
                                       vg::testing::freeTcpPort(), ioThreads, std::move(extra));
  }
  // A TCP connection to a router's OuterPort that negotiated plain.
  static Conn plainPeer(std::uint16_t port) {
    NVSC_Conn* client = nullptr;
    EXPECT_EQ(NVSC_Socket_Initiate(kNvscTcp, 0, &client), 0);
    const NVSC_AddrInfo address = addressOf("127.0.0.1", port);
    EXPECT_EQ(NVSC_Socket_Connect(&address, nullptr, client), 0);
    NVSC_Conn_Set_Timeout(10, client);
    EXPECT_EQ(NVSC_Nego_Send(nullptr, kNvscModePlain, client), 0);
    return Conn(client);
  }
  static bool closedByRouter(NVSC_Conn* client, int seconds = 20) {
    NVSC_Conn_Set_Timeout(seconds, client);
    char byte = 0;
    const int got = NVSC_Recv(client, &byte, 1);
    return got == 0 || got == kNvscError;
  }
};

// One SDK message from `from` to `to` and the same bytes out at `to`.
void expectCarried(RawClient& from, RawClient& to, const std::string& toHost, std::uint16_t level,
                   std::size_t bodySize, std::uint16_t type) {
  auto request = slMessage(to.token, from.token, level, kSlRequest, type, SlRequestId{1, -1, 42, 7});
  const auto body = pattern(bodySize, type);
  request.insert(request.end(), body.begin(), body.end());
  (void)toHost;
  from.send(request);
  const auto arrived = to.receive();
  ASSERT_TRUE(arrived) << "level " << level;
  EXPECT_EQ(*arrived, request) << "level " << level;
}

TEST_F(HopsTest, ClientsAtAAndCTalkThroughBAtEveryLevelAndAMegabyteCrossesInSegments) {
  auto a = router("", 1);
  auto b = router(a->hostId, 2);
  auto c = router(b->hostId, 3);
  a->addKeys(pki->root.path(), "a", {{b.get(), "b"}, {c.get(), "c"}});
  b->addKeys(pki->root.path(), "b", {{a.get(), "a"}, {c.get(), "c"}});
  c->addKeys(pki->root.path(), "c", {{a.get(), "a"}, {b.get(), "b"}});
  // A peer trickling a header into B holds one of B's connections the whole time.
  Conn trickler = plainPeer(b->outerPort);
  ASSERT_TRUE(sendAll(trickler.get(), std::string("\x00\x00\x01", 3)));

  RawClient alice(a->sdkPort), bob(b->sdkPort), carol(c->sdkPort);
  for (std::uint16_t level = 0; level <= 5; ++level) {
    SCOPED_TRACE(level);
    expectCarried(alice, carol, c->hostId, level, 100, static_cast<std::uint16_t>(600 + level));
    expectCarried(carol, alice, a->hostId, level, 100, static_cast<std::uint16_t>(610 + level));
    expectCarried(alice, bob, b->hostId, level, 10, static_cast<std::uint16_t>(620 + level));
  }
  // Long enough to be cut into segments under the window; relayed whole segment by segment.
  ASSERT_TRUE(carol.socket.setReceiveTimeout(60000).ok());
  expectCarried(alice, carol, c->hostId, 2, 1 << 20, 700);
  ASSERT_TRUE(sendAll(trickler.get(), std::string("\x40", 1)));

  const std::string info = logText(kInfoLogName);
  for (const char* line : {"UNUSUAL: Connect to 127.0.0.1:", "NORMAL: Calling BQX_route",
                           "UNUSUAL: Send a relay message", "UNUSUAL: Recv a message header"})
    EXPECT_NE(info.find(line), std::string::npos) << line;
  EXPECT_EQ(logText(kWarningLogName).find("security level mismatch"), std::string::npos);
}

TEST_F(HopsTest, HeartbeatClassTravelsByDatagramAndARefusedPrimaryFallsBack) {
  // A sends without threads of its own: the test drives its writer pass.
  auto a = router("", 1, false);
  auto b = router(a->hostId, 2);
  auto c = router(b->hostId, 3);
  RawClient alice(a->sdkPort), bob(b->sdkPort), carol(c->sdkPort);
  const auto oneWay = [&](RawClient& to, const std::string& host, std::uint16_t transportClass,
                          std::size_t size, std::uint16_t type) {
    auto message = slMessage(to.token, alice.token, 0, kSlOneWay, type);
    const auto body = pattern(size, type);
    message.insert(message.end(), body.begin(), body.end());
    EXPECT_EQ(a->context->e2e().BQX_E2Esend(host, 0, 0, 1, 1, transportClass, 0, -1, message), 0);
    std::unique_ptr<PriQueueElement> element;
    EXPECT_EQ(a->context->queue().dequeue(element), 0);
    return element;
  };
  const auto received = [](RawClient& client, std::uint16_t type) {
    auto arrived = client.receive();
    return arrived && headerOf(*arrived).type == type;
  };
  // Datagrams B must survive first: too short, longer than announced, announcing too much.
  {
    NVSC_Conn* udp = nullptr;
    ASSERT_EQ(NVSC_Socket_Initiate(kNvscUdp, 0, &udp), 0);
    Conn owned(udp);
    const NVSC_AddrInfo to = addressOf("127.0.0.1", b->outerPort);
    unsigned char bytes[200] = {};
    const std::pair<std::uint32_t, int> cases[] = {{0, 3}, {100, 120}, {70000, 200}, {0xFFFFFFFF, 8}};
    for (const auto& [announced, sent] : cases) {
      bytes[0] = static_cast<unsigned char>(announced >> 24);
      bytes[1] = static_cast<unsigned char>(announced >> 16);
      bytes[2] = static_cast<unsigned char>(announced >> 8);
      bytes[3] = static_cast<unsigned char>(announced);
      EXPECT_EQ(NVSC_SendTo(udp, &to, nullptr, bytes, sent), sent);
    }
  }
  auto heartbeat = oneWay(carol, c->hostId, 2, 50, 801);
  a->transport().writeElement(0, *heartbeat);
  EXPECT_TRUE(received(carol, 801));
  EXPECT_NE(logText(kInfoLogName).find("NORMAL: Recv a UDP message from 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(a->transport().table()->entry(0).conn_hdl, nullptr);  // no connection was opened

  // Too long for a datagram: when the primary route's UDP send fails, TCP carries it.
  auto large = oneWay(bob, b->hostId, 2, 70000, 802);
  large->route += "+" + large->route;
  a->transport().writeElement(0, *large);
  EXPECT_TRUE(received(bob, 802));

  // A primary route that refuses: the fallback after '+' carries it.
  auto refused = oneWay(carol, c->hostId, 1, 50, 803);
  const std::uint16_t dead = vg::testing::freeTcpPort();
  refused->route = "127.0.0.1:" + std::to_string(dead) + "+" + refused->route;
  a->transport().writeElement(0, *refused);
  EXPECT_TRUE(received(carol, 803));
  const std::string info = logText(kInfoLogName);
  EXPECT_NE(info.find("NVSC_Socket_Conect ip: [127.0.0.1], next_hop: [NULL]"), std::string::npos);
  EXPECT_NE(info.find("KHV_ERR_SOCKET_CONNECT_FAILED without bqx_next_start"), std::string::npos);

  // A host without a connection while another writer holds the turn: the message is parked and
  // whoever holds the turn next sends it.
  ConnTable& table = *a->transport().table();
  ASSERT_EQ(table.takeConnQueueTurn(1), 1);
  auto parked = oneWay(bob, b->hostId, 1, 50, 805);
  parked->route = "127.0.0.1:" + std::to_string(b->outerPort) + "|127.0.0.1:1";  // a new host text
  a->transport().writeElement(0, *parked);
  EXPECT_EQ(table.connQueueSize(), 1u);
  table.releaseConnQueueTurn(1);
  auto node = table.getConnQueue();
  ASSERT_TRUE(node);
  EXPECT_EQ(a->transport().BQX_writeToHost(0, node->message, node->nextHop, node->nextHop, node->security), 0);
  EXPECT_TRUE(received(bob, 805));

  // An expired message is dropped before any hop.
  auto expired = oneWay(carol, c->hostId, 1, 50, 804);
  expired->sendTime = nowSeconds(platform::clock()) - 100;
  expired->lifetime = 90;
  a->transport().writeElement(0, *expired);
  EXPECT_NE(logText(kInfoLogName).find("EXCEPTION: Message timeout"), std::string::npos);
}

// A plain heartbeat to a server at another router leaves as a datagram: tcpdump on the loopback
// interface sees it go to B's OuterPort, and the directory module at B receives the 205.
TEST_F(HopsTest, APlainHeartbeatToAServerAtAnotherRouterGoesAsADatagram) {
  const std::filesystem::path tcpdump = "/usr/bin/tcpdump";
  ASSERT_TRUE(std::filesystem::exists(tcpdump)) << "tcpdump is not installed";
  auto a = router("", 1);
  auto b = router(a->hostId, 2);
  a->addKeys(pki->root.path(), "a", {{b.get(), "b"}});
  b->addKeys(pki->root.path(), "b", {{a.get(), "a"}});
  RawClient module(b->sdkPort);
  module.send(slMessage(b->context->config().settings()->selfTokenText, module.token,
                        b->context->messageTypes().BQX_getMsgSecurity(105), kSlRequest, 105, SlRequestId{1, -1, 1, 1}));
  ASSERT_TRUE(module.receive());
  // A's server at B, in work hours, due now, its last heartbeat answered: a plain one goes.
  ServerTable& servers = a->context->service().servers();
  const int index = servers.allocate(b->hostId);
  ASSERT_GE(index, 0);
  servers.clearBusy(static_cast<std::size_t>(index), [](BQX_ServerEntry& entry) {
    entry.primaryActive = 1;
    entry.heartbeatInterval = 60;
    entry.inWorkHours = 1;
    entry.lastHeartbeatOk = 1;
    entry.nextHeartbeat = static_cast<std::uint32_t>(wallSeconds());
  });

  const auto capture = root.path() / "heartbeat.pcap";
  vg::testing::ChildProgram dump(tcpdump.string(), {"-i", "lo", "-n", "-U", "-w", capture.string(), "udp", "and",
                                                    "dst", "port", std::to_string(b->outerPort)});
  // The file gets its header once the capture runs.
  ASSERT_TRUE(dump.waitFor([&] {
    std::error_code ignored;
    return std::filesystem::file_size(capture, ignored) >= 24 && !ignored;
  }, 30000));
  (void)a->context->service().heartbeats().heartbeatPass();
  bool beat = false;
  while (auto frame = module.receive()) {
    if (headerOf(*frame).type == AG_HOST_HEARTBEAT) {
      beat = true;
      break;
    }
  }
  EXPECT_TRUE(beat);
  EXPECT_TRUE(dump.waitFor([&] { return std::filesystem::file_size(capture) > 24; }, 30000));
  (void)dump.stop();
}

TEST_F(HopsTest, ProxiesOfTheRouteAreTriedInOrderAndCarryTheHop) {
  auto a = router("", 1, false);
  auto b = router(a->hostId, 2);
  RawClient alice(a->sdkPort), bob(b->sdkPort);
  const std::uint16_t httpPort = vg::testing::freeTcpPort(), socksPort = vg::testing::freeTcpPort();
  const auto config = root.path() / "tinyproxy.conf";
  std::ofstream(config) << "Port " << httpPort << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                        << "LogLevel Warning\n";
  vg::testing::ChildProgram http("/usr/bin/tinyproxy", {"-d", "-c", config.string()});
  vg::testing::ChildProgram socks("/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", std::to_string(socksPort)});
  ASSERT_TRUE(http.waitForTcpPort(httpPort));
  ASSERT_TRUE(socks.waitForTcpPort(socksPort));
  const std::string dead = "127.0.0.1:" + std::to_string(vg::testing::freeTcpPort());
  const std::string hostB = "127.0.0.1:" + std::to_string(b->outerPort);
  // A refusing proxy first, then the working one; a refused host first, then B.
  const std::string routes[] = {
      dead + "&|127.0.0.1:" + std::to_string(httpPort) + "&" + hostB,
      "127.0.0.1:" + std::to_string(socksPort) + "*" + dead + "|" + hostB,
  };
  std::uint16_t type = 900;
  for (const std::string& route : routes) {
    SCOPED_TRACE(route);
    auto message = slMessage(bob.token, alice.token, 0, kSlOneWay, ++type);
    ASSERT_EQ(a->context->e2e().BQX_E2Esend(b->hostId, 0, 0, 1, 1, 1, 0, -1, message), 0);
    std::unique_ptr<PriQueueElement> element;
    ASSERT_EQ(a->context->queue().dequeue(element), 0);
    element->route = route;
    a->transport().writeElement(0, *element);
    const auto arrived = bob.receive();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(headerOf(*arrived).type, type);
  }
  const std::string info = logText(kInfoLogName);
  EXPECT_NE(info.find("[addition] try-[1] NVSC_Socket_Conect proxy ip fail"), std::string::npos);
  EXPECT_NE(info.find("[addition] try-[2] NVSC_Socket_Conect proxy ip success"), std::string::npos);
}

TEST_F(HopsTest, HostilePeersAreClosedWhileOthersGoOn) {
  auto b = router("", 2, true, {{"RML_MAX_MESSAGE_SIZE", "1048576"}});
  const std::string self = "127.0.0.1:4000";
  const Bytes body(40, 0x41);
  const auto asText = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  Bytes unequal = hopMessage(self, b->hostId, 0, body);
  unequal[9] ^= 1;  // body length one off
  Bytes badSum = hopMessage(self, b->hostId, 0, body);
  badSum[19] ^= 0x10;
  Bytes huge = hopMessage(self, b->hostId, 0, body);
  {
    // 4 GiB announced, header and body lengths adding up to it: refused before any allocation.
    const std::uint32_t headerLength = static_cast<std::uint32_t>(huge[4] << 8 | huge[5]);
    const std::uint32_t bodyLength = 0xFFFFFFFFu - headerLength;
    huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
    for (int i = 0; i < 4; ++i) huge[6 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bodyLength >> (24 - 8 * i));
  }
  const struct {
    const char* name;
    std::string bytes;
    const char* warning;
  } cases[] = {
      {"lengths do not add up", asText(unequal), nullptr},
      {"4 GiB", asText(huge), nullptr},
      {"a bad checksum", asText(badSum), nullptr},
      {"another host's name", asText(hopMessage("10.1.2.3:4343", b->hostId, 0, body)), "does not stand for"},
      {"level 2 over a plain hop", asText(hopMessage(self, b->hostId, 2, body)), "security level mismatch"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Conn peer = plainPeer(b->outerPort);
    // Byte by byte: the reader assembles the header over several passes.
    for (const char byte : test.bytes.substr(0, 12)) ASSERT_TRUE(sendAll(peer.get(), std::string(1, byte)));
    (void)sendAll(peer.get(), test.bytes.substr(12));
    EXPECT_TRUE(closedByRouter(peer.get()));
    if (test.warning) {
      EXPECT_NE(logText(kWarningLogName).find(test.warning), std::string::npos);
    }
  }
  // A message for a host behind B that has no hops left: B drops it and keeps the connection.
  {
    Conn peer = plainPeer(b->outerPort);
    FakeResolver names;
    std::mutex lock;
    RmlHeaders headers(names, lock);
    ASSERT_EQ(headers.BQX_refreshRscHostID(self), 0);
    Bytes spent = hopMessage(self, b->hostId + ">127.0.0.1:9", 0, body);
    for (int hop = 0; hop < 32 && (spent[12] << 8 | spent[13]) != 0; ++hop)
      ASSERT_EQ(headers.rewriteRMLHeader(spent), 0);
    ASSERT_EQ(spent[12] << 8 | spent[13], 0);
    ASSERT_TRUE(sendAll(peer.get(), asText(spent)));
    ASSERT_TRUE(vg::testing::becomes(
        [&] {
          return logText(kInfoLogName).find("KHV_ERR_E2E_TTL_EAT_SELF self_hostID: 127.0.0.1:" +
                                            std::to_string(b->outerPort)) != std::string::npos;
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(closedByRouter(peer.get(), 1));
  }
  // Level 3 needs no cipher on the hop (3 mod 3 is 0): the connection stays and is B's entry for
  // that host; its body is no envelope, so the message is dropped further on.
  Conn good = plainPeer(b->outerPort);
  ASSERT_TRUE(sendAll(good.get(), asText(hopMessage(self, b->hostId, 3, body))));
  ASSERT_TRUE(vg::testing::becomes(
      [&] { return logText(kInfoLogName).find("Recv a message header (entry:") != std::string::npos; },
      std::chrono::seconds(20)));
  EXPECT_NE(logText(kInfoLogName).find(", 0, 127.0.0.1:4000)"), std::string::npos);
}

// A next hop that takes each connection and its first bytes, then resets it: a message longer
// than the two sockets can hold never gets through. After the two reconnects the send is a
// failure and the message is still the caller's, for its fallback route.
TEST_F(HopsTest, ASendFailingOnTwoNewConnectionsIsReportedAndTheMessageStays) {
  auto a = router("", 1, false);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::atomic<int> accepted{0};
  std::thread resetter([&] {
    for (;;) {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) return;  // the test is over
      ++accepted;
      char byte = 0;
      (void)::recv(peer, &byte, 1, 0);  // the negotiation's marker
      const linger reset{1, 0};
      (void)::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(peer);
    }
  });
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  Bytes message(std::size_t{32} << 20, 0x41);
  EXPECT_EQ(a->transport().BQX_writeToHost(0, message, host, host, 0), KHV_ERR_TCP_SEND_FAILED);
  EXPECT_EQ(message.size(), std::size_t{32} << 20);
  // The first connection and two new ones; the last, opened when the send gave up, stays the
  // entry's for the next message (it may still wait in the listener's queue).
  EXPECT_TRUE(vg::testing::becomes([&] { return accepted.load() == 3; }, std::chrono::seconds(20)));
  ::shutdown(listener, SHUT_RDWR);
  resetter.join();
  ::close(listener);
  EXPECT_NE(logText(kInfoLogName).find("failed after two reconnects"), std::string::npos);
}

// Two writers sending to one host. While the first sends (a message longer than the sockets
// hold, so it waits for the next hop to read), the second's messages go on the entry's write
// queue and the first sends them right after its own, in order; then both send at once, and each
// writer's messages arrive in the order it sent them.
TEST_F(HopsTest, TwoWritersToOneHostKeepEachWritersOrder) {
  auto a = router("", 1, false);
  const std::uint16_t port = vg::testing::freeTcpPort();
  NVSC_Conn* listening = nullptr;
  ASSERT_EQ(NVSC_Socket_Listen(kNvscTcp, port, &listening, kNvscListenLoopback, 0), 0);
  Conn listener(listening);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  constexpr std::size_t kLong = std::size_t{32} << 20;
  constexpr std::size_t kShort = 4096;
  constexpr int kEach = 200;
  // A message: the writer's number, then its sequence number, then filler.
  const auto numbered = [](unsigned char writer, std::uint32_t sequence, std::size_t size) {
    Bytes message(size, 0x5A);
    message[0] = writer;
    std::memcpy(&message[1], &sequence, sizeof sequence);
    return message;
  };
  // The connection is open before the two begin.
  const Bytes opening = numbered(0, 0, kShort);
  Bytes sent = opening;
  ASSERT_EQ(a->transport().BQX_writeToHost(0, sent, host, host, 0), 0);
  NVSC_Conn* accepted = nullptr;
  NVSC_AddrInfo peer{};
  ASSERT_EQ(NVSC_Socket_Accept(listener.get(), &peer, &accepted), 0);
  Conn hop(accepted);
  NVSC_Conn_Set_Timeout(30, hop.get());
  int mode = kNvscModeEither;
  ASSERT_EQ(NVSC_Nego_Recv(nullptr, &mode, hop.get()), 0);
  ASSERT_TRUE(receiveSome(hop.get(), kShort) == std::string(opening.begin(), opening.end()));

  ConnTable& table = *a->transport().table();
  const auto sending = [&](int writer) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      BQX_ConnEntry& entry = table.entry(i);
      std::lock_guard lock(entry.lock);
      if (entry.remote_addr == host && entry.writer == writer) return true;
    }
    return false;
  };
  std::atomic<int> failures{0};
  std::atomic<bool> queued{false};
  std::thread first([&] {
    Bytes message = numbered(0, 0, kLong);
    if (a->transport().BQX_writeToHost(0, message, host, host, 0) != 0) ++failures;
    for (std::uint32_t i = 1; i <= kEach; ++i) {
      message = numbered(0, i, kShort);
      if (a->transport().BQX_writeToHost(0, message, host, host, 0) != 0) ++failures;
    }
  });
  std::thread second([&] {
    if (!vg::testing::becomes([&] { return sending(0); }, std::chrono::seconds(20))) ++failures;
    for (std::uint32_t i = 1; i <= kEach; ++i) {
      if (i == kEach / 2 + 1) queued = true;  // the first half waits on the entry's queue
      Bytes message = numbered(1, i, kShort);
      if (a->transport().BQX_writeToHost(1, message, host, host, 0) != 0) ++failures;
    }
  });
  // The next hop reads once the first half of the second writer's messages is queued.
  EXPECT_TRUE(vg::testing::becomes([&] { return queued.load(); }, std::chrono::seconds(20)));
  const std::string longOne = receiveSome(hop.get(), kLong);
  std::vector<std::pair<int, std::uint32_t>> arrived;
  for (int n = 0; n < 2 * kEach; ++n) {
    const std::string bytes = receiveSome(hop.get(), kShort);
    if (bytes.size() != kShort) break;
    std::uint32_t sequence = 0;
    std::memcpy(&sequence, bytes.data() + 1, sizeof sequence);
    arrived.emplace_back(static_cast<unsigned char>(bytes[0]), sequence);
  }
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(longOne.size(), kLong);
  EXPECT_EQ(longOne[0], 0);
  EXPECT_EQ(longOne[kLong - 1], 0x5A);
  ASSERT_EQ(arrived.size(), 2u * kEach);
  // Right after the long one: the second writer's queued half, in order.
  for (int i = 0; i < kEach / 2; ++i)
    EXPECT_EQ(arrived[static_cast<std::size_t>(i)], std::make_pair(1, static_cast<std::uint32_t>(i + 1))) << i;
  std::uint32_t next[2] = {1, 1};
  for (const auto& [writer, sequence] : arrived) {
    ASSERT_TRUE(writer == 0 || writer == 1);
    EXPECT_EQ(sequence, next[writer]) << "writer " << writer;
    next[writer] = sequence + 1;
  }
  EXPECT_NE(logText(kInfoLogName).find("Write Queue"), std::string::npos);
}

// A short message skips the writers when nothing waits: sent on the caller's thread over the open
// connection with the writer's hop header, or dropped as the writer drops an expired one. What
// needs a writer (no connection yet, a long message) is left to the queue.
TEST_F(HopsTest, AShortPlainMessageGoesWithoutTheQueueWhenNothingWaits) {
  auto a = router("", 1);
  const std::uint16_t port = vg::testing::freeTcpPort();
  NVSC_Conn* listening = nullptr;
  ASSERT_EQ(NVSC_Socket_Listen(kNvscTcp, port, &listening, kNvscListenLoopback, 0), 0);
  Conn listener(listening);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  RscLayer& transport = a->transport();
  PriorityQueue& queue = a->context->queue();
  const auto body = pattern(1000, 5);
  const auto direct = [&](std::uint16_t level, const std::vector<unsigned char>& bytes,
                          std::int32_t sendTime = 0, std::int32_t lifetime = -1) {
    return transport.BQX_sendWithoutQueue(host, host, level, 1, 1, sendTime, lifetime, bytes.data(),
                                          static_cast<std::int32_t>(bytes.size()));
  };
  // The next hop's next message, hop header and all.
  NVSC_Conn* accepted = nullptr;
  const auto nextMessage = [&] {
    const std::string head = receiveSome(accepted, 10);
    if (head.size() != 10) return std::string();
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    const std::uint32_t total = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | p[2] << 8 | p[3];
    return head + receiveSome(accepted, total - 10);
  };
  const auto endsWith = [](const std::string& message, const std::vector<unsigned char>& bytes) {
    return message.size() > bytes.size() &&
           std::memcmp(bytes.data(), message.data() + message.size() - bytes.size(), bytes.size()) == 0;
  };

  EXPECT_FALSE(direct(0, body));  // no connection: a writer opens one
  auto queued = std::make_unique<std::uint8_t[]>(body.size());
  std::memcpy(queued.get(), body.data(), body.size());
  ASSERT_EQ(queue.enqueue(host, host, 0, 1, 0, 1, 0, -1, queued, static_cast<std::int32_t>(body.size())), 0);
  NVSC_AddrInfo peer{};
  ASSERT_EQ(NVSC_Socket_Accept(listener.get(), &peer, &accepted), 0);
  Conn hop(accepted);
  NVSC_Conn_Set_Timeout(30, hop.get());
  int mode = kNvscModeEither;
  ASSERT_EQ(NVSC_Nego_Recv(nullptr, &mode, hop.get()), 0);
  const std::string byWriter = nextMessage();
  EXPECT_TRUE(endsWith(byWriter, body));
  ASSERT_TRUE(vg::testing::becomes([&] { return queue.idle(); }, std::chrono::seconds(20)));

  const auto second = pattern(1000, 6);
  EXPECT_TRUE(direct(0, second));
  const std::string without = nextMessage();
  EXPECT_TRUE(endsWith(without, second));
  EXPECT_EQ(without.size(), byWriter.size());  // the same hop header
  EXPECT_FALSE(direct(1, body));                        // no TLS connection yet
  EXPECT_FALSE(direct(0, pattern(16 * 1024 + 1, 7)));  // long
  EXPECT_TRUE(direct(0, pattern(1000, 8), 1, 0));      // expired long ago: dropped
  const auto last = pattern(1000, 9);
  EXPECT_TRUE(direct(0, last));
  EXPECT_TRUE(endsWith(nextMessage(), last));
  EXPECT_NE(logText(kInfoLogName).find("EXCEPTION: Message timeout"), std::string::npos);
}

TEST_F(HopsTest, IdleConnectionsAreClosedWhenIdleConnectionsAreToBeClosed) {
  auto b = router("", 2, true, {{"CLOSE_IDLE_CONN", "1"}, {"MAX_IDLE_TIME", "1"}});
  Conn peer = plainPeer(b->outerPort);
  const Bytes body(40, 0x41);
  const Bytes message = hopMessage("127.0.0.1:4000", b->hostId, 0, body);
  ASSERT_TRUE(sendAll(peer.get(), std::string(message.begin(), message.end())));
  EXPECT_TRUE(closedByRouter(peer.get()));
  EXPECT_NE(logText(kInfoLogName).find("from BQX_disconnector conn_table["), std::string::npos);
}

TEST(WriterRules, ExpiryFloorIdleSleepAndAddresses) {
  EXPECT_TRUE(isMsgExpired(1000, 90, 1100));
  EXPECT_FALSE(isMsgExpired(1000, -1, 999999));
  EXPECT_FALSE(isMsgExpired(1000, 0, 1000));
  EXPECT_TRUE(isMsgExpired(1000, 0, 1001));

  EXPECT_EQ(applySecurityFloor(3, 2), 2);  // 0 < 2: raised to the floor
  EXPECT_EQ(applySecurityFloor(2, 4), 2);  // 2 < 1 does not hold
  EXPECT_EQ(applySecurityFloor(4, 0), 4);

  // Last used 100 s ago of a 300 s limit: the next look is in 200 s.
  EXPECT_EQ(idleSleepSeconds({0, 9900, 0}, 10000, 300), 200);
  EXPECT_EQ(idleSleepSeconds({}, 10000, 300), 300);
  EXPECT_EQ(idleSleepSeconds({9600}, 10000, 300), 1);

  NVSC_AddrInfo address{};
  EXPECT_EQ(transformReceiverInfo("10.0.0.1:4343", address), 0);
  EXPECT_STREQ(address.host, "10.0.0.1");
  EXPECT_EQ(address.port, 4343);
  for (const char* bad : {"10.0.0.1", ":80", "h:0", "h:-1", "h:"}) EXPECT_NE(transformReceiverInfo(bad, address), 0) << bad;
  EXPECT_NE(transformReceiverInfo(std::string(256, 'h') + ":80", address), 0);
}

}  // namespace
}  // namespace vg::mgmt::router
