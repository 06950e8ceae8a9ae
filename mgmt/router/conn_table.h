// The connection table of the router-to-router transport: every TCP connection to or from
// another router sits in one entry, which belongs to one reader thread. A hash on the peer's
// host text and security class finds an open connection to reuse; one LRU ring per reader
// chooses the entry to recycle; a write queue per entry lets writers share a connection; the
// ConnQueue parks messages for hosts without a connection while another writer opens one.
//
// Rings link entries by index (-1: no link) and are repaired, never trusted: a damaged ring is
// logged ("UNEXPECTED: ConnTable collapsed: <line>") and rebuilt or restarted.
//
// Lock order: an entry's lock before a bucket's or an LRU ring's lock; a bucket's and a ring's
// lock are never held together. The ConnQueue's lock and its turn's lock stand alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vg::platform {
class Clock;
}
namespace vg::platform::nvsc {
struct NVSC_Conn;
}

namespace vg::mgmt::router {

struct ParameterTable;

inline constexpr std::uint16_t kNoBucket = 0xFFFF;
inline constexpr int kNoLink = -1;

// The transport's sizes, a 0 replaced by its default.
struct TransportSizes {
  std::uint16_t readerCount = 8;
  std::uint16_t writerCount = 4;
  std::uint16_t readerConnCount = 16;
  std::uint16_t hashCount = 32;
  std::int32_t maxIdleTime = 300;
  bool closeIdleConnections = false;
  static TransportSizes from(const ParameterTable& table);
};

struct BQX_ConnEntry {
  std::uint16_t index = 0;
  std::vector<unsigned char> read_buf;  // the message being received; empty when none
  std::int32_t read_len = 0;
  std::int32_t remain_len = 0;
  int lruNext = kNoLink, lruPrev = kNoLink;
  std::int32_t free = 1;  // 1 while linked in its reader's LRU ring
  int hashNext = kNoLink, hashPrev = kNoLink;
  std::atomic<std::int32_t> busy{0};  // set under a bucket's lock, read under either lock
  std::mutex lock;  // guards every field but index and busy
  std::optional<std::string> remote_addr;
  std::uint16_t security = 0;
  std::uint16_t hash_index = kNoBucket;
  platform::nvsc::NVSC_Conn* conn_hdl = nullptr;
  std::int16_t reader = -1;
  std::int16_t writer = -1;
  std::deque<std::vector<unsigned char>> writeQueue;
  std::int32_t last_access = 0;
  // An accepted connection whose first hop header has not arrived yet (not hashed until then).
  bool acceptPending = false;
  // The previous hop the connection's peer was last found to stand for.
  std::string claimed;
};

// A message parked until a connection to its next hop is open.
struct ConnQueueNode {
  std::vector<unsigned char> message;
  std::string nextHop;  // unsplit, with its '+' alternative
  std::uint16_t security = 0;
};

// Seconds on the clock's calendar time, as entries keep their last use.
std::int32_t nowSeconds(platform::Clock& clock);

class ConnTable {
 public:
  // Removes a handle from its reader's set and wakes the reader (the transport's reader
  // sets); called by BQX_NVSC_Close for an entry that still has a connection.
  using ForgetHandle = std::function<void(int reader, platform::nvsc::NVSC_Conn* handle)>;
  // Closes a handle of the reader's (the transport hands it to the reader, which closes it
  // once no wait of its own can still see it); 0 or -1. Without one the handle is closed here.
  using CloseHandle = std::function<int(int reader, platform::nvsc::NVSC_Conn* handle)>;

  // initConnTable: the entries in their initial state, the buckets empty, each reader's ring
  // holding its entries in index order.
  ConnTable(const TransportSizes& sizes, platform::Clock& clock, ForgetHandle forget = nullptr,
            CloseHandle close = nullptr);
  ~ConnTable();  // closes whatever connection an entry still holds
  ConnTable(const ConnTable&) = delete;
  ConnTable& operator=(const ConnTable&) = delete;

  const TransportSizes& sizes() const { return m_sizes; }
  std::size_t size() const { return m_entries.size(); }
  BQX_ConnEntry& entry(std::size_t index) { return *m_entries[index]; }
  int readerOf(const BQX_ConnEntry& entry) const { return entry.index / m_sizes.readerConnCount; }
  std::mutex& bucketLock(std::uint16_t bucket) { return m_buckets[bucket].lock; }
  std::mutex& lruLock(int reader) { return m_rings[static_cast<std::size_t>(reader)].lock; }
  int bucketHead(std::uint16_t bucket) const { return m_buckets[bucket].head; }
  int lruHead(int reader) const { return m_rings[static_cast<std::size_t>(reader)].head; }

  // The bucket of (host, security): 0..HASH_COUNT-1, or KHV_ERR_ILLEGAL_PARAM for no host or a
  // level above 5. Levels 0 and 3 (1 and 4, 2 and 5) share.
  int hashConnEntry(const char* host, std::uint16_t security) const;
  // Caller holds the bucket's lock. The first entry of the same class and host; nullptr if none.
  BQX_ConnEntry* findConnEntry(const std::string& host, std::uint16_t security);
  // Caller holds the bucket's lock (of the entry's hash_index).
  int insertConnHashEntry(BQX_ConnEntry& entry, bool atTail);
  int extractHashEntry(BQX_ConnEntry& entry);
  // Caller holds the lock of the entry's reader's ring.
  int insertLRUEntry(BQX_ConnEntry& entry, bool atTail);
  int extractLRUEntry(BQX_ConnEntry& entry);
  // Caller holds the reader's ring lock. The head, taken out; rebuilds an empty or damaged ring
  // first. nullptr for a reader number out of range.
  BQX_ConnEntry* getLRUEntry(int reader);

  // Caller holds the entry's lock.
  int putWriteQueue(BQX_ConnEntry& entry, std::vector<unsigned char> message);
  std::optional<std::vector<unsigned char>> getWriteQueue(BQX_ConnEntry& entry);
  void cleanWriteQueue(BQX_ConnEntry& entry, int sourceLine);

  // Takes the ConnQueue's lock. KHV_ERR_ILLEGAL_PARAM for an empty message or hop, or a level
  // above 5.
  int putConnQueue(std::vector<unsigned char> message, std::string nextHop, std::uint16_t security);
  std::optional<ConnQueueNode> getConnQueue();
  std::size_t connQueueSize();
  // The turn to open connections: 1 when `writer` holds it now (it was free or its own).
  int takeConnQueueTurn(int writer);
  void releaseConnQueueTurn(int writer);

  // Closes the entry's connection and returns it to the empty state (LRU tail). With idleOnly,
  // an entry used within MAX_IDLE_TIME is left as it is. 0 or KHV_ERR_SOCKET_CLOSE_FAILED.
  int BQX_NVSC_Close(BQX_ConnEntry& entry, bool idleOnly);
  // Closes every entry; the first failure stops the walk.
  int BQX_closeAllConn();

 private:
  struct Ring {
    int head = kNoLink;
    std::mutex lock;
  };
  void rebuildLRU(int reader);
  void unlinkLRU(BQX_ConnEntry& entry, Ring& ring);
  void dumpForGetLRU();

  TransportSizes m_sizes;
  platform::Clock& m_clock;
  ForgetHandle m_forget;
  CloseHandle m_close;
  std::vector<std::unique_ptr<BQX_ConnEntry>> m_entries;
  std::vector<Ring> m_buckets;
  std::vector<Ring> m_rings;
  std::mutex m_connQueueLock;
  std::deque<ConnQueueNode> m_connQueue;
  std::mutex m_turnLock;
  int m_turn = -1;
};

}  // namespace vg::mgmt::router
