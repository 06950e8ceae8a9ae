// The connection table: sizes, buckets shared by security classes, LRU rings and their repair,
// the queues and the close of entries.
#include "mgmt/router/conn_table.h"

#include <gtest/gtest.h>

#include "mgmt/router/router_config.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"

namespace vg::mgmt::router {
namespace {

struct ConnTableTest : ::testing::Test {
  platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'700'000'000))};
  ParameterTable parameters;
  ConnTable table{TransportSizes::from(parameters), clock};

  // The indexes of a reader's ring from its head.
  std::vector<int> ring(int reader) {
    std::vector<int> order;
    const int head = table.lruHead(reader);
    for (int at = head; at != kNoLink && order.size() <= table.size();) {
      order.push_back(at);
      at = table.entry(static_cast<std::size_t>(at)).lruNext;
      if (at == head) break;
    }
    return order;
  }
  static std::vector<int> range(int first, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(first + i);
    return out;
  }
  // Puts an entry in its bucket as a connection to `host` of `level`.
  BQX_ConnEntry& hashAs(std::size_t index, const std::string& host, std::uint16_t level) {
    BQX_ConnEntry& entry = table.entry(index);
    entry.remote_addr = host;
    entry.security = level;
    entry.hash_index = static_cast<std::uint16_t>(table.hashConnEntry(host.c_str(), level));
    std::lock_guard guard(table.bucketLock(entry.hash_index));
    EXPECT_EQ(table.insertConnHashEntry(entry, true), 0);
    return entry;
  }
};

TEST_F(ConnTableTest, ZeroSizesTakeTheDefaultsAndRingsHoldTheirReadersEntriesInOrder) {
  ParameterTable zeros;
  zeros.readerCount = zeros.writerCount = zeros.readerConnCount = zeros.hashCount = 0;
  zeros.maxIdleTime = 0;
  const TransportSizes sizes = TransportSizes::from(zeros);
  EXPECT_EQ(sizes.readerCount, 8);
  EXPECT_EQ(sizes.writerCount, 4);
  EXPECT_EQ(sizes.hashCount, 32);
  EXPECT_EQ(sizes.maxIdleTime, 300);
  ASSERT_EQ(table.size(), 128u);
  for (int reader = 0; reader < 8; ++reader) EXPECT_EQ(ring(reader), range(reader * 16, 16));
  const BQX_ConnEntry& last = table.entry(127);
  EXPECT_EQ(table.readerOf(last), 7);
  EXPECT_EQ(last.hash_index, kNoBucket);
  EXPECT_EQ(last.free, 1);
  EXPECT_EQ(last.reader, -1);
  EXPECT_EQ(last.writer, -1);
}

TEST_F(ConnTableTest, SecurityClassesShareAnEntryAndLongHostsAreToldApartInFull) {
  hashAs(3, "10.0.0.1:4000", 1);
  EXPECT_EQ(table.hashConnEntry("10.0.0.1:4000", 1), table.hashConnEntry("10.0.0.1:4000", 4));
  const struct {
    std::uint16_t level;
    int found;
  } cases[] = {{1, 3}, {4, 3}, {2, -1}, {0, -1}};
  for (const auto& c : cases) {
    const int bucket = table.hashConnEntry("10.0.0.1:4000", c.level);
    std::lock_guard guard(table.bucketLock(static_cast<std::uint16_t>(bucket)));
    BQX_ConnEntry* found = table.findConnEntry("10.0.0.1:4000", c.level);
    EXPECT_EQ(found ? found->index : -1, c.found) << c.level;
  }
  // Beyond their last 63 characters the texts are not hashed: one bucket, two entries.
  const std::string tail(63, 't');
  const std::string a = "a" + tail, b = "b" + tail;
  EXPECT_EQ(table.hashConnEntry(a.c_str(), 0), table.hashConnEntry(b.c_str(), 0));
  hashAs(20, a, 0);
  hashAs(21, b, 0);
  std::lock_guard guard(table.bucketLock(static_cast<std::uint16_t>(table.hashConnEntry(a.c_str(), 0))));
  EXPECT_EQ(table.findConnEntry(a, 0)->index, 20);
  EXPECT_EQ(table.findConnEntry(b, 0)->index, 21);
  EXPECT_EQ(table.hashConnEntry(nullptr, 0), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(table.hashConnEntry("h", 6), KHV_ERR_ILLEGAL_PARAM);
  clearErrStack();
}

TEST_F(ConnTableTest, HashBucketsUnlinkAndRepairDamage) {
  BQX_ConnEntry& one = hashAs(1, "host-x", 0);
  BQX_ConnEntry& two = hashAs(2, "host-x", 3);
  const std::uint16_t bucket = one.hash_index;
  // One thread here: the bucket's lock is taken only where hashAs takes it.
  EXPECT_EQ(table.bucketHead(bucket), 1);
  EXPECT_EQ(table.extractHashEntry(one), 0);
  EXPECT_EQ(table.bucketHead(bucket), 2);
  EXPECT_EQ(table.extractHashEntry(one), 0);  // not linked: nothing to do
  // An entry alone in its ring but not the head: the bucket is dropped.
  BQX_ConnEntry& three = hashAs(3, "host-x", 0);
  two.hashNext = two.hashPrev = 2;
  three.hashNext = three.hashPrev = 3;
  EXPECT_EQ(table.extractHashEntry(three), KHV_ERR_RES_UNAVAILABLE);
  EXPECT_EQ(table.bucketHead(bucket), kNoLink);
  EXPECT_EQ(three.hashNext, kNoLink);
  // Inserting before a head without its previous link restarts the bucket.
  two.hashNext = two.hashPrev = kNoLink;
  ASSERT_EQ(table.insertConnHashEntry(two, false), 0);
  two.hashPrev = kNoLink;
  EXPECT_EQ(table.insertConnHashEntry(three, true), 0);
  EXPECT_EQ(table.bucketHead(bucket), 3);
  EXPECT_EQ(three.hashNext, 3);
  clearErrStack();
}

TEST_F(ConnTableTest, LruRingsTakeTheHeadAndRebuildWhenDamaged) {
  std::lock_guard guard(table.lruLock(1));
  BQX_ConnEntry* taken = table.getLRUEntry(1);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->index, 16);
  EXPECT_EQ(ring(1).front(), 17);
  // Back after use: the tail; after a reset: the head.
  EXPECT_EQ(table.insertLRUEntry(*taken, true), 0);
  EXPECT_EQ(ring(1).back(), 16);
  BQX_ConnEntry* again = table.getLRUEntry(1);
  ASSERT_EQ(again->index, 17);
  EXPECT_EQ(table.insertLRUEntry(*again, false), 0);
  EXPECT_EQ(ring(1).front(), 17);
  EXPECT_EQ(table.insertLRUEntry(*again, false), 0);  // already linked: no change
  again->lruPrev = kNoLink;
  EXPECT_EQ(table.insertLRUEntry(*again, true), KHV_ERROR);  // half-linked

  // Emptied by concurrent use: rebuilt with all of the reader's entries, the first taken.
  for (int i = 0; i < 16; ++i) table.getLRUEntry(2);
  EXPECT_EQ(table.lruHead(2), kNoLink);
  EXPECT_EQ(table.getLRUEntry(2)->index, 32);
  EXPECT_EQ(ring(2), range(33, 15));

  // A head without its previous link: the ring is rebuilt instead of the insert.
  BQX_ConnEntry* out = table.getLRUEntry(3);
  table.entry(static_cast<std::size_t>(table.lruHead(3))).lruPrev = kNoLink;
  EXPECT_EQ(table.insertLRUEntry(*out, true), 0);
  EXPECT_EQ(ring(3), range(48, 16));
  // A damaged neighbour on extract: rebuilt, then unlinked.
  table.entry(50).lruNext = kNoLink;
  EXPECT_EQ(table.extractLRUEntry(table.entry(50)), 0);
  std::vector<int> expected = range(48, 16);
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(ring(3), expected);
}

TEST_F(ConnTableTest, QueuesAreFifoAndTheTurnHasOneHolder) {
  BQX_ConnEntry& entry = table.entry(5);
  {
    std::lock_guard guard(entry.lock);
    EXPECT_EQ(table.putWriteQueue(entry, {1}), 0);
    EXPECT_EQ(table.putWriteQueue(entry, {2}), 0);
    EXPECT_EQ(table.getWriteQueue(entry), std::vector<unsigned char>{1});
    table.cleanWriteQueue(entry, __LINE__);
    EXPECT_EQ(table.getWriteQueue(entry), std::nullopt);
  }
  EXPECT_EQ(table.putConnQueue({1}, "hostA:1", 2), 0);
  EXPECT_EQ(table.putConnQueue({2}, "hostB:1+hostC:1", 5), 0);
  EXPECT_EQ(table.putConnQueue({3}, "hostB:1", 6), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(table.putConnQueue({}, "hostB:1", 1), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(table.getConnQueue()->nextHop, "hostA:1");
  EXPECT_EQ(table.getConnQueue()->security, 5);
  EXPECT_EQ(table.getConnQueue(), std::nullopt);
  clearErrStack();

  EXPECT_EQ(table.takeConnQueueTurn(1), 1);
  EXPECT_EQ(table.takeConnQueueTurn(1), 1);
  EXPECT_EQ(table.takeConnQueueTurn(2), 0);
  table.releaseConnQueueTurn(2);  // not its turn: nothing changes
  EXPECT_EQ(table.takeConnQueueTurn(2), 0);
  table.releaseConnQueueTurn(1);
  EXPECT_EQ(table.takeConnQueueTurn(2), 1);
  EXPECT_EQ(table.takeConnQueueTurn(4), 0);  // no such writer
}

TEST_F(ConnTableTest, ClosingEmptiesTheEntryUnlessAnIdleOnlyCloseFindsItActive) {
  ASSERT_EQ(platform::nvsc::NVSC_Startup(1), 0);
  platform::nvsc::NVSC_Conn* socket = nullptr;
  ASSERT_EQ(platform::nvsc::NVSC_Socket_Initiate(platform::nvsc::kNvscTcp, 0, &socket), 0);
  BQX_ConnEntry* entry = nullptr;
  {
    std::lock_guard guard(table.lruLock(0));
    entry = table.getLRUEntry(0);
  }
  entry->free = 0;
  hashAs(entry->index, "hostA:4000", 2);
  entry->conn_hdl = socket;
  const std::int32_t now = 1'700'000'000;
  entry->last_access = now - 100;
  EXPECT_EQ(table.BQX_NVSC_Close(*entry, true), 0);
  EXPECT_EQ(entry->conn_hdl, socket);  // used 100 s ago: stays

  clock.advance(std::chrono::seconds(200));
  EXPECT_EQ(table.BQX_NVSC_Close(*entry, true), 0);
  EXPECT_EQ(entry->conn_hdl, nullptr);
  EXPECT_FALSE(entry->remote_addr);
  EXPECT_EQ(entry->hash_index, kNoBucket);
  EXPECT_EQ(entry->free, 1);
  EXPECT_EQ(ring(0).back(), 0);
  {
    const int bucket = table.hashConnEntry("hostA:4000", 2);
    std::lock_guard guard(table.bucketLock(static_cast<std::uint16_t>(bucket)));
    EXPECT_EQ(table.findConnEntry("hostA:4000", 2), nullptr);
  }
  EXPECT_EQ(table.BQX_closeAllConn(), 0);
  for (int reader = 0; reader < 8; ++reader) EXPECT_EQ(ring(reader).size(), 16u);
}

}  // namespace
}  // namespace vg::mgmt::router
