// The log database library's process-wide state and its pack thread.
#include "logstore/log_library.h"

#include "logstore/log_settings.h"
#include "platform/core/clock.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/xbase/table.h"

namespace vg::logstore {

using platform::kTraceLevelError;
using platform::kTraceLevelInfo;
using platform::tracePrintf;

namespace {

// Holds the process's one LogLibrary and runs its pack thread. attachLogLibrary builds the
// library, which rotates and opens the table and starts the thread; detachLogLibrary takes the
// pointer away and stops the thread. Deletions raise a counter in the gate, and a high count sets
// a request that packLoop answers by packing the table once it has it exclusively. The library and
// the thread own the gate, writer and flags jointly, so a pack that outlasts the unload can finish
// on its own.
std::atomic<LogLibrary*> g_library{nullptr};

// Pack threads that outlived the unload of their library.
std::mutex g_leftoverMutex;
std::condition_variable g_leftoverChanged;
// Guarded by g_leftoverMutex: detach adds a thread it gives up on, and that thread takes itself
// off as it ends.
int g_leftovers = 0;

// Waits on `changed` in real time; milliseconds::max() waits for ever.
template <typename Predicate>
bool waitReal(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
              std::chrono::milliseconds timeout, Predicate predicate) {
  // Adding the largest duration to the current time would overflow inside wait_for, so this value
  // gets a wait without a deadline.
  if (timeout == std::chrono::milliseconds::max()) {
    changed.wait(lock, predicate);
    return true;
  }
  return changed.wait_for(lock, timeout, predicate);
}

}  // namespace

LogLibrary* logLibrary() {
  return g_library.load(std::memory_order_acquire);
}

void attachLogLibrary() {
  if (logLibrary() != nullptr) return;
  auto* library = new LogLibrary();
  // Attached before it is published, so no caller of logLibrary sees a library without its writer.
  library->attach();
  g_library.store(library, std::memory_order_release);
}

void detachLogLibrary(std::chrono::milliseconds stopWait) {
  // The exchange hands the pointer to one caller only; a second detach gets null and returns.
  LogLibrary* library = g_library.exchange(nullptr, std::memory_order_acq_rel);
  if (library == nullptr) return;
  library->detach(stopWait);
  delete library;
}

bool waitForLeftoverPacks(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_leftoverMutex);
  return waitReal(lock, g_leftoverChanged, timeout, [] { return g_leftovers == 0; });
}

LogLibrary::~LogLibrary() {
  detach();
}

void LogLibrary::attach() {
  PackShared& shared = *m_shared;
  const auto home = homeFolder();
  const std::filesystem::path folder = home ? *home / "VglrLog" : std::filesystem::path();
  // Made even when the home folder cannot be read, because writer() and the pack thread use it
  // without a null check. The table is then never opened and the status stays kNotOpened.
  shared.writer = std::make_unique<LogWriter>(folder);
  m_tableFile = shared.writer->tableFile();
  m_searchTables = std::make_unique<SearchTables>(m_tableFile);
  if (!home) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "LogStore: the home folder cannot be read [%d]",
                static_cast<int>(home.code()));
  } else if (!platform::ensureDirectory(folder)) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "!!! Create [%s] Error [%d]", folder.string(),
                static_cast<int>(errno));
  } else if (!platform::ensureDirectory(platform::runDir())) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "!!! Create [%s] Error [%d]",
                platform::runDir().string(), static_cast<int>(errno));
  } else if (auto gate = ReaderGate::open(platform::runDir() / "VglrLog.sync")) {
    shared.gate = std::move(*gate);
    // Must come before the open, since the rotation may delete the table file.
    rotateAtLoad();
    m_status = shared.writer->open(*shared.gate);
  } else {
    tracePrintf(kTraceLogStore, kTraceLevelError,
                "LogStore: the reader/writer locks cannot be made [%d]",
                static_cast<int>(gate.code()));
  }
  shared.stopping = false;
  // Set before the thread starts; otherwise a quick detach could take the thread for ended.
  shared.running = true;
  m_packThread = std::thread([state = m_shared]() mutable {
    const bool leftover = packLoop(*state);
    // Freed before the count goes down, so that when waitForLeftoverPacks returns true, the
    // leftover threads no longer hold their state.
    state.reset();  // the last owner when the library was unloaded meanwhile
    if (leftover) {
      std::lock_guard lock(g_leftoverMutex);
      --g_leftovers;
      g_leftoverChanged.notify_all();
    }
  });
}

void LogLibrary::detach(std::chrono::milliseconds stopWait) {
  if (!m_shared) return;
  PackShared& shared = *m_shared;
  if (m_packThread.joinable()) {
    {
      std::lock_guard lock(shared.mutex);
      // Set under the mutex, so the thread cannot miss it between testing its condition and going
      // to sleep.
      shared.stopping = true;
    }
    shared.changed.notify_all();
    // The thread may be waiting in the gate for readers to leave, where the condition variable
    // does not reach it.
    if (shared.gate) shared.gate->wake();
    bool ended;
    {
      std::unique_lock lock(shared.mutex);
      ended = waitReal(lock, shared.changed, stopWait, [&] { return !shared.running; });
      if (!ended) {
        // Still under shared.mutex, which packLoop holds when it clears running and reads
        // leftover. So either the thread is seen as ended and joined, or it sees the flag and
        // lowers the count raised here.
        std::lock_guard leftover(g_leftoverMutex);
        ++g_leftovers;
        shared.leftover = true;
      }
    }
    if (ended) {
      m_packThread.join();
    } else {
      tracePrintf(kTraceLogStore, kTraceLevelError,
                  "LogStore: the pack thread did not end; it keeps the table until it does");
      m_packThread.detach();
    }
  }
  // Also makes a later detach, such as the destructor's, return at once.
  m_shared.reset();
}

// Does nothing unless EnableDBIssueFix is set and not 0. Age is tested before size, so a table due
// for both is backed up by age.
void LogLibrary::rotateAtLoad() {
  auto settings = serviceKey();
  if (!settings) return;
  const auto fix = readDwordSetting(*settings, "EnableDBIssueFix").value_or(0);
  if (fix == 0) return;
  tracePrintf(kTraceLogStore, kTraceLevelInfo, "EnableDBIssueFix is [%d]", static_cast<int>(fix));
  BackupKind kind;
  LogWriter& writer = *m_shared->writer;
  if (writer.dueByAge(*settings)) {
    kind = BackupKind::ByAge;
  } else if (writer.dueBySize(&*settings, true)) {
    kind = BackupKind::BySize;
  } else {
    return;
  }
  auto copy = writer.backup(kind);
  // Without a copy the table file stays where it is, so no records are lost.
  if (!copy) return;
  if (writer.deleteTableFile(*m_shared->gate)) {
    tracePrintf(kTraceLogStore, kTraceLevelInfo, "DB file delete successful");
    return;
  }
  // Keeping both would keep the same records twice.
  tracePrintf(kTraceLogStore, kTraceLevelError, "DB file delete fail");
  std::error_code error;
  if (std::filesystem::remove(*copy, error)) {
    tracePrintf(kTraceLogStore, kTraceLevelInfo, "DB file delete backup file successful");
  } else {
    tracePrintf(kTraceLogStore, kTraceLevelError, "delete backup file error [%d]", error.value());
  }
}

void LogLibrary::requestPack() {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->requested = true;
  }
  m_shared->changed.notify_all();
}

void LogLibrary::countDeletion() {
  if (!gate()) return;
  // fetch_add returns the count before the addition, hence the + 1: the 501st deletion is the
  // first to ask for a pack.
  if (gate()->deletionCounter().fetch_add(1) + 1 > kPackAfterDeletions) requestPack();
}

bool LogLibrary::waitForPacks(std::uint64_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_shared->mutex);
  return waitReal(lock, m_shared->changed, timeout, [&] { return m_shared->packs >= count; });
}

bool LogLibrary::packLoop(PackShared& shared) {
  for (;;) {
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] { return shared.requested || shared.stopping; });
      if (shared.stopping) break;
      // Cleared before the work starts, so a request made during a pack leads to another one.
      // Requests made before this point are answered together.
      shared.requested = false;
    }
    if (!shared.gate || !shared.writer->isOpen()) continue;
    auto exclusive = shared.gate->enterExclusive([&] { return shared.stopping.load(); });
    if (!exclusive) {
      tracePrintf(kTraceLogStore, kTraceLevelError, "LogStore: waiting for the readers failed [%d]",
                  static_cast<int>(exclusive.code()));
      continue;
    }
    if (!*exclusive) break;  // stopping
    auto& table = shared.writer->table();
    if (auto packed = table.pack(); packed) {
      // After a failed pack the count stays, so if it is above the limit the next deletion asks
      // again.
      shared.gate->deletionCounter().exchange(0);
    } else {
      tracePrintf(kTraceLogStore, kTraceLevelError, "LogStore: pack failed [%d]",
                  static_cast<int>(packed.code()));
    }
    // The table lock is released before other readers are let back in.
    table.unlock();
    shared.gate->leaveExclusive();
    {
      std::lock_guard lock(shared.mutex);
      ++shared.packs;
    }
    shared.changed.notify_all();
  }
  bool leftover;
  {
    std::lock_guard lock(shared.mutex);
    shared.running = false;
    leftover = shared.leftover;
  }
  shared.changed.notify_all();
  return leftover;
}

}  // namespace vg::logstore
