// The table of kernel-style objects: its shared layout, locking, names, references and reaping.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform::sync {

enum class ObjectKind : std::uint8_t { Free = 0, Mutex, Event, Semaphore, Mapping };

inline constexpr std::uint32_t kMaxObjects = 1024;
inline constexpr std::uint32_t kMaxProcesses = 256;
inline constexpr std::uint32_t kMaxRefs = 4096;
inline constexpr std::size_t kNameBytes = 264;  // 260 + terminator, rounded
// Each process using a shared table holds an fcntl write lock on the byte kLivenessBase + its
// slot of the table file, at the same place whatever the layout.
inline constexpr std::int64_t kLivenessBase = std::int64_t(1) << 32;

// One object. Everything is guarded by the table lock.
struct ObjectSlot {
  std::uint32_t generation;  // bumped when the slot is freed, so stale handles are refused
  ObjectKind kind;
  std::uint8_t manualReset;
  std::uint8_t abandoned;  // mutex: the owner died holding it; told to the next taker
  std::uint8_t signalled;  // event
  std::uint32_t totalRefs;
  std::uint32_t refHead;  // shared table: 1 + index of the first RefEntry, 0 none
  std::uint32_t waiters;  // threads inside a wait on this object
  // Mutex owner (tid 0: free).
  std::int32_t ownerPid;
  std::int32_t ownerTid;
  std::uint32_t ownerProcess;  // process slot of the owner (shared table)
  std::uint32_t recursion;
  // Event pulses: waiters registered before the latest pulse are let through.
  std::uint32_t pulseSeq;
  std::uint32_t pulseTokens;  // auto-reset: waiters a pulse may still let through
  // Semaphore.
  std::int32_t count;
  std::int32_t maximum;
  // Mapping.
  std::uint64_t size;
  std::uint32_t nameHash;
  char name[kNameBytes];
};

struct ProcessSlot {
  std::uint32_t inUse;
  std::int32_t pid;
};

// How many handles one process holds on one object (shared table).
struct RefEntry {
  std::uint32_t next;  // 1 + index, 0 end
  std::uint32_t process;
  std::uint32_t count;
};

struct TableLayout {
  std::uint64_t magic;
  std::uint32_t version;
  std::uint32_t layoutSize;
  pthread_mutex_t lock;
  std::uint32_t freeRefHead;
  std::uint32_t pad;
  ProcessSlot processes[kMaxProcesses];
  RefEntry refs[kMaxRefs];
  ObjectSlot objects[kMaxObjects];
  // One futex word per object, bumped when a waiter of that object may proceed: a change wakes
  // only the threads waiting on the object that changed.
  alignas(64) std::atomic<std::uint32_t> wakeWords[kMaxObjects];
};

// Parameters of a new object.
struct ObjectInit {
  ObjectKind kind = ObjectKind::Free;
  bool manualReset = false;
  bool initialState = false;  // event set / mutex owned by the creator
  std::int32_t count = 0;
  std::int32_t maximum = 0;
  std::uint64_t size = 0;
};

class ObjectTable;

// A new object (or one opened by name) with one handle of this process on it.
struct Created {
  ObjectTable* table;
  std::uint32_t index;
  std::uint32_t generation;
  bool existed;
};

// The calling thread as an owner.
struct Self {
  std::int32_t pid;
  std::int32_t tid;
};
Self self();

// One table: the shared one of a host root (a file under <run>/objects mapped by every process)
// or a private one holding the unnamed objects of this process. Tables live as long as the process.
class ObjectTable {
 public:
  // The shared table of the current host root (created on first use).
  static Expected<ObjectTable*> forHostRoot();
  // Makes an unnamed object in one of this process's private tables (with one handle on it).
  static Created createUnnamed(const ObjectInit& init);

  bool shared() const { return m_shared; }
  TableLayout& layout() { return *m_layout; }
  ObjectSlot& slot(std::uint32_t index) { return m_layout->objects[index]; }
  std::atomic<std::uint32_t>& wakeWord(std::uint32_t index) { return m_layout->wakeWords[index]; }

  void lock();
  void unlock();

  // Under the lock. The slot of the calling process (registered on first use; shared tables;
  // private tables answer 0).
  Expected<std::uint32_t> processSlot();
  // Under the lock: the object of `index` when it still is the one of `generation` and of `kind`
  // (ObjectKind::Free: any kind).
  Expected<ObjectSlot*> check(std::uint32_t index, std::uint32_t generation, ObjectKind kind);

  // Under the lock. Finds `name` (normalised) or makes a new object; `existed` tells which.
  // A name held by another kind fails with err::kInvalidHandle.
  Expected<std::uint32_t> createObject(std::string_view name, const ObjectInit& init,
                                       bool& existed);
  Expected<std::uint32_t> openObject(std::string_view name, ObjectKind kind);
  // Under the lock. Adds one handle of this process; drops one (freeing the object at zero).
  Status addRef(std::uint32_t index);
  void dropRef(std::uint32_t index);

  // Under the lock. True when the mutex owner is gone (its thread or its process); the mutex is
  // then marked abandoned and free.
  bool abandonIfOwnerDead(ObjectSlot& object);
  // Under the lock. Marks that the object's waiters must look again; returns true when someone
  // must be woken (call wake(index of the object) after unlock()).
  bool noteChange(const ObjectSlot& object);
  std::uint32_t indexOf(const ObjectSlot& object) const {
    return static_cast<std::uint32_t>(&object - m_layout->objects);
  }
  // Wakes the threads waiting on the object of `index`.
  void wake(std::uint32_t index);

  // The backing file of a mapping object.
  std::filesystem::path mappingPath(std::uint32_t index, std::uint32_t generation) const;

 private:
  ObjectTable() = default;
  static ObjectTable* openShared(const std::filesystem::path& dir, DWORD& error);
  bool processAlive(std::uint32_t process);
  void reapDeadProcesses();
  void releaseProcess(std::uint32_t process);
  void freeObject(std::uint32_t index);
  void initObject(std::uint32_t index, const ObjectInit& init, std::uint32_t owner);
  Expected<std::uint32_t> findName(std::string_view name, std::uint32_t hash);

  TableLayout* m_layout = nullptr;
  bool m_shared = false;
  int m_fd = -1;
  std::filesystem::path m_dir;
  std::uint64_t m_device = 0;
  std::uint64_t m_inode = 0;
  // This process's slot in a shared table, and the pid it was taken for (a forked child takes its
  // own).
  std::int32_t m_processPid = 0;
  std::uint32_t m_process = 0;
  std::atomic<std::uint32_t> m_privateUsed{0};

  friend void prepareFork();
  friend void afterForkInParent();
  friend void afterForkInChild();
};

// Makes or opens a named object (an empty name: an unnamed one) and sets the last error to 183
// when the name existed, else 0.
Expected<Created> createObject(std::string_view name, const ObjectInit& init);
Expected<Created> openObject(std::string_view name, ObjectKind kind);

// How many threads are inside a wait on the object (tests use it to know a waiter is asleep).
std::uint32_t waiterCount(ObjectTable* table, std::uint32_t index);

// Strips "Global\" or "Local\" and checks the rest: err::kInvalidName (empty),
// err::kPathNotFound (a "\" in it), err::kFilenameExcedRange (too long).
Expected<std::string_view> normaliseName(std::string_view name);

}  // namespace vg::platform::sync
