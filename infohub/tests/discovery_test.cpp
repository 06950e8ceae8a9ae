// The discovery responder against socat (raw UDP searches) and against the node link's broadcast
// search: the ten-port range, the 112-byte answer, "BP".
#include "infohub/agent_notify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/home_key.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/discovery_support.h"
#include "nodelink/discovery.h"
#include "nodelink/node_link.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "platform/sync/named_objects.h"
#include "testing/child_program.h"
#include "testing/poll.h"

namespace vg::infohub {
namespace {

constexpr DWORD kHangGuardMs = 20000;


class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = testing::FreeDiscoveryBase();
    ASSERT_NE(m_base, 0);
    platform::ensureDirectory(platform::configDir());
    const auto config = platform::productConfigFile();
    ASSERT_TRUE(platform::ini::writeString(config, "NodeLink", "FirstDiscoveryPort",
                                           std::to_string(m_base)));
    ASSERT_TRUE(platform::ini::writeString(config, "NodeLink", "BroadcastAddress", "127.0.0.1"));
  }

  CAgentNotify* Responder(DWORD consolePort) {
    auto responder = std::make_unique<CAgentNotify>(m_stop, consolePort);
    responder->m_bAutoDelete = false;
    EXPECT_EQ(responder->CreateThread(), 0u);
    EXPECT_NE(responder->WaitBound(kHangGuardMs), 0);
    m_responders.push_back(std::move(responder));
    return m_responders.back().get();
  }
  void TearDown() override {
    m_stop->set();
    for (const auto& responder : m_responders) EXPECT_TRUE(responder->Handle()->WaitFor(kHangGuardMs));
  }

  testing::ServerFixture m_server;
  std::shared_ptr<platform::StopEvent> m_stop = std::make_shared<platform::StopEvent>();
  std::vector<std::unique_ptr<CAgentNotify>> m_responders;
  int m_base = 0;
};

std::vector<BYTE> Search(std::size_t size, DWORD magic = nodelink::kAgentSearchMagic) {
  std::vector<BYTE> bytes(size, 0);
  std::memcpy(bytes.data(), &magic, std::min<std::size_t>(4, size));
  if (size > 10) std::memcpy(bytes.data() + 4, "CONSOLE", 7);
  return bytes;
}

// One broadcast search: the address and console port of every server that answered.
std::vector<std::pair<std::string, DWORD>> SearchOnce() {
  std::vector<std::pair<std::string, DWORD>> found;
  if (!DUDU_SearchForAgent(300, 0, 0)) return found;
  for (int i = 0;; ++i) {
    char name[64] = {}, host[64] = {}, address[16] = {};
    DWORD port = 0;
    if (!DUDU_GetSearchForAgentInfo(i, name, 64, host, 64, address, 16, &port)) break;
    found.emplace_back(address, port);
  }
  return found;
}

platform::Socket Client() {
  auto socket = platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Datagram);
  EXPECT_TRUE(socket.ok());
  EXPECT_TRUE(socket->bind(platform::SocketAddress::loopback(0)).ok());
  EXPECT_TRUE(socket->setReceiveTimeout(kHangGuardMs).ok());
  return std::move(*socket);
}

TEST_F(DiscoveryTest, ASearchOfExactly112BytesWithTheMagicIsAnswered) {
  auto responder = Responder(5007);
  EXPECT_EQ(responder->BoundPort(), m_base);
  auto home = OpenHomeKey();
  ASSERT_TRUE(home.ok());
  auto agent = home->openSubkey(std::u16string_view(u"Agent"));
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(agent->dwordValue(std::u16string_view(u"BP")).valueOr(0), static_cast<DWORD>(m_base));

  // From one client: three malformed searches, then a good one. A second client's search,
  // sent after them, is answered after all four were handled (one socket, arrival order).
  const auto to = platform::SocketAddress::loopback(static_cast<std::uint16_t>(m_base));
  platform::Socket first = Client();
  for (const auto& datagram : {Search(111), Search(113), Search(112, 0x87654321), Search(112)})
    ASSERT_TRUE(first.sendTo(datagram.data(), datagram.size(), to).ok());
  platform::Socket second = Client();
  const auto good = Search(112);
  ASSERT_TRUE(second.sendTo(good.data(), good.size(), to).ok());
  BYTE answer[512];
  auto received = second.receiveFrom(answer, sizeof(answer));
  ASSERT_TRUE(received.ok());
  ASSERT_EQ(*received, 112u);
  nodelink::structAgentSearchPacket reply{};
  std::memcpy(&reply, answer, sizeof(reply));
  EXPECT_EQ(reply.dwMagic, nodelink::kAgentSearchMagic);
  EXPECT_EQ(reply.dwListenPort, 5007u);
  EXPECT_NE(reply.szComputerName[0], 0);
  EXPECT_EQ(reply.szIPAddress[0], 0);
  // The first client got one answer: for its good search only.
  received = first.receiveFrom(answer, sizeof(answer));
  ASSERT_TRUE(received.ok());
  EXPECT_EQ(*received, 112u);
  EXPECT_EQ(first.waitReadable(0), err::kWsaTimedOut);
}

TEST_F(DiscoveryTest, TwoServersOnOneHostAreBothFoundByTheBroadcastSearch) {
  auto first = Responder(5005);
  auto second = Responder(5006);
  EXPECT_EQ(first->BoundPort(), m_base);
  EXPECT_EQ(second->BoundPort(), m_base + 1);

  // Searched again until both answered (the bound only guards against a hang).
  std::vector<DWORD> ports;
  ASSERT_TRUE(vg::testing::becomes(
      [&] {
        ports.clear();
        for (const auto& [address, port] : SearchOnce())
          if (address == "127.0.0.1") ports.push_back(port);
        std::sort(ports.begin(), ports.end());
        return ports.size() >= 2;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(ports, (std::vector<DWORD>{5005, 5006}));

  // After the stop neither answers: the next search finds nothing.
  m_stop->set();
  EXPECT_TRUE(first->Handle()->WaitFor(kHangGuardMs));
  EXPECT_TRUE(second->Handle()->WaitFor(kHangGuardMs));
  ASSERT_EQ(DUDU_SearchForAgent(100, 0, 0), vg::kTrue);
  DWORD port = 0;
  EXPECT_EQ(DUDU_GetSearchForAgentInfo(0, nullptr, 0, nullptr, 0, nullptr, 0, &port), vg::kFalse);
}

// A host root serving a loopback address of its own beside others: the search finds the
// information server at that address, not at the one the system would answer from.
TEST_F(DiscoveryTest, AServerOnItsOwnLoopbackAddressIsFoundThere) {
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "ListenAddress",
                                         "127.0.0.2"));
  (void)Responder(5008);
  std::vector<std::string> addresses;
  ASSERT_TRUE(vg::testing::becomes(
      [&] {
        addresses.clear();
        for (const auto& [address, port] : SearchOnce())
          if (port == 5008) addresses.push_back(address);
        return !addresses.empty();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.2"});
}

}  // namespace
}  // namespace vg::infohub
