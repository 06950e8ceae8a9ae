// The device frames: a reply sent with its large sections in place is the encoded frame byte for
// byte, and a received section lands in its target only when it fits there.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "filterdriver/device_wire.h"
#include "platform/os/socket.h"

namespace vg::filterdriver {
namespace {

std::vector<std::byte> pattern(std::size_t size, unsigned seed) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 31 + seed) & 0xFF);
  return bytes;
}

WireReply sampleReply() {
  WireReply reply;
  reply.error = 0;
  reply.bytesReturned = 44;
  reply.output = pattern(44, 1);
  reply.sections.push_back({8, PointerKind::BufferOut, 300u << 10, pattern(300u << 10, 2), {}});
  reply.sections.push_back({12, PointerKind::BufferInOut, 16, pattern(16, 3), {}});
  reply.sections.push_back({16, PointerKind::BufferIn, 8, pattern(8, 4), {}});  // not sent back
  return reply;
}

TEST(DeviceWire, ReplySentInPlaceIsTheEncodedFrameAndReachesItsTargets) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  platform::Socket sender = platform::Socket::adopt(pair[0]);
  platform::Socket receiver = platform::Socket::adopt(pair[1]);
  const WireReply reply = sampleReply();
  const auto expected = encodeReply(reply);
  std::thread send([&] {
    EXPECT_TRUE(sendReply(sender, reply));
    EXPECT_TRUE(sendReply(sender, reply));
  });

  // The first copy read as bytes: the encoded frame.
  std::vector<std::byte> bytes(expected.size());
  for (std::size_t done = 0; done < bytes.size();) {
    auto got = receiver.receive(bytes.data() + done, bytes.size() - done);
    ASSERT_TRUE(got);
    ASSERT_GT(*got, 0u);
    done += *got;
  }
  EXPECT_EQ(bytes, expected);

  // The second read as a reply: the large section into its buffer, the small one into a target
  // too small for it stays in the section.
  std::vector<std::byte> large(400u << 10, std::byte{0x55});
  std::byte small[8] = {};
  const ReplyTarget targets[] = {{8, large.data(), static_cast<std::uint32_t>(large.size())},
                                 {12, small, sizeof(small)}};
  FrameReader frames(receiver);
  auto received = receiveReply(frames, targets);
  send.join();
  ASSERT_TRUE(received);
  ASSERT_EQ(received->sections.size(), 3u);
  EXPECT_EQ(received->sections[0].delivered, 300u << 10);
  EXPECT_TRUE(received->sections[0].data.empty());
  EXPECT_EQ(std::memcmp(large.data(), reply.sections[0].data.data(), 300u << 10), 0);
  EXPECT_EQ(large[300u << 10], std::byte{0x55});
  EXPECT_FALSE(received->sections[1].delivered);
  EXPECT_EQ(received->sections[1].data, reply.sections[1].data);
  EXPECT_EQ(received->output, reply.output);
}

}  // namespace
}  // namespace vg::filterdriver
