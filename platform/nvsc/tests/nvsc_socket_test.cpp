// The library's plain sockets: negotiation of a plain connection, time-outs, readiness over sets
// with descriptors beyond select's limit, datagrams.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/clock.h"
#include "platform/nvsc/negotiation_start.h"
#include "platform/nvsc/tests/nvsc_fixture.h"

namespace vg::platform::nvsc {
namespace {

// Logical seconds pass a thousand times faster while it is installed.
struct FastClock {
  ScaledClock clock{1000.0};
  FastClock() { setClock(&clock); }
  ~FastClock() { setClock(nullptr); }
};

TEST_F(NvscTest, PlainNegotiationCarriesBytesBothWaysAndHasNoCipher) {
  NVSC_AddrInfo peer{};
  Conn client = connectToListener();
  Conn server = acceptOne(&peer);
  EXPECT_STREQ(peer.host, "127.0.0.1");
  EXPECT_GT(peer.port, 0);
  ASSERT_EQ(NVSC_Nego_Send(nullptr, kNvscModePlain, client.get()), 0);
  ASSERT_TRUE(sendAll(client.get(), "after the marker"));
  int mode = kNvscModeEither;
  ASSERT_EQ(NVSC_Nego_Recv(nullptr, &mode, server.get()), 0);
  EXPECT_EQ(mode, kNvscModePlain);
  // The marker was read away, and nothing behind it.
  EXPECT_EQ(receiveSome(server.get(), 16), "after the marker");
  ASSERT_TRUE(sendAll(server.get(), "reply"));
  EXPECT_EQ(receiveSome(client.get(), 5), "reply");

  char cipher[64] = "x";
  EXPECT_EQ(NVSC_Get_Cipher(cipher, sizeof cipher, server.get()), kNvscPlainConnection);
  EXPECT_STREQ(cipher, "");
  NVSC_PeerInfo info;
  ASSERT_EQ(NVSC_Get_Peer(server.get(), &info), 0);
  EXPECT_FALSE(info.tls);
  EXPECT_EQ(info.host, "127.0.0.1");

  (void)NVSC_Shutdown(client.get());
  char byte = 0;
  EXPECT_EQ(NVSC_Recv(server.get(), &byte, 1), 0);  // the peer closed
}

TEST_F(NvscTest, AcceptingSideRefusesWhatIsNeitherTlsNorTheWholeMarker) {
  const struct {
    std::string sent;
    bool closeAfter;
    int accepted;
  } cases[] = {
      {"", false, kNvscModeEither},                       // silence
      {"GET / HTTP/1.0\r\n\r\n", false, kNvscModeEither},  // foreign bytes
      {"BQXPL", false, kNvscModeEither},                  // marker cut short, peer waits
      {"BQXPL", true, kNvscModeEither},                   // marker cut short, peer gone
      {"BQXPLAIX", false, kNvscModeEither},               // wrong marker
      {"BQXPLAIN", false, kNvscModeTls},                  // plain where only TLS is taken
  };
  for (const auto& c : cases) {
    // Connected on the real clock (a connect limit passing in milliseconds would fail it on a
    // loaded machine, and the accept would then wait for ever); the negotiation's 5-second limit
    // passes in 5 ms.
    Conn client = connectToListener();
    Conn server = acceptOne();
    ASSERT_TRUE(client && server);
    if (!c.sent.empty()) {
      ASSERT_TRUE(sendAll(client.get(), c.sent));
    }
    if (c.closeAfter) (void)NVSC_Shutdown(client.get());
    FastClock fast;
    NVSC_Conn_Set_Timeout(5, server.get());
    int mode = c.accepted;
    EXPECT_EQ(NVSC_Nego_Recv(nullptr, &mode, server.get()), kNvscError) << c.sent;
  }
}

TEST_F(NvscTest, ReceiveAndSelectTimeOutOnTheProcessClock) {
  Conn client = connectToListener();
  Conn server = acceptOne();
  ASSERT_TRUE(client && server);
  FastClock fast;  // connected on the real clock; the waits below pass a thousand times faster
  ASSERT_EQ(NVSC_Conn_Set_Timeout(30, server.get()), 0);
  int seconds = 0;
  ASSERT_EQ(NVSC_Conn_Get_Timeout(&seconds, server.get()), 0);
  EXPECT_EQ(seconds, 30);
  char byte = 0;
  EXPECT_EQ(NVSC_Recv(server.get(), &byte, 1), kNvscReceiveTimeout);

  NVSC_Set* set = nullptr;
  ASSERT_EQ(NVSC_Set_Create(&set), 0);
  ASSERT_EQ(NVSC_Set_Add(set, server.get()), 0);
  const int limit = 60;
  EXPECT_EQ(NVSC_Select(set, nullptr, nullptr, &limit), kNvscSelectTimeout);
  EXPECT_EQ(NVSC_Set_IsMember(set, server.get()), 0);  // emptied: nothing was ready
  NVSC_Set_Free(set);
}

TEST_F(NvscTest, ReadyReceiveTakesWhatHasArrivedWithoutWaiting) {
  Conn client = connectToListener();
  Conn server = acceptOne();
  ASSERT_TRUE(client && server);
  ASSERT_EQ(NVSC_Conn_Set_Timeout(0, server.get()), 0);  // no limit: a receive would wait for ever
  char bytes[16] = {};
  EXPECT_EQ(NVSC_Recv_Ready(server.get(), bytes, sizeof bytes), kNvscReceiveTimeout);
  ASSERT_TRUE(sendAll(client.get(), "abc"));
  NVSC_Set* set = nullptr;
  ASSERT_EQ(NVSC_Set_Create(&set), 0);
  ASSERT_EQ(NVSC_Set_Add(set, server.get()), 0);
  ASSERT_EQ(NVSC_Select(set, nullptr, nullptr, nullptr), 0);
  NVSC_Set_Free(set);
  ASSERT_EQ(NVSC_Recv_Ready(server.get(), bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_EQ(NVSC_Recv_Ready(server.get(), bytes, sizeof bytes), kNvscReceiveTimeout);
  (void)NVSC_Shutdown(client.get());
  EXPECT_EQ(NVSC_Recv_Ready(server.get(), bytes, sizeof bytes), 0);  // the peer closed
}

TEST_F(NvscTest, SelectLeavesOnlyReadySocketsAndReachesBeyondSelectsLimit) {
  // Push descriptors past 1024, where select() could not go.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<Conn> filler;
  for (int i = 0; i < 1100; ++i) {
    NVSC_Conn* socket = nullptr;
    ASSERT_EQ(NVSC_Socket_Initiate(kNvscUdp, 0, &socket), 0);
    filler.emplace_back(socket);
  }
  Conn quietClient = connectToListener();
  Conn quiet = acceptOne();
  Conn talkingClient = connectToListener();
  Conn talking = acceptOne();
  ASSERT_TRUE(sendAll(talkingClient.get(), "x"));

  NVSC_Set *master = nullptr, *work = nullptr, *writable = nullptr;
  ASSERT_EQ(NVSC_Set_Create(&master), 0);
  ASSERT_EQ(NVSC_Set_Create(&work), 0);
  ASSERT_EQ(NVSC_Set_Create(&writable), 0);
  NVSC_Set_Add(master, quiet.get());
  NVSC_Set_Add(master, talking.get());
  NVSC_Set_Add(master, talking.get());  // once only
  NVSC_Set_Copy(work, master);
  NVSC_Set_Add(writable, quietClient.get());
  ASSERT_EQ(NVSC_Select(work, writable, nullptr, nullptr), 0);
  EXPECT_TRUE(NVSC_Set_IsMember(work, talking.get()));
  EXPECT_FALSE(NVSC_Set_IsMember(work, quiet.get()));
  EXPECT_TRUE(NVSC_Set_IsMember(writable, quietClient.get()));
  EXPECT_TRUE(NVSC_Set_IsMember(master, quiet.get()));  // the copy was changed, not the master
  NVSC_Set_Remove(master, talking.get());
  EXPECT_FALSE(NVSC_Set_IsMember(master, talking.get()));
  NVSC_Set_Clear(master);
  EXPECT_FALSE(NVSC_Set_IsMember(master, quiet.get()));
  EXPECT_EQ(NVSC_Select(nullptr, nullptr, master, nullptr), kNvscError);  // no except set
  NVSC_Set_Free(master);
  NVSC_Set_Free(work);
  NVSC_Set_Free(writable);
}

TEST_F(NvscTest, ListeningOnATakenPortFails) {
  NVSC_Conn* second = nullptr;
  EXPECT_EQ(NVSC_Socket_Initiate(kNvscTcp, port, &second), kNvscError);
  EXPECT_EQ(NVSC_Socket_Listen(kNvscTcp, port, &second, kNvscListenLoopback, 0), kNvscError);
  EXPECT_EQ(second, nullptr);
}

TEST_F(NvscTest, ConnectToNothingFailsWithinTheConnectLimit) {
  NVSC_Conn* client = nullptr;
  ASSERT_EQ(NVSC_Socket_Initiate(kNvscTcp, 0, &client), 0);
  Conn owned(client);
  const NVSC_AddrInfo closed = addressOf("127.0.0.1", testing::freeTcpPort());
  EXPECT_EQ(NVSC_Socket_Connect(&closed, nullptr, client), kNvscError);
  const NVSC_AddrInfo noPort = addressOf("127.0.0.1", 0);
  EXPECT_EQ(NVSC_Socket_Connect(&noPort, nullptr, client), kNvscError);
}

TEST(NvscDatagramTest, DatagramsGoOutWholeAndShortOnesAreDroppedAtThePeek) {
  ASSERT_EQ(NVSC_Startup(1), 0);
  const std::uint16_t port = testing::freeTcpPort();
  NVSC_Conn *receiver = nullptr, *sender = nullptr;
  ASSERT_EQ(NVSC_Socket_Initiate(kNvscUdp, port, &receiver), 0);
  ASSERT_EQ(NVSC_Socket_Initiate(kNvscUdp, 0, &sender), 0);
  Conn ownedReceiver(receiver), ownedSender(sender);
  const NVSC_AddrInfo to = addressOf("127.0.0.1", port);
  ASSERT_EQ(NVSC_SendTo(sender, &to, nullptr, "ab", 2), 2);
  ASSERT_EQ(NVSC_SendTo(sender, &to, nullptr, "\0\0\0\x09hello", 9), 9);

  unsigned char first[4];
  NVSC_AddrInfo from{};
  EXPECT_EQ(NVSC_PeekFrom(receiver, &from, first), 2);  // too short: gone
  EXPECT_STREQ(from.host, "127.0.0.1");
  ASSERT_EQ(NVSC_PeekFrom(receiver, &from, first), 4);
  EXPECT_EQ(first[3], 9);
  char whole[16];
  ASSERT_EQ(NVSC_RecvFrom(receiver, &from, whole, sizeof whole), 9);  // the peek left it there
  EXPECT_EQ(std::string(whole + 4, 5), "hello");

  ASSERT_EQ(NVSC_SendTo(sender, &to, nullptr, "0123456789", 10), 10);
  EXPECT_EQ(NVSC_RecvFrom(receiver, &from, whole, 4), kNvscError);  // longer than the buffer
}

}  // namespace
}  // namespace vg::platform::nvsc
