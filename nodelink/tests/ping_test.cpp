// DUDU_Ping on a raw ICMP socket, seen by tcpdump on the loopback interface: three echo requests
// with this process's identifier, sequences 0, 1 and 2 a second apart, valid checksums.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nodelink/discovery.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/private_network.h"
#include "testing/poll.h"

namespace vg::nodelink {
namespace {

struct Echo {
  double time;  // seconds
  WORD identifier;
  WORD sequence;
  bool checksumValid;
};

// The echo requests of a pcap file of the loopback interface (Ethernet frames).
std::vector<Echo> ReadEchoRequests(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Echo> echoes;
  std::size_t at = 24;
  while (at + 16 <= bytes.size()) {
    std::uint32_t seconds, micros, captured;
    std::memcpy(&seconds, &bytes[at], 4);
    std::memcpy(&micros, &bytes[at + 4], 4);
    std::memcpy(&captured, &bytes[at + 8], 4);
    at += 16;
    if (at + captured > bytes.size()) break;
    const std::span<const BYTE> frame(&bytes[at], captured);
    at += captured;
    if (frame.size() < 14 + 20) continue;
    const std::size_t ipHeader = static_cast<std::size_t>(frame[14] & 0x0F) * 4;
    if (frame.size() < 14 + ipHeader + 8) continue;
    const auto icmp = frame.subspan(14 + ipHeader);
    if (icmp[0] != 8) continue;
    Echo echo{seconds + micros / 1e6, 0, 0, InternetChecksum(icmp) == 0};
    std::memcpy(&echo.identifier, &icmp[4], 2);
    std::memcpy(&echo.sequence, &icmp[6], 2);
    echoes.push_back(echo);
  }
  return echoes;
}


TEST(PingTest, ThreeEchoesOfThisProcessASecondApart) {
  // A raw socket sees every ICMP message of its network, and a reply to another process's ping
  // counts as a failed round: this ping (and its capture) runs in a network of its own.
  vg::testing::PrivateNetwork network;
  ASSERT_EQ(network.error(), "");
  vg::testing::TempHostRoot root;
  const auto capture = root.path() / "ping.pcap";
  const WORD identifier = static_cast<WORD>(::getpid() & 0xFFFF);
  // The identifier as stored (host order) read by the filter in network order.
  const unsigned wire = static_cast<unsigned>(((identifier & 0xFF) << 8) | (identifier >> 8));
  vg::testing::ChildProgram tcpdump(
      "/usr/bin/tcpdump", {"-i", "lo", "-n", "-U", "-c", "3", "-w", capture.string(),
                           "icmp[0] == 8 and icmp[4:2] == " + std::to_string(wire)});
  // The file's header is written once the capture runs.
  ASSERT_TRUE(vg::testing::becomes([&] {
    std::error_code error;
    return std::filesystem::file_size(capture, error) >= 24 && !error;
  }, std::chrono::seconds(20)));
  char address[16] = {};
  EXPECT_EQ(DUDU_Ping("127.0.0.1", vg::kFalse, 5000, 3, 32, address, sizeof(address)), 0u);
  EXPECT_STREQ(address, "127.0.0.1");
  ASSERT_TRUE(vg::testing::becomes([&] { return ReadEchoRequests(capture).size() >= 3; }, std::chrono::seconds(60)));
  const auto echoes = ReadEchoRequests(capture);
  ASSERT_EQ(echoes.size(), 3u);
  for (WORD i = 0; i < 3; ++i) {
    EXPECT_EQ(echoes[i].identifier, identifier);
    EXPECT_EQ(echoes[i].sequence, i);
    EXPECT_TRUE(echoes[i].checksumValid);
  }
  EXPECT_GE(echoes[1].time - echoes[0].time, 0.9);
  EXPECT_GE(echoes[2].time - echoes[1].time, 0.9);
}

TEST(PingTest, UnknownHostsAndOversizedData) {
  EXPECT_NE(DUDU_Ping("no-such-host.invalid", vg::kTrue, 100, 1, 32, nullptr, 0), 0u);
  EXPECT_EQ(DUDU_Ping("127.0.0.1", vg::kTrue, 100, 1, 1013, nullptr, 0), err::kInvalidParameter);
  // No rounds: nothing sent, 0.
  EXPECT_EQ(DUDU_Ping("127.0.0.1", vg::kTrue, 100, 0, 32, nullptr, 0), 0u);
}

}  // namespace
}  // namespace vg::nodelink
