// The fragmentation layer on one router: where messages are cut, the one-segment header, the
// sequence of message ids, what a sending window puts into the queue, the reader's header
// surplus and what the reassembly refuses.
#include "mgmt/router/fragmentation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/tests/router_keys.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "testing/host_root.h"

namespace vg::mgmt::router {
namespace {

using Bytes = std::vector<unsigned char>;

RoutedMessage messageOf(std::size_t size, int fragment = 1, int segmentHeader = 1) {
  RoutedMessage message;
  message.destination = "10.0.0.2:4343";
  message.securityLevel = 2;
  message.fragmentFlag = fragment;
  message.segmentHeaderFlag = segmentHeader;
  message.priorityClass = 3;
  message.length = static_cast<std::int32_t>(size);
  message.bytes = std::make_unique<std::uint8_t[]>(size);
  for (std::size_t i = 0; i < size; ++i) message.bytes[i] = static_cast<std::uint8_t>(i);
  return message;
}

struct Segment {
  FlNotice header;
  Bytes body;
};

Segment parse(const PriQueueElement& element) {
  Segment segment;
  std::size_t offset = 0;
  EXPECT_EQ(readSegmentHeader({element.message.get(), static_cast<std::size_t>(element.length)},
                              segment.header, offset),
            0);
  segment.body.assign(element.message.get() + offset, element.message.get() + element.length);
  return segment;
}

struct FragmentationTest : ::testing::Test {
  testing::TempHostRoot root;
  TestRouter router{"10.0.0.1:4343", 1, {{"FL_SEG_SIZE", "4096"}}};
  Fragmentation& layer() { return router.context.fragmentation(); }
  Segment next() {
    std::unique_ptr<PriQueueElement> element;
    EXPECT_EQ(router.context.queue().dequeue(element), 0);
    return parse(*element);
  }
  // A segment from the peer, through the reassembly's door.
  int arrive(std::uint16_t type, const std::uint32_t ids[3], std::uint16_t index,
             std::uint16_t count, const Bytes& body = {}, std::uint16_t level = 2) {
    Bytes bytes;
    writeSegmentHeader(bytes, type, ids, index, count);
    bytes.insert(bytes.end(), body.begin(), body.end());
    RoutedMessage message;
    message.destination = "10.0.0.1:4343";
    message.securityLevel = level;
    message.length = static_cast<std::int32_t>(bytes.size());
    message.bytes = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(message.bytes.get(), bytes.data(), bytes.size());
    const int result = layer().BQX_assemble(message);
    if (result == 0) {
      EXPECT_FALSE(message.bytes);  // taken over
    }
    return result;
  }
  ~FragmentationTest() override { clearErrStack(); }
};

TEST_F(FragmentationTest, WhereMessagesAreCut) {
  // 4076 bytes fit one segment: one type-207 segment, the caller keeps its buffer.
  RoutedMessage whole = messageOf(4076);
  ASSERT_EQ(layer().BQX_disassemble("10.0.0.2:4343", whole), 0);
  EXPECT_TRUE(whole.bytes);
  Segment single = next();
  EXPECT_EQ(single.header.type, kSegWhole);
  EXPECT_EQ(single.header.index, 1u);
  EXPECT_EQ(single.header.count, 1u);
  EXPECT_EQ(single.header.ids[0] | single.header.ids[1] | single.header.ids[2], 0u);
  EXPECT_EQ(single.body.size(), 4076u);
  // Without the header flag the bytes are queued as they are and taken over.
  RoutedMessage plain = messageOf(10, 1, 0);
  ASSERT_EQ(layer().BQX_disassemble("10.0.0.2:4343", plain), 0);
  EXPECT_FALSE(plain.bytes);
  std::unique_ptr<PriQueueElement> element;
  ASSERT_EQ(router.context.queue().dequeue(element), 0);
  EXPECT_EQ(element->length, 10);
  // Longer messages are cut: segment sizes, count, and consecutive sequence numbers.
  struct Case {
    std::size_t size;
    std::vector<std::size_t> segments;
  };
  const Case cases[] = {{4077, {4076, 1}}, {8152, {4076, 4076}}, {9000, {4076, 4076, 848}}};
  std::uint32_t previous = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    RoutedMessage cut = messageOf(c.size);
    ASSERT_EQ(layer().BQX_disassemble("10.0.0.2:4343", cut), 0);
    EXPECT_TRUE(cut.bytes);  // only read
    const Segment begin = next();
    ASSERT_EQ(begin.header.type, kSegBegin);
    EXPECT_EQ(begin.header.count, c.segments.size());
    if (previous) {
      EXPECT_EQ(begin.header.ids[1], previous + 1);
    }
    previous = begin.header.ids[1];
    // The BEGIN body: host, segment size, time-out, acknowledgement flag, total length.
    const std::string host(reinterpret_cast<const char*>(begin.body.data()));
    EXPECT_EQ(host, "10.0.0.1:4343");
    const unsigned char* numbers = begin.body.data() + host.size() + 1;
    EXPECT_EQ(getU16(numbers), 4096);
    EXPECT_EQ(getU32(numbers + 2), 90u);
    EXPECT_EQ(getU16(numbers + 6), 1);
    EXPECT_EQ(getU32(numbers + 8), c.size);
    // The peer's BEGINACK lets the first window of DATA go.
    ASSERT_EQ(arrive(kSegBeginAck, begin.header.ids, 0, begin.header.count, {0, 0, 0, 90}), 0);
    std::size_t offset = 0;
    for (std::size_t n = 1; n <= c.segments.size(); ++n) {
      const Segment data = next();
      ASSERT_EQ(data.header.type, kSegData);
      EXPECT_EQ(data.header.index, n);
      ASSERT_EQ(data.body.size(), c.segments[n - 1]);
      EXPECT_EQ(data.body.front(), static_cast<unsigned char>(offset));
      offset += data.body.size();
    }
  }
}

TEST_F(FragmentationTest, ReassemblyRefusesWhatItCannotHold) {
  const std::uint32_t ids[3] = {7, 8, 9};
  Bytes begin{'1', '0', '.', '0', '.', '0', '.', '2', ':', '4', '3', '4', '3', 0};
  putU16(begin, 4096);
  putU32(begin, 90);
  putU16(begin, 1);
  putU32(begin, 5000);
  // A header of 24 has its four surplus bytes skipped before the body.
  Bytes surplus;
  writeSegmentHeader(surplus, kSegData, ids, 1, 2);
  surplus[1] = 24;
  surplus.insert(surplus.end(), {0xEE, 0xEE, 0xEE, 0xEE, 'x'});
  FlNotice notice;
  std::size_t offset = 0;
  ASSERT_EQ(readSegmentHeader(surplus, notice, offset), 0);
  EXPECT_EQ(offset, 26u);
  EXPECT_EQ(readSegmentHeader(Bytes(21, 0), notice, offset), KHV_ERR_ILLEGAL_PARAM);
  clearErrStack();

  EXPECT_EQ(arrive(kSegBegin, ids, 0, 2, begin), 0);
  EXPECT_EQ(arrive(208, ids, 0, 2), KHV_ERROR);  // a type nobody knows
  clearErrStack();
  // The BEGIN was answered; a second one with the same ids is dropped without an answer.
  Segment answer = next();
  EXPECT_EQ(answer.header.type, kSegBeginAck);
  EXPECT_EQ(arrive(kSegBegin, ids, 0, 2, begin), 0);
  // DATA larger than the announced segment size is refused: the window ends, no ACK for it.
  EXPECT_EQ(arrive(kSegData, ids, 1, 2, Bytes(4097, 1)), 0);
  // A BEGIN whose count cannot hold its length never makes a window.
  const std::uint32_t other[3] = {7, 8, 10};
  Bytes tooLong = begin;
  tooLong[tooLong.size() - 2] = 0xFF;  // 5000 -> a length above 2 x 4096
  EXPECT_EQ(arrive(kSegBegin, other, 0, 2, tooLong), 0);
  // Only the first BEGIN's window was made, and it ended on the oversized DATA.
  const std::uint32_t probe[3] = {7, 8, 11};
  Bytes small = begin;
  small[small.size() - 1] = 10;
  small[small.size() - 2] = 0;
  EXPECT_EQ(arrive(kSegBegin, probe, 0, 1, small), 0);
  EXPECT_EQ(next().header.ids[2], 11u);  // the probe's BEGINACK is the next segment queued
  EXPECT_EQ(layer().receiveWindows(), 1u);
}

}  // namespace
}  // namespace vg::mgmt::router
