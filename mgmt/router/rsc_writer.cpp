// The sending half of the transport: writer threads, connection look-up and opening, sending on
// an entry with its reconnects, and datagrams.
#include <cstdio>
#include <cstring>

#include "mgmt/router/host_string.h"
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
// The template is chosen for a Line because it matches exactly, while the string overload would
// need a conversion. Only the formatting is skipped when the log is closed: the arguments of
// format() are evaluated at the call either way.
template <typename... Values>
void info(const rsc::Line<Values...>& text, int line) {
  if (BQX_infoLogOpen()) info(text.text(), line);
}

// One of these marks in a route keeps it off UDP, since sendUDP passes no proxy record to
// NVSC_SendTo.
bool hasProxyMark(std::string_view route) {
  return route.find_first_of("&*~") != std::string_view::npos;
}

}  // namespace

// A negative lifetime means no limit. The sum is made in 64 bits, so a large lifetime cannot wrap
// around. The last second still counts as valid: created 100 with lifetime 20 is sent at 120 and
// dropped at 121.
bool isMsgExpired(std::int32_t created, std::int32_t lifetime, std::int32_t now) {
  return lifetime >= 0 && static_cast<std::int64_t>(created) + lifetime < now;
}

// Levels are compared by their remainder modulo 3, the same remainder BQX_connect uses to pick its
// context. Level 4 under a minimum of 2 compares 1 with 2 and becomes 2; level 5 compares 2 with 2
// and stays 5. When the floor applies, the minimum itself is returned, not a level built from
// both.
std::uint16_t applySecurityFloor(std::uint16_t level, std::uint16_t minSecurity) {
  return level % 3 < minSecurity % 3 ? minSecurity : level;
}

// Splits "host:port" at the first colon. The address is zeroed first, so a refused element leaves
// it empty rather than half filled. An empty host, a host longer than 255 characters, or a port
// that is missing, unreadable or not positive is refused; the length limit bounds what is copied
// to address.host, with one more byte for the terminator.
int transformReceiverInfo(std::string_view element, NVSC_AddrInfo& address) {
  address = NVSC_AddrInfo{};
  const std::size_t colon = element.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 255) return KHV_ERROR;
  const auto port = convertDecimal(element.substr(colon + 1));
  if (!port || *port <= 0) return KHV_ERROR;
  std::memcpy(address.host, element.data(), colon);
  address.host[colon] = '\0';
  address.port = *port;
  return KHV_OK;
}

std::int32_t RscLayer::now() const { return nowSeconds(platform::clock()); }

// ---- The writer thread -------------------------------------------------------------------------

void RscLayer::writer(int number) {
  // The number is later stored in entries as their owner and identifies the holder of the
  // ConnQueue turn, so one outside 0 to writerCount - 1 is reported as fatal instead of running
  // the loop.
  if (number < 0 || number >= m_sizes.writerCount) {
    recordFailure(KHV_ERR_ILLEGAL_PARAM);
    printAndClear();
    onFatal(KHV_ERR_ILLEGAL_PARAM);
    return;
  }
  ConnTable& table = *m_table;
  while (!m_stopping) {
    // Parked messages first, while this writer holds the turn. A message parked just while the
    // turn was being given back is seen by the check after it.
    for (;;) {
      // The turn is asked for again on each pass because BQX_writeToHost gives it back as soon as
      // it has found or filled an entry, letting another writer go on with the next parked message
      // while this one sends.
      if (!table.takeConnQueueTurn(number)) break;
      if (auto node = table.getConnQueue()) {
        info(format("UNUSUAL: Got a msg from ConnQueue: %d", __LINE__), __LINE__);
        // The settings are read anew here, so a minimum raised while the message was parked
        // applies to it.
        const std::uint16_t level =
            applySecurityFloor(node->security, m_context.config().settings()->minSecurity);
        std::optional<std::string> primary;
        std::string fallback;
        int result = BQX_splitRoute(node->nextHop, primary, fallback);
        if (result == KHV_OK) {
          // Starting from an error lets a route without a primary part go straight to the
          // fallback. The fallback can use the same node->message because a failed send leaves the
          // bytes in place.
          result = KHV_ERROR;
          if (primary) result = BQX_writeToHost(number, node->message, *primary, node->nextHop, level);
          if (result != KHV_OK && !fallback.empty())
            result = BQX_writeToHost(number, node->message, fallback, node->nextHop, level);
        }
        if (result != KHV_OK) printAndClear();
        continue;
      }
      table.releaseConnQueueTurn(number);
      if (table.connQueueSize() == 0) break;
    }
    std::unique_ptr<PriQueueElement> element;
    if (m_context.queue().dequeue(element) != 0) break;  // the router stops
    // No element with a result of 0 is not the end: the loop goes round to the parked messages
    // again.
    if (!element) continue;
    writeElement(number, *element);
    // Called after writeElement has sent, parked or dropped the message, whichever it was, since
    // writeElement reports nothing back. BQX_sendWithoutQueue asks this same queue whether it is
    // idle before it goes ahead of the writers.
    m_context.queue().done();
  }
  table.releaseConnQueueTurn(number);
}

// Takes one dequeued element through expiry, header, security floor and route, then tries the
// primary route and after it the fallback. A message that cannot be prepared is dropped with the
// error stack printed; no result goes back to the writer loop.
void RscLayer::writeElement(int writer, PriQueueElement& element) {
  bool failed = false;
  const auto settings = m_context.config().settings();
  if (isMsgExpired(element.sendTime, element.lifetime, now())) {
    info(format("EXCEPTION: Message timeout: %d", __LINE__), __LINE__);
    return;
  }
  Bytes message;
  // A negative length counts as 0, as the cast alone would turn it into a huge size.
  const auto length = static_cast<std::size_t>(std::max(0, element.length));
  // A message that starts here gets a new header with the payload behind it. A relayed one already
  // carries its header in the bytes, so they are copied whole and the header is rewritten in
  // place.
  if (element.originated) {
    if (m_headers.writeRMLHeader(static_cast<std::uint32_t>(length), element.transportClass,
                                 element.securityLevel, element.destination, message) != KHV_OK) {
      printAndClear();
      return;
    }
    message.insert(message.end(), element.message.get(), element.message.get() + length);
  } else {
    // A relayed message addressed to this very host is logged and still sent on; this test drops
    // nothing.
    if (m_headers.isSameHostAddr(&settings->hostId, &element.destination) == 1)
      info(format("[addition] KHV_ERR_E2E_TTL_EAT_SELF: server hostID %s is equal to agent %s, "
                  "dst_hostID: %s",
                  settings->hostId.c_str(), element.route.c_str(), element.destination.c_str()),
           __LINE__);
    info(format("UNUSUAL: Send a relay message: %d", __LINE__), __LINE__);
    message.assign(element.message.get(), element.message.get() + length);
    if (m_headers.rewriteRMLHeader(message) != KHV_OK) {
      printAndClear();
      return;
    }
  }
  // The bytes now live in message, so the element's buffer is freed before a send that may wait
  // for a long time.
  element.message.reset();
  // The raised level chooses the connection. The header written above keeps the level the element
  // asked for.
  const std::uint16_t level = applySecurityFloor(element.securityLevel, settings->minSecurity);
  std::optional<std::string> primary;
  std::string fallback;
  if (BQX_splitRoute(element.route, primary, fallback) != KHV_OK) {
    printAndClear();
    return;
  }
  // A datagram needs all three: the setting, transport class 2 and a route without proxy marks.
  // Otherwise the message goes over a connection.
  const auto mayUseUdp = [&](const std::string& route) {
    return settings->allowUdp && element.transportClass == 2 && !hasProxyMark(route);
  };
  bool sent = false;
  if (primary) {
    // A failed datagram falls through to a connection on the same route. failed stays set even if
    // that works, so the errors recorded on the way are printed and cleared at the end instead of
    // turning up under a later message.
    if (mayUseUdp(*primary)) {
      sent = sendUDP(message, *primary) == KHV_OK;
      failed = !sent;
    }
    if (!sent) {
      sent = BQX_writeToHost(writer, message, *primary, element.route, level) == KHV_OK;
      failed = failed || !sent;
    }
  }
  if (!sent && !fallback.empty()) {
    if (mayUseUdp(fallback)) {
      failed = sendUDP(message, fallback) != KHV_OK || failed;
    } else {
      failed = BQX_writeToHost(writer, message, fallback, element.route, level) != KHV_OK || failed;
    }
  }
  if (failed) printAndClear();
}

// ---- Sending without the queue -------------------------------------------------------------------

namespace {
// Longest message sent without the queue: with nothing unsent before it, all of it goes at once.
constexpr std::int32_t kSendNowLimit = 16 * 1024;
}  // namespace

// Sends on the calling thread over a connection that is already open and unused. True means the
// message is finished with, whether sent or dropped as a writer would drop it; false leaves it to
// the writers. It opens no connection and waits for no writer's send, so whatever would need that
// ends in false.
bool RscLayer::BQX_sendWithoutQueue(const std::string& route, const std::string& destination,
                                    std::uint16_t securityLevel, std::int32_t originated,
                                    std::uint16_t transportClass, std::int32_t sendTime,
                                    std::int32_t lifetime, const std::uint8_t* bytes, std::int32_t length) {
  if (!m_running || m_stopping || !ioThreads || !m_table || !bytes || length <= 0 || length > kSendNowLimit)
    return false;
  const auto settings = m_context.config().settings();
  const std::uint16_t level = applySecurityFloor(securityLevel, settings->minSecurity);
  if (m_context.parameters().closeBeforeSend) return false;  // a new connection each time: the writers
  std::optional<std::string> primary;
  std::string fallback;
  if (BQX_splitRoute(route, primary, fallback) != KHV_OK) {
    printAndClear();  // dropped, as the writer drops it
    return true;
  }
  // The route the writer tries first: the primary one, or the '+' one alone.
  if (!primary) primary = fallback;
  // A route that could go by UDP is left to writeElement, which tries the datagram before a
  // connection.
  if (primary->empty() || (settings->allowUdp && transportClass == 2 && !hasProxyMark(*primary))) return false;
  ConnTable& table = *m_table;
  // Whatever was queued or parked before it goes first.
  if (!m_context.queue().idle() || table.connQueueSize() != 0) return false;
  const int bucket = table.hashConnEntry(primary->c_str(), level);
  if (bucket < 0) return false;
  BQX_ConnEntry* entry = nullptr;
  {
    // The bucket lock is dropped before the entry's lock is taken. Elsewhere, as in resetEntry, a
    // bucket lock is taken while an entry's lock is held, so nesting them the other way round here
    // could deadlock. The entry may therefore change hands in between, which is why its fields are
    // compared again under its own lock.
    std::lock_guard guard(table.bucketLock(static_cast<std::uint16_t>(bucket)));
    entry = table.findConnEntry(*primary, level);
  }
  if (!entry) return false;

  // From here on the writer's steps, done as it would do them.
  if (isMsgExpired(sendTime, lifetime, now())) {
    info(format("EXCEPTION: Message timeout: %d", __LINE__), __LINE__);
    return true;
  }
  // The message is built before the entry's lock is taken, which keeps the lock short. It is a
  // copy, so the caller's bytes are still as they were if the answer is false.
  Bytes message;
  if (originated) {
    if (m_headers.writeRMLHeader(static_cast<std::uint32_t>(length), transportClass, securityLevel,
                                 destination, message) != KHV_OK) {
      printAndClear();
      return true;
    }
    message.insert(message.end(), bytes, bytes + length);
  } else {
    info(format("UNUSUAL: Send a relay message: %d", __LINE__), __LINE__);
    message.assign(bytes, bytes + length);
    if (m_headers.rewriteRMLHeader(message) != KHV_OK) {
      printAndClear();
      return true;
    }
  }

  // The entry's lock is held over the send, which never waits: no writer or reader changes the
  // connection under it, and one that wants the entry waits only that long.
  std::lock_guard lock(entry->lock);
  // The first three tests make sure the entry still belongs to this route and level. The others
  // find it in use or not ready: a writer owns it, a writer has found it and is about to claim it
  // (busy), it has no connection, or messages already wait in its write queue and must go first.
  if (entry->hash_index != bucket || entry->security % 3 != level % 3 || entry->remote_addr != *primary ||
      entry->writer != -1 || entry->busy == 1 || !entry->conn_hdl || !entry->writeQueue.empty() ||
      entry->acceptPending)
    return false;
  // A last_access of 0 means no time was noted yet, so such an entry is not taken for idle.
  if (m_sizes.closeIdleConnections && entry->last_access != 0 &&
      now() - entry->last_access > m_sizes.maxIdleTime)
    return false;  // the writer renews it first
  const int sent = NVSC_Send_Idle(entry->conn_hdl, message.data(), static_cast<int>(message.size()));
  // Only the full length counts as sent. Zero or a negative result leaves the connection as it is
  // and the message to the writers.
  if (sent == static_cast<int>(message.size())) {
    if (m_sizes.closeIdleConnections) entry->last_access = now();
    info(format("Send message to %s (entry: %d, %d, %s)", primary->c_str(), entry->index, entry->security,
                entry->remote_addr ? entry->remote_addr->c_str() : "NULL"),
         __LINE__);
    return true;
  }
  if (sent > 0) {
    // Cut where room ended: the connection cannot carry the rest as the same message. Shut, it
    // is renewed by the writer that sends the message again.
    info(format("UNUSUAL: Message cut on entry %d, connection shut (%d)", entry->index, __LINE__), __LINE__);
    (void)NVSC_Shutdown(entry->conn_hdl);
  }
  return false;
}

// ---- Finding or opening a connection -----------------------------------------------------------

int RscLayer::BQX_writeToHost(int writer, Bytes& message, const std::string& host,
                              const std::string& nextHopText, std::uint16_t security) {
  // Finds the entry for host and level and sends on it, or fills a new entry and connects. KHV_OK
  // has three meanings: sent here, handed to the writer that owns the entry, or parked in the
  // ConnQueue; in each of them message ends up empty. After a failed send or connect the bytes are
  // still there, so the caller can try its fallback. nextHopText is the whole route, kept so that
  // a parked message can be split into both parts again.
  if (security > 5 || message.empty() || host.empty() || nextHopText.empty() || writer < 0 ||
      writer >= m_sizes.writerCount)
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  ConnTable& table = *m_table;
  for (;;) {
    const int bucket = table.hashConnEntry(host.c_str(), security);
    if (bucket < 0) return bucket;
    BQX_ConnEntry* entry = nullptr;
    {
      std::lock_guard guard(table.bucketLock(static_cast<std::uint16_t>(bucket)));
      entry = table.findConnEntry(host, security);
      // busy is set under the bucket lock because the recycling code further down tests it under
      // that same lock. It keeps the entry from being given to another host in the gap before its
      // own lock is held.
      if (entry) entry->busy = 1;
    }
    if (entry) {
      std::unique_lock lock(entry->lock);
      // The entry can still have been emptied in that gap, as openFailed and resetEntry do not
      // look at busy. The look-up then starts again from the hash.
      if (entry->hash_index != bucket || entry->security % 3 != security % 3 || entry->remote_addr != host) {
        info(format("EXCEPTION: Found an obsolete entry: %d", __LINE__), __LINE__);
        entry->busy = 0;
        continue;
      }
      // With an entry found, nothing has to be opened and the turn can go to another writer. The
      // call is made without asking whether this writer holds the turn: coming from the parked
      // messages it does, coming from writeElement it may not.
      table.releaseConnQueueTurn(writer);
      // The owner sends what is queued here. drainWriteQueue sees the queue empty and sets writer
      // to -1 under one hold of the entry's lock, so a message cannot slip in between those two
      // steps.
      if (entry->writer != -1) {
        entry->busy = 0;
        info(format("NORMAL: Put msg to entry %d Write Queue: %d", entry->index, __LINE__), __LINE__);
        (void)table.putWriteQueue(*entry, std::move(message));
        message.clear();
        return KHV_OK;
      }
      // From here the writer field keeps other writers off the entry, which allows the send itself
      // to run without the lock. The entry also leaves its LRU ring, so it is not picked for
      // recycling meanwhile; free tells whether it is in the ring.
      entry->writer = static_cast<std::int16_t>(writer);
      {
        std::lock_guard ring(table.lruLock(table.readerOf(*entry)));
        if (entry->free == 1) {
          (void)table.extractLRUEntry(*entry);
          entry->free = 0;
        }
      }
      entry->busy = 0;
      NVSC_Conn* connection = entry->conn_hdl;
      lock.unlock();
      if (const int result = BQX_sendToEntry(message, connection, *entry, host); result != KHV_OK) {
        releaseEntry(*entry);
        return result;
      }
      message.clear();
      lock.lock();
      drainWriteQueue(*entry, lock, host);
      return KHV_OK;
    }

    // No connection to the host: only the turn's holder opens one.
    if (!table.takeConnQueueTurn(writer)) {
      // The level passed on is the one already raised by the caller.
      if (const int result = table.putConnQueue(std::move(message), nextHopText, security); result != KHV_OK)
        return result;
      message.clear();
      info(format("UNUSUAL: Put msg to ConnQueue: %d", __LINE__), __LINE__);
      return KHV_OK;
    }
    // The remainder picks the reader whose ring supplies the entry: 7 with 4 readers gives ring 3.
    // The connection is later added to that same reader.
    const int r = nextReader() % m_sizes.readerCount;
    {
      // The ring lock is released before the entry's lock is taken, because other code takes the
      // ring lock while holding an entry's lock.
      std::lock_guard ring(table.lruLock(r));
      entry = table.getLRUEntry(r);
      if (!entry) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
      entry->free = 0;
    }
    std::unique_lock lock(entry->lock);
    // An index below hashCount means the entry is still in a bucket and can be found by others, so
    // it is checked for users under the bucket lock before being pulled out. If it is in use, the
    // search starts over; drainWriteQueue and releaseEntry put an entry with free 0 back in its
    // ring when no reader has it.
    if (entry->hash_index < m_sizes.hashCount) {
      std::lock_guard guard(table.bucketLock(entry->hash_index));
      if (entry->writer != -1 || entry->reader != -1 || entry->busy == 1) continue;
      (void)table.extractHashEntry(*entry);
    }
    bool recycled = false;
    if (entry->conn_hdl) {
      // The reader's set gives up the old connection before it is retired, so the reader does not
      // go on watching a handle that is on its way out.
      removeReaderConn(r, entry->conn_hdl);
      (void)retire(r, entry->conn_hdl, 16);
      entry->conn_hdl = nullptr;
      info(format("UNUSUAL: Close connection of entry %d (%d)", entry->index, __LINE__), __LINE__);
      recycled = true;
    }
    const int newBucket = table.hashConnEntry(host.c_str(), security);
    entry->remote_addr = host;
    entry->security = security;
    entry->hash_index = static_cast<std::uint16_t>(newBucket);
    // The owner is set before the entry can be found by hash, so a writer that finds it during the
    // connect queues its message instead of using the missing connection.
    entry->writer = static_cast<std::int16_t>(writer);
    // Bytes half read from the previous connection would otherwise be taken for the start of the
    // new one's stream. The same goes for queued messages, which were meant for the previous host.
    entry->read_buf.clear();
    entry->read_len = entry->remain_len = 0;
    entry->acceptPending = false;
    entry->claimed.clear();
    if (!entry->writeQueue.empty()) table.cleanWriteQueue(*entry, __LINE__);
    lock.unlock();
    if (recycled) (void)notifyReader(r);
    {
      std::lock_guard guard(table.bucketLock(static_cast<std::uint16_t>(newBucket)));
      (void)table.insertConnHashEntry(*entry, false);
    }
    // The turn is held until the entry is in its bucket and released before connecting. Writers
    // looking for this host from now on find the entry, and a slow connect does not hold up parked
    // messages for other hosts.
    table.releaseConnQueueTurn(writer);
    NVSC_Conn* connection = nullptr;
    if (const int result = BQX_connect(security, host, connection); result != KHV_OK)
      return openFailed(*entry, result);
    lock.lock();
    // A recycled entry still carries the time of its previous connection. Without a new one,
    // BQX_sendToEntry could judge the fresh connection idle for too long and replace it at once.
    if (m_sizes.closeIdleConnections) entry->last_access = now();
    entry->conn_hdl = connection;
    lock.unlock();
    (void)addReaderConn(r, connection);
    (void)notifyReader(r);
    if (const int result = BQX_sendToEntry(message, connection, *entry, host); result != KHV_OK) {
      releaseEntry(*entry);
      return result;
    }
    message.clear();
    lock.lock();
    drainWriteQueue(*entry, lock, host);
    return KHV_OK;
  }
}

// Sends what other writers queued on the entry meanwhile, then lets the entry go. Called and
// left with the entry's lock held... and released at the end.
void RscLayer::drainWriteQueue(BQX_ConnEntry& entry, std::unique_lock<std::mutex>& lock,
                               const std::string& host) {
  while (auto queued = m_table->getWriteQueue(entry)) {
    // Read again on each pass, since the previous BQX_sendToEntry may have put a new connection in
    // the entry. A failed message is logged and the next one still gets its turn.
    NVSC_Conn* connection = entry.conn_hdl;
    lock.unlock();
    info(format("NORMAL: Got a msg from entry %d Write Queue: %d", entry.index, __LINE__), __LINE__);
    if (connection && BQX_sendToEntry(*queued, connection, entry, host) != KHV_OK) printAndClear();
    lock.lock();
  }
  entry.writer = -1;
  // While a reader is on the entry it stays out of the ring, so it cannot be recycled under that
  // reader.
  if (entry.reader == -1) {
    std::lock_guard ring(m_table->lruLock(m_table->readerOf(entry)));
    if (entry.free == 0) {
      (void)m_table->insertLRUEntry(entry, true);
      entry.free = 1;
    }
  }
  lock.unlock();
}

// A writer lets the entry go after a failed send.
void RscLayer::releaseEntry(BQX_ConnEntry& entry) {
  // The free test matters here: when a reconnect failed, resetEntry has already put the entry back
  // in its ring, and a second insert must not follow.
  std::lock_guard lock(entry.lock);
  if (entry.reader == -1) {
    std::lock_guard ring(m_table->lruLock(m_table->readerOf(entry)));
    if (entry.free == 0) {
      (void)m_table->insertLRUEntry(entry, true);
      entry.free = 1;
    }
  }
  entry.writer = -1;
  entry.busy = 0;
}

// Opening a connection for a new entry failed: the entry goes back empty, first in its ring.
int RscLayer::openFailed(BQX_ConnEntry& entry, int error) {
  // The error is passed in only to be returned, so BQX_writeToHost can undo the entry and report
  // the cause in one step.
  info(format("[addition] BQX_connect() failed: %d", error), __LINE__);
  const int r = m_table->readerOf(entry);
  std::unique_lock lock(entry.lock);
  // The lock is dropped while sleeping so that the reader can finish and let go; its state is
  // tested again under the lock.
  while (entry.reader != -1) {
    lock.unlock();
    platform::clock().sleepFor(std::chrono::milliseconds(1000));
    lock.lock();
  }
  NVSC_Conn* connection = entry.conn_hdl;
  entry.conn_hdl = nullptr;
  // Done while hash_index still names the bucket, because that index chooses the lock. Cleared
  // first, the entry would stay linked under a host it no longer serves.
  if (entry.hash_index < m_sizes.hashCount) {
    std::lock_guard guard(m_table->bucketLock(entry.hash_index));
    (void)m_table->extractHashEntry(entry);
  }
  entry.remote_addr.reset();
  entry.security = 0;
  entry.hash_index = kNoBucket;
  entry.last_access = 0;
  entry.writer = -1;
  entry.busy = 0;
  // Messages that other writers queued during the attempt belong to this host and must not reach
  // the next one to get the entry.
  m_table->cleanWriteQueue(entry, __LINE__);
  {
    std::lock_guard ring(m_table->lruLock(r));
    if (entry.free == 0) {
      (void)m_table->insertLRUEntry(entry, false);
      entry.free = 1;
    }
  }
  lock.unlock();
  if (connection) {
    removeReaderConn(r, connection);
    (void)retire(r, connection, 17);
    info(format("UNUSUAL: Close connection of entry %d (%d)", entry.index, __LINE__), __LINE__);
  }
  return error;
}

// ---- Opening one connection ----------------------------------------------------------------------

int RscLayer::BQX_connect(int level, const std::string& compound, NVSC_Conn*& handle) {
  // Opens a TCP connection to the first host that accepts, through a proxy if the compound names
  // some, and then negotiates. On failure handle is null and whatever was opened has been closed,
  // so the caller has nothing to release.
  handle = nullptr;
  if (level < 0 || level > 5 || compound.empty()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  NVSC_Ctx* context = nullptr;
  int mode = kNvscModePlain;
  // The remainder chooses the kind: 0 and 3 stay plain without a context, 1 and 4 use the export
  // context, 2 and 5 the strong one.
  if (level % 3 == 1) context = m_exportContext, mode = kNvscModeTls;
  if (level % 3 == 2) context = m_strongContext, mode = kNvscModeTls;
  std::optional<std::string> proxyList;
  std::string hostList;
  if (const int result = BQX_parseCompoundHost(compound, proxyList, hostList); result != KHV_OK) {
    info("[addition] BQX_parseCompoundHost() ERROR", __LINE__);
    return result;
  }
  if (proxyList && !proxyList->empty())
    info(format("[addition] alt_proxy_host[%s]%s,%d", proxyList->c_str(), __FILE__, __LINE__), __LINE__);
  else
    proxyList.reset();
  info(format("[addition] before enter while(): alt_bqx_host[%s]", hostList.c_str()), __LINE__);

  // Each failure with a handle possibly open leaves through here. If closing fails too, that error
  // replaces the one passed in.
  const auto fail = [&](int error) {
    if (handle) {
      info("[addition] call4 NVSC_Close()", __LINE__);
      if (NVSC_Close(handle) != 0) error = recordFailure(KHV_ERR_SOCKET_CLOSE_FAILED);
      handle = nullptr;
      info(format("UNUSUAL: Close connection (%d)", __LINE__), __LINE__);
    }
    return error;
  };
  const std::string hostId = m_context.config().settings()->hostId;
  // The list is kept whole even when a near host is tried first. With hosts A and B and B picked
  // as near, the order is B, A, B.
  std::optional<std::string> rest = hostList;
  bool first = true;
  int tries = 0;
  bool connected = false;
  while (!connected) {
    std::string host;
    if (first) {
      first = false;
      if (auto near = m_headers.pickNearIP(&hostList, &hostId)) {
        host = near->substr(0, 1023);
        info(format("[addition] bqx_host: [%s]", host.c_str()), __LINE__);
      }
    }
    if (host.empty()) {
      if (!rest) {
        info("[addition] BQX_parseAltHost(): not found bqx_host", __LINE__);
        return fail(recordFailure(KHV_ERROR));
      }
      std::optional<std::string> next;
      if (const int result = BQX_parseAltHost(*rest, host, next); result != KHV_OK) {
        info("[addition] BQX_parseAltHost() ERROR", __LINE__);
        return fail(result);
      }
      rest = next;
    }
    NVSC_AddrInfo address{};
    // A malformed host ends the whole attempt; the hosts after it are not tried.
    if (transformReceiverInfo(host, address) != KHV_OK) {
      info("[addition] transformReceiverInfo() ERROR", __LINE__);
      return fail(recordFailure(KHV_ERROR));
    }
    info(format("[addition] after transformReceiverInfo: remote_info[%s]", address.host), __LINE__);
    ++tries;
    info(format("[addition] try-[%d] to connect", tries), __LINE__);
    if (proxyList) {
      // The proxy list starts from its beginning for each host. Hosts A and B with proxies P and Q
      // are tried as A by P, A by Q, B by P, B by Q, until one connects.
      std::optional<std::string> proxies = proxyList;
      while (proxies) {
        std::string proxy;
        std::optional<std::string> nextProxy;
        if (const int result = BQX_parseAltHost(*proxies, proxy, nextProxy); result != KHV_OK) {
          info("[addition] BQX_parseAltHost ERROR", __LINE__);
          return fail(result);
        }
        proxies = nextProxy;
        std::unique_ptr<ProxyRecord> record;
        if (const int result = m_proxies.transformProxyInfo(proxy, record); result != KHV_OK || !record) {
          info("[addition] transformProxyInfo() ERROR", __LINE__);
          return fail(result != KHV_OK ? result : recordFailure(KHV_ERROR));
        }
        if (NVSC_Socket_Initiate(kNvscTcp, 0, &handle) != 0) {
          handle = nullptr;
          info("[addition] NVSC_Socket_Initiate(): KHV_ERR_SOCKET_INIT_FAILED", __LINE__);
          return fail(recordFailure(KHV_ERR_SOCKET_INIT_FAILED));
        }
        info(format("[addition] NVSC_Socket_Conect proxy ip: [%s]", address.host), __LINE__);
        if (NVSC_Socket_Connect(&address, record->native(), handle) == 0) {
          info(format("[addition] try-[%d] NVSC_Socket_Conect proxy ip success", tries), __LINE__);
          connected = true;
          break;
        }
        info(format("[addition] try-[%d] NVSC_Socket_Conect proxy ip fail", tries), __LINE__);
        // Nothing is left to try once both lists are used up; fail() then closes the handle of
        // this last attempt.
        if (!proxies && !rest) {
          info("[addition] NVSC_Socket_Connect(): KHV_ERR_SOCKET_CONNECT_FAILED without "
               "proxy_next_start and bqx_next_start",
               __LINE__);
          return fail(recordFailure(KHV_ERR_SOCKET_CONNECT_FAILED));
        }
        recordFailure(KHV_ERR_SOCKET_CONNECT_FAILED);
        info("[addition] call2 NVSC_Close()", __LINE__);
        // The handle is cleared before the result is looked at, so no path closes it twice. Each
        // attempt begins with a new socket.
        const int closed = NVSC_Close(handle);
        handle = nullptr;
        if (closed != 0) {
          info("[addition] NVSC_Socket_Close(): KHV_ERR_SOCKET_CLOSE_FAILED with proxy_next_start "
               "or bqx_next_start",
               __LINE__);
          return recordFailure(KHV_ERR_SOCKET_CLOSE_FAILED);
        }
      }
      // Reached with or without success: the outer condition ends the loop if a proxy connected,
      // otherwise the next host follows.
      continue;
    }
    if (NVSC_Socket_Initiate(kNvscTcp, 0, &handle) != 0) {
      handle = nullptr;
      info("[addition] NVSC_Socket_Initiate(): KHV_ERR_SOCKET_INIT_FAILED", __LINE__);
      return fail(recordFailure(KHV_ERR_SOCKET_INIT_FAILED));
    }
    info(format("[addition] NVSC_Socket_Conect ip: [%s], next_hop: [%s]", address.host,
                rest ? rest->c_str() : "NULL"),
         __LINE__);
    if (NVSC_Socket_Connect(&address, nullptr, handle) == 0) {
      info(format("[addition] try-[%d] NVSC_Socket_Conect ip success", tries), __LINE__);
      connected = true;
      break;
    }
    info(format("[addition] try-[%d] NVSC_Socket_Conect fail: KHV_ERR_SOCKET_CONNECT_FAILED", tries),
         __LINE__);
    if (!rest) {
      info("[addition] NVSC_Socket_Connect(): KHV_ERR_SOCKET_CONNECT_FAILED without bqx_next_start",
           __LINE__);
      return fail(recordFailure(KHV_ERR_SOCKET_CONNECT_FAILED));
    }
    recordFailure(KHV_ERR_SOCKET_CONNECT_FAILED);
    info("[addition] call3 NVSC_Close()", __LINE__);
    const int closed = NVSC_Close(handle);
    handle = nullptr;
    if (closed != 0) {
      info("[addition] NVSC_Close(): KHV_ERR_SOCKET_CLOSE_FAILED with bqx_next_start", __LINE__);
      return recordFailure(KHV_ERR_SOCKET_CLOSE_FAILED);
    }
  }
  // The negotiation: none of its failures tries another host.
  if (NVSC_Conn_Set_Timeout(kNegotiationSeconds, handle) != 0) {
    info("[addition] NVSC_Conn_Set_Timeout(): KHV_ERR_SOCKET_INIT_FAILED", __LINE__);
    return fail(recordFailure(KHV_ERR_SOCKET_INIT_FAILED));
  }
  // The timeout set just before keeps a peer that accepts but does not answer from holding the
  // writer here.
  if (NVSC_Nego_Send(context, mode, handle) != 0) {
    info("[addition] NVSC_Nego_Send(): KHV_ERRO_NEGO_SEND_FAILED", __LINE__);
    return fail(recordFailure(KHV_ERR_NEGO_SEND_FAILED));
  }
  // The negotiation's limit is not left on the connection; BQX_sendToEntry does its own waiting
  // when NVSC_Send reports a timeout.
  if (NVSC_Conn_Set_Timeout(0, handle) != 0) {
    info("[addition] NVSC_Conn_Set_Timeout(): KHV_ERR_SOCKET_INIT_FAILED", __LINE__);
    return fail(recordFailure(KHV_ERR_SOCKET_INIT_FAILED));
  }
  info(format("UNUSUAL: Connect to %s with security %d", compound.c_str(), level), __LINE__);
  return KHV_OK;
}

// ---- Sending on an entry -------------------------------------------------------------------------

int RscLayer::BQX_sendToEntry(const Bytes& message, NVSC_Conn* connection, BQX_ConnEntry& entry,
                              const std::string& host) {
  // Sends the whole message, replacing the entry's connection when it is missing, idle too long or
  // failing. The caller owns the entry through its writer field and must not hold its lock, which
  // is taken here several times. The message is const and stays the caller's to send by another
  // route.
  if (message.empty() || host.empty()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  bool force = m_context.parameters().closeBeforeSend;
  const int r = m_table->readerOf(entry);
  const auto idleTooLong = [&] {
    return m_sizes.closeIdleConnections && entry.last_access != 0 &&
           now() - entry.last_access > m_sizes.maxIdleTime;
  };
  // There are at most two rounds, each a send followed by a new connection if the send did not
  // finish. With closeBeforeSend set, round 0 only renews the connection and the message goes out
  // in round 1.
  for (int attempts = 0;; ++attempts) {
    // Counting restarts with each connection: the part that went out on the old one is of no use
    // to the new one, so the message is sent from its first byte.
    std::size_t sent = 0;
    bool reconnect = connection == nullptr;
    while (!reconnect && sent < message.size()) {
      bool renew = force;
      if (!renew && m_sizes.closeIdleConnections) {
        std::lock_guard lock(entry.lock);
        renew = idleTooLong();
      }
      if (renew) {
        // Cleared so that the forced renewal happens once; left set, it would also throw away the
        // new connection before sending.
        force = false;
        reconnect = true;
        break;
      }
      const int n = NVSC_Send(connection, message.data() + sent, static_cast<int>(message.size() - sent));
      if (n > 0) {
        // A send may take only part: of 1000 bytes with 600 accepted, the next call offers the 400
        // from offset 600.
        sent += static_cast<std::size_t>(n);
      } else if (n == kNvscSendTimeout) {
        info(format("EXCEPTION: NVSC_Send timeout: %d", __LINE__), __LINE__);
        // Up to 60 s for room to write, on the process clock in steps of a second.
        const bool writable = platform::clock().waitUntil(
            platform::clock().deadlineAfter(60000), [&](platform::Nanos) {
              // Each poll builds its own set and frees it before judging the result. A set that
              // cannot be created counts as not ready, and the wait goes on until the deadline.
              NVSC_Set* set = nullptr;
              if (NVSC_Set_Create(&set) != 0) return false;
              NVSC_Set_Add(set, connection);
              const int second = 1;
              const int ready = NVSC_Select(nullptr, set, nullptr, &second);
              NVSC_Set_Free(set);
              return ready == 0 || m_stopping;
            });
        // If there is room again, the loop carries on from sent over the same connection. Only a
        // full minute without room, or a stop, gives it up.
        if (!writable || m_stopping) {
          recordFailure(KHV_ERR_TCP_SEND_FAILED);
          reconnect = true;
        }
      } else {
        recordFailure(KHV_ERR_TCP_SEND_FAILED);
        reconnect = true;
      }
    }
    if (!reconnect) {
      std::lock_guard lock(entry.lock);
      if (m_sizes.closeIdleConnections) entry.last_access = now();
      info(format("Send message to %s (entry: %d, %d, %s)", host.c_str(), entry.index, entry.security,
                  entry.remote_addr ? entry.remote_addr->c_str() : "NULL"),
           __LINE__);
      return KHV_OK;
    }
    // A stopping router opens no new connections, and the caller gets the failure at once.
    if (m_stopping) return recordFailure(KHV_ERR_TCP_SEND_FAILED);
    info("UNUSUAL: Try to reconnect because of send fail", __LINE__);
    if (connection) {
      removeReaderConn(r, connection);
      (void)notifyReader(r);
    }
    NVSC_Conn* old = nullptr;
    int level = 0;
    {
      std::lock_guard lock(entry.lock);
      level = entry.security;
      // With no reader on the entry its handle can be taken out now. Otherwise old stays null and
      // the handle remains in place until the reader has left, which both paths below wait for.
      if (entry.reader == -1) {
        old = entry.conn_hdl;
        entry.conn_hdl = nullptr;
      }
    }
    NVSC_Conn* fresh = nullptr;
    if (const int result = BQX_connect(level, host, fresh); result != KHV_OK) {
      // The entry goes back empty; the message stays the caller's.
      std::unique_lock lock(entry.lock);
      while (entry.reader != -1) {
        lock.unlock();
        platform::clock().sleepFor(std::chrono::milliseconds(1000));
        lock.lock();
      }
      if (!old) old = entry.conn_hdl;
      entry.conn_hdl = nullptr;
      // Needs the entry's lock held and the connection already taken out, hence its place between
      // clearing conn_hdl and unlocking.
      resetEntry(entry);
      lock.unlock();
      if (old) (void)retire(r, old, 7);
      return result;
    }
    {
      std::unique_lock lock(entry.lock);
      if (m_sizes.closeIdleConnections) entry.last_access = now();
      if (!old) {
        while (entry.reader != -1) {
          lock.unlock();
          info(format("UNEXPECTED: Wait to close connection: %d", __LINE__), __LINE__);
          platform::clock().sleepFor(std::chrono::milliseconds(1000));
          lock.lock();
        }
        old = entry.conn_hdl;
      }
      entry.conn_hdl = fresh;
      // What was half read came from the old connection and cannot be continued on the new one.
      entry.read_buf.clear();
      entry.read_len = entry.remain_len = 0;
      entry.claimed.clear();
    }
    (void)addReaderConn(r, fresh);
    (void)notifyReader(r);
    if (old) {
      (void)retire(r, old, 6);
      info(format("UNUSUAL: Close connection of entry %d (%d)", entry.index, __LINE__), __LINE__);
    }
    connection = fresh;
    recordFailure(KHV_ERR_TCP_SEND_FAILED);
    if (attempts + 1 >= 2) {
      // Two new connections did not carry it: the caller may try its fallback route.
      info(format("UNUSUAL: Send message to %s failed after two reconnects (entry: %d)", host.c_str(),
                  entry.index),
           __LINE__);
      return KHV_ERR_TCP_SEND_FAILED;
    }
  }
}

// The entry back to empty (its connection already taken out); the caller holds its lock.
void RscLayer::resetEntry(BQX_ConnEntry& entry) {
  // The bucket comes first, while hash_index is still valid. The writer field is left alone: the
  // caller that owns the entry clears it in releaseEntry or drainWriteQueue.
  if (entry.hash_index < m_sizes.hashCount) {
    std::lock_guard guard(m_table->bucketLock(entry.hash_index));
    (void)m_table->extractHashEntry(entry);
  }
  entry.busy = 0;
  entry.remote_addr.reset();
  entry.security = 0;
  entry.hash_index = kNoBucket;
  entry.last_access = 0;
  entry.read_buf.clear();
  entry.read_len = entry.remain_len = 0;
  entry.acceptPending = false;
  entry.claimed.clear();
  if (!entry.writeQueue.empty()) m_table->cleanWriteQueue(entry, __LINE__);
  std::lock_guard ring(m_table->lruLock(m_table->readerOf(entry)));
  if (entry.free == 0) {
    (void)m_table->insertLRUEntry(entry, false);
    entry.free = 1;
  }
}

// ---- Datagrams ---------------------------------------------------------------------------------

int RscLayer::sendUDP(const Bytes& message, const std::string& route) {
  // Offers the datagram to each host of the route in order until one send takes all of it. KHV_OK
  // means handed to the socket, as UDP does not confirm arrival. The proxy part is parsed but not
  // used, and writeElement keeps routes with proxy marks away from here.
  if (message.empty() || route.empty()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::optional<std::string> proxyList;
  std::string hostList;
  if (const int result = BQX_parseCompoundHost(route, proxyList, hostList); result != KHV_OK) return result;
  std::optional<std::string> rest = hostList;
  while (rest) {
    std::string host;
    std::optional<std::string> next;
    if (const int result = BQX_parseAltHost(*rest, host, next); result != KHV_OK) return result;
    rest = next;
    NVSC_AddrInfo address{};
    if (transformReceiverInfo(host, address) != KHV_OK) return recordFailure(KHV_ERROR);
    int n = 0;
    {
      // All writers share the one sending socket, so their calls take turns.
      std::lock_guard guard(m_udpSendLock);
      n = NVSC_SendTo(m_udpSend, &address, nullptr, message.data(), static_cast<int>(message.size()));
    }
    if (n == static_cast<int>(message.size())) {
      info(format("NORMAL: Send a UDP message to %s", route.c_str()), __LINE__);
      return KHV_OK;
    }
    // Recorded once for each host that failed, so the final return does not record it again.
    recordFailure(KHV_ERR_UDP_SEND_FAILED);
  }
  return KHV_ERR_UDP_SEND_FAILED;
}

}  // namespace vg::mgmt::router
