// The log database library's process-wide state: status, critical section, the writer, the
// reader/writer protocol and the pack thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "logstore/log_writer.h"
#include "logstore/reader_gate.h"
#include "platform/core/types.h"

namespace vg::logstore {

// The status before the library has opened its table (-1410).
inline constexpr DWORD kNotOpened = static_cast<DWORD>(-1410);
// A deletion count above this has the table packed.
inline constexpr std::int32_t kPackAfterDeletions = 500;

class LogLibrary {
 public:
  LogLibrary() = default;
  ~LogLibrary();
  LogLibrary(const LogLibrary&) = delete;
  LogLibrary& operator=(const LogLibrary&) = delete;

  // Load: the reader/writer protocol, the rotation at load, the table, the pack thread.
  void attach();
  // Unload: stops the pack thread (bounded) and closes everything.
  void detach();

  DWORD status() const { return m_status; }
  std::recursive_mutex& section() { return m_section; }
  ReaderGate* gate() { return m_gate.get(); }
  LogWriter& writer() { return *m_writer; }
  const std::filesystem::path& tableFile() const { return m_tableFile; }

  // Wakes this process's pack thread.
  void requestPack();
  // Adds one deletion to the shared count and asks for a pack above kPackAfterDeletions.
  void countDeletion();
  // Waits at most timeoutMs of clock time until this process has packed `count` times in all.
  bool waitForPacks(std::uint64_t count, DWORD timeoutMs);

 private:
  void rotateAtLoad();
  void packLoop();

  DWORD m_status = kNotOpened;
  std::recursive_mutex m_section;
  std::unique_ptr<ReaderGate> m_gate;
  std::unique_ptr<LogWriter> m_writer;
  std::filesystem::path m_tableFile;

  std::mutex m_packMutex;
  std::condition_variable m_packChanged;
  bool m_packRequested = false;
  std::atomic<bool> m_stopping{false};
  bool m_packRunning = false;
  std::uint64_t m_packs = 0;
  std::thread m_packThread;
};

// The library of this process; null before load and after unload.
LogLibrary* logLibrary();
// Process attach and detach (the shared library's load and unload call these).
void attachLogLibrary();
void detachLogLibrary();

}  // namespace vg::logstore
