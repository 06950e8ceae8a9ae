// The log database library's process-wide state: status, critical section, the writer, the
// reader/writer protocol and the pack thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "logstore/log_search.h"
#include "logstore/log_writer.h"
#include "logstore/reader_gate.h"
#include "platform/core/types.h"

namespace vg::logstore {

// The status before the library has opened its table (-1410).
inline constexpr DWORD kNotOpened = static_cast<DWORD>(-1410);
// A deletion count above this has the table packed.
inline constexpr std::int32_t kPackAfterDeletions = 500;
// How long an unload waits, in real time, for a running pack to end (a pack is disk work, so the
// process clock does not measure it).
inline constexpr std::chrono::milliseconds kPackStopWait{30000};

class LogLibrary {
 public:
  LogLibrary() = default;
  ~LogLibrary();
  LogLibrary(const LogLibrary&) = delete;
  LogLibrary& operator=(const LogLibrary&) = delete;

  // Load: the reader/writer protocol, the rotation at load, the table, the pack thread.
  void attach();
  // Unload: stops the pack thread and closes everything. A pack that is running is waited
  // for, at most `stopWait` of real time; a pack that takes longer keeps the table, the
  // reader/writer protocol and its own state until it ends (nothing it uses is freed under it).
  void detach(std::chrono::milliseconds stopWait = kPackStopWait);

  DWORD status() const { return m_status; }
  std::recursive_mutex& section() { return m_section; }
  ReaderGate* gate() { return m_shared->gate.get(); }
  LogWriter& writer() { return *m_shared->writer; }
  const std::filesystem::path& tableFile() const { return m_tableFile; }
  SearchTables& searchTables() { return *m_searchTables; }

  // Wakes this process's pack thread.
  void requestPack();
  // Adds one deletion to the shared count and asks for a pack above kPackAfterDeletions.
  void countDeletion();
  // Waits at most `timeout` of real time (the pack is disk work, whatever the process clock)
  // until this process has packed `count` times in all; milliseconds::max() waits for ever.
  bool waitForPacks(std::uint64_t count, std::chrono::milliseconds timeout);

 private:
  // What the pack thread uses: owned jointly by the library and the thread, so whichever of
  // them ends last frees it.
  struct PackShared {
    std::unique_ptr<ReaderGate> gate;
    std::unique_ptr<LogWriter> writer;
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    std::atomic<bool> stopping{false};
    bool running = false;
    bool leftover = false;  // the library gave up waiting for the thread at unload
    std::uint64_t packs = 0;
  };

  void rotateAtLoad();
  // Runs until stopped; true when the library was unloaded without waiting for the end.
  static bool packLoop(PackShared& shared);

  DWORD m_status = kNotOpened;
  std::recursive_mutex m_section;
  std::shared_ptr<PackShared> m_shared = std::make_shared<PackShared>();
  std::filesystem::path m_tableFile;
  std::unique_ptr<SearchTables> m_searchTables;
  std::thread m_packThread;
};

// The library of this process; null before load and after unload.
LogLibrary* logLibrary();
// Process attach and detach (the shared library's load and unload call these).
void attachLogLibrary();
void detachLogLibrary(std::chrono::milliseconds stopWait = kPackStopWait);
// Waits at most `timeout` of real time until no pack thread of an unloaded library runs.
bool waitForLeftoverPacks(std::chrono::milliseconds timeout);

}  // namespace vg::logstore
