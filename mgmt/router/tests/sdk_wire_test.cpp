// Frames of the SDK channel as a reader takes them: whole, too large, announced but never sent
// (no room made for what did not come), and too slow once begun.
#include "mgmt/router/sdk_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"

namespace vg::mgmt::router {
namespace {

// Both ends of one loopback connection.
struct Link {
  platform::Socket writer;
  platform::Socket reader;
  Link() {
    auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1);
    EXPECT_TRUE(listener.ok());
    auto connected = platform::Socket::connectTo("127.0.0.1", listener->localAddress()->port(), 10000);
    EXPECT_TRUE(connected.ok());
    writer = std::move(*connected);
    auto accepted = listener->accept(10000);
    EXPECT_TRUE(accepted.ok());
    reader = std::move(*accepted);
  }
  void send(const std::vector<unsigned char>& bytes) {
    EXPECT_TRUE(writer.sendAll(bytes.data(), bytes.size()).ok());
  }
};

std::vector<unsigned char> countOf(std::uint32_t size) {
  return {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
          static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
}

std::vector<unsigned char> joined(std::vector<unsigned char> first,
                                  const std::vector<unsigned char>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(SdkWire, FramesWholeTooLargeAndCutShort) {
  const std::vector<unsigned char> body(70000, 0x5a);  // more than one piece of the reader's
  struct Case {
    const char* name;
    std::vector<unsigned char> sent;
    bool closeAfter;
    std::uint32_t maxFrame;
    int result;
  };
  const Case cases[] = {
      {"whole", joined(countOf(70000), body), false, 70000, KHV_OK},
      {"empty", countOf(0), false, 70000, KHV_OK},
      {"above the limit", joined(countOf(70001), body), false, 70000, KHV_ERR_RES_UNAVAILABLE},
      // A count of 64 MiB with a few bytes behind it: only those few take room.
      {"announced, cut short", joined(countOf(kDefaultMaxFrame), body), true, kDefaultMaxFrame,
       KHV_ERROR},
      {"count cut short", {0, 1}, true, kDefaultMaxFrame, KHV_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.send(c.sent);
    if (c.closeAfter) {
      ASSERT_TRUE(link.writer.shutdownSend().ok());
    }
    std::vector<unsigned char> frame;
    EXPECT_EQ(readFrame(link.reader, c.maxFrame, frame, 60000), c.result);
    if (c.result == KHV_OK) {
      EXPECT_EQ(frame, std::vector<unsigned char>(c.sent.begin() + 4, c.sent.end()));
    } else {
      EXPECT_TRUE(frame.empty());
    }
    EXPECT_LT(frame.capacity(), 1u << 20);
  }
}

TEST(SdkWire, AFrameBegunMustEndWithinItsTime) {
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  for (const std::vector<unsigned char>& sent :
       {std::vector<unsigned char>{0, 0}, joined(countOf(100), std::vector<unsigned char>(10, 1))}) {
    SCOPED_TRACE(sent.size());
    Link link;
    link.send(sent);
    const std::uint64_t looked = clock.looks();
    auto read = std::async(std::launch::async, [&] {
      std::vector<unsigned char> frame;
      return readFrame(link.reader, kDefaultMaxFrame, frame, 5000);
    });
    // Once the reader waits for the rest, its time runs out; the writer is still there.
    ASSERT_TRUE(clock.waitForLooks(looked + 1, std::chrono::seconds(30)));
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(2));
    EXPECT_EQ(read.get(), KHV_ERR_TIMEOUT);
  }
}

}  // namespace
}  // namespace vg::mgmt::router
