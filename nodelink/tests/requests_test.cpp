// Request exports against a one-shot peer on loopback: what is sent, what is taken from the reply.
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nodelink/agent_api.h"
#include "nodelink/node_link.h"
#include "nodelink/tests/loopback.h"
#include "platform/core/error.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"
#include "testing/private_network.h"

namespace vg::nodelink {
namespace {

using testing::OneShotPeer;
using testing::replyPackage;

// Each exchange test starts a peer thread with a canned reply, calls a DUDU_ export on its port
// and checks the result and output buffers. Where the sent bytes matter, it then takes the
// recorded package from request(). That call comes after the export, because it blocks until the
// peer has read a package and answered. The port search needs several connections per port, so it
// uses ProbeAnswerer, which keeps accepting until it is stopped.
constexpr DWORD kTimeout = 10000;

// The record is zeroed first and strncpy adds no terminator to a name that fills the field, so
// names have to be shorter than szServerName.
structServerName named(const char* name, DWORD count = 0) {
  structServerName record{};
  std::strncpy(record.szServerName, name, sizeof(record.szServerName));
  record.dwServerCount = count;
  return record;
}

// A package too short for a header gives an all-zero one, so a failed exchange shows up as a wrong
// field and not as a read past the end.
structCommandHeader headerOf(const std::vector<char>& package) {
  structCommandHeader header{};
  if (package.size() >= sizeof(header)) std::memcpy(&header, package.data(), sizeof(header));
  return header;
}

// UTF-16 text at two bytes per unit, so "wrong password" takes 28 bytes. The zeros behind it
// terminate the text, which has to be shorter than the block.
std::vector<char> wideBlock(std::u16string_view text) {
  std::vector<char> block(kRegistrationReplySize, 0);
  std::memcpy(block.data(), text.data(), text.size() * 2);
  return block;
}

TEST(RegisterConsoleTest, SendsTheRegistrationAndCopiesTheReplyText) {
  // The callback port belongs to the one shared AgentApi instance, so it is set back to 0 at the
  // end to keep 1003 out of later tests.
  AgentApi::instance().setCallbackPort(1003);
  OneShotPeer peer([](const std::vector<char>&) {
    return replyPackage(0x20120414, 0, wideBlock(u"wrong password"));
  });
  // Longer than the record's password field on purpose: 200 units go in and 128 are expected in
  // the request.
  const std::u16string password(200, u'p');
  char16_t text[8] = {};
  const DWORD result = DUDU_RegisterConsole("127.0.0.1", peer.port(), kConsoleTypeInteractive,
                                            password.c_str(), 0, text, 8, kTimeout);
  EXPECT_EQ(result, 0x20120414u);
  EXPECT_EQ(std::u16string(text), u"wrong p");  // at most the buffer's size, terminated

  const auto request = peer.request();
  ASSERT_EQ(request.size(), kHeaderSize + sizeof(structConsoleRegistration));
  EXPECT_EQ(headerOf(request).Command, CMD_REGISTER_CONSOLE);
  // 28 bytes of header and 336 of registration record.
  EXPECT_EQ(headerOf(request).TotalSize, 364u);
  structConsoleRegistration record;
  std::memcpy(&record, request.data() + kHeaderSize, sizeof(record));
  // The zeroed buffer and the size less one keep the host name terminated even if gethostname cuts
  // it.
  char host[256] = {};
  ::gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(std::string(record.szComputerName), std::string(host).substr(0, 51));
  EXPECT_EQ(record.dwCallbackPort, 1003u);
  EXPECT_EQ(record.dwConsoleType, 0u);
  EXPECT_EQ(std::u16string(record.wszPassword), password.substr(0, 128));
  AgentApi::instance().setCallbackPort(0);
}

TEST(RegisterConsoleTest, WithoutReplyBufferStillReturnsTheResult) {
  OneShotPeer peer([](const std::vector<char>&) { return replyPackage(0, 0, wideBlock(u"")); });
  EXPECT_EQ(DUDU_RegisterConsole("127.0.0.1", peer.port(), kConsoleTypeProgram, nullptr, 0, nullptr,
                                 0, kTimeout),
            0u);
  structConsoleRegistration record;
  std::memcpy(&record, peer.request().data() + kHeaderSize, sizeof(record));
  EXPECT_EQ(record.dwConsoleType, 1u);
  // A null password travels as an empty string.
  EXPECT_EQ(record.wszPassword[0], 0);
}

// A peer that does not answer with a whole package is an error, not a success.
TEST(ExchangeTest, MissingCutOrForeignRepliesAreErrors) {
  // Each reply breaks off at a different stage: no bytes at all, 14 of the 28 header bytes, a
  // whole header with a foreign CheckID, and a header that announces 128 bytes when only 60 follow
  // in total. All of them have to end in the same error.
  const std::vector<std::pair<const char*, OneShotPeer::Reply>> peers = {
      {"closes without answer", [](const std::vector<char>&) { return std::vector<char>{}; }},
      {"half a header", [](const std::vector<char>&) { return std::vector<char>(14, 0); }},
      {"wrong check id",
       [](const std::vector<char>&) { return replyPackage(0, 0, {}, 0x12345678); }},
      {"cut payload",
       [](const std::vector<char>&) {
         auto reply = replyPackage(0, 0, std::vector<char>(100, 1));
         reply.resize(60);
         return reply;
       }},
  };
  for (const auto& [what, reply] : peers) {
    {
      // A peer serves a single connection, so each call gets a fresh one.
      OneShotPeer peer(reply);
      EXPECT_EQ(DUDU_CreateDomain("127.0.0.1", peer.port(), named("Sales"), kTimeout),
                err::kWsaConnReset)
          << what;
    }
    {
      OneShotPeer peer(reply);
      // The marker shows that a failed exchange leaves the caller's text buffer untouched.
      char16_t text[4] = {u'x'};
      EXPECT_EQ(DUDU_RegisterConsole("127.0.0.1", peer.port(), 1, nullptr, 0, text, 4, kTimeout),
                err::kWsaConnReset)
          << what;
      EXPECT_EQ(text[0], u'x') << what;
    }
    {
      OneShotPeer peer(reply);
      EXPECT_FALSE(DUDU_UnRegisterConsole("127.0.0.1", peer.port(), kTimeout)) << what;
    }
  }
  // The listen probe only asks whether something accepts connections there.
  OneShotPeer closing([](const std::vector<char>&) { return std::vector<char>{}; });
  // A connection closed without a byte still counts as listening, whereas a whole reply with a
  // nonzero Result, here 5, does not.
  EXPECT_TRUE(DUDU_IsAgentListen("127.0.0.1", closing.port(), kTimeout));
  OneShotPeer failing([](const std::vector<char>&) { return replyPackage(5, 0); });
  EXPECT_FALSE(DUDU_IsAgentListen("127.0.0.1", failing.port(), kTimeout));
  EXPECT_EQ(headerOf(failing.request()).Command, CMD_PING);
}

TEST(ExchangeTest, ConnectFailureIsReturned) {
  int port = 0;
  // Opening and closing a listener yields a port that was free a moment ago, so the connect is
  // refused at once instead of timing out.
  testing::closeQuietly(testing::listenLoopback(&port));
  EXPECT_EQ(DUDU_DelServer("127.0.0.1", port, named("s1"), kTimeout), err::kWsaConnRefused);
  EXPECT_FALSE(DUDU_IsAgentListen("127.0.0.1", port, kTimeout));
}

TEST(ExchangeTest, DomainAndServerRecordsTravelInOrder) {
  // The fill byte makes the extended block recognisable: finding 0xAB at the very end shows that
  // it comes after both names. The sizes add up to 28 + 56 + 56 + 640 = 780.
  std::vector<unsigned char> extended(kExtendedServerRecordSize, 0xAB);
  OneShotPeer peer([](const std::vector<char>&) { return replyPackage(0x20120410, 0); });
  EXPECT_EQ(DUDU_AddServerToDomainEx("127.0.0.1", peer.port(), named("Sales"), named("fs01"),
                                     extended.data(), kTimeout),
            0x20120410u);
  const auto request = peer.request();
  ASSERT_EQ(request.size(), kHeaderSize + 56 + 56 + 640);
  EXPECT_EQ(headerOf(request).Command, CMD_ADD_SERVER_EX);
  EXPECT_STREQ(request.data() + kHeaderSize, "Sales");
  EXPECT_STREQ(request.data() + kHeaderSize + 56, "fs01");
  EXPECT_EQ(static_cast<unsigned char>(request.back()), 0xAB);
}

TEST(ListTest, ServerListCopiesWhatTheCallerHoldsAndReportsTheRealCount) {
  auto domain = named("Sales", 0);
  structServerName records[5];
  EXPECT_EQ(DUDU_GetServerList("127.0.0.1", 1, &domain, records, kTimeout),
            1u);  // no exchange at all

  // The 0x55 fill shows that unused entries are cleared: of five records three are filled, and the
  // last two have to read as zero.
  std::memset(records, 0x55, sizeof(records));
  OneShotPeer peer([](const std::vector<char>&) {
    std::vector<char> payload;
    for (const char* name : {"a", "b", "c"}) {
      const auto record = named(name);
      payload.insert(payload.end(), reinterpret_cast<const char*>(&record),
                     reinterpret_cast<const char*>(&record) + sizeof(record));
    }
    return replyPackage(0, 3, payload);
  });
  // Capacity going in, real count coming out: 5 becomes 3 after the call.
  domain.dwServerCount = 5;
  EXPECT_EQ(DUDU_GetServerList("127.0.0.1", peer.port(), &domain, records, kTimeout), 0u);
  EXPECT_EQ(domain.dwServerCount, 3u);
  EXPECT_STREQ(records[2].szServerName, "c");
  EXPECT_EQ(records[3].szServerName[0], 0);
  EXPECT_EQ(records[4].dwServerCount, 0u);
  structServerName sent;
  std::memcpy(&sent, peer.request().data() + kHeaderSize, sizeof(sent));
  // The request was recorded before the reply changed domain, so it still holds the capacity of 5.
  EXPECT_EQ(sent.dwServerCount, 5u);
}

TEST(ListTest, DomainCountThenDomainList) {
  OneShotPeer counting([](const std::vector<char>&) { return replyPackage(0, 4); });
  DWORD count = 0;
  // With a null list only the number of domains is asked for, which is a different command from
  // the listing below.
  EXPECT_EQ(DUDU_GetDomainList("127.0.0.1", counting.port(), nullptr, &count, kTimeout), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(headerOf(counting.request()).Command, CMD_GET_DOMAIN_NUMBER);

  OneShotPeer listing([](const std::vector<char>&) {
    const auto record = named("Sales");
    return replyPackage(0, 1,
                        std::vector<char>(reinterpret_cast<const char*>(&record),
                                          reinterpret_cast<const char*>(&record) + sizeof(record)));
  });
  structServerName records[2];
  std::memset(records, 0x55, sizeof(records));
  count = 2;
  EXPECT_EQ(DUDU_GetDomainList("127.0.0.1", listing.port(), records, &count, kTimeout), 0u);
  // Unlike the server list, the count keeps the capacity of 2 although the reply reports 1. The
  // caller finds the end by the empty name in the next record.
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(records[0].szServerName, "Sales");
  EXPECT_EQ(records[1].szServerName[0], 0);
  EXPECT_EQ(headerOf(listing.request()).Command, CMD_GET_ALL_DOMAINNAME);
}

TEST(ListenAddressTest, SizesLocalAddressAndServerAnswer) {
  // A null buffer of size 0 asks for the size needed: 16 bytes for kind 0, 14 for kind 1. No peer
  // is running for these calls.
  EXPECT_EQ(DUDU_GetAgentListenAddr("127.0.0.1", 1, nullptr, 0, 0, kTimeout), 16u);
  EXPECT_EQ(DUDU_GetAgentListenAddr("127.0.0.1", 1, nullptr, 0, 1, kTimeout), 14u);

  unsigned char address[16];
  std::memset(address, 0xFF, sizeof(address));
  ASSERT_EQ(DUDU_GetAgentListenAddr("10.1.2.3", 1, address, 16, 0, kTimeout), 0u);
  // Laid out as an IPv4 socket address: family 2 in the first two bytes, port 0, then the four
  // address bytes. The remaining eight have to be zero, overwriting the 0xFF fill.
  const unsigned char expected[16] = {2, 0, 0, 0, 10, 1, 2, 3};
  EXPECT_EQ(std::memcmp(address, expected, 16), 0);

  OneShotPeer peer([](const std::vector<char>&) {
    std::vector<char> ipx(14, 7);
    return replyPackage(0, 0, ipx);  // a 14-byte answer: the last two bytes read as zero
  });
  // Filled again so that a zero in byte 14 can only come from this call.
  std::memset(address, 0xFF, sizeof(address));
  ASSERT_EQ(DUDU_GetAgentListenAddr("127.0.0.1", peer.port(), address, 16, 1, kTimeout), 0u);
  EXPECT_EQ(address[13], 7);
  EXPECT_EQ(address[14], 0);
  EXPECT_EQ(headerOf(peer.request()).Command, CMD_GET_AGENT_LISTEN_IPXADDR);
}

// A loopback address of its own (127.x.y.z) for this test, so that several copies of the suite
// can hold the fixed console ports at once.
std::string privateLoopbackAddress() {
  std::random_device random;
  const unsigned value = random();
  return "127." + std::to_string(1 + value % 250) + "." + std::to_string((value >> 8) % 256) + "." +
         std::to_string(2 + (value >> 16) % 250);
}

// Answers every connection on host:port with `reply` (after reading the request package).
class ProbeAnswerer {
 public:
  // If the port can't be bound, the socket stays invalid and no thread starts, so check
  // listening() before relying on the answers. The host has to be a parsable address.
  ProbeAnswerer(const std::string& host, int port, std::vector<char> reply)
      : m_reply(std::move(reply)) {
    auto address = platform::SocketAddress::parse(host, static_cast<std::uint16_t>(port));
    auto listening = platform::Socket::listenOn(*address);
    if (!listening) return;
    m_socket = std::move(*listening);
    // Started last, because the thread uses m_socket from its first step.
    m_thread = std::thread([this] {
      for (;;) {
        auto connection = m_socket.accept(10000);
        // Ends the thread when accept yields no connection, or when one arrives after the
        // destructor has begun.
        if (!connection || m_stopping) return;
        (void)testing::readPackage(connection->descriptor());
        if (!m_reply.empty()) (void)connection->sendAll(m_reply.data(), m_reply.size());
        ++m_answered;
      }
    });
  }
  ~ProbeAnswerer() {
    // The flag is set before the shutdown so that the thread sees it on waking. The join has to
    // finish before the members the thread uses are destroyed.
    m_stopping = true;
    (void)m_socket.shutdownSend();
    ::shutdown(m_socket.descriptor(), SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
  }
  bool listening() const { return m_socket.valid(); }
  int answered() const { return m_answered; }

 private:
  std::vector<char> m_reply;
  platform::Socket m_socket;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_answered{0};
};

TEST(SearchForAgentByNameTest, TriesThePortsInOrderUntilOneAnswersWithTheCheckId) {
  // The search tries the fixed console ports, which an information server that another test runs
  // holds on every address: this search runs in a network of its own.
  vg::testing::PrivateNetwork network;
  ASSERT_EQ(network.error(), "");
  const std::string host = privateLoopbackAddress();
  // 5005 answers with a foreign first word, 5006 is closed, 5007 is an information server.
  ProbeAnswerer foreign(host, 5005, replyPackage(0, 0, {}, 0x11111111u));
  ProbeAnswerer server(host, 5007, replyPackage(0x20120407, 0));
  // Would be a valid answer too; its count of 0 below shows that the search stops at the first
  // match.
  ProbeAnswerer later(host, 5008, replyPackage(0, 0));
  ASSERT_TRUE(foreign.listening() && server.listening() && later.listening());
  DWORD port = 0;
  EXPECT_EQ(DUDU_SearchForAgentByName(host.c_str(), &port, kTimeout), kTrue);
  EXPECT_EQ(port, 5007u);
  EXPECT_EQ(foreign.answered(), 1);
  EXPECT_EQ(later.answered(), 0);

  const std::string empty = privateLoopbackAddress();
  port = 0;
  EXPECT_EQ(DUDU_SearchForAgentByName(empty.c_str(), &port, kTimeout), kFalse);
  // The port is written even when the search fails, so callers have to go by the return value.
  EXPECT_EQ(port, 5015u);
}

}  // namespace
}  // namespace vg::nodelink
