// Manual scans: starting a scan, its scan thread, the folder threads with their counting threads,
// the callback of a folder's reports, and the lists of live handles.
#include "engine/engcore/detail/manual_scan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "engine/engcore/detail/canonical_path.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/kernel_push.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/scan_hooks.h"
#include "engine/engcore/detail/scan_results.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

// Manual scans run here on background threads, and callers reach them through numeric handles.
// newManualScan settles the record and targets, scans boot sectors and starts a scan thread, which
// starts the folders in turn and then sleeps on a shared waker until they have ended. Each folder
// thread opens a driver context, walks its tree into a queue served by shared workers, and waits
// for the reports that return through scanCallBackFunc. A folder's step, changed under stateMutex,
// tells its creator, its workers and the scan thread how far it has come. Shared pointers keep
// scans and folders alive while a thread still uses them.
constexpr DWORD kEventScanStarted = 0x4002000D;
constexpr DWORD kEventScanStartFailed = 0xC002000E;
constexpr DWORD kEventTaskScanStartFailed = 0xC0020011;
constexpr DWORD kEventScanFinished = 0x4002000F;
constexpr std::size_t kMaxFolderChars = 260;
constexpr DWORD kFolderInitWaitMs = 180000;
constexpr DWORD kCountingWaitMs = 30000;
constexpr DWORD kQueuePollMs = 200;
constexpr DWORD kGraceMs = 30000;
// The longest a worker waits for a scanned file's reports to be handled.
constexpr DWORD kReportsHandledWaitMs = 30000;
constexpr DWORD kThreadStopMs = 30000;
constexpr DWORD kTimingStepMs = 60000;
// Files a folder's walk may queue ahead of the scan workers, per worker.
constexpr std::size_t kWaitingFilesPerWorker = 8;

// ---- Handle lists ----
struct Lists {
  // Guards every member of Lists. It isn't recursive, so functions that take it, such as
  // removeFolder and reapThreads, must be called without it.
  std::mutex mutex;
  // Scans and folders draw from this one counter, so their handles never coincide: if a scan is
  // the first thing started it gets 0x98100001, and its first folder 0x98100002.
  std::uint64_t next = 0x98100001;
  std::vector<std::pair<ManualScanHandle, std::shared_ptr<ScanContext>>> scans;  // newest first
  std::map<ManualScanFolderHandle, std::shared_ptr<FolderContext>> folders;
  // Threads of scans and of folders started on their own, joined once finished.
  std::vector<platform::WorkerThread> threads;
  // Folders that have no scan to end them. reapThreads releases those that reached End, and
  // endAllManualScans ends the rest.
  std::vector<std::shared_ptr<FolderContext>> ownFolders;
};

Lists& lists() {
  static Lists* all = new Lists;  // lives as long as the process: threads may outlive statics
  return *all;
}

// True while endAllManualScans runs. Folder threads then don't wait for their counting thread, and
// scan threads skip the grace period.
std::atomic<bool> g_unloading{false};

template <typename T>
void addTo(T& word, T value) {
  // The counters are plain integer fields shared between threads. A plain addition could lose a
  // count when two threads add at once, so it goes through atomic_ref.
  std::atomic_ref<T>(word).fetch_add(value);
}

// A missing log keeper or a failed call is only traced, so a scan doesn't fail because its event
// couldn't be logged. Texts left out are passed on as null.
void logEvent(DWORD eventId, const std::u16string* t1 = nullptr, const std::u16string* t2 = nullptr,
              const std::u16string* t3 = nullptr, const std::u16string* t4 = nullptr) {
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.addEventRecord) {
    engineTraceError("> no log keeper, event [%x] not logged", eventId);
    return;
  }
  const DWORD result = calls.addEventRecord(eventId, nullptr, t1 ? t1->c_str() : nullptr,
                                            t2 ? t2->c_str() : nullptr, t3 ? t3->c_str() : nullptr,
                                            t4 ? t4->c_str() : nullptr, 1);
  if (result != 0) engineTraceError("> LM_AddEventRecord [%x] failed [%x]", eventId, result);
}

// Joins the threads that have finished (never waits for a running one).
void reapThreads() {
  auto& all = lists();
  // Finished threads are moved out under the lock but joined after it is released, so a slow join
  // doesn't block those who need the lists.
  std::vector<platform::WorkerThread> done;
  {
    std::lock_guard lock(all.mutex);
    for (auto it = all.threads.begin(); it != all.threads.end();) {
      if (it->finished()) {
        done.push_back(std::move(*it));
        it = all.threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& thread : done) thread.join(kThreadStopMs);
  // Folders started on their own end by themselves: release the ended ones.
  std::vector<std::shared_ptr<FolderContext>> ended;
  {
    // endFolderContext takes this same mutex through removeFolder, so the ended folders are only
    // collected here and released once the lock is gone.
    std::lock_guard lock(all.mutex);
    auto& own = all.ownFolders;
    for (auto it = own.begin(); it != own.end();) {
      if ((*it)->currentStep() == StepFlag::End) {
        ended.push_back(*it);
        it = own.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& folder : ended) endFolderContext(folder);
}

void keepThread(platform::WorkerThread thread) {
  // Sweeping before each addition keeps the list from growing with every scan started. It takes
  // the list mutex itself, so it has to come before the lock below.
  reapThreads();
  std::lock_guard lock(lists().mutex);
  lists().threads.push_back(std::move(thread));
}

// ---- The callback of a folder's reports ----
void handleReport(FolderContext& folder, IotContext context, const ScanReport& report) {
  const bool task = folder.taskPerform;
  // Every kind other than a file report is read as a boot record.
  if (report.kind() != kReportKindFile) {
    const filterdriver::IotBootVirus boot = report.bootRecord();
    bootVirusFound(reportUserSid(report), boot,
                   folder.record.structActionInfo.dwActionForBoot == kScanActionClean, context,
                   false, task, folder.noAlert);
    // From the first alert on, this flag silences later alerts of the folder, while infection
    // records and counters go on.
    folder.noAlert = true;
    return;
  }
  const platform::Sid sid = reportUserSid(report);
  // A status above 0 is a detection and one below 0 an error; 0 leaves no record and no count.
  if (report.status() > 0) {
    // A positive layer gets the archive event and returns before the folder's counters, the
    // generic clean and the alert. Ten such reports add ten records and leave dwVirusFound as it
    // was.
    if (report.compressLayer() > 0) {
      addInfectionRecord(&report, nullptr, task ? kEventArchiveTask : kEventArchiveManual, sid,
                         needNotifyEventLog(kCategoryVirus) ? 1 : 0, 0);
      const ScanHooks hooks = scanHooks();
      if (hooks.countOutbreak && report.virusName()) hooks.countOutbreak(report.virusName());
      return;
    }
    const std::u16string user = reportUserName(report);
    bool spyware = false;
    if (folder.counters) {
      spyware = isSpywareDetection(context, report.virusName());
      addTo<DWORD>(spyware ? folder.counters->dwSpywareFound : folder.counters->dwVirusFound, 1);
    }
    // When runGenericClean returns true the report ends here: it has been counted already, but
    // this function adds no record and raises no alert for it.
    if (folder.record.bEnableRPE &&
        runGenericClean(report, context, user, task ? kEventVirusTask : kEventVirusManual,
                        task ? kScanKindTask : kScanKindManual)) {
      return;
    }
    const DWORD eventId = spyware ? (task ? kEventSpywareTask : kEventSpywareManual)
                                  : (task ? kEventVirusTask : kEventVirusManual);
    addInfectionRecord(&report, nullptr, eventId, sid,
                       needNotifyEventLog(spyware ? kCategorySpyware : kCategoryVirus) ? 1 : 0, 0);
    const std::int32_t layer = report.compressLayer();
    // The layer is 0 or negative at this point. With 0 or -1 the alert may follow; with -2 or
    // lower the report ends with its record alone.
    if ((layer < 0 && layer != -1) || folder.noAlert) return;
    virusInfectionEvent(&report, nullptr, user, eventId, task ? kScanKindTask : kScanKindManual, 0,
                        0);
    folder.noAlert = true;
    return;
  }
  if (report.status() < 0) {
    const DWORD mapped = logScanError(report, context, false);
    // An error raises dwFilesNotScanned only if it maps to one of these four codes and the status
    // isn't -91. Other errors go through logScanError and are not counted.
    const bool notOpened = mapped == 0xF023 || mapped == 0xF024 || mapped == 0xF026 ||
                           mapped == 0xF027;
    if (notOpened && folder.counters && report.status() != -91)
      addTo<DWORD>(folder.counters->dwFilesNotScanned, 1);
  }
}

// userValue carries the folder's handle and not a pointer, so a report that comes after the folder
// has left the list finds nothing and is dropped. Taking the context and raising callbacksRunning
// under one lock ties the two together: the folder thread closes the context only when that count
// is back at 0, so it stays open while a report is handled.
void scanCallBackFunc(void* rawReport, void* userValue) {
  if (rawReport == nullptr) return;
  const auto folder = findFolder(reinterpret_cast<std::uintptr_t>(userValue));
  if (!folder) return;
  IotContext context;
  {
    std::lock_guard lock(folder->lock);
    if (folder->driverContext == kIotInvalidContext) return;  // the folder has ended
    context = folder->driverContext;
    ++folder->callbacksRunning;
  }
  // Runs without the folder's lock, because workers take that lock to read the driver context and
  // would otherwise wait for the logging and alerts done here.
  handleReport(*folder, context, ScanReport(rawReport));
  std::lock_guard lock(folder->lock);
  if (--folder->callbacksRunning == 0) folder->callbacksDone.notify_all();
}

// ---- Threads of a folder ----
void countingThread(const std::shared_ptr<FolderContext>& folder) {
  const ExclusionSnapshot snapshot = ExclusionSnapshot::take();
  // This thread writes its flags only through writeCounting, because stopCounting must be able to
  // cut it off from counters that may be freed while it still walks.
  folder->writeCounting([](ScanAFolderCounters& counters) {
    std::atomic_ref<BOOL>(counters.bCountingDone).store(0);
    std::atomic_ref<DWORD>(counters.dwFilesToScan).store(0);
  });
  // The last argument turns the walk into a count; folderThread makes the same walk with false to
  // queue the files.
  scanFolder(*folder, folder->targetFolder, snapshot, true);
  folder->writeCounting([](ScanAFolderCounters& counters) {
    std::atomic_ref<BOOL>(counters.bCountingDone).store(1);
  });
  // A folder started on its own has no owner. For the others this wakes the scan thread, which
  // pulses the scan's event, so a waiting caller can learn that the total is known.
  if (folder->owner) folder->owner->wake();
}

// One file of a folder on a scan worker: counted once the driver has scanned it and the folder's
// callback has counted what it reported. A scan that a pause ended early goes back to the queue,
// to be scanned again once the folder runs.
ScanPool::Outcome scanQueuedFile(FolderContext& folder, const std::u16string& file) {
  IotContext context;
  {
    std::lock_guard lock(folder.lock);
    context = folder.driverContext;
  }
  const int result = IOT_ScanAFile(context, file.c_str(), -1);
  // An aborted file is retried only while the folder may still run again. At Terminate or End it
  // falls through and is counted like a scanned one.
  if (result < 0 && lastError() == kIotScanAborted) {
    const StepFlag step = folder.currentStep();
    if (step != StepFlag::Terminate && step != StepFlag::End) return ScanPool::Outcome::Again;
  }
  // The file's reports reach the callback through the pump, after the driver's answer. A status
  // that shows every file scanned is taken for the end of the scan, so it must already hold them.
  if (result != 0) (void)IOT_WaitForContextReports(context, kReportsHandledWaitMs);
  std::atomic_ref<DWORD>(folder.counters->dwFilesScanned).fetch_add(1);
  return ScanPool::Outcome::Done;
}

// Opens the folder's queue on the shared workers, taking in a pause or an end that came first.
void openWork(const std::shared_ptr<FolderContext>& folder, ScanPriority priority) {
  const unsigned workers = manualScanWorkers();
  // The queue holds up to eight files per worker, so 4 workers give 32. The callback keeps a raw
  // pointer because the folder owns the queue, and a shared one would make each keep the other
  // alive; it stays valid since folderThread holds the folder until after closeWork.
  auto work = ScanPool::shared().open(
      priority, workers, std::size_t{workers} * kWaitingFilesPerWorker,
      [raw = folder.get()](const std::u16string& file) { return scanQueuedFile(*raw, file); });
  // Reading the step and publishing the queue under one lock leaves no gap: a step change comes
  // either earlier, and is applied here, or later, when folder->work is already in place.
  std::lock_guard lock(folder->stateMutex);
  const StepFlag step = folder->step.load();
  if (step == StepFlag::Stop) work->hold(true);
  if (step == StepFlag::Terminate || step == StepFlag::End) work->end();
  folder->work = std::move(work);
}

void closeWork(FolderContext& folder) {
  // Declared outside the locked block so that the queue is destroyed after stateMutex is released.
  // Other threads see either the whole queue or none.
  std::unique_ptr<ScanPool::Queue> work;
  {
    std::lock_guard lock(folder.stateMutex);
    work = std::move(folder.work);
  }
}

// Takes a folder from Init to Run and on to End, or to InitError when the driver context or the
// record can't be set up. The closing order matters: queued files first, then the count, then
// outstanding reports, then the driver context. End comes last because whoever sees it may release
// the folder.
void folderThread(const std::shared_ptr<FolderContext>& folder) {
  const ExclusionSnapshot snapshot = ExclusionSnapshot::take();
  const IotContext context = IOT_InitializeManualScanContext(
      &scanCallBackFunc, reinterpret_cast<void*>(static_cast<std::uintptr_t>(folder->handle)));
  if (context == kIotInvalidContext) {
    // The creator waits on another thread and takes the error from this field. It is stored before
    // setStep, so it is in place when the creator wakes.
    folder->lastError = lastError();
    folder->setStep(StepFlag::InitError);
    return;
  }
  if (!IOT_SetSpywareFlag(context, ENG_GetSpywareFlagSetting()))
    engineTraceError("> ScanAFolderThreadProc: IOT_SetSpywareFlag [%x]", lastError());
  if (!pushManualRecord(context, folder->record)) {
    // Saved before the context is closed, since closing it could replace the last error.
    folder->lastError = lastError();
    IOT_DeInitializeManualScanContext(context);
    folder->setStep(StepFlag::InitError);
    return;
  }
  {
    std::lock_guard lock(folder->lock);
    folder->driverContext = context;
  }
  if (!folder->enterRun()) {
    // Its maker gave up waiting for it and may have freed the counters: end unscanned.
    std::unique_lock lock(folder->lock);
    folder->callbacksDone.wait(lock, [&] { return folder->callbacksRunning == 0; });
    IOT_DeInitializeManualScanContext(context);
    folder->driverContext = kIotInvalidContext;
    return;
  }
  std::optional<platform::WorkerThread> counting;
  // Counting starts only after enterRun has succeeded. From Run on giveUp refuses, so the creator
  // can't abandon the folder and free the counters behind this thread.
  if (folder->counters) {
    counting.emplace([folder](const platform::StopEvent&) { countingThread(folder); });
  }
  // The workers start at this thread's priority and step down to the record's; then the walk
  // steps down too (below normal 2, lowest 3).
  const ScanPriority priority = scanPriorityOf(folder->record.dwScanPriority);
  openWork(folder, priority);
  if (priority != ScanPriority::Normal)
    (void)platform::setThreadNiceValue(platform::threadNiceValue() + niceStepOf(priority));
  scanFolder(*folder, folder->targetFolder, snapshot, false);
  // The walk only queues files, so some may still be waiting or in a worker when it returns.
  // dwFilesScanned is complete only after this wait, and the total set below relies on that.
  folder->work->waitIdle();
  closeWork(*folder);
  if (counting) {
    if (!counting->join(libraryUnloading() ? 0 : kCountingWaitMs)) {
      // Let go (traced by the join); it stops at its next entry and keeps the folder alive,
      // but no longer touches the counters.
      folder->stopCounting();
    } else if (folder->currentStep() == StepFlag::Run) {
      // Walked to its end: the files it scanned are its total. The count walked beside the scan
      // and misses what came or went meanwhile (a detection moved away before the count reached
      // it, a file deleted once counted), and a console takes scanned equal to total for the end.
      folder->writeCounting([](ScanAFolderCounters& counters) {
        std::atomic_ref<DWORD>(counters.dwFilesToScan)
            .store(std::atomic_ref<DWORD>(counters.dwFilesScanned).load());
      });
    }
  }
  // Reports still queued for this context need it open and need the callback to find the folder,
  // so closing waits until none are left, looking every 200 ms.
  while (IOT_GetQueuedItemByContext(context) > 0) {
    platform::clock().sleepFor(platform::Millis(kQueuePollMs));
  }
  {
    std::unique_lock lock(folder->lock);
    // The wait gives up the lock while it sleeps, so running callbacks can finish. Once it
    // returns, the lock is held until driverContext is invalid, and no new callback can pick up a
    // context that is being closed.
    folder->callbacksDone.wait(lock, [&] { return folder->callbacksRunning == 0; });
    IOT_DeInitializeManualScanContext(context);
    folder->driverContext = kIotInvalidContext;
  }
  folder->setStep(StepFlag::End);
  // Comes after End is set; a wake before it could make the scan thread look too early and go back
  // to sleep with nothing left to wake it.
  if (folder->owner) folder->owner->wake();
}

// ---- The scan thread ----
void traceRecord(const STRUCT_NewVirusScanDirectorEx& r) {
  const auto& a = r.structActionInfo;
  engineTrace(
      "> ENG_NewManualScan: boot[%x] backup[%x] file[%x] macro[%x] failBoot[%x] failFile[%x] "
      "failMacro[%x] allTypes[%x] compressed[%x] layers[%x] allVolumes[%x] priority[%x]",
      a.dwActionForBoot, a.bBackupBeforeClean, a.dwActionForFile, a.dwActionForMacro,
      a.dwActionOnCleanFailForBoot, a.dwActionOnCleanFailForFile, a.dwActionOnCleanFailForMacro,
      r.bScanAllFileTypes, r.bScanCompressFile, r.dwDecompressLayer, r.bScanAllLocalVolume,
      r.dwScanPriority);
}

// Releases the folders that have ended and returns true once every block is finished. It works on
// a copy of the list and holds blocksMutex only for short steps, because endFolderContext joins a
// thread. The pass stops at the first folder not yet at End, so ended ones behind it wait for a
// later pass.
bool allFinished(ScanContext& scan) {
  std::vector<std::shared_ptr<FolderBlock>> blocks;
  {
    std::lock_guard lock(scan.blocksMutex);
    blocks = scan.blocks;
  }
  bool all = true;
  for (auto& block : blocks) {
    std::shared_ptr<FolderContext> folder;
    {
      std::lock_guard lock(scan.blocksMutex);
      if (block->finished) continue;
      folder = block->folder;
      if (!folder) {
        block->finished = true;
        continue;
      }
      if (folder->currentStep() != StepFlag::End) {
        all = false;
        break;
      }
    }
    endFolderContext(folder);
    std::lock_guard lock(scan.blocksMutex);
    block->finished = true;
    // Only the folder is let go. The block stays in the scan's list, so its counters still add to
    // the status until the scan closes.
    block->folder.reset();
  }
  return all;
}

// With set the event stays signalled, which marks the end of the scan; a pulse releases those
// waiting now and leaves it unsignalled. A scan that has no event is passed over.
void pulseScanEvent(ScanContext& scan, bool set) {
  std::lock_guard lock(scan.eventMutex);
  if (!scan.event) return;
  (void)(set ? scan.event->set() : scan.event->pulse());
}

// Starts the targets one after another, each once the one before has left Init, so several folders
// may be running together. It then releases them as they end, logs the totals, signals the event
// and removes the handle. A folder that can't be started counts as finished and doesn't stop the
// others.
void scanThread(const std::shared_ptr<ScanContext>& scan) {
  if (!updateLastScanTime()) engineTraceError("> ScanThreadProc: LastScanTime not written");
  if (scan->targets.empty()) engineTrace("> ScanThreadProc: no target folder");
  for (const auto& target : scan->targets) {
    if (scan->requireStop) break;
    auto block = std::make_shared<FolderBlock>();
    {
      std::lock_guard lock(scan->blocksMutex);
      // The block joins the list before its folder exists. Starting a folder can take up to three
      // minutes, and a status read in that time already finds its counters.
      scan->blocks.insert(scan->blocks.begin(), block);
    }
    const std::u16string folder(
        platform::fieldText(std::span<const char16_t>(target.wszFolder, 262)));
    auto context = newManualScanFolder(folder, target.bIncludeSub != 0, scan->record,
                                       block->counters.get(), scan->taskPerform, scan->noAlert,
                                       scan->waker);
    // The folder was given a bare pointer to the block's counters. Sharing their ownership keeps
    // that memory valid for its threads even after the block is gone.
    if (context) context->countersOwner = block->counters;
    {
      // Held across both publishing the folder and testing paused. A pause that takes this mutex
      // therefore either finds the folder in its block or is noticed here.
      std::lock_guard pause(scan->pauseMutex);
      {
        std::lock_guard lock(scan->blocksMutex);
        block->folder = context;
        if (!context) block->finished = true;
      }
      // Paused while this folder was being made: it waits too.
      if (context && scan->paused) pauseFolder(*context);
    }
    // Ended while this folder was being made: it ends too.
    if (context && scan->requireStop) terminateFolder(context, false);
  }
  scan->targets.clear();
  auto& waker = *scan->waker;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(waker.mutex);
      // The count is read before the folders are looked at. If one ends between that look and the
      // wait, wakes has moved on, say from 4 to 5, and the wait returns at once instead of missing
      // it.
      seen = waker.wakes;
    }
    const bool done = allFinished(*scan);
    // Every pass pulses, so a caller waiting on the event can read the status again whenever a
    // folder or its count has changed something.
    pulseScanEvent(*scan, false);
    if (done) break;
    std::unique_lock lock(waker.mutex);
    waker.changed.wait(lock, [&] { return waker.wakes != seen; });
  }
  // Task scans log no finish, just as newManualScan logs no start for them.
  if (!scan->taskPerform) {
    structVirusScanStatus status{};
    readScanStatus(*scan, status, false);
    const std::u16string t1 = platform::formatWide(u"%d", status.dwFilesScanned);
    const std::u16string t2 = platform::formatWide(u"%d", status.dwFilesNotScanned);
    const std::u16string t3 = platform::formatWide(u"%d", status.dwVirusFound);
    const std::u16string t4 = platform::formatWide(u"%d", status.dwSpywareFound);
    logEvent(kEventScanFinished, &t1, &t2, &t3, &t4);
  }
  bool hasEvent;
  {
    std::lock_guard lock(scan->eventMutex);
    hasEvent = scan->event != nullptr;
  }
  // Skipped while the library unloads, because endAllManualScans then waits to join this thread. A
  // scan already in its grace period is let go through graceOver.
  if (hasEvent && !libraryUnloading()) {
    pulseScanEvent(*scan, true);
    // A caller woken by the event may still read the final status through the handle.
    (void)scan->graceOver.waitFor(kGraceMs);
  }
  // Held until the handle is gone. A status reader that takes this lock finds either the scan with
  // its blocks or no scan at all, not a live handle whose counts have dropped to zero.
  std::lock_guard status(statusLock());
  {
    std::lock_guard lock(scan->blocksMutex);
    scan->blocks.clear();
  }
  removeScan(scan->handle);
}

// Picks the drive with the longest name that starts the target, ignoring case. With drives named /
// and /data, the target /data/x matches both, and the second wins with 5 characters against 1.
// Equally long names keep the first, and letter is left untouched when none match.
bool driveLetterForTarget(const std::u16string& target, const filterdriver::IotDriveTable& table,
                          int& letter) {
  std::size_t best = 0;
  for (int i = 0; i < 26; ++i) {
    const auto& entry = table.entries[i];
    if (entry.driveType != 2 && entry.driveType != 3) continue;
    const std::u16string_view name =
        platform::fieldText(std::span<const char16_t>(entry.driveName, 10));
    if (name.empty() || name.size() > target.size()) continue;
    if (!platform::equalsNoCase(name, std::u16string_view(target).substr(0, name.size()))) continue;
    if (name.size() > best) {
      best = name.size();
      letter = i;
    }
  }
  return best != 0;
}

// Boot sectors of the targets' drives, before any folder, on the caller's thread.
void scanBootSectors(ScanContext& scan) {
  filterdriver::IotDriveTable table{};
  // Without the drive table the boot sectors are skipped, and the scan still goes on to its
  // folders.
  if (!IOT_GetRealDeviceNameForAllDrive(&table)) return;
  // Drives are marked first and scanned afterwards, so three targets on one drive cause one boot
  // scan.
  bool marked[26] = {};
  for (const auto& target : scan.targets) {
    int letter = -1;
    const std::u16string folder(
        platform::fieldText(std::span<const char16_t>(target.wszFolder, 262)));
    if (driveLetterForTarget(folder, table, letter)) marked[letter] = true;
  }
  for (int drive = 0; drive < 26; ++drive) {
    if (!marked[drive]) continue;
    filterdriver::IotBootVirus boot{};
    if (IOT_ScanBootVirus(0, drive, &boot) > 0) {
      bootVirusFound({}, boot, scan.record.structActionInfo.dwActionForBoot == kScanActionClean, 0,
                     false, scan.taskPerform, scan.noAlert);
      // Each folder made later receives this flag, so an alert for a boot sector silences theirs
      // too. It is set before the scan thread exists and needs no lock.
      scan.noAlert = true;
    }
  }
}

// Scanning all volumes overrides both lists, and the stored list overrides the one passed in. An
// empty list is no failure: the scan starts and ends without a folder.
bool buildTargets(ScanContext& scan, const structTargetFolderList* list, bool useStored) {
  if (scan.record.bScanAllLocalVolume) {
    // The local file systems hang off one root here: one target with its subfolders.
    structTargetFolderItem root{};
    root.wszFolder[0] = u'/';
    root.bIncludeSub = 1;
    scan.targets.push_back(root);
    return true;
  }
  // Lives until the function returns because list may point into it.
  std::vector<BYTE> stored;
  if (useStored) {
    DWORD size = 0;
    if (!ENG_GetManualScanTargetFolderListSize(&size)) return false;
    // At least a header is allocated, zero-filled, so the two lengths read below lie inside the
    // buffer even if the stored size is smaller.
    stored.resize(std::max<std::size_t>(size, kTargetFolderListHeader));
    if (!ENG_GetManualScanTargetFolderList(
            reinterpret_cast<structTargetFolderList*>(stored.data()), size))
      return false;
    list = reinterpret_cast<const structTargetFolderList*>(stored.data());
  }
  if (list == nullptr) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  // Only as many items as the list's own length holds.
  const std::size_t fit = list->dwTotalLength < kTargetFolderListHeader
                              ? 0
                              : (list->dwTotalLength - kTargetFolderListHeader) /
                                    sizeof(structTargetFolderItem);
  // The smaller count wins: a list whose length has room for 3 items but which claims 5 yields 3,
  // and one shorter than its own header yields none.
  const std::size_t count = std::min<std::size_t>(fit, list->dwTotalTargetFolderItems);
  for (std::size_t i = 0; i < count; ++i) {
    structTargetFolderItem item;
    // Copied byte by byte because an item inside the caller's buffer need not be aligned for its
    // type.
    std::memcpy(&item, reinterpret_cast<const BYTE*>(list) + kTargetFolderListHeader +
                           i * sizeof(structTargetFolderItem),
                sizeof item);
    // Ends the name within its 262 characters even when the caller's field is full, so later
    // readers stop inside it.
    item.wszFolder[261] = 0;
    scan.targets.push_back(item);
  }
  return true;
}

// The last error is read first and put back last, because formatting and logging may change it in
// between. The 0 returned is the failed handle that callers pass on.
ManualScanHandle failStart(bool task) {
  const DWORD error = lastError();
  const std::u16string text = platform::formatWide(u"0x%X", error);
  logEvent(task ? kEventTaskScanStartFailed : kEventScanStartFailed, &text);
  setLastError(error);
  return 0;
}

}  // namespace

// Folder and counting threads call this when there is something for the scan thread to look at.
// The raised count outlasts the notification, so a wake that comes while nobody waits isn't lost.
void ScanWaker::wake() {
  std::lock_guard lock(mutex);
  ++wakes;
  changed.notify_all();
}

// Readers may load the step without a lock, but it is changed under stateMutex. Otherwise a waiter
// could test the old value, miss the notification and sleep on.
void FolderContext::setStep(StepFlag flag) {
  std::lock_guard lock(stateMutex);
  step = flag;
  stateChanged.notify_all();
}

// Settles the race with giveUp, both working under stateMutex. If this comes first the step is
// Run, giveUp returns false and the creator keeps the folder; if giveUp comes first the step is
// Terminate, this returns false and the thread ends without scanning.
bool FolderContext::enterRun() {
  std::lock_guard lock(stateMutex);
  if (step.load() != StepFlag::Init) return false;
  step = StepFlag::Run;
  stateChanged.notify_all();
  return true;
}

// Accepts InitError as well as Init, so a failed folder and one that took too long are released in
// the same way. Any other step is left alone.
bool FolderContext::giveUp() {
  std::lock_guard lock(stateMutex);
  const StepFlag now = step.load();
  if (now != StepFlag::Init && now != StepFlag::InitError) return false;
  step = StepFlag::Terminate;
  stateChanged.notify_all();
  return true;
}

namespace {

std::mutex& spareEventsMutex() {
  // Allocated once and left in place, because a scan may be destroyed on a thread that outlives
  // the static objects.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
// At most as many as scans ever ran at once.
std::vector<std::unique_ptr<platform::NamedEvent>>& spareEvents() {
  static auto* events = new std::vector<std::unique_ptr<platform::NamedEvent>>;
  return *events;
}

}  // namespace

// Prefers an event left by an earlier scan. Such an event may still be set from that scan's end,
// so it is reset first; otherwise the new scan would look finished at once. On failure the result
// is null with the last error set, and the scan runs without an event.
std::unique_ptr<platform::NamedEvent> takeScanEvent() {
  {
    std::lock_guard lock(spareEventsMutex());
    auto& spare = spareEvents();
    if (!spare.empty()) {
      auto event = std::move(spare.back());
      spare.pop_back();
      (void)event->reset();
      return event;
    }
  }
  auto event = platform::NamedEvent::create("", platform::ResetMode::Manual);
  if (!event) {
    setLastError(event.code());
    return nullptr;
  }
  return std::make_unique<platform::NamedEvent>(std::move(*event));
}

ScanContext::~ScanContext() {
  if (!event) return;
  std::lock_guard lock(spareEventsMutex());
  try {
    // If the list can't grow, push_back leaves event as it was, so the handler still has something
    // to release.
    spareEvents().push_back(std::move(event));
  } catch (const std::bad_alloc&) {
    (void)event.release();  // kept open rather than closed under a waiter
  }
}

// The handle is assigned under the mutex before the scan enters the list, so whoever finds the
// scan also finds its handle set.
ManualScanHandle addScan(std::shared_ptr<ScanContext> scan) {
  auto& all = lists();
  std::lock_guard lock(all.mutex);
  scan->handle = all.next++;
  all.scans.insert(all.scans.begin(), {scan->handle, scan});
  return scan->handle;
}

// Drops only the list's reference. A thread or caller that holds the scan keeps it alive, while
// new lookups of the handle fail.
bool removeScan(ManualScanHandle handle) {
  auto& all = lists();
  std::lock_guard lock(all.mutex);
  const auto it = std::find_if(all.scans.begin(), all.scans.end(),
                               [&](const auto& entry) { return entry.first == handle; });
  if (it == all.scans.end()) return false;
  all.scans.erase(it);
  return true;
}

// The returned reference keeps the scan valid after the lock is released, even if it is removed
// meanwhile; findFolder works the same way.
std::shared_ptr<ScanContext> findScan(ManualScanHandle handle) {
  auto& all = lists();
  std::lock_guard lock(all.mutex);
  for (const auto& entry : all.scans)
    if (entry.first == handle) return entry.second;
  return nullptr;
}

// A copy, newest first, so the caller can act on each handle without holding the lock. A handle
// may be gone by then and has to be looked up again, as endAllManualScans does.
std::vector<ManualScanHandle> scanHandles() {
  auto& all = lists();
  std::lock_guard lock(all.mutex);
  std::vector<ManualScanHandle> handles;
  for (const auto& entry : all.scans) handles.push_back(entry.first);
  return handles;
}

ManualScanFolderHandle addFolder(std::shared_ptr<FolderContext> folder) {
  auto& all = lists();
  std::lock_guard lock(all.mutex);
  folder->handle = all.next++;
  all.folders[folder->handle] = folder;
  return folder->handle;
}

bool removeFolder(ManualScanFolderHandle handle) {
  auto& all = lists();
  std::lock_guard lock(all.mutex);
  return all.folders.erase(handle) != 0;
}

std::shared_ptr<FolderContext> findFolder(ManualScanFolderHandle handle) {
  auto& all = lists();
  std::lock_guard lock(all.mutex);
  const auto it = all.folders.find(handle);
  return it == all.folders.end() ? nullptr : it->second;
}

// One lock for all scans. scanThread takes it before blocksMutex and the list mutex, and other
// code must keep that order or risk a deadlock.
std::mutex& statusLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void setLibraryUnloading(bool unloading) {
  g_unloading = unloading;
}

bool libraryUnloading() {
  return g_unloading;
}

// Returns once the new thread has left Init, which may block the caller for up to three minutes,
// and gives null if the folder couldn't be started. counters may be null; otherwise they must stay
// valid for as long as the folder writes to them.
std::shared_ptr<FolderContext> newManualScanFolder(const std::u16string& path, bool scanSubFolder,
                                                   const STRUCT_NewVirusScanDirectorEx& record,
                                                   ScanAFolderCounters* counters, bool taskPerform,
                                                   bool noAlert, std::shared_ptr<ScanWaker> owner) {
  // The limit applies to the path as given, before canonicalPath may shorten it: 259 characters
  // pass, 260 don't.
  if (path.size() >= kMaxFolderChars) {
    engineTraceError("> _NewManualScanAFolder: folder name too long");
    return nullptr;
  }
  // The walk and the exclusion tests see the folder in the one form the driver's paths take:
  // "/srv/../etc" is /etc, "//proc" is /proc (no link is followed).
  const auto canonical = canonicalPath(path);
  if (!canonical) {
    engineTraceError("> _NewManualScanAFolder: [%s] is not an absolute path", path);
    setLastError(err::kInvalidName);
    return nullptr;
  }
  std::shared_ptr<FolderContext> folder;
  try {
    folder = std::make_shared<FolderContext>();
  } catch (const std::bad_alloc&) {
    setLastError(kErrorScanNoMemory);
    return nullptr;
  }
  folder->targetFolder = *canonical;
  folder->record = record;
  folder->scanSubFolder = scanSubFolder;
  folder->extensionTokens = extensionTokens(record);
  folder->counters = counters;
  // Cleared before the thread starts, so no count made by the scan can be wiped out afterwards.
  if (counters) {
    std::atomic_ref<BOOL>(counters->bCountingDone).store(0);
    std::atomic_ref<DWORD>(counters->dwFilesToScan).store(0);
    std::atomic_ref<DWORD>(counters->dwFilesScanned).store(0);
    std::atomic_ref<DWORD>(counters->dwVirusFound).store(0);
    std::atomic_ref<DWORD>(counters->dwSpywareFound).store(0);
    std::atomic_ref<DWORD>(counters->dwFilesNotScanned).store(0);
  }
  folder->taskPerform = taskPerform;
  folder->noAlert = noAlert;
  folder->owner = std::move(owner);
  // The folder joins the handle list before its thread starts: its reports find it at once.
  addFolder(folder);
  // The thread holds its own reference to the folder, so a join that times out doesn't leave it
  // working on freed memory.
  folder->thread = platform::WorkerThread([folder](const platform::StopEvent&) {
    folderThread(folder);
  });
  {
    std::unique_lock lock(folder->stateMutex);
    platform::clock().waitFor(lock, folder->stateChanged, kFolderInitWaitMs,
                              [&] { return folder->step.load() != StepFlag::Init; });
  }
  const StepFlag step = folder->currentStep();
  // A folder still initialising when the wait ends is given up (it may reach Run just before).
  if ((step == StepFlag::InitError || step == StepFlag::Init) && folder->giveUp()) {
    if (step == StepFlag::Init) engineTraceError("> _NewManualScanAFolder: initialize error!");
    const DWORD error = folder->lastError;
    // After a null return the caller may free the counters, so writing through writeCounting is
    // shut off first.
    folder->stopCounting();
    endFolderContext(folder);
    // A folder that failed has stored its error. One that was still initialising may have left 0,
    // which becomes kTimeout so that the caller still finds a reason.
    setLastError(error ? error : err::kTimeout);
    return nullptr;
  }
  return folder;
}

// Waits up to 30 seconds for the folder's thread, then removes its handle, after which reports
// carrying it are dropped. It doesn't ask the folder to stop: callers either terminate it first or
// come here when it has ended.
void endFolderContext(const std::shared_ptr<FolderContext>& folder) {
  if (!folder) return;
  if (folder->thread.joinable()) folder->thread.join(kThreadStopMs);
  removeFolder(folder->handle);
}

// Raises the unloading flag before anything else so that the waits in folder and scan threads are
// cut short. Then the scans are told to end, their grace periods are closed, and the threads are
// joined.
void endAllManualScans() {
  setLibraryUnloading(true);
  for (auto handle : scanHandles()) {
    if (auto scan = findScan(handle)) {
      ENG_TerminateManualScan(handle);
      scan->graceOver.set();
    }
  }
  std::vector<platform::WorkerThread> threads;
  std::vector<std::shared_ptr<FolderContext>> own;
  {
    // The lists are emptied by swapping and worked off without the lock, because the ending
    // threads need that mutex to remove their own handles.
    std::lock_guard lock(lists().mutex);
    threads.swap(lists().threads);
    own.swap(lists().ownFolders);
  }
  for (auto& folder : own) {
    terminateFolder(folder, false);
    endFolderContext(folder);
  }
  for (auto& thread : threads) {
    // A timing thread would otherwise sleep for up to a minute; the stop request wakes it at once.
    thread.requestStop();
    thread.joinWithin(std::chrono::milliseconds(kThreadStopMs));
  }
  // The scan workers end with the last folder that used them.
  ScanPool::shared().reap();
  // Lowered again so that scans started later in the same process get their normal waits.
  setLibraryUnloading(false);
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

namespace {

// The common start of plain, timed and task scans. Stored settings take precedence over a record
// passed in, and without either the start fails. Failures leave through failStart, so each is
// logged and returns 0 with its error kept.
ManualScanHandle newManualScan(const STRUCT_NewVirusScanDirectorEx* record, BOOL useStoredSettings,
                               const structTargetFolderList* targets, BOOL useStoredTargets,
                               bool task) {
  std::shared_ptr<ScanContext> scan;
  try {
    scan = std::make_shared<ScanContext>();
  } catch (const std::bad_alloc&) {
    setLastError(kErrorScanNoMemory);
    return failStart(task);
  }
  if (useStoredSettings) {
    if (!readManualRecord(scan->record)) return failStart(task);
  } else if (record != nullptr) {
    scan->record = *record;
  } else {
    setLastError(err::kInvalidParameter);
    return failStart(task);
  }
  traceRecord(scan->record);
  if (!buildTargets(*scan, targets, useStoredTargets != 0)) return failStart(task);
  const ScanHooks hooks = scanHooks();
  if (hooks.launchCleanupTool)
    engineTrace("> ENG_NewManualScan: cleanup tool [%x]", hooks.launchCleanupTool());
  scan->taskPerform = task;
  // The event exists from the start, so a scan that ends before its caller asks for the event
  // still keeps its final status readable for the grace period.
  scan->event = takeScanEvent();
  // Done before the handle exists, so the call returns only after the boot sectors have been
  // scanned.
  scanBootSectors(*scan);
  reapThreads();
  // Listed before its thread starts because the thread removes the handle when it ends. Added
  // afterwards, a very short scan could leave a dead entry behind.
  const ManualScanHandle handle = addScan(scan);
  try {
    keepThread(platform::WorkerThread([scan](const platform::StopEvent&) { scanThread(scan); }));
  } catch (const std::system_error&) {
    removeScan(handle);
    setLastError(kErrorScanBadHandle);
    return failStart(task);
  }
  if (!task) logEvent(kEventScanStarted);
  return handle;
}

// Ends a timed scan once its run time has passed, looked at once a minute; a stop of the thread
// (the library ends) ends the scan at once.
void timingThread(ManualScanHandle handle, DWORD seconds, const platform::StopEvent& stop) {
  DWORD elapsed = 0;
  for (;;) {
    if (stop.waitFor(kTimingStepMs)) {
      ENG_TerminateManualScan(handle);
      return;
    }
    // The thread keeps only the handle, so it doesn't hold an ended scan in memory. When the
    // lookup fails, the scan has ended by itself and there is nothing left to time.
    if (!findScan(handle)) return;
    elapsed += 60;
    // The limit is met only at whole minutes: with 90 seconds the look at 60 lets the scan go on
    // and the one at 120 ends it.
    if (elapsed >= seconds) {
      engineTrace("> timed scan ended after %u s", elapsed);
      ENG_TerminateManualScan(handle);
      return;
    }
  }
}

}  // namespace

ManualScanHandle ENG_TimedNewManualScan(const STRUCT_NewTimedVirusScanDirector* record,
                                        BOOL useStoredSettings,
                                        const structTargetFolderList* targets,
                                        BOOL useStoredTargets, BOOL taskPerform) {
  const ManualScanHandle handle =
      newManualScan(record ? &record->structDirector : nullptr, useStoredSettings, targets,
                    useStoredTargets, taskPerform != 0);
  // Read from the record even when the settings come from the store. The value is taken as
  // seconds, and 0 means no limit and no timing thread.
  const DWORD seconds = record ? record->ScanTimeInHour : 0;
  if (handle != 0 && seconds != 0) {
    try {
      keepThread(platform::WorkerThread([handle, seconds](const platform::StopEvent& stop) {
        timingThread(handle, seconds, stop);
      }));
    } catch (const std::system_error&) {
      engineTraceError("> ENG_TimedNewManualScan: no timing thread, the scan runs untimed");
    }
  }
  return handle;
}

ManualScanHandle ENG_NewManualScan(const STRUCT_NewVirusScanDirectorEx* record,
                                   BOOL useStoredSettings, const structTargetFolderList* targets,
                                   BOOL useStoredTargets) {
  return newManualScan(record, useStoredSettings, targets, useStoredTargets, false);
}

ManualScanFolderHandle ENG_NewManualScanAFolder(const WCHAR* folder, BOOL scanSubFolders,
                                                const STRUCT_NewVirusScanDirectorEx* record,
                                                BOOL useStoredSettings,
                                                ScanAFolderCounters* counters) {
  // A null record is accepted only together with the stored settings.
  if (folder == nullptr || (record == nullptr && !useStoredSettings)) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  STRUCT_NewVirusScanDirectorEx settings{};
  if (useStoredSettings) {
    if (!readManualRecord(settings)) return 0;
  } else {
    settings = *record;
  }
  // There is no scan behind this folder, so it has no owner to wake. It writes straight into the
  // caller's counters, which therefore have to outlive it.
  auto context = newManualScanFolder(folder, scanSubFolders != 0, settings, counters, false, false,
                                     nullptr);
  if (!context) return 0;
  // Takes the list mutex itself, so it must run before the lock below.
  reapThreads();
  std::lock_guard lock(lists().mutex);
  // Nothing else would release a folder without a scan; from here a later reapThreads picks it up
  // once it has ended.
  lists().ownFolders.push_back(context);
  return context->handle;
}
