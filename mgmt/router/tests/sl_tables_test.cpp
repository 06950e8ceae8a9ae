// The service layer's tables: growth, allocation, addresses, busy marks, component handlers.
#include "mgmt/router/sl_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {
namespace {

// Fills the whole GUID with one byte, so different seeds give different GUIDs. Seed 0 would give
// the all-zero GUID, which counts as free, so callers start at 1.
Guid guidOf(unsigned char seed) {
  Guid guid{};
  guid.fill(seed);
  return guid;
}

TEST(ServerTableTest, CurrentAddressRule) {
  struct Case {
    std::int32_t primaryActive;
    std::int32_t slaveActive;
    bool hasSlave;
    const char* expected;
  };
  // The slave's address is current only when the primary is inactive, the slave is active and a
  // slave host is set. The first case meets all three conditions, and each of the others breaks
  // exactly one.
  for (const Case& c : {Case{0, 1, true, "slave:1"}, Case{0, 0, true, "main:1"},
                        Case{1, 1, true, "main:1"}, Case{0, 1, false, "main:1"}}) {
    BQX_ServerEntry entry;
    entry.host = "main:1";
    if (c.hasSlave) entry.slaveHost = "slave:1";
    entry.primaryActive = c.primaryActive;
    entry.slaveActive = c.slaveActive;
    EXPECT_EQ(ServerTable::currentAddress(entry), c.expected);
  }
}

TEST(ServerTableTest, AllocationGrowsByFourAndEntriesStayPut) {
  std::atomic<std::int32_t> timeout{90};
  ServerTable table(timeout);
  ASSERT_EQ(table.count(), 4);
  BQX_ServerEntry* first = nullptr;
  // The table starts with room for four, so the fifth allocation, index 4, is the one that makes
  // it grow to eight.
  for (int i = 0; i < 5; ++i) {
    const int index = table.allocate("host" + std::to_string(i) + ":1");
    ASSERT_EQ(index, i);
    // This pointer is taken before the growth and compared after it. Callers may hold references
    // to entries, so the storage must not relocate them as a growing vector could.
    if (i == 0) first = &table.at(0);
    EXPECT_EQ(table.at(index).busy, 1);
    EXPECT_EQ(table.at(index).registrationCount, 1);
    // An entry comes out of allocate already marked busy, so each allocation needs its own
    // clearBusy.
    ASSERT_EQ(table.clearBusy(index), 0);
  }
  EXPECT_EQ(table.count(), 8);
  EXPECT_EQ(first, &table.at(0));  // growth moved nothing
  EXPECT_EQ(*first->host, "host0:1");
  EXPECT_EQ(first->startupNoticeAcknowledged, 1);
  EXPECT_EQ(table.at(5).startupNoticeAcknowledged, 1);  // new entries are new entries

  // Lookup by host, or by slave host unless asked for the host alone.
  table.at(2).slaveHost = "other:1";
  // The find calls are bracketed by lock and unlock, whereas allocate, markBusy and clearBusy are
  // called in these tests without the table's lock held.
  ASSERT_EQ(table.lock(), 0);
  EXPECT_EQ(table.find("other:1"), 2u);
  EXPECT_EQ(table.find("other:1", true), std::nullopt);
  EXPECT_EQ(table.find("HOST0:1"), std::nullopt);  // case matters
  table.unlock();
  EXPECT_EQ(table.markBusy("nobody:1"), KHV_ERR_NO_MAGNT_HOST);
}

TEST(ServerTableTest, BusyMarkMakesOthersWaitUntilCleared) {
  std::atomic<std::int32_t> timeout{90};
  ServerTable table(timeout);
  // The mark left by allocate belongs to this thread, and it is what the other thread's markBusy
  // has to wait for.
  const int index = table.allocate("server:1");
  ASSERT_EQ(index, 0);
  std::atomic<bool> cleared{false};
  std::atomic<std::uint32_t> agentSeen{0};
  std::thread other([&] {
    const int got = table.markBusy("server:1");
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(cleared.load());  // never works on an entry that is still marked
    agentSeen = table.at(0).agentIndex;
    table.clearBusy(0);
  });
  table.at(0).heartbeatInterval = 30;  // work on the entry without the mutex
  // The flag is set before the mark is cleared. The other way round, the waiting thread could wake
  // before the store and its check would fail although the table behaved correctly.
  cleared = true;
  // The function passed to clearBusy changes the entry as part of the clearing, so the waiter
  // already finds agentIndex 7 when it gets the mark.
  ASSERT_EQ(table.clearBusy(0, [](BQX_ServerEntry& entry) { entry.agentIndex = 7; }), 0);
  other.join();
  EXPECT_EQ(agentSeen.load(), 7u);
  EXPECT_EQ(table.at(0).busy, 0);
}

TEST(ServerTableTest, MarksNestForTheirOwnerAndOthersTimeOut) {
  // Time moves only through advance, so the 90-second wait is tested without spending it.
  platform::ManualClock clock;
  platform::ScopedClock useClock(clock);
  std::atomic<std::int32_t> timeout{90};
  ServerTable table(timeout);
  ASSERT_EQ(table.allocate("server:1"), 0);
  // This is the second mark on top of the one from allocate, so two clearBusy calls are needed
  // before another thread can get the entry.
  ASSERT_EQ(table.markBusy("server:1"), 0);  // the owner does not wait on itself
  // Another thread waits SYS_DEFAULT_TIMEOUT for the clearing, then gives up.
  const auto otherTimesOut = [&] {
    // The count is read before the thread starts, and the clock is advanced only once the thread
    // has looked at it. Advancing sooner could let the thread compute its deadline from the later
    // time and never reach it. 91 seconds is one more than the time-out of 90.
    const std::uint64_t looks = clock.looks();
    int result = 0;
    std::thread other([&] { result = table.markBusy("server:1"); });
    EXPECT_TRUE(clock.waitForLooks(looks + 1, std::chrono::seconds(30)));
    clock.advance(std::chrono::seconds(91));
    other.join();
    return result;
  };
  EXPECT_EQ(otherTimesOut(), KHV_ERR_TIMEOUT);
  ASSERT_EQ(table.clearBusy(0), 0);
  EXPECT_EQ(table.at(0).busy, 1);  // the outer mark still holds
  EXPECT_EQ(otherTimesOut(), KHV_ERR_TIMEOUT);
  ASSERT_EQ(table.clearBusy(0), 0);
  // Index 0 is the expected success, so the start value is -1 to tell it from a thread that stored
  // nothing.
  int result = -1;
  // A separate thread is needed, since marks nest for their owner and this thread would get
  // through even if its own mark were still set.
  std::thread([&] {
    result = table.markBusy("server:1");
    table.clearBusy(0);
  }).join();
  EXPECT_EQ(result, 0);
}

TEST(ServerTableTest, ManyMarksAtOnceAllClear) {
  std::atomic<std::int32_t> timeout{90};
  ServerTable table(timeout);
  constexpr int kServers = 12;
  for (int i = 0; i < kServers; ++i) ASSERT_EQ(table.allocate("s" + std::to_string(i)), i);
  // Twelve marks are outstanding now; every one of them clears without waiting.
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(table.clearBusy(i), 0);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // The sum spreads eight threads over three servers so that they compete for the marks:
        // thread 2 in round 5 takes (2 + 5) % 3, which is s1.
        const int index = table.markBusy("s" + std::to_string((t + round) % 3));
        if (index < 0) {
          ++failures;
          continue;
        }
        // Only the busy mark guards this increment. If two threads held the same entry at once,
        // updates could be lost and the total would fall short of 1600.
        ++table.at(index).agentIndex;
        if (table.clearBusy(index) != 0) ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(table.at(0).agentIndex + table.at(1).agentIndex + table.at(2).agentIndex, 8 * 200);
}

TEST(EntityTableTest, TwentyFirstEntityGrowsTheTable) {
  EntityTable table;
  ASSERT_EQ(table.count(), 20);
  EXPECT_TRUE(isFreeGuid(table.at(0).guid));
  EXPECT_EQ(table.at(0).status, kEntityNoStatus);
  for (int i = 0; i < 21; ++i) {
    // The entry is returned with its lock held, so each pass must unlock it. Entity i gets the
    // seed i + 1 and the socket 100 + i, which the lookups below rely on.
    const int index = table.allocateLocked(guidOf(static_cast<unsigned char>(i + 1)));
    ASSERT_EQ(index, i);
    table.at(index).socket = 100 + i;
    table.at(index).lock.unlock();
  }
  EXPECT_EQ(table.count(), 40);
  // Seed 21 belongs to index 20, the first entry beyond the original twenty. A successful lookup
  // also returns the entry locked, hence the unlock after each one.
  const auto found = table.findLockedByGuid(guidOf(21));
  ASSERT_EQ(found, 20u);
  table.at(20).lock.unlock();
  const auto bySocket = table.findLockedBySocket(105);
  ASSERT_EQ(bySocket, 5u);
  // Clearing is done while the lock from the lookup is still held. Socket 105 is index 5, whose
  // GUID had seed 6, so that GUID must not be found afterwards.
  table.at(5).clear();
  table.at(5).lock.unlock();
  EXPECT_EQ(table.findLockedByGuid(guidOf(6)), std::nullopt);
  // The cleared entry is the first free one again; zero bytes count as free as well.
  EXPECT_TRUE(isFreeGuid(Guid{}));
  // Index 5 is reused although 21 and up are free too: allocation takes the lowest free entry.
  EXPECT_EQ(table.allocateLocked(guidOf(99)), 5);
  table.at(5).lock.unlock();
}

// Runs a handler and gives back the i32 it wrote into the reply.
struct Exchange {
  // The exchange owns both buffers and frees them in its destructor, so it must not be copied; a
  // copy would free them a second time.
  KHV_MsgbufDesc* request = nullptr;
  KHV_MsgbufDesc* reply = nullptr;
  Exchange() {
    KHV_allocMsgbuf(&request, 0);
    KHV_allocMsgbuf(&reply, 0);
  }
  ~Exchange() {
    KHV_freeMsgbuf(request);
    KHV_freeMsgbuf(reply);
  }
  std::int32_t replyValue() {
    // The descriptor is rewound first, so that reading starts at what the handler wrote and not
    // behind it.
    KHV_resetMsgbufDesc(reply);
    std::int32_t value = 0;
    EXPECT_EQ(KHV_getBufInt4(&value, reply), 0);
    return value;
  }
};

TEST(ScTableTest, AttachAndDetach) {
  ScTable table;
  // The name is written and the descriptor rewound before the call, because the handler reads the
  // request from its current position.
  const auto attach = [&](std::int32_t socket, const char* name, std::int32_t& reply) {
    Exchange exchange;
    KHV_putBufString(name, exchange.request);
    KHV_resetMsgbufDesc(exchange.request);
    const int result = table.BQX_receiveAttachNotify(socket, exchange.request, exchange.reply);
    reply = exchange.replyValue();
    return result;
  };
  // Starting at 99 shows that the 0 checked below was really written by the handler.
  std::int32_t reply = 99;
  ASSERT_EQ(attach(7, "first", reply), 0);
  EXPECT_EQ(reply, 0);
  ASSERT_EQ(attach(7, "second", reply), 0);  // a repeated attach keeps one entry
  EXPECT_EQ(table.at(0).name, "second");
  EXPECT_EQ(table.at(1).socket, 0);
  // Sockets 8 to 17 are ten more components beside socket 7. Socket s lands in slot s - 7, so the
  // last one, 17, is in slot 10, the first slot added by the growth.
  for (int socket = 8; socket < 18; ++socket) ASSERT_EQ(attach(socket, "more", reply), 0);
  EXPECT_EQ(table.count(), 20);  // the eleventh component grew the table by ten
  EXPECT_EQ(table.at(10).socket, 17);

  Exchange detach;
  EXPECT_EQ(table.BQX_receiveDetachNotify(7, detach.reply), 0);
  EXPECT_EQ(detach.replyValue(), 0);
  EXPECT_EQ(table.at(0).socket, 0);
  EXPECT_FALSE(table.at(0).name);
  Exchange unknown;
  // The failure is reported twice, as the return code for the local caller and as -1 in the reply
  // for the component.
  EXPECT_EQ(table.BQX_receiveDetachNotify(99, unknown.reply), KHV_ERR_ILLEGAL_SC);
  EXPECT_EQ(unknown.replyValue(), -1);

  // A request without its name text answers -1.
  Exchange empty;
  KHV_resetMsgbufDesc(empty.request);
  KHV_clearBuf(empty.request);
  KHV_resetMsgbufDesc(empty.request);
  // Pulling the end back to the start leaves nothing to read, so the handler fails on the name
  // itself and not on its content.
  empty.request->end = empty.request->start;
  EXPECT_NE(table.BQX_receiveAttachNotify(3, empty.request, empty.reply), 0);
  EXPECT_EQ(empty.replyValue(), -1);
}

}  // namespace
}  // namespace vg::mgmt::router
