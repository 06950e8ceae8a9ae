// Discovery readers: search answers, the merge of several ports' answers, ICMP echo messages
// and the judging of what a raw socket receives.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodelink/discovery.h"
#include "nodelink/node_link.h"

namespace vg::nodelink {
namespace {

// Feeds hand-built byte buffers to the discovery readers and checks what they accept, so no
// network is involved. Answer turns a packet from MakeSearchPacket into raw bytes with a chosen
// port and magic, and the search tests cut, lengthen or overwrite those bytes. Datagram does the
// same for an IPv4 packet that carries ICMP. The tests share no state and can run in any order.
std::vector<BYTE> Answer(const std::string& name, DWORD port, DWORD magic = kAgentSearchMagic) {
  structAgentSearchPacket packet = MakeSearchPacket(name);
  packet.dwMagic = magic;
  std::strcpy(packet.szHostName, "host");
  packet.dwListenPort = port;
  const auto* bytes = reinterpret_cast<const BYTE*>(&packet);
  return std::vector<BYTE>(bytes, bytes + sizeof(packet));
}

TEST(SearchReplyTest, OnlyWholeAnswersWithTheMagicCount) {
  auto good = Answer("IS-ONE", 5006);
  auto reply = ReadSearchReply(good, "10.0.0.7");
  ASSERT_TRUE(reply.has_value());
  EXPECT_STREQ(reply->szComputerName, "IS-ONE");
  EXPECT_STREQ(reply->szHostName, "host");
  EXPECT_STREQ(reply->szIPAddress, "10.0.0.7");
  EXPECT_EQ(reply->dwListenPort, 5006u);

  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  auto longer = good;
  longer.push_back(0);
  // A record is 112 bytes and the size must match exactly: one byte less or more is refused even
  // with the right magic.
  const Case refused[] = {
      {"111 bytes", std::vector<BYTE>(good.begin(), good.end() - 1)},
      {"113 bytes", longer},
      {"100 bytes", std::vector<BYTE>(good.begin(), good.begin() + 100)},
      {"wrong magic", Answer("IS-ONE", 5006, 0x12345679)},
      {"empty", {}},
  };
  for (const auto& c : refused) EXPECT_FALSE(ReadSearchReply(c.bytes, "10.0.0.7")) << c.what;

  // Fields that fill their bytes are cut, never read past.
  auto unterminated = good;
  // Offsets 4 to 87 hold the two name fields back to back, 52 and 32 bytes, so neither has a
  // terminator left. The reader gives up the last byte of each for one, hence lengths 51 and 31.
  std::memset(unterminated.data() + 4, 'A', 52 + 32);
  reply = ReadSearchReply(unterminated, "10.0.0.7");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::strlen(reply->szComputerName), 51u);
  EXPECT_EQ(std::strlen(reply->szHostName), 31u);
}

TEST(SearchReplyTest, MergeKeepsTheFirstOfEachAddressAndPort) {
  const auto info = [](const char* name, const char* address, DWORD port) {
    CAgentInfo entry{};
    std::strcpy(entry.szComputerName, name);
    std::strcpy(entry.szIPAddress, address);
    entry.dwListenPort = port;
    return entry;
  };
  std::vector<CAgentInfo> merged;
  MergeSearchResults(merged, {info("A", "10.0.0.1", 5005), info("B", "10.0.0.2", 5005)});
  // The same server answering on the next discovery port, and a second server of one host.
  MergeSearchResults(merged, {info("A2", "10.0.0.1", 5005), info("C", "10.0.0.1", 5006)});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_STREQ(merged[0].szComputerName, "A");
  EXPECT_STREQ(merged[1].szComputerName, "B");
  EXPECT_STREQ(merged[2].szComputerName, "C");
}

TEST(EchoTest, RequestLayoutAndChecksum) {
  const auto message = MakeEchoRequest(0x1234, 2, 0xAABBCCDD, 5);
  // 8 bytes of ICMP header, 4 bytes of data and 5 filler bytes make 17, so the filler runs from
  // index 12 to 16.
  ASSERT_EQ(message.size(), 17u);
  EXPECT_EQ(message[0], 8);
  EXPECT_EQ(message[1], 0);
  EXPECT_EQ(message[4], 0x34);  // identifier and sequence as stored by the host (little-endian)
  EXPECT_EQ(message[5], 0x12);
  EXPECT_EQ(message[6], 2);
  EXPECT_EQ(message[12], 'E');
  EXPECT_EQ(message[16], 'E');
  // A message with its checksum in place sums to zero.
  EXPECT_EQ(InternetChecksum(message), 0);
  // Words are summed as a little-endian host reads them: 0x0045 + 0x1c00 = 0x1c45, whose
  // complement is 0xe3ba. The cast is needed because ~ works on an int.
  EXPECT_EQ(InternetChecksum(std::vector<BYTE>{0x45, 0x00, 0x00, 0x1c}), static_cast<WORD>(~0x1c45));
}

std::vector<BYTE> Datagram(BYTE headerWords, BYTE type, WORD identifier, std::size_t size) {
  std::vector<BYTE> bytes(size, 0);
  bytes[0] = static_cast<BYTE>(0x40 | headerWords);
  const std::size_t at = headerWords * 4u;
  // With too few bytes the ICMP fields are left out: 15 words end the header at 60, and 60 + 8
  // does not fit into 40.
  if (at + 8 <= size) {
    bytes[at] = type;
    std::memcpy(bytes.data() + at + 4, &identifier, 2);
  }
  return bytes;
}

TEST(EchoTest, RepliesAreJudgedWithinTheBytesReceived) {
  struct Case {
    const char* what;
    std::vector<BYTE> datagram;
    // 0 marks the awaited reply, an empty optional our own request, which a raw socket also sees
    // when the target is this host, and -1 the other datagrams below.
    std::optional<int> judged;
  };
  const Case cases[] = {
      {"our reply", Datagram(5, 0, 0x4321, 36), 0},
      {"our reply after IP options", Datagram(15, 0, 0x4321, 68), 0},
      {"our own request", Datagram(5, 8, 0x4321, 36), std::nullopt},
      {"another process's reply", Datagram(5, 0, 0x1111, 36), -1},
      {"another process's request", Datagram(5, 8, 0x1111, 36), -1},
      {"destination unreachable", Datagram(5, 3, 0x4321, 36), -1},
      {"header length beyond the bytes", Datagram(15, 0, 0x4321, 40), -1},
      {"header length below 20", Datagram(2, 0, 0x4321, 36), -1},
      {"no room for the ICMP header", Datagram(5, 0, 0x4321, 27), -1},
      {"empty", {}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(JudgeEchoReply(c.datagram, 0x4321), c.judged) << c.what;
}

}  // namespace
}  // namespace vg::nodelink
