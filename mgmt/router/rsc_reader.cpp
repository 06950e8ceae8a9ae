// The receiving half of the transport: reader threads over their entries' connections, the
// hop-header checks, the UDP receiver and the idle disconnector.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/router/rsc_support.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"

namespace vg::mgmt::router {

using namespace platform::nvsc;

namespace {

using rsc::printAndClear;
using rsc::format;

void info(const std::string& text, int line) { BQX_writeInfoLog(text.c_str(), __FILE__, line); }
// This overload takes the unformatted pieces and builds the string only while the info log is
// open, so a closed log costs the hot receive path no formatting. The arguments themselves are
// still evaluated.
template <typename... Values>
void info(const rsc::Line<Values...>& text, int line) {
  if (BQX_infoLogOpen()) info(text.text(), line);
}
void warning(const std::string& text, int line) { BQX_writeWarningLog(text.c_str(), __FILE__, line); }

// Reads four bytes, most significant first: 00 00 01 2C gives 300. Each byte is widened before its
// shift, because a first byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// A message's body is read into room made a piece at a time.
constexpr std::size_t kReadPiece = 256 * 1024;

}  // namespace

// The plain-connection result is tested before the general failure test, since it is non-zero as
// well. An empty cipher name also counts as plain. Callers must treat the negative result as an
// unusable connection and not as a low level.
int cipherLevelOf(NVSC_Conn* connection) {
  char name[64] = "";
  const int result = NVSC_Get_Cipher(name, sizeof name, connection);
  if (result == kNvscPlainConnection) return 0;
  if (result != 0) return KHV_ERROR;
  if (name[0] == '\0') return 0;
  if (std::strcmp(name, kExportClass) == 0) return 1;
  if (std::strcmp(name, kStrongClass) == 0) return 2;
  return KHV_ERROR;
}

// With now 1000 and maxIdle 300, the last accesses 0, 800 and 900 give a deadline of 1100 and a
// sleep of 100 seconds. An entry last used at 600 is already overdue (900 - 1000 = -100) and gives
// the minimum of 1 second.
std::int32_t idleSleepSeconds(const std::vector<std::int32_t>& lastAccesses, std::int32_t now,
                              std::int32_t maxIdle) {
  // The sums are 64 bits wide so that a time near the 32-bit limit plus maxIdle does not overflow.
  std::int64_t deadline = static_cast<std::int64_t>(now) + maxIdle;
  for (const std::int32_t last : lastAccesses)
    if (last != 0 && static_cast<std::int64_t>(last) + maxIdle < deadline)
      deadline = static_cast<std::int64_t>(last) + maxIdle;
  const std::int64_t wait = deadline - now;
  // The inner max keeps the upper bound from falling below 1, which std::clamp requires; a maxIdle
  // of 0 therefore sleeps 1 second.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(wait, 1, std::max(1, maxIdle)));
}

// ---- The reader's sets ---------------------------------------------------------------------------

int RscLayer::addReaderConn(int reader, NVSC_Conn* connection) {
  // Only the shared set changes here. The reader waits on a copy, so a connection added during a
  // wait is watched from the reader's next copy on, and nothing here wakes it.
  ReaderSet& set = *m_readerSets.at(static_cast<std::size_t>(reader));
  std::lock_guard guard(set.lock);
  return NVSC_Set_Add(set.set, connection) == 0 ? KHV_OK : recordFailure(KHV_ERROR);
}

void RscLayer::removeReaderConn(int reader, NVSC_Conn* connection) {
  ReaderSet& set = *m_readerSets.at(static_cast<std::size_t>(reader));
  std::lock_guard guard(set.lock);
  (void)NVSC_Set_Remove(set.set, connection);
}

// A handle may still sit in the reader's working set while it waits: the reader closes it when
// it starts its next wait.
int RscLayer::retire(int reader, NVSC_Conn* connection, int call) {
  if (!connection) return KHV_OK;
  info(format("[addition] call%d NVSC_Close()", call), __LINE__);
  {
    // Removing the handle and queueing it happen under the lock the reader copies its set under. A
    // copy made afterwards therefore lacks the handle, and one made before keeps a handle that
    // stays open until the reader comes back to closeRetired.
    ReaderSet& set = *m_readerSets.at(static_cast<std::size_t>(reader));
    std::lock_guard guard(set.lock);
    (void)NVSC_Set_Remove(set.set, connection);
    (void)NVSC_Shutdown(connection);
    m_retired[static_cast<std::size_t>(reader)].push_back(connection);
  }
  (void)notifyReader(reader);
  return KHV_OK;
}

// Must run on the reader's own thread, between two waits: only then is no wait using a working set
// that still holds these handles.
void RscLayer::closeRetired(int reader) {
  std::vector<NVSC_Conn*> closing;
  {
    ReaderSet& set = *m_readerSets.at(static_cast<std::size_t>(reader));
    std::lock_guard guard(set.lock);
    // The list is swapped out under the lock and closed outside it, so a slow close does not hold
    // up threads that add, remove or retire connections.
    closing.swap(m_retired[static_cast<std::size_t>(reader)]);
  }
  for (NVSC_Conn* connection : closing) (void)NVSC_Close(connection);
}

int RscLayer::drainReaderNotify(int reader) {
  WakeupPair& pair = *m_wakeups.at(static_cast<std::size_t>(reader));
  std::lock_guard guard(pair.lock);
  // The count holds the notice bytes not read yet. Asking for no more than that keeps the receive
  // from waiting for bytes nobody sent: three 2-byte notices leave 6, taken in one receive or in
  // several.
  while (pair.count > 0) {
    unsigned char scratch[256];
    const int n = NVSC_Recv(pair.readEnd, scratch, static_cast<int>(std::min<std::uint32_t>(pair.count, 256)));
    if (n < 0) return recordFailure(KHV_ERR_TCP_RECV_FAILED);
    if (n == 0) return recordFailure(KHV_ERR_CONNECTION_BROKEN);
    pair.count -= static_cast<std::uint32_t>(n);
  }
  return KHV_OK;
}

// ---- The reader thread ---------------------------------------------------------------------------

void RscLayer::reader(int r) {
  if (r < 0 || r >= m_sizes.readerCount) {
    recordFailure(KHV_ERR_ILLEGAL_PARAM);
    printAndClear();
    onFatal(KHV_ERR_ILLEGAL_PARAM);
    return;
  }
  ConnTable& table = *m_table;
  NVSC_Set* working = nullptr;
  NVSC_Set_Create(&working);
  NVSC_Conn* wakeup = wakeupReadEnd(r);
  int start = 0;
  const int perReader = m_sizes.readerConnCount;
  while (!m_stopping) {
    // Each pass closes retired handles, then adopts new connections, then copies the set. Adopting
    // before the copy is what puts a new connection into the very next wait.
    closeRetired(r);
    while (auto handed = takeNotifySet(r)) {
      info(format("UNUSUAL: New connection received by reader %d", r), __LINE__);
      adopt(r, handed->connection);
    }
    {
      // The wait changes the set it is given, leaving the ready connections in it, so it works on
      // a private copy. The lock is held just for the copy, and other threads can change the
      // shared set during the wait.
      ReaderSet& set = *m_readerSets[static_cast<std::size_t>(r)];
      std::lock_guard guard(set.lock);
      NVSC_Set_Copy(working, set.set);
    }
    if (NVSC_Select(working, nullptr, nullptr, nullptr) != 0) {
      recordFailure(KHV_ERR_SOCKET_SELECT_FAILED);
      printAndClear();
      continue;
    }
    if (m_stopping) break;
    // A notice is served before any traffic: the bytes are drained first and the loop then returns
    // to the hand-off set, so a connection handed over after the drain brings a notice of its own.
    // Connections that were ready too stay ready for the next wait.
    if (NVSC_Set_IsMember(working, wakeup)) {
      if (drainReaderNotify(r) != KHV_OK) printAndClear();
      info(format("UNUSUAL: Reader %d got a notification", r), __LINE__);
      continue;
    }
    // The first slot moves on by one per pass, so that a failing connection, which ends the pass,
    // does not keep starving the same slots behind it. With 4 slots the passes visit 1,2,3,0, then
    // 2,3,0,1, then 3,0,1,2.
    start = start % perReader + 1;
    for (int k = start; k < start + perReader; ++k) {
      // Each reader owns a contiguous block of the table: with 4 entries per reader, reader 2
      // serves entries 8 to 11.
      BQX_ConnEntry& entry = table.entry(static_cast<std::size_t>(r * perReader + k % perReader));
      NVSC_Conn* connection = nullptr;
      int level = 0;
      {
        std::lock_guard lock(entry.lock);
        // The handle is checked under the entry's lock because it may have been replaced or
        // cleared since the wait; a handle that was not in the waited set has no known data.
        if (!entry.conn_hdl || !NVSC_Set_IsMember(working, entry.conn_hdl)) continue;
        {
          // Lock order is entry first, then ring. Taking the entry out of the ring keeps
          // getLRUEntry from handing it out as the least recently used one while a message is
          // being received into it.
          std::lock_guard ring(table.lruLock(r));
          if (entry.free == 1) {
            (void)table.extractLRUEntry(entry);
            entry.free = 0;
          }
        }
        entry.reader = static_cast<std::int16_t>(r);
        connection = entry.conn_hdl;
        level = cipherLevelOf(connection);
      }
      // The entry's lock is not held from here to the end of routing; the reader mark and the
      // absence from the ring show that the entry is in use. An unknown cipher class is handled
      // like a failed receive.
      int result = level < 0 ? recordFailure(KHV_ERROR) : recvEntryMessage(connection, entry);
      // A message's body mostly comes with its header: what has arrived is taken in the same pass
      // (one more receive at most, so a long message does not hold the other connections up).
      if (result == KHV_OK && entry.read_len == 10 && entry.remain_len > 0)
        result = recvEntryMessage(connection, entry, false);
      if (result == KHV_OK && messageComplete(entry)) {
        NVSC_PeerInfo peer;
        (void)NVSC_Get_Peer(connection, &peer);
        // The first message of an accepted connection has to bind the entry to its previous hop
        // before it is routed. If that fails, the connection is closed, whereas a later message
        // that fails its checks is just dropped.
        if (entry.acceptPending) result = recvAcceptedHeader(entry, level, peer);
        if (result == KHV_OK) (void)routeReceivedMsg(entry, level, peer);
      }
      if (result != KHV_OK) {
        failEntry(r, entry, connection);
        printAndClear();
        break;  // the rest of the pass waits for the next one
      }
      std::lock_guard lock(entry.lock);
      if (m_sizes.closeIdleConnections) entry.last_access = now();
      entry.reader = -1;
      // While a writer still holds the entry it stays out of the ring, and putting it back is left
      // to that writer.
      if (entry.writer == -1) {
        std::lock_guard ring(table.lruLock(r));
        if (entry.free == 0) {
          (void)table.insertLRUEntry(entry, true);
          entry.free = 1;
        }
      }
    }
  }
  NVSC_Set_Free(working);
}

// A connection from the acceptor: the least recently used entry of the reader takes it; its
// first message will name the previous hop that the entry then stands for.
void RscLayer::adopt(int r, NVSC_Conn* connection) {
  ConnTable& table = *m_table;
  const int level = cipherLevelOf(connection);
  for (;;) {
    BQX_ConnEntry* entry = nullptr;
    {
      // The entry is marked as taken under the ring lock alone and that lock is released before
      // the entry's lock is acquired, which keeps to the order entry, then ring.
      std::lock_guard ring(table.lruLock(r));
      entry = table.getLRUEntry(r);
      if (entry) entry->free = 0;
    }
    if (!entry || level < 0) {
      if (entry) {
        std::lock_guard lock(entry->lock);
        std::lock_guard ring(table.lruLock(r));
        (void)table.insertLRUEntry(*entry, false);
        entry->free = 1;
      }
      info("[addition] call18 NVSC_Close()", __LINE__);
      // This handle was never added to the reader's set, so it can be closed at once without going
      // through retire.
      NVSC_Close(connection);
      info(format("UNUSUAL: Close accepted connection (%d)", __LINE__), __LINE__);
      return;
    }
    std::unique_lock lock(entry->lock);
    // An index below hashCount means the entry is still reachable through a bucket for its former
    // hop. It must leave that bucket before it is reused, or a lookup for the old hop would find
    // the new peer's connection.
    if (entry->hash_index < m_sizes.hashCount) {
      std::lock_guard bucket(table.bucketLock(entry->hash_index));
      // Both guards are released by the continue, and the loop asks the ring for another entry.
      if (entry->busy == 1 || entry->writer != -1) continue;  // back when its writer lets go
      (void)table.extractHashEntry(*entry);
    }
    if (entry->conn_hdl) {
      removeReaderConn(r, entry->conn_hdl);
      (void)retire(r, entry->conn_hdl, 8);
      info(format("UNUSUAL: Close connection of entry %d (%d)", entry->index, __LINE__), __LINE__);
    }
    entry->conn_hdl = connection;
    // A half-received message of the former connection must go, or the new peer's first bytes
    // would be taken as its continuation.
    entry->read_buf.clear();
    entry->read_len = entry->remain_len = 0;
    entry->remote_addr.reset();
    entry->security = static_cast<std::uint16_t>(level);
    // The entry belongs to no bucket until recvAcceptedHeader has learned and checked the previous
    // hop.
    entry->hash_index = kNoBucket;
    entry->acceptPending = true;
    // The accepted claim belonged to the former peer. If it were kept, peerMayClaim would let the
    // new connection use that name without a check.
    entry->claimed.clear();
    if (!entry->writeQueue.empty()) table.cleanWriteQueue(*entry, __LINE__);
    // A value of 0 marks the entry as not timed, and the disconnector passes over it.
    entry->last_access = m_sizes.closeIdleConnections ? now() : 0;
    (void)addReaderConn(r, connection);
    std::lock_guard ring(table.lruLock(r));
    (void)table.insertLRUEntry(*entry, true);
    entry->free = 1;
    return;
  }
}

// A receive failed: the entry's message is gone; the connection is closed and the entry reset
// unless a writer holds it (it meets the broken connection on its next send and reconnects).
void RscLayer::failEntry(int r, BQX_ConnEntry& entry, NVSC_Conn* connection) {
  if (!entry.read_buf.empty()) {
    info(format("UNEXPECTED: Clear read buffer (entry: %d, %d, %s): %d", entry.index, entry.security,
                entry.remote_addr.value_or("NULL").c_str(), __LINE__),
         __LINE__);
  }
  // Taken out of the set on both paths below; otherwise the next wait could report the same broken
  // connection again.
  removeReaderConn(r, connection);
  std::unique_lock lock(entry.lock);
  Bytes().swap(entry.read_buf);  // a cut message's room is given back, not kept for the next
  entry.read_len = entry.remain_len = 0;
  entry.reader = -1;
  if (entry.writer != -1) {
    // Out of the ring while its writer works; the writer puts it back.
    return;
  }
  // The handle is detached under the lock and retired after the unlock, so from then on nobody who
  // locks the entry finds a handle that is about to be closed.
  NVSC_Conn* closing = entry.conn_hdl;
  entry.conn_hdl = nullptr;
  resetEntry(entry);
  const int index = entry.index;
  lock.unlock();
  if (closing) {
    (void)retire(r, closing, 9);
    info(format("UNUSUAL: Close connection of entry %d (%d)", index, __LINE__), __LINE__);
  }
}

int RscLayer::recvEntryMessage(NVSC_Conn* connection, BQX_ConnEntry& entry, bool wait) {
  if (!connection) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // The first 10 bytes carry the three lengths and are collected on their own, over several calls
  // if need be: after 6 bytes the next call asks for 4.
  const bool header = entry.read_len < 10;
  if (header && entry.read_buf.size() < 10) entry.read_buf.resize(10);
  // The body's room grows with what arrives: a header alone commits no more than a piece.
  const auto have = static_cast<std::size_t>(entry.read_len);
  const auto remain = static_cast<std::size_t>(entry.remain_len);
  // For a total of 600010 bytes the buffer grows from 10 to 262154, then 524298, then 600010, each
  // step waiting until the previous room is full. It ends exactly as long as the message, which
  // routeHopMessage later compares with the header's total.
  if (!header && entry.read_buf.size() <= have) entry.read_buf.resize(have + std::min(remain, kReadPiece));
  const int wanted = header ? 10 - entry.read_len
                            : static_cast<int>(std::min(remain, entry.read_buf.size() - have));
  const int n = wait ? NVSC_Recv(connection, entry.read_buf.data() + entry.read_len, wanted)
                     : NVSC_Recv_Ready(connection, entry.read_buf.data() + entry.read_len, wanted);
  if (!wait && n == kNvscReceiveTimeout) return KHV_OK;
  // The time-out adapts to the peer: it doubles when nothing arrives (below 1 it becomes 1) and
  // shrinks by one with each successful receive, so 4 becomes 8 after a time-out and 7 after the
  // next data. A time-out is no failure, and the partial message stays in the entry.
  int timeout = 0;
  (void)NVSC_Conn_Get_Timeout(&timeout, connection);
  if (n == kNvscReceiveTimeout) {
    (void)NVSC_Conn_Set_Timeout(timeout < 1 ? 1 : 2 * timeout, connection);
    info(format("EXCEPTION: NVSC_Recv timeout: %d", __LINE__), __LINE__);
    return KHV_OK;
  }
  if (n == 0) {
    warning(format("Connection broken: %s, %d", __FILE__, __LINE__), __LINE__);
    return recordFailure(KHV_ERR_CONNECTION_BROKEN);
  }
  if (n < 0) return recordFailure(KHV_ERR_TCP_RECV_FAILED);
  if (timeout > 0) (void)NVSC_Conn_Set_Timeout(timeout - 1, connection);
  entry.read_len += n;
  if (header) {
    if (entry.read_len < 10) return KHV_OK;
    // The fixed fields are the total at offset 0, the header length at 4 and the body length at 6.
    // The sum is compared in 64 bits because in 32 bits a header of 100 and a body of 4294967295
    // would wrap to 99 and could match a small total.
    const std::uint32_t total = be32(entry.read_buf.data());
    const std::uint16_t headerLength = be16(entry.read_buf.data() + 4);
    const std::uint32_t bodyLength = be32(entry.read_buf.data() + 6);
    // A total beyond the bound is refused before anything is allocated for it.
    if (total == 0 || headerLength < kRmlFixedLength ||
        static_cast<std::uint64_t>(headerLength) + bodyLength != total || total > m_maxMessageSize) {
      const std::string text = format("UNEXPECTED: Bad message lengths %u = %u + %u (entry: %d)", total,
                                      headerLength, bodyLength, entry.index);
      info(text, __LINE__);
      return recordFailure(KHV_ERR_RSC_HDRFMT_ERROR);
    }
    entry.remain_len = static_cast<std::int32_t>(total - 10);
    return KHV_OK;
  }
  entry.remain_len -= n;
  info(format("NORMAL: Recv a message (entry: %d, %d, %s)", entry.index, entry.security,
              entry.remote_addr ? entry.remote_addr->c_str() : "NULL"),
       __LINE__);
  return KHV_OK;
}

// Works on the complete message but leaves it in read_buf, since the reader passes the same bytes
// to routeReceivedMsg next. The entry is changed only after all checks have passed, so a refused
// peer never gets into the hash table.
int RscLayer::recvAcceptedHeader(BQX_ConnEntry& entry, int level, const NVSC_PeerInfo& peer) {
  RmlHeader header;
  std::size_t bodyOffset = 0;
  const std::string hostId = m_context.config().settings()->hostId;
  if (m_headers.readRMLHeader(entry.read_buf, hostId, header, bodyOffset) != KHV_OK ||
      !isIntactRmlHeader(entry.read_buf, header))
    return recordFailure(KHV_ERR_RSC_HDRFMT_ERROR);
  // Only the class, level mod 3, counts: on a connection of level 1 a message of level 5 (class 2)
  // is refused, while one of level 3 (class 0) passes.
  if (level % 3 < header.securityLevel % 3) {
    warning("RML reader: security level mismatch", __LINE__);
    return recordFailure(KHV_ERROR);
  }
  if (!peerMayClaim(nullptr, peer, header.previousHop)) return recordFailure(KHV_ERROR);
  // The bucket comes from the message's own security level, while entry.security below records the
  // level of the connection.
  const int bucket = m_table->hashConnEntry(header.previousHop.c_str(), header.securityLevel);
  if (bucket < 0) return bucket;
  std::lock_guard lock(entry.lock);
  entry.remote_addr = header.previousHop;
  entry.hash_index = static_cast<std::uint16_t>(bucket);
  entry.security = static_cast<std::uint16_t>(level);
  entry.acceptPending = false;
  // Remembering the checked name here lets the routing of this same message pass peerMayClaim
  // without a second check.
  entry.claimed = header.previousHop;
  {
    std::lock_guard guard(m_table->bucketLock(entry.hash_index));
    (void)m_table->insertConnHashEntry(entry, false);
  }
  info(format("UNUSUAL: Recv a message header (entry: %d, %d, %s)", entry.index, entry.security,
              entry.remote_addr->c_str()),
       __LINE__);
  if (m_sizes.closeIdleConnections) entry.last_access = now();
  return KHV_OK;
}

// Whether the peer of a connection (or the sender of a datagram) stands for the previous hop
// its header names: its verified certificate names it, or (plain) it sends from its address.
bool RscLayer::peerMayClaim(BQX_ConnEntry* entry, const NVSC_PeerInfo& peer, const std::string& previousHop) {
  // One name is remembered per entry, so repeated messages from the same hop skip the check.
  // Another name is checked afresh and replaces it when accepted. Callers must not hold the
  // entry's lock, which is taken here.
  if (entry) {
    std::lock_guard lock(entry->lock);
    if (!entry->claimed.empty() && entry->claimed == previousHop) return true;
  }
  if (!m_headers.mayClaim(peer, previousHop)) {
    warning(format("RML reader: %s:%d does not stand for %s, message dropped", peer.host.c_str(), peer.port,
                   previousHop.c_str()),
            __LINE__);
    return false;
  }
  if (entry) {
    std::lock_guard lock(entry->lock);
    entry->claimed = previousHop;
  }
  return true;
}

int RscLayer::routeReceivedMsg(BQX_ConnEntry& entry, int level, const NVSC_PeerInfo& peer) {
  if (entry.read_buf.empty()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  Bytes bytes;
  // The swap empties the entry before routing, so the next receive starts with a new header
  // whatever becomes of this message.
  bytes.swap(entry.read_buf);
  entry.read_len = entry.remain_len = 0;
  // A message that fails is logged and dropped, and the success returned here keeps the connection
  // open for the ones that follow.
  if (routeHopMessage(std::move(bytes), level, peer, &entry) != KHV_OK) printAndClear();
  return KHV_OK;
}

// Shared by connections and datagrams. A datagram comes with level -1, which skips the class
// comparison, and without an entry, so its claim is checked anew each time.
int RscLayer::routeHopMessage(Bytes bytes, int level, const NVSC_PeerInfo& peer, BQX_ConnEntry* entry) {
  RmlHeader header;
  std::size_t bodyOffset = 0;
  const std::string hostId = m_context.config().settings()->hostId;
  if (const int result = m_headers.readRMLHeader(bytes, hostId, header, bodyOffset); result != KHV_OK)
    return result;
  // The header's total must equal the bytes actually held, so that later code can rely on the
  // lengths in it.
  if (!isIntactRmlHeader(bytes, header) || header.totalLength != bytes.size())
    return recordFailure(KHV_ERR_RSC_HDRFMT_ERROR);
  if (level >= 0 && level % 3 < header.securityLevel % 3) {
    warning("RML reader: security level mismatch", __LINE__);
    return recordFailure(KHV_ERROR);
  }
  if (!peerMayClaim(entry, peer, header.previousHop)) return recordFailure(KHV_ERROR);
  RoutedMessage message;
  message.destination = header.destination;
  message.securityLevel = header.securityLevel;
  message.priorityClass = 1;
  message.transportClass = header.transportClass;
  message.sendTime = 0;
  // A negative lifetime never expires in the sense of isMsgExpired.
  message.lifetime = -1;
  message.length = static_cast<std::int32_t>(bytes.size());
  // The whole message is passed on, hop header included; this offset tells routing where the body
  // starts.
  message.bodyOffset = static_cast<std::int32_t>(bodyOffset);
  message.bytes = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(message.bytes.get(), bytes.data(), bytes.size());
  info(format("NORMAL: Calling BQX_route: %d", __LINE__), __LINE__);
  if (const int result = m_context.routing().route(message, m_context.fragmentation()); result != KHV_OK) {
    setInherentError(result, khvHere().c_str());
    return result;
  }
  info(format("NORMAL: BQX_route returned: %d", __LINE__), __LINE__);
  return KHV_OK;
}

// ---- Datagrams -----------------------------------------------------------------------------------

int RscLayer::receiveDatagram(NVSC_Conn* socket) {
  unsigned char first[4];
  NVSC_AddrInfo sender{};
  // A datagram shorter than 4 bytes is read away by the peek.
  if (NVSC_PeekFrom(socket, &sender, first) != 4) return recordFailure(KHV_ERR_UDP_RECVPEEK_FAILED);
  // The peek leaves the datagram queued, so its announced total can size the buffer before the
  // real receive. At most 65507 bytes, the largest UDP payload over IPv4, are ever allocated for
  // one.
  const std::uint32_t total = be32(first);
  if (total > kMaxDatagramMessage || total < kRmlFixedLength) {
    // Cannot be what it announces: read away (a one-byte buffer drops it whole).
    unsigned char scratch[1];
    (void)NVSC_RecvFrom(socket, nullptr, scratch, 1);
    return recordFailure(KHV_ERR_UDP_RECV_FAILED);
  }
  Bytes bytes(total);
  // A datagram longer than its total is dropped by the receive, a shorter one gives less.
  if (NVSC_RecvFrom(socket, &sender, bytes.data(), static_cast<int>(total)) != static_cast<int>(total))
    return recordFailure(KHV_ERR_UDP_RECV_FAILED);
  info(format("NORMAL: Recv a UDP message from %s:%d", sender.host, sender.port), __LINE__);
  // Only the sender's address is filled in, so the claim to a previous hop has to be judged by
  // that address and not by a certificate.
  NVSC_PeerInfo peer;
  peer.host = sender.host;
  peer.port = sender.port;
  // A datagram has no cipher class of its own: its level is the sender's choice.
  return routeHopMessage(std::move(bytes), -1, peer, nullptr);
}

void RscLayer::udpReceiver(NVSC_Conn* socket) {
  while (!m_stopping) {
    // The stop closes this socket to end a pending receive, so an error seen once stopping has
    // begun is expected and goes unlogged; the clean-up after the loop discards it.
    if (receiveDatagram(socket) != KHV_OK && !m_stopping) printAndClear();
  }
  clearErrStack();
}

// ---- Idle connections ----------------------------------------------------------------------------

bool RscLayer::sleepUnlessStopping(std::int32_t seconds) {
  // True means the full time went by, false that the stop cut the sleep short, which ends the
  // disconnector's loop.
  std::unique_lock lock(m_sleepLock);
  return !platform::clock().waitFor(lock, m_sleepWake, static_cast<DWORD>(seconds) * 1000,
                                    [&] { return m_stopping.load(); });
}

void RscLayer::disconnector() {
  ConnTable& table = *m_table;
  std::size_t start = 0;
  std::vector<bool> logged(table.size(), false);
  while (!m_stopping) {
    const std::int32_t begin = now();
    std::vector<std::int32_t> lastAccesses;
    std::size_t next = start;
    std::int64_t deadline = static_cast<std::int64_t>(begin) + m_sizes.maxIdleTime;
    for (std::size_t i = 0; i < table.size(); ++i) {
      // The scan begins with the entry whose deadline was the earliest last time and wraps around
      // the table, so the likeliest candidate is looked at first.
      const std::size_t index = (start + i) % table.size();
      BQX_ConnEntry& entry = table.entry(index);
      std::int32_t last = 0;
      {
        std::lock_guard lock(entry.lock);
        // The time is copied under the lock and judged after its release, so the close below is
        // called without the entry's lock held.
        last = entry.last_access;
        if ((entry.reader != -1 || entry.writer != -1 || entry.remote_addr) && !logged[index]) {
          std::int32_t free = 0;
          {
            std::lock_guard ring(table.lruLock(table.readerOf(entry)));
            free = entry.free;
          }
          info(format("[addition] BQX_disconnector scan: conn_table[%d]-free:%d-reader:%d-writer:%d-"
                      "remote_addr:%s",
                      static_cast<int>(index), free, entry.reader, entry.writer,
                      entry.remote_addr.value_or("NULL").c_str()),
               __LINE__);
          logged[index] = true;
        }
      }
      // Strictly longer than the limit: with a limit of 300 and a last use at 700, the scan at
      // 1000 leaves the entry open. The computed wait is then 0, raised to 1 second, and the scan
      // at 1001 closes it.
      if (last != 0 && begin - last > m_sizes.maxIdleTime) {
        info(format("[addition] call BQX_NVSC_Close() from BQX_disconnector conn_table[%d] idle:%ld",
                    static_cast<int>(index), static_cast<long>(begin - last)),
             __LINE__);
        if (table.BQX_NVSC_Close(entry, true) != KHV_OK) printAndClear();
        continue;
      }
      // Finds the same minimum as idleSleepSeconds, but is needed here for the index at which the
      // next scan starts.
      if (last != 0 && static_cast<std::int64_t>(last) + m_sizes.maxIdleTime < deadline) {
        deadline = static_cast<std::int64_t>(last) + m_sizes.maxIdleTime;
        next = index;
      }
      lastAccesses.push_back(last);
    }
    start = next;
    if (!sleepUnlessStopping(idleSleepSeconds(lastAccesses, begin, m_sizes.maxIdleTime))) break;
    std::fill(logged.begin(), logged.end(), false);
  }
}

}  // namespace vg::mgmt::router
