// The connection table: entries, hash buckets, LRU rings with their repair, the queues.
#include "mgmt/router/conn_table.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "mgmt/router/router_config.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"

namespace vg::mgmt::router {
namespace {

// Runs a fixed pool of connection entries, allocated once and then reused. An entry leaves its
// reader's LRU ring through getLRUEntry, becomes findable through insertConnHashEntry and comes
// back through BQX_NVSC_Close, which unlinks it, waits for its reader and writer, closes the
// handle and relinks it. In both kinds of ring two -1 links mean unlinked and a single -1 means
// damage. The ring methods take no locks, so the caller's locks must cover each call. Messages
// wait in an entry's own write queue or in the shared ConnQueue.
void info(const std::string& text, int line) { BQX_writeInfoLog(text.c_str(), __FILE__, line); }

// Callers pass their own __LINE__, so both the text and the log record point at the check that
// found the damage.
void collapsed(const char* what, int line) {
  info(std::string("UNEXPECTED: ") + what + " collapsed: " + std::to_string(line), line);
}

}  // namespace

std::int32_t nowSeconds(platform::Clock& clock) {
  return static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
}

// A zero in the table keeps the member's default, and so does a negative idle time. Two of the
// sizes must not be zero: hashCount is the modulus in hashConnEntry, and readerConnCount is the
// divisor in readerOf.
TransportSizes TransportSizes::from(const ParameterTable& table) {
  TransportSizes sizes;
  if (table.readerCount) sizes.readerCount = table.readerCount;
  if (table.writerCount) sizes.writerCount = table.writerCount;
  if (table.readerConnCount) sizes.readerConnCount = table.readerConnCount;
  if (table.hashCount) sizes.hashCount = table.hashCount;
  if (table.maxIdleTime > 0) sizes.maxIdleTime = table.maxIdleTime;
  sizes.closeIdleConnections = table.closeIdleConnections;
  return sizes;
}

ConnTable::ConnTable(const TransportSizes& sizes, platform::Clock& clock, ForgetHandle forget,
                     CloseHandle close)
    : m_sizes(sizes),
      m_clock(clock),
      m_forget(std::move(forget)),
      m_close(std::move(close)),
      m_buckets(sizes.hashCount),
      m_rings(sizes.readerCount) {
  // The table has a 16-bit count of entries.
  const std::size_t count =
      std::min<std::size_t>(std::size_t{sizes.readerCount} * sizes.readerConnCount, 0xFFFF);
  // The entries are held by pointer because their mutex and atomic make them immovable; references
  // to them stay valid for the table's whole life.
  m_entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    m_entries.push_back(std::make_unique<BQX_ConnEntry>());
    // The index also fixes the owner: readerOf divides it by readerConnCount, so with 16 per
    // reader the entries 16 to 31 belong to reader 1.
    m_entries.back()->index = static_cast<std::uint16_t>(i);
  }
  // Needs the entries in place, since it writes their links.
  for (int reader = 0; reader < sizes.readerCount; ++reader) rebuildLRU(reader);
}

// Takes no lock and calls NVSC_Close directly, not m_close or m_forget, so other threads must have
// finished with the table by now.
ConnTable::~ConnTable() {
  for (auto& entry : m_entries) (void)platform::nvsc::NVSC_Close(entry->conn_hdl);
}

// Mixes by XOR, so the order of the characters does not matter, and a byte above 0x7f is
// sign-extended and flips the high byte as well. The result must stay the same for an entry's
// whole time in a bucket.
int ConnTable::hashConnEntry(const char* host, std::uint16_t security) const {
  if (!host || security > 5) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::uint16_t h = 0xFFFF;
  const std::size_t n = std::strlen(host);
  const std::size_t m = std::min<std::size_t>(n, 64);
  // From the terminator backwards: the last m-1 characters are mixed in.
  for (std::size_t i = 0; i < m; ++i)
    h ^= static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(host[n - i])));
  // The sum wraps at 16 bits. For host "ab" at level 1 only 'b' (0x62) is mixed in: 0xFFFF becomes
  // 0xFF9D, plus 1 gives 0xFF9E, and with 32 buckets the result is 30.
  h = static_cast<std::uint16_t>(h + security % 3);
  return h % m_sizes.hashCount;
}

// The walk ends at a match, at a missing link, back at the head, or after as many steps as the
// table has entries. The last limit matters for a damaged ring that never leads back to its head.
BQX_ConnEntry* ConnTable::findConnEntry(const std::string& host, std::uint16_t security) {
  const int bucket = hashConnEntry(host.c_str(), security);
  if (bucket < 0) return nullptr;
  const int head = m_buckets[static_cast<std::size_t>(bucket)].head;
  int at = head;
  for (std::size_t steps = 0; at != kNoLink && steps < m_entries.size(); ++steps) {
    BQX_ConnEntry& candidate = *m_entries[static_cast<std::size_t>(at)];
    // Compares the class as hashConnEntry does, so a request at level 3 can reuse a level 0
    // connection. An entry without remote_addr never matches.
    if (candidate.security % 3 == security % 3 && candidate.remote_addr == host) return &candidate;
    at = candidate.hashNext;
    if (at == head) break;
  }
  return nullptr;
}

// An entry without a valid bucket, or one already linked, is left alone and counts as success, so
// a repeated call does no harm. A half-linked entry gives KHV_ERROR.
int ConnTable::insertConnHashEntry(BQX_ConnEntry& entry, bool atTail) {
  if (entry.hash_index == kNoBucket || entry.hash_index >= m_sizes.hashCount) return KHV_OK;
  if (entry.hashNext != kNoLink && entry.hashPrev != kNoLink) return KHV_OK;
  if (entry.hashNext != kNoLink || entry.hashPrev != kNoLink) return KHV_ERROR;
  Ring& bucket = m_buckets[entry.hash_index];
  const int self = entry.index;
  // A head without a back link cannot lead to the tail. The bucket is started anew with this entry
  // alone, and what it held before can no longer be found through it.
  if (bucket.head != kNoLink && m_entries[static_cast<std::size_t>(bucket.head)]->hashPrev == kNoLink) {
    collapsed("ConnTable", __LINE__);
    bucket.head = kNoLink;
  }
  if (bucket.head == kNoLink) {
    entry.hashNext = entry.hashPrev = self;
    bucket.head = self;
    return KHV_OK;
  }
  BQX_ConnEntry& head = *m_entries[static_cast<std::size_t>(bucket.head)];
  // With a single member, head and last are the same entry, and the four assignments below still
  // give a correct ring of two.
  BQX_ConnEntry& last = *m_entries[static_cast<std::size_t>(head.hashPrev)];
  entry.hashNext = head.index;
  entry.hashPrev = last.index;
  last.hashNext = self;
  head.hashPrev = self;
  // Head and tail insertion use the same gap, between last and head; only moving the head makes
  // the entry the first.
  if (!atTail) bucket.head = self;
  return KHV_OK;
}

// Checks the neighbours' links before changing them. An entry with no valid bucket or no links is
// already out, which counts as success.
int ConnTable::extractHashEntry(BQX_ConnEntry& entry) {
  if (entry.hash_index == kNoBucket || entry.hash_index >= m_sizes.hashCount) return KHV_OK;
  if (entry.hashNext == kNoLink && entry.hashPrev == kNoLink) return KHV_OK;
  Ring& bucket = m_buckets[entry.hash_index];
  const int self = entry.index;
  const auto damaged = [&](int line) {
    info("[addition] extractHashEntry failed for KHV_ERR_RES_UNAVAILABLE", line);
    collapsed("ConnTable", line);
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  };
  if (bucket.head == kNoLink) return damaged(__LINE__);
  const bool alone = entry.hashNext == self && entry.hashPrev == self;
  const bool halfLinked = entry.hashNext == kNoLink || entry.hashPrev == kNoLink;
  // The order of the tests matters: halfLinked must be ruled out before the links serve as
  // indexes, because -1 would index far outside m_entries.
  if ((alone && bucket.head != self) || halfLinked ||
      m_entries[static_cast<std::size_t>(entry.hashNext)]->hashPrev != self ||
      m_entries[static_cast<std::size_t>(entry.hashPrev)]->hashNext != self) {
    // The bucket is emptied, not repaired, so other connections in it are no longer found for
    // reuse.
    bucket.head = kNoLink;
    entry.hashNext = entry.hashPrev = kNoLink;
    return damaged(__LINE__);
  }
  if (alone) {
    bucket.head = kNoLink;
  } else {
    m_entries[static_cast<std::size_t>(entry.hashNext)]->hashPrev = entry.hashPrev;
    m_entries[static_cast<std::size_t>(entry.hashPrev)]->hashNext = entry.hashNext;
    // Moves the head on to the next entry, so the bucket never starts at an entry that has left
    // it.
    if (bucket.head == self) bucket.head = entry.hashNext;
  }
  entry.hashNext = entry.hashPrev = kNoLink;
  return KHV_OK;
}

// Links the reader's whole block in index order, whatever the links or the free flags were before.
void ConnTable::rebuildLRU(int reader) {
  const std::size_t first = static_cast<std::size_t>(reader) * m_sizes.readerConnCount;
  const std::size_t count = m_sizes.readerConnCount;
  for (std::size_t k = 0; k < count; ++k) {
    BQX_ConnEntry& entry = *m_entries[first + k];
    entry.lruNext = static_cast<int>(first + (k + 1) % count);
    // Adding count before subtracting 1 keeps the unsigned value from going below zero. With first
    // 16 and count 16, entry 16 gets 16 + 15 % 16 = 31 as its predecessor.
    entry.lruPrev = static_cast<int>(first + (k + count - 1) % count);
  }
  m_rings[static_cast<std::size_t>(reader)].head = static_cast<int>(first);
}

// Follows the rules of insertConnHashEntry for linked and half-linked entries, but a damaged ring
// is rebuilt instead of restarted.
int ConnTable::insertLRUEntry(BQX_ConnEntry& entry, bool atTail) {
  if (entry.index >= m_entries.size()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (entry.lruNext != kNoLink && entry.lruPrev != kNoLink) return KHV_OK;
  if (entry.lruNext != kNoLink || entry.lruPrev != kNoLink) return KHV_ERROR;
  const int reader = readerOf(entry);
  Ring& ring = m_rings[static_cast<std::size_t>(reader)];
  const int self = entry.index;
  if (ring.head == kNoLink) {
    entry.lruNext = entry.lruPrev = self;
    ring.head = self;
    return KHV_OK;
  }
  BQX_ConnEntry& head = *m_entries[static_cast<std::size_t>(ring.head)];
  if (head.lruPrev == kNoLink) {
    info("[addition] insertLRUEntry failed for KHV_ERR_RES_UNAVAILABLE", __LINE__);
    collapsed("ConnTable", __LINE__);
    // The rebuild links this entry along with its block, so nothing is left to insert; its place
    // then follows its index, not atTail.
    rebuildLRU(reader);
    return KHV_OK;
  }
  BQX_ConnEntry& last = *m_entries[static_cast<std::size_t>(head.lruPrev)];
  entry.lruNext = head.index;
  entry.lruPrev = last.index;
  last.lruNext = self;
  head.lruPrev = self;
  if (!atTail) ring.head = self;
  return KHV_OK;
}

// Expects both links to be valid indexes, which the callers check or restore first. An entry that
// is its own successor is the last one, so the ring becomes empty.
void ConnTable::unlinkLRU(BQX_ConnEntry& entry, Ring& ring) {
  const int self = entry.index;
  if (entry.lruNext == self) {
    ring.head = kNoLink;
  } else {
    m_entries[static_cast<std::size_t>(entry.lruNext)]->lruPrev = entry.lruPrev;
    m_entries[static_cast<std::size_t>(entry.lruPrev)]->lruNext = entry.lruNext;
    if (ring.head == self) ring.head = entry.lruNext;
  }
  entry.lruNext = entry.lruPrev = kNoLink;
}

int ConnTable::extractLRUEntry(BQX_ConnEntry& entry) {
  if (entry.index >= m_entries.size()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (entry.lruNext == kNoLink && entry.lruPrev == kNoLink) return KHV_OK;
  const int reader = readerOf(entry);
  Ring& ring = m_rings[static_cast<std::size_t>(reader)];
  const int self = entry.index;
  // The missing-link tests come first so that the neighbour lookups after them never use -1 as an
  // index.
  const bool broken = ring.head == kNoLink || entry.lruNext == kNoLink || entry.lruPrev == kNoLink ||
                      m_entries[static_cast<std::size_t>(entry.lruNext)]->lruPrev != self ||
                      m_entries[static_cast<std::size_t>(entry.lruPrev)]->lruNext != self;
  if (broken) {
    info("[addition] extractLRUEntry failed for KHV_ERR_RES_UNAVAILABLE", __LINE__);
    collapsed("ConnTable", __LINE__);
    // After the rebuild the entry has valid neighbours again, so the unlink below works in the
    // repaired case too. The ring reference stays good, as only the head inside it changes.
    rebuildLRU(reader);
  }
  unlinkLRU(entry, ring);
  return KHV_OK;
}

// The entry comes back unlinked, but its free flag is not touched here.
BQX_ConnEntry* ConnTable::getLRUEntry(int reader) {
  if (reader < 0 || reader >= m_sizes.readerCount) {
    recordFailure(KHV_ERR_ILLEGAL_PARAM);
    return nullptr;
  }
  Ring& ring = m_rings[static_cast<std::size_t>(reader)];
  if (ring.head == kNoLink) {
    collapsed("ConnTable", __LINE__);
    rebuildLRU(reader);
  }
  BQX_ConnEntry* head = m_entries[static_cast<std::size_t>(ring.head)].get();
  if (head->lruNext == kNoLink || head->lruPrev == kNoLink) {
    // Must run before the rebuild, which overwrites the links that the dump is meant to show.
    dumpForGetLRU();
    rebuildLRU(reader);
    head = m_entries[static_cast<std::size_t>(ring.head)].get();
  }
  unlinkLRU(*head, ring);
  return head;
}

// A picture of the table for a damaged ring. Reads fields without their entry locks: it is
// a diagnostic of a table that is already inconsistent.
void ConnTable::dumpForGetLRU() {
  info("[addition] getLRUEntry failed for KHV_ERR_RES_UNAVAILABLE", __LINE__);
  info("[addition] begin getLRUEntry log1", __LINE__);
  int busy = 0;
  for (const auto& entry : m_entries) {
    const bool connected = entry->conn_hdl != nullptr;
    busy += connected;
    info("[addition] index " + std::to_string(entry->index) + " ip: [" +
             entry->remote_addr.value_or("(null)") + "] " + (connected ? "busy" : "free"),
         __LINE__);
  }
  const std::string totals = "[addition] total reader_count: " + std::to_string(m_sizes.readerCount) +
                             ", total reader_conn_count: " + std::to_string(m_sizes.readerConnCount);
  info(totals + ", total busy: " + std::to_string(busy), __LINE__);
  info("[addition] begin getLRUEntry log2", __LINE__);
  int free = 0;
  for (int reader = 0; reader < m_sizes.readerCount; ++reader) {
    const int head = m_rings[static_cast<std::size_t>(reader)].head;
    int at = head;
    // The step limit ends the walk on a damaged ring that loops without passing its head.
    for (std::size_t steps = 0; at != kNoLink && steps < m_sizes.readerConnCount; ++steps) {
      const BQX_ConnEntry& entry = *m_entries[static_cast<std::size_t>(at)];
      free += entry.free == 1;
      info("[addition] reader: " + std::to_string(reader) + " index " + std::to_string(entry.index) +
               ": free: " + (entry.free == 1 ? "free" : "busy") +
               " conn_hdl: " + (entry.conn_hdl ? "conn_hdl busy" : "conn_hdl free"),
           __LINE__);
      at = entry.lruNext;
      if (at == head) break;
    }
  }
  info(totals + ", total free: " + std::to_string(free), __LINE__);
  info("[addition] end getLRUEntry log", __LINE__);
}

int ConnTable::putWriteQueue(BQX_ConnEntry& entry, std::vector<unsigned char> message) {
  // Empty messages are refused, so getWriteQueue only has to report an empty queue.
  if (message.empty()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  entry.writeQueue.push_back(std::move(message));
  return KHV_OK;
}

std::optional<std::vector<unsigned char>> ConnTable::getWriteQueue(BQX_ConnEntry& entry) {
  if (entry.writeQueue.empty()) return std::nullopt;
  auto message = std::move(entry.writeQueue.front());
  entry.writeQueue.pop_front();
  return message;
}

// The caller's line is used for both the text and the log record. The dropped messages are counted
// but not reported to their senders here.
void ConnTable::cleanWriteQueue(BQX_ConnEntry& entry, int sourceLine) {
  const std::size_t count = entry.writeQueue.size();
  entry.writeQueue.clear();
  info("UNEXPECTED: clean WriteQueue, " + std::to_string(count) + " msgs : " +
           std::to_string(sourceLine),
       sourceLine);
}

int ConnTable::putConnQueue(std::vector<unsigned char> message, std::string nextHop,
                            std::uint16_t security) {
  if (message.empty() || nextHop.empty() || security > 5) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::lock_guard guard(m_connQueueLock);
  m_connQueue.push_back({std::move(message), std::move(nextHop), security});
  return KHV_OK;
}

std::optional<ConnQueueNode> ConnTable::getConnQueue() {
  std::lock_guard guard(m_connQueueLock);
  if (m_connQueue.empty()) return std::nullopt;
  ConnQueueNode node = std::move(m_connQueue.front());
  m_connQueue.pop_front();
  return node;
}

std::size_t ConnTable::connQueueSize() {
  std::lock_guard guard(m_connQueueLock);
  return m_connQueue.size();
}

// The turn is not counted: a writer may take it repeatedly, and a single release gives it up.
int ConnTable::takeConnQueueTurn(int writer) {
  if (writer < 0 || writer >= m_sizes.writerCount) return 0;
  std::lock_guard guard(m_turnLock);
  if (m_turn != -1 && m_turn != writer) return 0;
  m_turn = writer;
  return 1;
}

void ConnTable::releaseConnQueueTurn(int writer) {
  std::lock_guard guard(m_turnLock);
  // A release by a writer that does not hold the turn changes nothing.
  if (m_turn == writer) m_turn = -1;
}

// Holds the entry's lock except while it sleeps, and takes the bucket's and the ring's locks one
// after the other inside it. It has no time limit: it returns only once reader and writer are both
// -1, or the idle test lets the entry be.
int ConnTable::BQX_NVSC_Close(BQX_ConnEntry& entry, bool idleOnly) {
  const int reader = readerOf(entry);
  std::unique_lock guard(entry.lock);
  for (;;) {
    // A last_access of 0 counts as not idle. With a limit of 300, an entry last used at 1000 is
    // kept at 1299 and closed at 1300.
    if (idleOnly && (entry.last_access == 0 ||
                     nowSeconds(m_clock) - entry.last_access < m_sizes.maxIdleTime))
      return KHV_OK;
    // kNoBucket can never pass this test, as hashCount has only 16 bits.
    if (entry.hash_index < m_sizes.hashCount) {
      std::lock_guard bucket(m_buckets[entry.hash_index].lock);
      (void)extractHashEntry(entry);
    }
    {
      std::lock_guard ring(lruLock(reader));
      if (entry.free == 1) {
        (void)extractLRUEntry(entry);
        entry.free = 0;
      }
    }
    if (!entry.writeQueue.empty()) cleanWriteQueue(entry, __LINE__);
    // Comes before the wait, so that the reader is told to drop the handle while it may still be
    // working on the entry.
    if (entry.conn_hdl && m_forget) m_forget(reader, entry.conn_hdl);
    if (entry.reader == -1 && entry.writer == -1) break;
    // A reader or writer still works on it: it lets go within its current step.
    guard.unlock();
    // The entry's lock is free during the sleep; otherwise the reader or writer could not take it
    // to let go.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    guard.lock();
  }
  entry.read_buf.clear();
  entry.read_len = entry.remain_len = 0;
  entry.busy = 0;
  entry.acceptPending = false;
  entry.claimed.clear();
  entry.security = 0;
  entry.last_access = 0;
  // Only now, because extractHashEntry needs hash_index to find the bucket.
  entry.hash_index = kNoBucket;
  entry.remote_addr.reset();
  int result = KHV_OK;
  if (entry.conn_hdl) {
    info("[addition] call5 NVSC_Close()", __LINE__);
    // A failed close is reported but does not stop the reset: the handle is dropped and the entry
    // goes back into its ring.
    if ((m_close ? m_close(reader, entry.conn_hdl) : platform::nvsc::NVSC_Close(entry.conn_hdl)) != 0)
      result = recordFailure(KHV_ERR_SOCKET_CLOSE_FAILED);
    entry.conn_hdl = nullptr;
  }
  {
    std::lock_guard ring(lruLock(reader));
    (void)insertLRUEntry(entry, true);
    // Set under the ring's lock together with the link, so free and ring membership change as one
    // step.
    entry.free = 1;
  }
  const int index = entry.index;
  guard.unlock();
  info("[addition] close_flag0 be set true here", __LINE__);
  info("UNUSUAL: Close connection of entry " + std::to_string(index) + " (" +
           std::to_string(__LINE__) + ")",
       __LINE__);
  return result;
}

int ConnTable::BQX_closeAllConn() {
  for (auto& entry : m_entries) {
    info("[addition] call19 NVSC_Close(): conn_table[" + std::to_string(entry->index) + "]", __LINE__);
    {
      // Held only for the log text. It must be released before BQX_NVSC_Close, which locks the
      // same non-recursive mutex.
      std::lock_guard guard(entry->lock);
      if (entry->reader != -1 || entry->writer != -1 || entry->remote_addr) {
        info("[addition] BQX_closeAllConn scan: conn_table[" + std::to_string(entry->index) +
                 "]-free:" + std::to_string(entry->free) + "-reader:" +
                 std::to_string(entry->reader) + "-writer:" + std::to_string(entry->writer) +
                 "-remote_addr:" + entry->remote_addr.value_or("(null)"),
             __LINE__);
      }
    }
    if (const int result = BQX_NVSC_Close(*entry, false); result != KHV_OK) return result;
  }
  return KHV_OK;
}

}  // namespace vg::mgmt::router
