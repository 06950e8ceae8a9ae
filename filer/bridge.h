// The bridge's life: the events made at start, the delayed start, FILERRPC_INIT with the settings
// it reads, the threads it starts, and FILERRPC_CLEANUP.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engcore/scan_records.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "platform/sync/named_objects.h"

namespace vg::filer {

inline constexpr DWORD kDefaultInitWaitSeconds = 30;
inline constexpr DWORD kThreadWaitMs = 15200;
inline constexpr LONG kMaxThreadsPerMode = 64;
inline constexpr LONG kMaxScanThreads = 1024;

// "InitWaitTime" as used: below 10 counts as 10, above 180 as 180.
DWORD clampInitWait(DWORD seconds);

struct ThreadCounts {
  LONG sevenMode = 4;
  LONG clusterMode = 4;
};
// 2 × processors + 2 per mode, raised to the wanted counts (each capped at 64); a sum above 1024
// is scaled down to 1024.
ThreadCounts scanThreadCounts(unsigned processors, std::optional<DWORD> wantedSevenMode,
                              std::optional<DWORD> wantedClusterMode);

// The manual-scan settings the filer scans share, with one "changed" flag per scan thread.
class ScanConfig {
 public:
  void resize(std::size_t threads);
  // Fills the record from the engine; on success flags every thread. The engine call's result.
  BOOL ReadNewConfig();
  bool changed(std::size_t thread);

 private:
  std::mutex m_lock;
  engine::STRUCT_NewVirusScanDirectorEx m_record{};
  std::vector<BYTE> m_changed;
};

// One scan thread's context: the file it scans (none until scans are served).
struct ScanningFile {
  std::mutex lock;
  bool active = false;
};

class Bridge {
 public:
  // The events and the delayed start (FILERRPC_START). Once per process.
  DWORD start();
  DWORD init();
  void cleanup();
  bool cleanedUp() const { return m_shutdown.load() != 0; }

  void setNotification(DWORD notify) { m_notifyUser = notify; }
  DWORD notifyUser() const { return m_notifyUser; }
  DWORD scanTimeoutMs() const { return m_scanTimeoutMs; }
  DWORD timeoutLog() const { return m_timeoutLog; }
  ThreadCounts threadCounts() const { return m_counts; }
  const std::u16string& scannerName() const { return m_scannerName; }
  DWORD patternInUse() const { return m_patternInUse; }
  DWORD previousPattern() const { return m_previousPattern; }
  ScanConfig& scanConfig() { return m_scanConfig; }
  std::size_t runningThreads();
  const platform::StopEvent& quitEvent() const { return *m_quit; }

  // Injected by tests: the processor count, and what stops the scan service after a failed
  // delayed start (by default the service manager's stop control to "VglrSvc").
  void setProcessorCount(std::function<unsigned()> count) { m_processors = std::move(count); }
  void setServiceStopper(std::function<void()> stop) { m_stopService = std::move(stop); }

 private:
  void delayedStart(const platform::StopEvent& quit);
  bool startThread(const char* failure, int index);

  std::mutex m_startLock;  // the started flag; INIT runs under it, and clean-up waits for it
  bool m_startCalled = false;
  DWORD m_startResult = 0;
  std::atomic<DWORD> m_started{0};
  std::atomic<DWORD> m_shutdown{0};

  std::shared_ptr<platform::StopEvent> m_quit = std::make_shared<platform::StopEvent>();
  platform::NamedEvent m_scanRequestEvent, m_clusterRequestEvent, m_shimRegistered,
      m_sevenModeRegistered, m_noticeEvent;

  ThreadCounts m_counts;
  std::atomic<DWORD> m_scanTimeoutMs{24000};
  std::atomic<DWORD> m_notifyUser{1};
  std::atomic<DWORD> m_timeoutLog{0};
  std::atomic<DWORD> m_patternInUse{0};
  std::atomic<DWORD> m_previousPattern{0};
  std::u16string m_scannerName;

  std::vector<platform::NamedEvent> m_scanDone;
  std::vector<std::unique_ptr<ScanningFile>> m_scanning;
  ScanConfig m_scanConfig;

  std::mutex m_threadsLock;
  std::vector<platform::WorkerThread> m_threads;
  platform::WorkerThread m_delayedStart;
  bool m_threadLeftRunning = false;

  std::function<unsigned()> m_processors;
  std::function<void()> m_stopService;
};

Bridge& bridge();

}  // namespace vg::filer
