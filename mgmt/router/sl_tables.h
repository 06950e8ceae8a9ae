// The service layer's tables in memory: the management servers this host is registered with, the
// local entities with their registrations, and the attached service components.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mgmt/router/stable_table.h"
#include "mgmt/sdk/sync.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::mgmt::router {

inline constexpr std::size_t kServerTableStart = 4;
inline constexpr std::size_t kEntityTableStart = 20;
inline constexpr std::size_t kScTableStart = 10;
inline constexpr std::size_t kEntityServerSlots = 4;

using Guid = std::array<unsigned char, 16>;

// The free marker of an entity in memory: sixteen '0' characters. A GUID of sixteen zero bytes
// (what the data files hold for a free slot) counts as free too.
inline constexpr Guid kFreeGuid = {'0', '0', '0', '0', '0', '0', '0', '0',
                                   '0', '0', '0', '0', '0', '0', '0', '0'};
bool isFreeGuid(const Guid& guid);

// Entity status values.
inline constexpr std::int32_t kEntityNoStatus = -1;
inline constexpr std::int32_t kEntityLost = 0;
inline constexpr std::int32_t kEntityActive = 1;
inline constexpr std::int32_t kEntityDisconnected = 2;

// One management server. Guarded by the server table's lock and busy marks.
struct BQX_ServerEntry {
  std::optional<std::string> host;  // none: a free entry
  std::optional<std::string> slaveHost;
  std::int32_t primaryActive = 0;
  std::int32_t slaveActive = 0;
  std::uint16_t registrationCount = 0;
  std::int32_t agentIndex = 0;
  std::uint32_t heartbeatInterval = 0;  // seconds; 0 = none
  std::array<std::uint16_t, 6> workHours{};  // minutes after local midnight
  // Not kept in the data file:
  std::int32_t inWorkHours = 0;
  std::uint32_t nextHeartbeat = 0;
  std::uint32_t lastAnswer = 0;
  std::int32_t lastHeartbeatOk = 0;
  std::int32_t busy = 0;
  std::int32_t startupNoticeAcknowledged = 1;

  // Back to the values of a new entry (the busy mark is the table's business and stays).
  void empty();
};

struct BQX_EntityServerSlot {
  std::uint16_t registrationCount = 0;  // at most 0xFFFF
  std::optional<std::string> host;      // none: a free slot
  std::optional<std::string> slaveHost;
  std::int32_t hostActive = 0;
  std::int32_t slaveActive = 0;
};

// One local entity. Every field is guarded by `lock`.
struct BQX_EntityEntry {
  std::int32_t socket = 0;
  std::optional<std::string> tokenText;
  Guid guid = kFreeGuid;
  std::uint16_t serverCount = 0;
  std::array<BQX_EntityServerSlot, kEntityServerSlots> slots{};
  std::array<std::int32_t, kEntityServerSlots> loggedOn{};
  std::uint16_t heartbeatMode = 0;
  std::uint32_t heartbeatInterval = 0;
  std::uint32_t lastHeartbeat = 0;
  std::int32_t status = kEntityNoStatus;
  std::int32_t statusChanged = 0;
  std::recursive_mutex lock;

  // Clears the entity whose last server slot was freed: free marker, no heartbeats, no status.
  void clear();
};

// One attached service component. Guarded by `lock`.
struct BQX_ScEntry {
  std::int32_t socket = 0;  // 0: a free entry
  std::optional<std::string> name;
  std::mutex lock;
};

// The server table with its lock: a reader-variant timed producer/consumer object whose mutex
// guards the entries and whose event tells waiters that a busy mark was cleared. Waits take the
// router's SYS_DEFAULT_TIMEOUT (read at each wait).
class ServerTable {
 public:
  explicit ServerTable(const std::atomic<std::int32_t>& defaultTimeout);
  ~ServerTable();
  ServerTable(const ServerTable&) = delete;
  ServerTable& operator=(const ServerTable&) = delete;

  std::uint16_t count() const { return m_entries.count(); }
  // The entry at `index`; read or change it under the lock or a busy mark.
  BQX_ServerEntry& at(std::size_t index) { return m_entries[index]; }
  // Grows the table to `target` entries for the data file reader: 0 or KHV_ERR_RES_UNAVAILABLE.
  int growTo(std::size_t target);

  // The table mutex alone, for a short look or change (held across a whole scan).
  int lock();
  void unlock();

  // Under the mutex: the first entry whose host (or, unless hostOnly, slave host) is `hostId`.
  std::optional<std::size_t> find(std::string_view hostId, bool hostOnly = false);
  // The address to reach a server at: its slave host while the primary is not active and the
  // slave is; otherwise its host. Under the mutex.
  static std::string currentAddress(const BQX_ServerEntry& entry);

  // Marks the server of `hostId` busy for the calling thread and returns its index.
  // KHV_ERR_NO_MAGNT_HOST when no entry matches, KHV_ERR_TIMEOUT when the entry stayed busy for
  // SYS_DEFAULT_TIMEOUT, a lock failure's code otherwise. A thread that already holds the mark
  // of that entry gets it again at once (the marks nest).
  int markBusy(std::string_view hostId, bool hostOnly = false);
  // The same for a known index (KHV_ERR_ILLEGAL_PARAM beyond the count).
  int markBusyAt(std::size_t index);
  // Ends one mark of the calling thread: runs `change` on the entry under the mutex (for fields
  // other threads read), clears busy with the outermost mark and wakes the waiters. Always clears,
  // whatever the locks answer; returns the first lock failure or 0.
  int clearBusy(std::size_t index, const std::function<void(BQX_ServerEntry&)>& change = {});

  // Takes the first entry without host (the table grows by 4 when none is free), marks it busy,
  // sets its host and counts one registration. The index, or KHV_ERR_RES_UNAVAILABLE.
  int allocate(std::string_view hostId);
  // One more registration at the server of `hostId` (host or slave host), waiting while another
  // thread has it marked; without such a server, allocate() (`created` set, the entry marked).
  // The index, or the failure's code.
  int countRegistration(std::string_view hostId, bool& created);

 private:
  struct MarkOwner {
    std::thread::id thread;
    int depth = 0;
  };
  int allocateLocked(std::string_view hostId);  // under the mutex, which it releases
  int waitForEntry(const std::function<std::optional<std::size_t>()>& locate, int missCode);

  const std::atomic<std::int32_t>& m_defaultTimeout;
  BQX_TimedPv m_lock{};
  StableTable<BQX_ServerEntry> m_entries;
  StableTable<MarkOwner> m_owners;  // who holds each busy mark, under the mutex
};

// The entity table. Entities are locked one at a time by their own mutex.
class EntityTable {
 public:
  EntityTable();
  std::uint16_t count() const { return m_entries.count(); }
  BQX_EntityEntry& at(std::size_t index) { return m_entries[index]; }
  int growTo(std::size_t target);

  // The first entity with this GUID (or socket), returned locked: unlock `at(index).lock`.
  std::optional<std::size_t> findLockedByGuid(const Guid& guid);
  std::optional<std::size_t> findLockedBySocket(std::int32_t socket);
  // Takes the first free entry (the table grows by 20 when none is free) and gives it `guid`.
  // The index of the entry, returned locked, or KHV_ERR_RES_UNAVAILABLE.
  int allocateLocked(const Guid& guid);
  // The token texts of the entities registered with a server at `host` (a slot's host or slave
  // host), each looked at under its lock; entities without a token and the one on
  // `excludedSocket` (0: none) are left out.
  std::vector<std::string> tokensAt(std::string_view host, std::int32_t excludedSocket = 0);

 private:
  StableTable<BQX_EntityEntry> m_entries;
};

// The service-component table.
class ScTable {
 public:
  ScTable();
  std::uint16_t count() const { return m_entries.count(); }
  BQX_ScEntry& at(std::size_t index) { return m_entries[index]; }

  // Message 107: the component on `socket` attaches with the name in `request`; 0 or -1 into
  // `reply`. 0, or the failure's code (KHV_ERR_RES_UNAVAILABLE).
  int BQX_receiveAttachNotify(std::int32_t socket, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  // Message 109: the component on `socket` detaches. 0, or KHV_ERR_ILLEGAL_SC for a socket
  // that never attached.
  int BQX_receiveDetachNotify(std::int32_t socket, KHV_MsgbufDesc* reply);

 private:
  int attach(std::int32_t socket, const std::string& name);
  StableTable<BQX_ScEntry> m_entries;
};

}  // namespace vg::mgmt::router
