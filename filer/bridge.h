// The bridge's life: the events made at start, the delayed start, FILERRPC_INIT with the settings
// it reads, the threads it starts, and FILERRPC_CLEANUP.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "engine/engcore/scan_records.h"
#include "filer/completions.h"
#include "filer/scan_queue.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "platform/sync/named_objects.h"

namespace vg::filer {

class CFiler;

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

// Scan types of the filers (VS_Registration / VS_ShimRegistration).
inline constexpr DWORD kScanTypeSevenMode = 4;
inline constexpr DWORD kScanTypeSevenModeOld = 1;
inline constexpr DWORD kScanTypeClusterMode = 5;

// The path a request is stored with, by the filer's scan type: nullopt for a path that cannot be
// scanned (over 2047 characters; a cluster-mode path without text after its seventh character).
std::optional<std::u16string> storedRequestPath(DWORD scanType, std::u16string_view path);

// The local folders the filers' shares are reached at (a cifs mount, or any folder): REG_MULTI_SZ
// "UncRoots" under the Filers key, entries "\\server\share=/local/folder".
struct UncRoot {
  std::u16string unc;  // "\\server\share", compared without regard to case
  std::string local;
};
std::vector<UncRoot> parseUncRoots(const std::vector<std::u16string>& entries);
// The local file of a UNC path under one of the roots; nullopt when none holds it or the path
// names "." or ".." parts.
std::optional<std::string> mapUncPath(const std::vector<UncRoot>& roots, std::u16string_view unc);

// The manual-scan settings the filer scans share, with one "changed" flag per scan thread.
class ScanConfig {
 public:
  void resize(std::size_t threads);
  // Fills the record from the engine; on success flags every thread. The engine call's result.
  BOOL ReadNewConfig();
  bool changed(std::size_t thread);
  // Clears the thread's flag and pushes the record into its scan context.
  void SetNewConfig(std::size_t thread, engine::DriverContext context);

 private:
  std::mutex m_lock;
  engine::STRUCT_NewVirusScanDirectorEx m_record{};
  std::vector<BYTE> m_changed;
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

  // ---- Scans
  // A filer's request (the served VS_ScanRequest, the filer already found): queued by the
  // filer's scan type; a path that cannot be scanned is answered "Scan Failed!" at once.
  void queueRequest(const std::u16string& filerName, DWORD scanType, DWORD requestId,
                    std::u16string_view path);
  // VS_ScanRequestStatus: 1 while the request is queued, being scanned within the time-out or
  // answered but not yet sent; a scan past the time-out is cancelled.
  DWORD requestStatus(const std::u16string& filerName, DWORD requestId);
  // Cancels the scan of a context (when still active), optionally answering verdict 4 and
  // writing the time-out event.
  void StopScan(ScanningFile& file, bool sendCompletion, bool writeEvent);
  // A registration succeeded: a 7-Mode filer's, or the shim's (which counts one more).
  void filerRegistered(bool shim);
  LONG shimRegistrations() const { return m_shimRegistrations.load(); }
  ScanQueue& sevenModeQueue() { return m_sevenModeQueue; }
  ScanQueue& clusterModeQueue() { return m_clusterModeQueue; }
  NoticeQueue& notices() { return m_notices; }
  std::size_t scanningCount() const { return m_scanning.size(); }
  ScanningFile& scanning(std::size_t index) { return *m_scanning[index]; }
  // The result handler's work for one report of the file `file` scans.
  void handleReport(const void* report, ScanningFile& file);
  platform::NamedEvent& scanDoneEvent(std::size_t index) { return m_scanDone[index]; }

  // ---- Filers: connection, registration and the engine's administration calls
  DWORD AddConnectionAndRegister(CFiler& filer, bool impersonationAllowed);
  DWORD RegisterWithFiler(CFiler& filer);
  DWORD UnregisterAndCancelConnection(CFiler& filer);
  LONG ScannerUpdated(CFiler& filer);
  DWORD addFiler(const WCHAR* name, const WCHAR* domain, const WCHAR* user, const WCHAR* password);
  DWORD removeFiler(const WCHAR* name);
  DWORD changeFilerLogon(const WCHAR* name, const WCHAR* domain, const WCHAR* user,
                         const WCHAR* password);
  DWORD filerStatus(const WCHAR* name, DWORD* status);
  DWORD cModeFilerStatus(DWORD size, DWORD* firstWord, DWORD* length, BYTE* buffer);
  void notifyForUpdate(DWORD version);
  // A status pass over the filers (PingThread's, every 30 s).
  void pingPass();
  // VS_ShutdownCP / VS_ShutdownCP2 and VS_ScannerStatus of a filer.
  void filerShutDown(CFiler& filer);

  // Injected by tests: the processor count, and what stops the scan service after a failed
  // delayed start (by default the service manager's stop control to "VglrSvc").
  void setProcessorCount(std::function<unsigned()> count) { m_processors = std::move(count); }
  void setServiceStopper(std::function<void()> stop) { m_stopService = std::move(stop); }
  // Whether INIT's status thread connects, registers and watches the filers (tests that drive
  // the status passes themselves turn it off; its place in the thread list stays).
  void setStatusWatch(bool watch) { m_statusWatch = watch; }

 private:
  bool makeEvents();
  void delayedStart(const platform::StopEvent& quit);
  bool startThread(const char* failure, int index, platform::WorkerThread::Body body);
  void ScanThread(DWORD index, const platform::StopEvent& quit);
  void CheckScanTimeOutThread(const platform::StopEvent& quit);
  void SendNotificationThread(const platform::StopEvent& quit);
  void PingThread(const platform::StopEvent& quit);
  void pingFiler(CFiler& filer);
  // Scans one request taken from the queue; the verdict goes back to the filer.
  void scanRequest(DWORD index, const FilerScanRequest& request, bool impersonating);
  void writeTimeOutEvent(std::u16string_view path, std::u16string_view filer);

  std::mutex m_startLock;  // the started flag; INIT runs under it, and clean-up waits for it
  bool m_startCalled = false;
  bool m_eventsMade = false;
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
  ScanQueue m_sevenModeQueue, m_clusterModeQueue;
  NoticeQueue m_notices;
  std::atomic<LONG> m_shimRegistrations{0};
  std::vector<UncRoot> m_uncRoots;
  std::mutex m_registrationLock;

  std::mutex m_threadsLock;
  std::vector<platform::WorkerThread> m_threads;
  platform::WorkerThread m_delayedStart;
  bool m_threadLeftRunning = false;

  std::function<unsigned()> m_processors;
  std::function<void()> m_stopService;
  bool m_statusWatch = true;
};

Bridge& bridge();
// The bridge that serves filers at the moment (between its INIT and the end of its clean-up), or
// null.
Bridge* activeBridge();

// The engine's result handler of the scan threads' contexts (the user value is the ScanningFile).
void ScanCallBackFunc(void* report, void* scanningFile);

}  // namespace vg::filer
