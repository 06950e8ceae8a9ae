// The state of manual scans: scan contexts with their folder blocks, folder contexts, the lists of
// live handles, and the threads that run them.
//
// Ownership: the lists hold shared pointers; every thread holds its own reference to what it
// works on, so an object outlives a thread that was let go after a stop time-out. Handles are
// numbers looked up in the lists, never addresses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engcore/detail/scan_pool.h"
#include "engine/engcore/eng_scan.h"
#include "engine/iot/iot.h"
#include "platform/os/thread.h"
#include "platform/sync/named_objects.h"

namespace vg::engine {

// A folder's state (dwStepFlag).
enum class StepFlag : DWORD {
  Init = 1,       // the folder thread is initialising
  Run = 2,        // scanning
  Stop = 3,       // paused: the walk waits at its next entry, the workers take no further file
  End = 4,        // the folder thread has finished
  InitError = 5,  // initialisation failed
  Terminate = 6,  // ended on request: the walk stops at its next entry
};

// The exclusion lists as one thread saw them when it started.
struct ExclusionSnapshot {
  std::vector<std::u16string> folders;
  std::vector<std::u16string> files;
  std::vector<std::u16string> extensions;

  static ExclusionSnapshot take();
  bool isExcludedFolder(std::u16string_view path) const;
  bool isExcludedFile(std::u16string_view path) const;
  bool isExcludedExtension(std::u16string_view path) const;
};

// Wakes a scan's thread: each folder end and each count end counts once.
struct ScanWaker {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t wakes = 0;

  void wake();
};

struct FolderContext {
  ManualScanFolderHandle handle = 0;
  std::atomic<StepFlag> step{StepFlag::Init};
  DWORD lastError = 0;
  bool scanSubFolder = false;
  std::u16string targetFolder;
  STRUCT_NewVirusScanDirectorEx record{};
  std::vector<std::u16string> extensionTokens;  // empty with bScanAllFileTypes
  ScanAFolderCounters* counters = nullptr;      // may be null
  // Keeps a scan's own counters alive while a folder thread that was let go still runs.
  std::shared_ptr<ScanAFolderCounters> countersOwner;
  bool taskPerform = false;
  std::atomic<bool> noAlert{false};
  std::shared_ptr<ScanWaker> owner;  // the scan thread to wake, or null

  // The driver context against the callbacks: a callback counts itself, then tests the context
  // under the lock; the folder thread releases the context under the lock when no callback runs.
  std::mutex lock;
  std::condition_variable callbacksDone;
  IotContext driverContext = kIotInvalidContext;
  int callbacksRunning = 0;

  // Pause and initialisation waits.
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  // The walk's files waiting for the shared scan workers, while the folder scans (under
  // stateMutex, so that a pause or an end reaches the queue the folder thread opens).
  std::unique_ptr<ScanPool::Queue> work;
  std::atomic<bool> countingStop{false};
  std::mutex countingMutex;  // holds off stopCounting() while the counting thread writes

  // Ends the counting thread's use of the counters: once this returns it writes them no more,
  // so their owner may free them even when the counting thread was let go still running.
  void stopCounting() {
    std::lock_guard guard(countingMutex);
    countingStop = true;
  }
  // Runs `write` on the counters unless counting was stopped.
  template <class Write>
  void writeCounting(Write&& write) {
    std::lock_guard guard(countingMutex);
    if (!countingStop.load() && counters) write(*counters);
  }

  platform::WorkerThread thread;  // the folder thread (joined by the folder's owner)

  void setStep(StepFlag flag);
  StepFlag currentStep() const { return step.load(); }
  // The folder thread's move from Init to Run; false when its maker gave up on it first.
  bool enterRun();
  // The maker's give-up on a folder that has not reached Run (it is ended): once this returns
  // true the folder thread never scans nor touches the counters. False when it runs already.
  bool giveUp();
};

struct FolderBlock {
  std::shared_ptr<FolderContext> folder;  // null once released or when creating it failed
  std::shared_ptr<ScanAFolderCounters> counters = std::make_shared<ScanAFolderCounters>();
  bool finished = false;
};

struct ScanContext {
  ManualScanHandle handle = 0;
  STRUCT_NewVirusScanDirectorEx record{};
  std::vector<structTargetFolderItem> targets;
  bool taskPerform = false;
  std::atomic<bool> requireStop{false};
  std::atomic<bool> noAlert{false};
  std::shared_ptr<ScanWaker> waker = std::make_shared<ScanWaker>();
  // Newest first; guarded by blocksMutex (the status lock also covers the final release).
  std::mutex blocksMutex;
  std::vector<std::shared_ptr<FolderBlock>> blocks;
  // A pause covers the folders made after it too. The mutex orders a pause or resume against a
  // folder joining the chain (taken before blocksMutex).
  std::mutex pauseMutex;
  bool paused = false;  // guarded by pauseMutex
  std::mutex eventMutex;
  std::unique_ptr<platform::NamedEvent> event;  // taken at the start (or by ENG_GetEventHandle)
  platform::StopEvent graceOver;                // ends the wait after the scan's end

  ScanContext() = default;
  ScanContext(const ScanContext&) = delete;
  ScanContext& operator=(const ScanContext&) = delete;
  // Gives the event back to the spare events (see takeScanEvent).
  ~ScanContext();
};

// A scan's manual-reset event, reset. Events outlive their scans: a caller of ENG_GetEventHandle
// may still wait on one after the scan is gone (the handle stays valid while the library is
// loaded), so an ended scan's event is kept and handed to a later scan instead of being closed.
// Null when no event can be made.
std::unique_ptr<platform::NamedEvent> takeScanEvent();

// ---- Handle lists ---------------------------------------------------------------------------------
ManualScanHandle addScan(std::shared_ptr<ScanContext> scan);  // gives the handle
bool removeScan(ManualScanHandle handle);
std::shared_ptr<ScanContext> findScan(ManualScanHandle handle);
std::vector<ManualScanHandle> scanHandles();  // newest first
ManualScanFolderHandle addFolder(std::shared_ptr<FolderContext> folder);
bool removeFolder(ManualScanFolderHandle handle);
std::shared_ptr<FolderContext> findFolder(ManualScanFolderHandle handle);
// Held by status reads and by the final release of a scan.
std::mutex& statusLock();

// ---- Running --------------------------------------------------------------------------------------
// Creates the folder context and its thread, and waits until the folder thread has initialised.
// Null on failure (last error set).
std::shared_ptr<FolderContext> newManualScanFolder(const std::u16string& folder, bool scanSubFolder,
                                                   const STRUCT_NewVirusScanDirectorEx& record,
                                                   ScanAFolderCounters* counters, bool taskPerform,
                                                   bool noAlert, std::shared_ptr<ScanWaker> owner);
// Joins the folder thread (bounded: let go with a trace after the stop time-out) and removes the
// folder from the handle list.
void endFolderContext(const std::shared_ptr<FolderContext>& folder);
// Ends a folder: resumes a paused one, asks it to stop, aborts its current file; with `wait`,
// returns once it has ended and been released.
bool terminateFolder(const std::shared_ptr<FolderContext>& folder, bool wait);
// Pauses a folder: its walk waits at its next entry, the workers take none of its files, and the
// files being scanned are aborted (to be scanned again once it runs). An ended folder stays ended.
void pauseFolder(FolderContext& folder);
// The status sums of a scan; false for an empty chain.
bool readScanStatus(ScanContext& scan, structVirusScanStatus& status, bool withProcessorTime);

// ---- The walk ---------------------------------------------------------------------------------
// Walks a folder: counts (counting = true) or queues every selected file for the scan workers.
// False when the folder was skipped or could not be listed.
bool scanFolder(FolderContext& folder, const std::u16string& path, const ExclusionSnapshot& snapshot,
                bool counting);
// The selected-extension tokens of a record (none when every file type is scanned).
std::vector<std::u16string> extensionTokens(const STRUCT_NewVirusScanDirectorEx& record);
// Whether a file name passes the record's type selection.
bool isFileToScan(std::u16string_view name, const FolderContext& folder);

// ---- Library life --------------------------------------------------------------------------------
// Set while the library unloads: scans end without their grace period.
void setLibraryUnloading(bool unloading);
bool libraryUnloading();
// Ends every scan and waits (bounded) for their threads; for the library's unload and for tests.
void endAllManualScans();

}  // namespace vg::engine
