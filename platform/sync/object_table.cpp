// The object table. Linux only: POSIX shared memory (a mapped file under the run folder), robust
// process-shared mutexes, fcntl record locks as process liveness marks, futex wake-ups.
#include "platform/sync/object_table.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/core/error.h"
#include "platform/os/paths.h"

namespace vg::platform::sync {
namespace {

// Written last when a table is set up, so a reader that finds it knows the rest of the layout is
// complete.
constexpr std::uint64_t kMagic = 0x4254434e59534756ull;  // "VGSYNCTB"
// Must change whenever fields of the layout change order or meaning: the size check in openShared
// misses a change that leaves sizeof(TableLayout) equal.
constexpr std::uint32_t kVersion = 2;
// Each process holds a write lock on one byte past the layout (its slot number) while it lives.
constexpr std::string_view kMappingPrefix = "map-";

// Tables live as long as the process (handles may be closed by static destructors).
std::mutex g_tablesMutex;  // guards the two lists; taken before any table lock
// References to heap vectors that are never deleted, so no static destructor empties a list while
// a late handle close still needs its table.
std::vector<ObjectTable*>& g_sharedTables = *new std::vector<ObjectTable*>;
std::vector<ObjectTable*>& g_privateTables = *new std::vector<ObjectTable*>;

// Bumped in a forked child, so cached pids and tids are looked up again.
std::atomic<std::uint32_t> g_forkCount{0};
// One thread's ids with the fork count they were read at. The count starts at 0 and this field at
// ~0u, so a thread's first call of self() looks the ids up.
struct CachedSelf {
  std::uint32_t fork = ~0u;
  Self self{};
};
thread_local CachedSelf t_self;

// 32-bit FNV-1a. The cast to an unsigned byte keeps characters above 0x7F from being sign-extended
// into the upper bits. "a" gives 0xe40c292c. The value is stored in shared slots, so all processes
// on a table must compute it alike.
std::uint32_t hashName(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  return hash;
}

// Folds A to Z only, without the locale, so "GLOBAL\x" matches the prefix "Global\" in any
// process.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char p = prefix[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (c != p) return false;
  }
  return true;
}

void initLock(pthread_mutex_t& lock, bool shared) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The default attributes serve one process only. Process-shared lets others block on the lock in
  // mapped memory; robust makes the next locker get EOWNERDEAD, which lock() handles, instead of
  // hanging when a holder dies.
  if (shared) {
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  }
  pthread_mutex_init(&lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Leaves magic at zero: openShared stores it afterwards. Generations restart at 0 too, which is
// why leftover mapping files have to be removed along with this call.
void initLayout(TableLayout& layout, bool shared) {
  std::memset(static_cast<void*>(&layout), 0, sizeof(layout));
  initLock(layout.lock, shared);
  // Chains all entries into the free list. Links are 1 + index so that 0 can mean the end:
  // refs[0].next is 2 (refs[1]), and refs[4095].next is 0.
  for (std::uint32_t i = 0; i < kMaxRefs; ++i) layout.refs[i].next = (i + 1 < kMaxRefs) ? i + 2 : 0;
  layout.freeRefHead = 1;
  layout.version = kVersion;
  layout.layoutSize = sizeof(TableLayout);
}

// File names hold index and generation, and a new table counts generations from 0 again, so old
// files could carry the names of new objects. A file that cannot be removed is passed over.
void removeStaleMappings(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(kMappingPrefix, 0) == 0)
      std::filesystem::remove(entry.path(), ec);
  }
}

// Whether any process holds its liveness mark on the table file.
bool anyLivenessMark(int fd) {
  // F_GETLK takes no lock: it reports one conflicting lock in the range, or F_UNLCK if there is
  // none. One call covers all 256 slot bytes. Locks of the calling process itself are not
  // reported.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kLivenessBase;
  probe.l_len = kMaxProcesses;
  if (::fcntl(fd, F_GETLK, &probe) != 0) return true;  // cannot tell: treat it as in use
  return probe.l_type != F_UNLCK;
}

// Signal 0 delivers nothing and only tests for existence. Only ESRCH means the thread is gone;
// another error, such as EPERM for another user's process, still means it exists.
bool threadAlive(std::int32_t pid, std::int32_t tid) {
  return ::syscall(SYS_tgkill, pid, tid, 0) == 0 || errno != ESRCH;
}

// The handlers only forward. The functions that do the work are friends of ObjectTable and so must
// be members of the named namespace, not of this unnamed one.
void prepareForkHandler();
void parentForkHandler();
void childForkHandler();

// Registers once per process; a second registration would make prepareFork lock g_tablesMutex
// twice and hang. Both ways to obtain a table call this before they take that mutex.
void registerForkHandlers() {
  static std::once_flag once;
  std::call_once(once,
                 [] { ::pthread_atfork(prepareForkHandler, parentForkHandler, childForkHandler); });
}

}  // namespace

// The private tables' locks and the list lock are held across fork, so the child finds them free
// and consistent; shared tables need nothing (their lock lives on in the other processes).
void prepareFork() {
  // Same order as everywhere else: list lock first, then table locks. With the list lock held, no
  // private table can be added between this and the unlocking after the fork.
  g_tablesMutex.lock();
  for (ObjectTable* table : g_privateTables) table->lock();
}
void afterForkInParent() {
  for (ObjectTable* table : g_privateTables) table->unlock();
  g_tablesMutex.unlock();
}
void afterForkInChild() {
  // The child has a new pid and its one thread a new tid, so the ids cached before the fork must
  // no longer match.
  g_forkCount.fetch_add(1);
  // The locks were taken by the parent's thread, whose tid differs from the child's, so they are
  // set up afresh as free rather than unlocked. The data they guard is whole, because prepareFork
  // waited for each holder to finish.
  for (ObjectTable* table : g_privateTables) initLock(table->m_layout->lock, false);
  g_tablesMutex.unlock();
}

namespace {
void prepareForkHandler() {
  prepareFork();
}
void parentForkHandler() {
  afterForkInParent();
}
void childForkHandler() {
  afterForkInChild();
}
}  // namespace

// Saves two system calls on each use. A cached value is good until g_forkCount moves on.
Self self() {
  const std::uint32_t fork = g_forkCount.load(std::memory_order_relaxed);
  if (t_self.fork != fork) {
    t_self.self =
        Self{static_cast<std::int32_t>(::getpid()), static_cast<std::int32_t>(::gettid())};
    t_self.fork = fork;
  }
  return t_self.self;
}

// The result is a view into the caller's text, so it lives no longer than that text. Just one
// prefix is stripped: "Global\Local\x" leaves "Local\x", whose backslash then gives kPathNotFound.
Expected<std::string_view> normaliseName(std::string_view name) {
  for (const std::string_view prefix :
       {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (startsWithNoCase(name, prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty()) return fail(err::kInvalidName);
  if (name.find('\\') != std::string_view::npos) return fail(err::kPathNotFound);
  // findName reads the stored name up to its first zero byte, so a name with a zero inside could
  // never be found again.
  if (name.find('\0') != std::string_view::npos) return fail(err::kInvalidName);
  // The limit is 264 - 3 = 261: 260 characters pass, 261 fail. The longest name therefore still
  // has room for its terminator in ObjectSlot::name.
  if (name.size() >= kNameBytes - 3) return fail(err::kFilenameExcedRange);
  return name;
}

Expected<ObjectTable*> ObjectTable::forHostRoot() {
  registerForkHandlers();
  const std::filesystem::path dir = runDir() / "objects";
  std::lock_guard guard(g_tablesMutex);
  // Tables are told apart by device and inode, not by path, so a changed run folder or a replaced
  // file leads to a new table, while the same file gives back the same pointer. Opening it twice
  // would be harmful: closing any descriptor of a file drops all the record locks the process has
  // on it, liveness mark included.
  struct stat st {};
  if (::stat((dir / "table").c_str(), &st) == 0) {
    for (ObjectTable* table : g_sharedTables) {
      if (table->m_device == st.st_dev && table->m_inode == st.st_ino) return table;
    }
  }
  DWORD error = err::kSuccess;
  ObjectTable* table = openShared(dir, error);
  if (table == nullptr) return fail(error);
  g_sharedTables.push_back(table);
  return table;
}

// Returns a table whose descriptor and mapping stay open for good, or null with the reason in
// `error`. It takes no process slot; processSlot does that on first use. An exclusive flock covers
// sizing, checking and setup, so two processes starting together cannot both initialise.
ObjectTable* ObjectTable::openShared(const std::filesystem::path& dir, DWORD& error) {
  if (!ensureDirectory(dir.parent_path())) {
    error = err::kPathNotFound;
    return nullptr;
  }
  // Owner and group only; new files take the folder's group.
  if (::mkdir(dir.c_str(), 02770) == 0) {
    ::chmod(dir.c_str(), 02770);
  } else if (errno != EEXIST) {
    error = err::fromErrno(errno);
    return nullptr;
  }
  const std::filesystem::path file = dir / "table";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    error = err::fromErrno(errno);
    return nullptr;
  }
  struct stat st {};
  auto failWith = [&](DWORD code) -> ObjectTable* {
    error = code;
    ::close(fd);
    return nullptr;
  };
  if (::fstat(fd, &st) != 0) return failWith(err::fromErrno(errno));
  if (st.st_uid == ::geteuid()) ::fchmod(fd, 0660);  // whatever the umask made of it
  ::flock(fd, LOCK_EX);
  // Growing the file fills it with zeros, so a new table reads magic as 0 and goes down the setup
  // path. A file that is already large enough is never cut.
  if (static_cast<std::size_t>(st.st_size) < sizeof(TableLayout) &&
      ::ftruncate(fd, sizeof(TableLayout)) != 0) {
    // Kept because the unlock that follows may overwrite errno.
    const int saved = errno;
    ::flock(fd, LOCK_UN);
    return failWith(err::fromErrno(saved));
  }
  void* memory = ::mmap(nullptr, sizeof(TableLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    const int saved = errno;
    ::flock(fd, LOCK_UN);
    return failWith(err::fromErrno(saved));
  }
  auto* layout = static_cast<TableLayout*>(memory);
  if (__atomic_load_n(&layout->magic, __ATOMIC_ACQUIRE) != kMagic) {
    initLayout(*layout, true);
    removeStaleMappings(dir);
    // The release store comes after all of the setup. A process that dies halfway leaves magic
    // unset, and the next one to open the file starts over.
    __atomic_store_n(&layout->magic, kMagic, __ATOMIC_RELEASE);
  } else if (layout->version != kVersion || layout->layoutSize != sizeof(TableLayout)) {
    // A table of another layout, left by an earlier version of the product: it is made anew
    // when no process uses it any more (their liveness marks sit at the same bytes in every
    // layout); one still in use by a running process is refused.
    if (anyLivenessMark(fd)) {
      ::flock(fd, LOCK_UN);
      ::munmap(memory, sizeof(TableLayout));
      return failWith(err::kInvalidData);
    }
    // Clears magic first along with everything else, so an interrupted rebuild is also seen as not
    // set up.
    initLayout(*layout, true);
    removeStaleMappings(dir);
    __atomic_store_n(&layout->magic, kMagic, __ATOMIC_RELEASE);
  }
  ::flock(fd, LOCK_UN);
  ::fstat(fd, &st);

  auto* table = new ObjectTable();
  table->m_layout = layout;
  table->m_shared = true;
  table->m_fd = fd;
  table->m_dir = dir;
  table->m_device = st.st_dev;
  table->m_inode = st.st_ino;
  return table;
}

// Private tables are searched for room, and another is mapped when all are full, so unnamed
// objects have no fixed limit. The list lock is held throughout; it is what makes the room check
// below hold.
Created ObjectTable::createUnnamed(const ObjectInit& init) {
  registerForkHandlers();
  std::lock_guard guard(g_tablesMutex);
  ObjectTable* table = nullptr;
  for (ObjectTable* candidate : g_privateTables) {
    // Read without the table lock. Only this function raises the count, under the list lock, and
    // freeObject lowers it after clearing the slot, so it is never below the number of used slots.
    // A value under 1024 thus guarantees that the unbounded search below ends.
    if (candidate->m_privateUsed.load() < kMaxObjects) {
      table = candidate;
      break;
    }
  }
  if (table == nullptr) {
    void* memory = ::mmap(nullptr, sizeof(TableLayout), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    table = new ObjectTable();
    table->m_layout = static_cast<TableLayout*>(memory);
    initLayout(*table->m_layout, false);
    g_privateTables.push_back(table);
  }
  table->lock();
  std::uint32_t index = 0;
  while (table->slot(index).kind != ObjectKind::Free) ++index;
  table->initObject(index, init, 0);
  // Private tables keep no RefEntry per process; this total alone counts the handles.
  table->slot(index).totalRefs = 1;
  table->m_privateUsed.fetch_add(1);
  const std::uint32_t generation = table->slot(index).generation;
  table->unlock();
  return Created{table, index, generation, false};
}

// On return the caller owns the lock even if the last holder died. Slots may have been freed by
// the reaping, so nothing read before the call can be relied on.
void ObjectTable::lock() {
  const int rc = pthread_mutex_lock(&m_layout->lock);
  if (rc == EOWNERDEAD) {
    // A process died inside the table: its change was a few words; make the lock usable again
    // and drop what the dead hold.
    pthread_mutex_consistent(&m_layout->lock);
    reapDeadProcesses();
  }
}

void ObjectTable::unlock() {
  pthread_mutex_unlock(&m_layout->lock);
}

Expected<std::uint32_t> ObjectTable::processSlot() {
  if (!m_shared) return 0u;
  const Self me = self();
  // Compared by pid because record locks are not inherited across fork: a child sees its parent's
  // pid here, takes a slot of its own and gets its own mark.
  if (m_processPid == me.pid) return m_process;
  // The second pass runs after dead processes have been reaped and their slots given back. If that
  // frees none, the call fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (std::uint32_t p = 0; p < kMaxProcesses; ++p) {
      if (m_layout->processes[p].inUse) continue;
      struct flock mark {};
      mark.l_type = F_WRLCK;
      mark.l_whence = SEEK_SET;
      mark.l_start = kLivenessBase + p;
      mark.l_len = 1;
      // Takes the mark without waiting, and before the slot is written, so a slot in use has a
      // mark behind it. Slot 5 locks byte 4294967296 + 5 = 4294967301, far past the end of the
      // file, which record locks allow.
      if (::fcntl(m_fd, F_SETLK, &mark) != 0) continue;
      m_layout->processes[p] = ProcessSlot{1, me.pid};
      m_process = p;
      m_processPid = me.pid;
      return p;
    }
    reapDeadProcesses();
  }
  return fail(err::kNotEnoughMemory);
}

bool ObjectTable::processAlive(std::uint32_t process) {
  if (process >= kMaxProcesses || !m_layout->processes[process].inUse) return false;
  // F_GETLK does not report the caller's own locks. Without this test a process would find itself
  // dead and release its own handles.
  if (m_processPid == self().pid && process == m_process) return true;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kLivenessBase + process;
  probe.l_len = 1;
  if (::fcntl(m_fd, F_GETLK, &probe) != 0) return true;  // cannot tell: keep it
  return probe.l_type != F_UNLCK;
}

void ObjectTable::reapDeadProcesses() {
  if (!m_shared) return;
  for (std::uint32_t p = 0; p < kMaxProcesses; ++p) {
    if (m_layout->processes[p].inUse && !processAlive(p)) releaseProcess(p);
  }
}

// Undoes all that one process left in the table: its handles, the mutexes it owned and its slot.
// Runs under the table lock. It looks through every object, since entries are linked per object
// and not per process.
void ObjectTable::releaseProcess(std::uint32_t process) {
  std::vector<std::uint32_t> changed;
  for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
    ObjectSlot& object = m_layout->objects[i];
    if (object.kind == ObjectKind::Free) continue;
    // Points at the link itself, so the first entry is removed like any other. After a removal it
    // stays put, because *link already names the next entry.
    std::uint32_t* link = &object.refHead;
    while (*link != 0) {
      RefEntry& entry = m_layout->refs[*link - 1];
      if (entry.process == process) {
        const std::uint32_t freed = *link;
        // With totals of 3 and an entry of 2 for the dead process, 1 remains for the others and
        // the object lives on.
        object.totalRefs -= entry.count;
        *link = entry.next;
        entry = RefEntry{m_layout->freeRefHead, 0, 0};
        m_layout->freeRefHead = freed;
      } else {
        link = &entry.next;
      }
    }
    // Slot numbers are reused, so the pid must match as well before the mutex is taken from its
    // owner.
    if (object.kind == ObjectKind::Mutex && object.ownerTid != 0 &&
        object.ownerProcess == process && object.ownerPid == m_layout->processes[process].pid) {
      object.ownerTid = 0;
      object.ownerPid = 0;
      object.recursion = 0;
      object.abandoned = 1;
      // Has to come before freeObject, which zeroes the waiter count this reads.
      if (noteChange(object)) changed.push_back(i);
    }
    if (object.totalRefs == 0) freeObject(i);
  }
  // Cleared after the loop, since the owner check above still needs the pid stored here.
  m_layout->processes[process] = ProcessSlot{0, 0};
  for (const std::uint32_t index : changed) wake(index);
}

bool ObjectTable::abandonIfOwnerDead(ObjectSlot& object) {
  if (object.ownerTid == 0) return false;
  // A live thread is not enough in a shared table, because pid and tid may have been reused by a
  // stranger. The owner's slot must also still carry that pid and its liveness mark.
  bool alive = threadAlive(object.ownerPid, object.ownerTid);
  if (alive && m_shared) {
    alive = object.ownerProcess < kMaxProcesses &&
            m_layout->processes[object.ownerProcess].pid == object.ownerPid &&
            processAlive(object.ownerProcess);
  }
  if (alive) return false;
  object.ownerTid = 0;
  object.ownerPid = 0;
  object.recursion = 0;
  object.abandoned = 1;
  return true;
}

// With no waiters the word stays as it is and the system call is spared. Otherwise the changed
// value keeps a thread that is just about to sleep on the old one from sleeping.
bool ObjectTable::noteChange(const ObjectSlot& object) {
  if (object.waiters == 0) return false;
  wakeWord(indexOf(object)).fetch_add(1, std::memory_order_release);
  return true;
}

void ObjectTable::wake(std::uint32_t index) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakeWord(index)), FUTEX_WAKE, INT_MAX,
            nullptr, nullptr, 0);
}

// Index 3 with generation 7 stops matching once slot 3 is freed, as the slot then has generation
// 8, even if a new object of the same kind sits there.
Expected<ObjectSlot*> ObjectTable::check(std::uint32_t index, std::uint32_t generation,
                                         ObjectKind kind) {
  if (index >= kMaxObjects) return fail(err::kInvalidHandle);
  ObjectSlot& object = m_layout->objects[index];
  if (object.generation != generation || object.kind == ObjectKind::Free)
    return fail(err::kInvalidHandle);
  if (kind != ObjectKind::Free && object.kind != kind) return fail(err::kInvalidHandle);
  return &object;
}

// Index 12 with generation 3 gives "map-12-3". Names do not repeat within a table until the
// generation wraps.
std::filesystem::path ObjectTable::mappingPath(std::uint32_t index,
                                               std::uint32_t generation) const {
  return m_dir / fmt::format("{}{}-{}", kMappingPrefix, index, generation);
}

Expected<std::uint32_t> ObjectTable::findName(std::string_view name, std::uint32_t hash) {
  for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
    const ObjectSlot& object = m_layout->objects[i];
    // The hash rules out nearly all slots before any text is compared. Unnamed objects are skipped
    // by their empty name. The comparison is case-sensitive.
    if (object.kind != ObjectKind::Free && object.nameHash == hash && object.name[0] != '\0' &&
        name == std::string_view(object.name)) {
      return i;
    }
  }
  return fail(err::kFileNotFound);
}

// Clears the slot except for its generation, which must carry on for stale handles to be refused.
// The handle count is left at 0; the caller adds the first handle.
void ObjectTable::initObject(std::uint32_t index, const ObjectInit& init, std::uint32_t owner) {
  ObjectSlot& object = m_layout->objects[index];
  const std::uint32_t generation = object.generation;
  std::memset(static_cast<void*>(&object), 0, sizeof(object));
  object.generation = generation;
  object.kind = init.kind;
  object.manualReset = init.manualReset ? 1 : 0;
  object.count = init.count;
  object.maximum = init.maximum;
  object.size = init.size;
  if (init.kind == ObjectKind::Event) object.signalled = init.initialState ? 1 : 0;
  if (init.kind == ObjectKind::Mutex && init.initialState) {
    const Self me = self();
    object.ownerPid = me.pid;
    object.ownerTid = me.tid;
    object.ownerProcess = owner;
    object.recursion = 1;
  }
}

Expected<std::uint32_t> ObjectTable::createObject(std::string_view name, const ObjectInit& init,
                                                  bool& existed) {
  const auto process = processSlot();
  if (!process) return fail(process.code());
  // Drops objects that only dead processes still held, so that their names count as free and a new
  // object is made instead of an old one being found.
  reapDeadProcesses();
  const std::uint32_t hash = hashName(name);
  if (const auto found = findName(name, hash)) {
    if (slot(*found).kind != init.kind) return fail(err::kInvalidHandle);
    if (const Status added = addRef(*found); !added) return fail(added.code());
    existed = true;
    return *found;
  }
  existed = false;
  std::uint32_t index = 0;
  while (index < kMaxObjects && m_layout->objects[index].kind != ObjectKind::Free) ++index;
  if (index == kMaxObjects) return fail(err::kNotEnoughMemory);
  initObject(index, init, *process);
  ObjectSlot& object = slot(index);
  // No terminator is copied: initObject zeroed the field, and normaliseName keeps the name shorter
  // than it.
  std::memcpy(object.name, name.data(), name.size());
  object.nameHash = hash;
  if (init.kind == ObjectKind::Mapping) {
    const std::filesystem::path path = mappingPath(index, object.generation);
    ::unlink(path.c_str());  // a leftover of a crashed host
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    DWORD code = fd < 0 ? err::fromErrno(errno) : err::kSuccess;
    if (fd >= 0) {
      ::fchmod(fd, 0660);
      // Gives the file its full size now, as a hole that reads as zeros.
      if (::ftruncate(fd, static_cast<off_t>(init.size)) != 0) code = err::fromErrno(errno);
      ::close(fd);
    }
    if (code != err::kSuccess) {
      // Also removes the file if it was created, and raises the generation.
      freeObject(index);
      return fail(code);
    }
  }
  if (const Status added = addRef(index); !added) {
    freeObject(index);
    return fail(added.code());
  }
  return index;
}

// Unlike createObject it never makes anything: an unknown name gives kFileNotFound, and a name of
// another kind kInvalidHandle.
Expected<std::uint32_t> ObjectTable::openObject(std::string_view name, ObjectKind kind) {
  if (const auto process = processSlot(); !process) return fail(process.code());
  reapDeadProcesses();
  const auto found = findName(name, hashName(name));
  if (!found) return fail(found.code());
  if (slot(*found).kind != kind) return fail(err::kInvalidHandle);
  if (const Status added = addRef(*found); !added) return fail(added.code());
  return *found;
}

// A shared object has one entry per process plus a total: two handles in one process and one in
// another make entries of 2 and 1 and a total of 3. The split lets releaseProcess take back
// exactly a dead process's share.
Status ObjectTable::addRef(std::uint32_t index) {
  ObjectSlot& object = slot(index);
  if (m_shared) {
    const auto process = processSlot();
    if (!process) return fail(process.code());
    std::uint32_t link = object.refHead;
    while (link != 0 && m_layout->refs[link - 1].process != *process)
      link = m_layout->refs[link - 1].next;
    if (link == 0) {
      if (m_layout->freeRefHead == 0) reapDeadProcesses();
      if (m_layout->freeRefHead == 0) return fail(err::kNotEnoughMemory);
      link = m_layout->freeRefHead;
      RefEntry& entry = m_layout->refs[link - 1];
      m_layout->freeRefHead = entry.next;
      // Goes in at the head of the object's list with a count of 0, raised just below. Its old
      // `next` had to be saved to freeRefHead first, as this overwrites it.
      entry = RefEntry{object.refHead, *process, 0};
      object.refHead = link;
    }
    ++m_layout->refs[link - 1].count;
  }
  ++object.totalRefs;
  return {};
}

// In a forked child, handles inherited from the parent have no entry under the child's own slot,
// so dropping them leaves the parent's counts alone.
void ObjectTable::dropRef(std::uint32_t index) {
  ObjectSlot& object = slot(index);
  if (m_shared) {
    const auto process = processSlot();
    if (!process) return;
    std::uint32_t* link = &object.refHead;
    while (*link != 0 && m_layout->refs[*link - 1].process != *process)
      link = &m_layout->refs[*link - 1].next;
    if (*link == 0) return;  // not a handle of this process
    RefEntry& entry = m_layout->refs[*link - 1];
    if (--entry.count == 0) {
      const std::uint32_t freed = *link;
      *link = entry.next;
      entry = RefEntry{m_layout->freeRefHead, 0, 0};
      m_layout->freeRefHead = freed;
    }
  }
  if (object.totalRefs > 0 && --object.totalRefs == 0) freeObject(index);
}

void ObjectTable::freeObject(std::uint32_t index) {
  ObjectSlot& object = slot(index);
  // Must run before the generation is raised, since the path is built from it. Processes that have
  // the file mapped keep their memory; only the name goes.
  if (object.kind == ObjectKind::Mapping) ::unlink(mappingPath(index, object.generation).c_str());
  // Any entries left (only after a failed create) go back to the pool.
  while (object.refHead != 0) {
    const std::uint32_t freed = object.refHead;
    object.refHead = m_layout->refs[freed - 1].next;
    m_layout->refs[freed - 1] = RefEntry{m_layout->freeRefHead, 0, 0};
    m_layout->freeRefHead = freed;
  }
  const std::uint32_t generation = object.generation + 1;
  // Zero is ObjectKind::Free, so this also puts the slot up for reuse. The wake word lies outside
  // the slot and keeps its value.
  std::memset(static_cast<void*>(&object), 0, sizeof(object));
  object.generation = generation;
  if (!m_shared) m_privateUsed.fetch_sub(1);
}

// A snapshot: the number may change as soon as the lock is released.
std::uint32_t waiterCount(ObjectTable* table, std::uint32_t index) {
  table->lock();
  const std::uint32_t waiters = table->slot(index).waiters;
  table->unlock();
  return waiters;
}

Expected<Created> createObject(std::string_view name, const ObjectInit& init) {
  if (name.empty()) {
    setLastError(err::kSuccess);
    return ObjectTable::createUnnamed(init);
  }
  const auto normal = normaliseName(name);
  if (!normal) return fail(normal.code());
  const auto table = ObjectTable::forHostRoot();
  if (!table) return fail(table.code());
  bool existed = false;
  (*table)->lock();
  const auto index = (*table)->createObject(*normal, init, existed);
  // Read before unlocking, so that index and generation belong to the same object.
  const std::uint32_t generation = index ? (*table)->slot(*index).generation : 0;
  (*table)->unlock();
  if (!index) return fail(index.code());
  setLastError(existed ? err::kAlreadyExists : err::kSuccess);
  return Created{*table, *index, generation, existed};
}

// An empty name fails here with kInvalidName, whereas createObject takes it as a request for an
// unnamed object. `existed` is false in every result.
Expected<Created> openObject(std::string_view name, ObjectKind kind) {
  const auto normal = normaliseName(name);
  if (!normal) return fail(normal.code());
  const auto table = ObjectTable::forHostRoot();
  if (!table) return fail(table.code());
  (*table)->lock();
  const auto index = (*table)->openObject(*normal, kind);
  const std::uint32_t generation = index ? (*table)->slot(*index).generation : 0;
  (*table)->unlock();
  if (!index) return fail(index.code());
  return Created{*table, *index, generation, false};
}

}  // namespace vg::platform::sync
