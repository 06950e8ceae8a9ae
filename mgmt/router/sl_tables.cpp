// The service layer's server, entity and service-component tables.
#include "mgmt/router/sl_tables.h"

#include <algorithm>
#include <cstdio>

#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

namespace {

// Every busy mark counts one slot of the lock's semaphore until it is cleared. Each entry is
// marked by one thread at most, so the count can never pass the table's largest size.
constexpr int kMarkSlots = 65535;

}  // namespace

bool isFreeGuid(const Guid& guid) {
  return guid == kFreeGuid ||
         std::all_of(guid.begin(), guid.end(), [](unsigned char byte) { return byte == 0; });
}

void BQX_ServerEntry::empty() {
  // Whoever empties an entry may still hold its mark. If busy were dropped here, waitForEntry
  // could give the entry to a second thread before the first has run clearBusy.
  const std::int32_t keepBusy = busy;
  *this = BQX_ServerEntry{};
  busy = keepBusy;
}

// Resets field by field, because the entry's mutex cannot be assigned. Socket, token text and
// slots keep their old values, which is why the searches test for a free GUID before they trust
// any other field.
void BQX_EntityEntry::clear() {
  guid = kFreeGuid;
  heartbeatMode = 0;
  heartbeatInterval = 0;
  status = kEntityNoStatus;
}

// ---- Servers -----------------------------------------------------------------------------------

ServerTable::ServerTable(const std::atomic<std::int32_t>& defaultTimeout)
    : m_defaultTimeout(defaultTimeout) {
  BQX_timed_pv_r_init(&m_lock, kMarkSlots, kMarkSlots);
  m_entries.growTo(kServerTableStart);
  m_owners.growTo(kServerTableStart);
}

ServerTable::~ServerTable() { BQX_timed_pv_r_destroy(&m_lock); }

int ServerTable::growTo(std::size_t target) {
  // An index names an entry in m_entries and the holder of its mark in m_owners, so both tables
  // must reach the same size.
  if (m_entries.growTo(target) != 0 || m_owners.growTo(target) != 0)
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  return KHV_OK;
}

// Any result but KHV_OK means the mutex is not held, so the caller must return without unlock().
// The failure is already recorded here and the code can be passed on as it is.
int ServerTable::lock() {
  const int result = BQX_timed_pv_rv_lock(&m_lock, m_defaultTimeout.load());
  if (result != KHV_OK) setInherentError(result, khvHere().c_str());
  return result;
}

void ServerTable::unlock() { BQX_mutex_unlock(&m_lock.mutex); }

// Entries are tried in index order, host before slave host. A hostId that is the slave host of
// entry 0 and the host of entry 2 therefore gives 0, but 2 with hostOnly.
std::optional<std::size_t> ServerTable::find(std::string_view hostId, bool hostOnly) {
  const std::size_t total = count();
  for (std::size_t i = 0; i < total; ++i) {
    const BQX_ServerEntry& entry = m_entries[i];
    if (entry.host && *entry.host == hostId) return i;
    if (!hostOnly && entry.slaveHost && *entry.slaveHost == hostId) return i;
  }
  return std::nullopt;
}

std::string ServerTable::currentAddress(const BQX_ServerEntry& entry) {
  if (entry.primaryActive != 1 && entry.slaveHost && entry.slaveActive == 1)
    return *entry.slaveHost;
  // With primaryActive and slaveActive both 0 the result is still the host. An entry without a
  // host gives an empty string here.
  return entry.host.value_or(std::string());
}

// Marks the entry that `locate` finds and returns its index. `locate` runs under the mutex and
// again after each wait, since the entry may have been emptied, renamed or marked by another
// thread in the meantime.
int ServerTable::waitForEntry(const std::function<std::optional<std::size_t>()>& locate,
                              int missCode) {
  for (;;) {
    if (const int result = lock(); result != KHV_OK) return result;
    const std::optional<std::size_t> index = locate();
    if (!index) {
      unlock();
      return recordFailure(missCode);
    }
    BQX_ServerEntry& entry = m_entries[*index];
    MarkOwner& owner = m_owners[*index];
    if (entry.busy) {
      // A thread that waited for its own mark could only time out, so it just adds a level. The
      // nested mark takes no semaphore slot, and each level needs its own clearBusy.
      if (owner.thread == std::this_thread::get_id()) {
        ++owner.depth;
        unlock();
        return static_cast<int>(*index);
      }
      // Wait for the next clearing anywhere in the table, then look again.
      const int result = BQX_timed_pv_rv2_unlock(&m_lock, m_defaultTimeout.load());
      if (result != KHV_OK) {
        setInherentError(result, khvHere().c_str());
        return result;
      }
      // The wait came back without the mutex, so the loop starts again at lock(). The clearing may
      // have been for another entry, and the next wait then gets a full timeout of its own.
      continue;
    }
    entry.busy = 1;
    owner = {std::this_thread::get_id(), 1};
    // The entry is marked by now, so a failure here is recorded but the index is still returned:
    // the caller has to end the mark.
    if (const int result = BQX_timed_pv_rv_unlock(&m_lock); result != KHV_OK)
      setInherentError(result, khvHere().c_str());
    return static_cast<int>(*index);
  }
}

int ServerTable::markBusy(std::string_view hostId, bool hostOnly) {
  return waitForEntry([&] { return find(hostId, hostOnly); }, KHV_ERR_NO_MAGNT_HOST);
}

// Entries without a host can be marked this way too, so a caller that needs a server must look at
// `host` itself.
int ServerTable::markBusyAt(std::size_t index) {
  return waitForEntry(
      [&]() -> std::optional<std::size_t> {
        if (index < count()) return index;
        return std::nullopt;
      },
      KHV_ERR_ILLEGAL_PARAM);
}

int ServerTable::clearBusy(std::size_t index,
                           const std::function<void(BQX_ServerEntry&)>& change) {
  if (index >= count()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  MarkOwner& owner = m_owners[index];
  int failure = KHV_OK;
  // Read before the mutex is taken: as long as the calling thread holds the mark, other threads
  // leave this owner record alone. The caller must really hold the mark.
  const bool outermost = owner.depth <= 1;
  // The outermost clearing takes back the slot its mark counted; the mutex is taken anyway, so
  // that a failed wait never leaves the entry marked.
  const int locked = outermost ? BQX_timed_pv_rp_lock(&m_lock, m_defaultTimeout.load())
                               : BQX_timed_pv_rv_lock(&m_lock, m_defaultTimeout.load());
  if (locked != KHV_OK) {
    failure = locked;
    setInherentError(locked, khvHere().c_str());
    BQX_mutex_lock(&m_lock.mutex);
  }
  BQX_ServerEntry& entry = m_entries[index];
  // `change` also runs at a nested clearing, so other threads that take the mutex can see its
  // result while the entry is still marked.
  if (change) change(entry);
  if (!outermost) {
    --owner.depth;
    unlock();
    return failure;
  }
  entry.busy = 0;
  owner = {};
  if (const int result = BQX_timed_pv_rp_unlock(&m_lock); result != KHV_OK && failure == KHV_OK)
    failure = result;
  return failure;
}

int ServerTable::allocate(std::string_view hostId) {
  if (const int result = lock(); result != KHV_OK) return result;
  return allocateLocked(hostId);
}

int ServerTable::allocateLocked(std::string_view hostId) {
  std::optional<std::size_t> index;
  const std::size_t total = count();
  // An entry without a host may be marked by another thread at this moment, for example through
  // markBusyAt. Taking it would overwrite that thread's owner record.
  for (std::size_t i = 0; i < total && !index; ++i)
    if (!m_entries[i].host && !m_entries[i].busy) index = i;
  if (!index) {
    const int first = m_entries.growBy(kServerTableStart);
    if (first < 0 || m_owners.growTo(count()) != 0) {
      unlock();
      return recordFailure(KHV_ERR_RES_UNAVAILABLE);
    }
    index = static_cast<std::size_t>(first);
  }
  BQX_ServerEntry& entry = m_entries[*index];
  entry.busy = 1;
  m_owners[*index] = {std::this_thread::get_id(), 1};
  entry.host = std::string(hostId);
  entry.registrationCount = static_cast<std::uint16_t>(entry.registrationCount + 1);
  if (const int result = BQX_timed_pv_rv_unlock(&m_lock); result != KHV_OK)
    setInherentError(result, khvHere().c_str());
  return static_cast<int>(*index);
}

// The search and the allocation happen under one hold of the mutex, so two threads registering the
// same new host cannot create two entries. `created` tells the caller whether it has a mark to
// clear; it is set before the allocation, so check the returned index first.
int ServerTable::countRegistration(std::string_view hostId, bool& created) {
  created = false;
  for (;;) {
    if (const int result = lock(); result != KHV_OK) return result;
    const std::optional<std::size_t> index = find(hostId);
    if (!index) {
      created = true;
      return allocateLocked(hostId);
    }
    BQX_ServerEntry& entry = m_entries[*index];
    if (entry.busy && m_owners[*index].thread != std::this_thread::get_id()) {
      const int result = BQX_timed_pv_rv2_unlock(&m_lock, m_defaultTimeout.load());
      if (result != KHV_OK) {
        setInherentError(result, khvHere().c_str());
        return result;
      }
      continue;
    }
    entry.registrationCount = static_cast<std::uint16_t>(entry.registrationCount + 1);
    unlock();
    return static_cast<int>(*index);
  }
}

// ---- Entities ----------------------------------------------------------------------------------

EntityTable::EntityTable() { m_entries.growTo(kEntityTableStart); }

int EntityTable::growTo(std::size_t target) {
  if (m_entries.growTo(target) != 0) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  return KHV_OK;
}

// Locks one entry after another and keeps the lock of the hit, so the entry cannot change between
// the search and its use. Call it without holding another entry's lock: two threads that each hold
// one and scan for the other would block each other.
std::optional<std::size_t> EntityTable::findLockedByGuid(const Guid& guid) {
  const std::size_t total = count();
  for (std::size_t i = 0; i < total; ++i) {
    BQX_EntityEntry& entry = m_entries[i];
    entry.lock.lock();
    if (!isFreeGuid(entry.guid) && entry.guid == guid) return i;
    entry.lock.unlock();
  }
  return std::nullopt;
}

std::optional<std::size_t> EntityTable::findLockedBySocket(std::int32_t socket) {
  const std::size_t total = count();
  for (std::size_t i = 0; i < total; ++i) {
    BQX_EntityEntry& entry = m_entries[i];
    entry.lock.lock();
    // clear() leaves the socket in place, so without the GUID test a freed entity would still be
    // found by its old socket.
    if (!isFreeGuid(entry.guid) && entry.socket == socket) return i;
    entry.lock.unlock();
  }
  return std::nullopt;
}

int EntityTable::allocateLocked(const Guid& guid) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t total = count();
    for (std::size_t i = from; i < total; ++i) {
      BQX_EntityEntry& entry = m_entries[i];
      entry.lock.lock();
      if (isFreeGuid(entry.guid)) {
        // Writing the GUID under the entry's lock is what claims the entry: another allocator that
        // gets the lock later sees it taken and moves on.
        entry.guid = guid;
        return static_cast<int>(i);
      }
      entry.lock.unlock();
    }
    // Another allocator may take some of the new entries first: look again from them on.
    const int first = m_entries.growBy(kEntityTableStart);
    if (first < 0) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
    // Example: total was 20, but another thread grew the table to 40 before this growBy, so first
    // is 40. The minimum restarts the search at 20 and the other thread's new entries are tried as
    // well.
    from = std::min(total, static_cast<std::size_t>(first));
  }
}

std::vector<std::string> EntityTable::tokensAt(std::string_view host, std::int32_t excludedSocket) {
  std::vector<std::string> tokens;
  const std::size_t total = count();
  for (std::size_t i = 0; i < total; ++i) {
    BQX_EntityEntry& entry = m_entries[i];
    std::lock_guard guard(entry.lock);
    if (isFreeGuid(entry.guid) || !entry.tokenText) continue;
    if (excludedSocket != 0 && entry.socket == excludedSocket) continue;
    for (const BQX_EntityServerSlot& slot : entry.slots) {
      if (slot.host && (*slot.host == host || slot.slaveHost == host)) {
        tokens.push_back(*entry.tokenText);
        // One matching slot is enough; going on would list the token twice for an entity with two
        // slots at this host.
        break;
      }
    }
  }
  return tokens;
}

// ---- Service components ------------------------------------------------------------------------

ScTable::ScTable() { m_entries.growTo(kScTableStart); }

namespace {

void infoLine(const char* format, std::int32_t socket, const char* file, int line) {
  char text[128];
  std::snprintf(text, sizeof text, format, socket);
  BQX_writeInfoLog(text, file, line);
}

}  // namespace

// Looks through the whole table for the socket before taking a free entry. In a single pass, a
// free entry in front of the existing one would give the same socket two entries.
int ScTable::attach(std::int32_t socket, const std::string& name) {
  std::size_t total = count();
  for (std::size_t i = 0; i < total; ++i) {
    BQX_ScEntry& entry = m_entries[i];
    std::lock_guard guard(entry.lock);
    if (entry.socket == socket) {
      entry.name = name;
      infoLine("BQX_receiveAttachNotify:sockfd = %d sc have existed attach success", socket,
               __FILE__, __LINE__);
      return KHV_OK;
    }
  }
  std::size_t from = 0;
  for (;;) {
    total = count();
    for (std::size_t i = from; i < total; ++i) {
      BQX_ScEntry& entry = m_entries[i];
      std::lock_guard guard(entry.lock);
      if (entry.socket == 0) {
        entry.socket = socket;
        entry.name = name;
        infoLine("BQX_receiveAttachNotify:sockfd = %d new sc attach success", socket, __FILE__,
                 __LINE__);
        return KHV_OK;
      }
    }
    const int first = m_entries.growBy(kScTableStart);
    if (first < 0) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
    from = std::min(total, static_cast<std::size_t>(first));
  }
}

int ScTable::BQX_receiveAttachNotify(std::int32_t socket, KHV_MsgbufDesc* request,
                                     KHV_MsgbufDesc* reply) {
  char* name = nullptr;
  int result = KHV_getBufString(&name, request);
  if (result == KHV_OK) {
    result = attach(socket, name);
    nv_mp_free(name);
  } else {
    setInherentError(result, khvHere().c_str());
  }
  // The component gets its answer on both paths, while the detailed code goes only to the caller.
  KHV_putBufInt4(result == KHV_OK ? 0 : -1, reply);
  return result;
}

int ScTable::BQX_receiveDetachNotify(std::int32_t socket, KHV_MsgbufDesc* reply) {
  const std::size_t total = count();
  for (std::size_t i = 0; i < total; ++i) {
    BQX_ScEntry& entry = m_entries[i];
    std::lock_guard guard(entry.lock);
    // Free entries hold socket 0, so without the second test a detach for socket 0 would match one
    // of them and report success.
    if (entry.socket == socket && socket != 0) {
      entry.socket = 0;
      entry.name.reset();
      infoLine("BQX_receiveDetachNotify:sockfd = %d sc detach success", socket, __FILE__,
               __LINE__);
      KHV_putBufInt4(0, reply);
      return KHV_OK;
    }
  }
  KHV_putBufInt4(-1, reply);
  return recordFailure(KHV_ERR_ILLEGAL_SC);
}

}  // namespace vg::mgmt::router
