// Frames of the SDK channel as a reader takes them (straight from the socket, or through a
// connection's buffered reader): whole, too large, announced but never sent (no room made for what
// did not come), and too slow once begun; the buffered reader also across frames that arrive
// together or in pieces.
#include "mgmt/router/sdk_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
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

// Each way of reading frames: one frame per call of either on the link's reading end.
using ReadFn = std::function<int(platform::Socket&, std::uint32_t, std::vector<unsigned char>&, DWORD)>;
struct Way {
  const char* name;
  ReadFn read;
};
std::vector<Way> ways() {
  return {{"readFrame",
           [](platform::Socket& socket, std::uint32_t maxFrame, std::vector<unsigned char>& frame, DWORD ms) {
             return readFrame(socket, maxFrame, frame, ms);
           }},
          {"FrameReader",
           [](platform::Socket& socket, std::uint32_t maxFrame, std::vector<unsigned char>& frame, DWORD ms) {
             FrameReader reader(socket);
             return reader.read(maxFrame, frame, ms);
           }}};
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
  for (const Way& way : ways()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.name);
      Link link;
      link.send(c.sent);
      if (c.closeAfter) {
        ASSERT_TRUE(link.writer.shutdownSend().ok());
      }
      std::vector<unsigned char> frame;
      EXPECT_EQ(way.read(link.reader, c.maxFrame, frame, 60000), c.result);
      if (c.result == KHV_OK) {
        EXPECT_EQ(frame, std::vector<unsigned char>(c.sent.begin() + 4, c.sent.end()));
      } else {
        EXPECT_TRUE(frame.empty());
      }
      EXPECT_LT(frame.capacity(), 1u << 20);
    }
  }
}

TEST(SdkWire, AFrameBegunMustEndWithinItsTime) {
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  for (const Way& way : ways()) {
    for (const std::vector<unsigned char>& sent :
         {std::vector<unsigned char>{0, 0}, joined(countOf(100), std::vector<unsigned char>(10, 1))}) {
      SCOPED_TRACE(std::string(way.name) + ": " + std::to_string(sent.size()));
      Link link;
      link.send(sent);
      const std::uint64_t looked = clock.looks();
      auto read = std::async(std::launch::async, [&] {
        std::vector<unsigned char> frame;
        return way.read(link.reader, kDefaultMaxFrame, frame, 5000);
      });
      // Once the reader waits for the rest, its time runs out; the writer is still there.
      ASSERT_TRUE(clock.waitForLooks(looked + 1, std::chrono::seconds(30)));
      clock.advance(std::chrono::milliseconds(4999));
      EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      clock.advance(std::chrono::milliseconds(2));
      EXPECT_EQ(read.get(), KHV_ERR_TIMEOUT);
    }
  }
}

// Frames that come together are handed out one by one, and one that comes in pieces (its count
// split, its body behind the next frame's start, a body longer than the reader's buffer) whole.
TEST(SdkWire, TheBufferedReaderKeepsWhatFollowsAFrame) {
  Link link;
  FrameReader reader(link.reader);
  const std::vector<unsigned char> small(100, 0x11);
  const std::vector<unsigned char> large(40000, 0x22);
  std::vector<unsigned char> frame;
  link.send(joined(joined(countOf(100), small), joined(countOf(0), joined(countOf(100), small))));
  for (const std::size_t expected : {std::size_t{100}, std::size_t{0}, std::size_t{100}}) {
    ASSERT_EQ(reader.read(kDefaultMaxFrame, frame, 60000), KHV_OK);
    EXPECT_EQ(frame, std::vector<unsigned char>(expected, 0x11));
  }
  // A count in two pieces and a body longer than the buffer, sent from another thread as the
  // reader waits; the next frame's count follows in the same write as the body's end.
  auto send = std::async(std::launch::async, [&] {
    const auto whole = joined(joined(countOf(40000), large), countOf(100));
    link.send({whole.begin(), whole.begin() + 2});
    link.send({whole.begin() + 2, whole.begin() + 30000});
    link.send({whole.begin() + 30000, whole.end()});
    link.send(small);
  });
  ASSERT_EQ(reader.read(kDefaultMaxFrame, frame, 60000), KHV_OK);
  EXPECT_EQ(frame, large);
  ASSERT_EQ(reader.read(kDefaultMaxFrame, frame, 60000), KHV_OK);
  EXPECT_EQ(frame, small);
  send.get();
  ASSERT_TRUE(link.writer.shutdownSend().ok());
  EXPECT_EQ(reader.read(kDefaultMaxFrame, frame, 60000), KHV_ERROR);
}

}  // namespace
}  // namespace vg::mgmt::router
