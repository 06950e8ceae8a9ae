// Manual-scan control: progress, pause, resume and end of scans and folders, the scans' events,
// the list of running scans and the timing of timed scans.
#include <algorithm>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/manual_scan.h"
#include "engine/engcore/detail/realtime_control.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"

namespace vg::engine {
namespace {

// Applies pause, resume, terminate and status requests to running scans and their folders. A
// nonzero handle is first resolved to a shared pointer, which keeps the object alive for the call;
// an unknown one sets the bad-handle error and the call fails. A folder's state is its step,
// changed under stateMutex and announced through stateChanged, while its work object is held,
// released or ended alongside. Requests on a whole scan run folder by folder over a copy of the
// block list, so the list lock is not held while folders change state.
constexpr DWORD kTerminatePauseMs = 500;
constexpr std::size_t kMaxChainWalk = 260;

std::shared_ptr<ScanContext> validScan(ManualScanHandle handle) {
  auto scan = findScan(handle);
  if (!scan) setLastError(kErrorScanBadHandle);
  return scan;
}

std::shared_ptr<FolderContext> validFolder(ManualScanFolderHandle handle) {
  auto folder = findFolder(handle);
  if (!folder) setLastError(kErrorScanBadHandle);
  return folder;
}

std::vector<std::shared_ptr<FolderBlock>> blocksOf(ScanContext& scan) {
  std::lock_guard lock(scan.blocksMutex);
  return scan.blocks;
}

// A block without a folder is left out here, so it takes no pause or terminate, yet readScanStatus
// still adds its counters because it walks blocksOf.
std::vector<std::shared_ptr<FolderContext>> foldersOf(ScanContext& scan) {
  std::vector<std::shared_ptr<FolderContext>> folders;
  std::lock_guard lock(scan.blocksMutex);
  for (const auto& block : scan.blocks)
    if (block->folder) folders.push_back(block->folder);
  return folders;
}

// Acts only on a folder at Stop. The test and the change share one lock, so a terminate that gets
// in first is not overwritten with Run.
bool resumeFolder(FolderContext& folder) {
  std::lock_guard lock(folder.stateMutex);
  if (folder.step.load() != StepFlag::Stop) return false;
  folder.step = StepFlag::Run;
  if (folder.work) folder.work->hold(false);
  folder.stateChanged.notify_all();
  return true;
}

}  // namespace

void pauseFolder(FolderContext& folder) {
  {
    std::lock_guard lock(folder.stateMutex);
    const StepFlag step = folder.step.load();
    // A folder that is ending or has ended keeps its step; setting Stop here would undo the
    // terminate.
    if (step == StepFlag::End || step == StepFlag::Terminate) return;
    folder.step = StepFlag::Stop;
    if (folder.work) folder.work->hold(true);
    folder.stateChanged.notify_all();
  }
  // The files being scanned end early and wait in the queue for the resume.
  IotContext context;
  {
    // The driver context has its own lock, taken after stateMutex is released, and is copied so
    // that the driver call runs with neither lock held.
    std::lock_guard lock(folder.lock);
    context = folder.driverContext;
  }
  if (context != kIotInvalidContext) IOT_StopScanContext(context);
}

// Requests the end of a folder and, with wait, blocks until its step is End. Returns false for a
// null folder or one that stays paused.
bool terminateFolder(const std::shared_ptr<FolderContext>& folder, bool wait) {
  if (!folder) return false;
  // A paused folder is resumed first, which releases its held work before the end is requested. If
  // another thread pauses it again in between, the call gives up without terminating anything.
  if (folder->currentStep() == StepFlag::Stop) {
    resumeFolder(*folder);
    if (folder->currentStep() == StepFlag::Stop) return false;
  }
  {
    std::lock_guard lock(folder->stateMutex);
    // End is final: replacing it with Terminate would make the wait below miss an end that has
    // already happened.
    if (folder->step.load() != StepFlag::End) folder->step = StepFlag::Terminate;
    if (folder->work) folder->work->end();
    folder->stateChanged.notify_all();
  }
  folder->stopCounting();
  IotContext context;
  {
    std::lock_guard lock(folder->lock);
    context = folder->driverContext;
  }
  if (context != kIotInvalidContext) IOT_StopScanContext(context);
  if (wait) {
    std::unique_lock lock(folder->stateMutex);
    // There is no timeout. The thread that brings the folder to End must not be the one waiting
    // here, or it would wait for itself.
    folder->stateChanged.wait(lock, [&] { return folder->step.load() == StepFlag::End; });
  }
  return true;
}

// Sums the counters of the scan's blocks; false means the scan has no blocks yet. Each counter is
// read atomically, but the sums are no snapshot, since scanning may go on between two reads.
bool readScanStatus(ScanContext& scan, structVirusScanStatus& status, bool withProcessorTime) {
  status = {};
  BOOL valid = 1;
  std::size_t visited = 0;
  for (const auto& block : blocksOf(scan)) {
    if (visited > kMaxChainWalk) {
      engineTraceError("> ENG_ReadManualScanStatus: more than %d folders", 260);
      break;
    }
    ++visited;
    auto& c = *block->counters;
    status.dwTotalFilesNeedScanCounter += std::atomic_ref<DWORD>(c.dwFilesToScan).load();
    status.dwFilesScanned += std::atomic_ref<DWORD>(c.dwFilesScanned).load();
    status.dwVirusFound += std::atomic_ref<DWORD>(c.dwVirusFound).load();
    status.dwFilesNotScanned += std::atomic_ref<DWORD>(c.dwFilesNotScanned).load();
    status.dwSpywareFound += std::atomic_ref<DWORD>(c.dwSpywareFound).load();
    bool finished;
    {
      std::lock_guard lock(scan.blocksMutex);
      finished = block->finished;
    }
    // The total is valid only when no unfinished block is still counting. With 100 files counted
    // in one folder and 20 so far in a second that is still counting, the total reads 120 and the
    // flag is 0.
    if (!finished && std::atomic_ref<BOOL>(c.bCountingDone).load() == 0) valid = 0;
  }
  status.bValid_dwTotalFilesNeedScanCounter = valid;
  if (withProcessorTime) {
    DWORD percent = 0;
    if (DUDU_GetProcessorTime(&percent) == 0) status.dwProcessorTime = percent;
  }
  return visited != 0;
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

BOOL ENG_ReadManualScanStatus(ManualScanHandle handle, structVirusScanStatus* status) {
  std::lock_guard lock(statusLock());
  auto scan = validScan(handle);
  if (!scan) return kFalse;
  if (status == nullptr) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  return readScanStatus(*scan, *status, true) ? kTrue : kFalse;
}

BOOL ENG_StopManualScan(ManualScanHandle handle) {
  auto scan = validScan(handle);
  if (!scan) return kFalse;
  // Held over the flag and the whole walk, so a concurrent resume cannot leave some folders paused
  // and others running.
  std::lock_guard pause(scan->pauseMutex);
  scan->paused = true;
  for (const auto& folder : foldersOf(*scan)) pauseFolder(*folder);
  return kTrue;
}

BOOL ENG_ResumeManualScan(ManualScanHandle handle) {
  auto scan = validScan(handle);
  if (!scan) return kFalse;
  std::lock_guard pause(scan->pauseMutex);
  scan->paused = false;
  // Folders that were paused one by one are resumed too, and a folder that was not paused does not
  // make the call fail.
  for (const auto& folder : foldersOf(*scan)) resumeFolder(*folder);
  return kTrue;
}

// Only requests the end: the folders are not waited for, so they may still be running when this
// returns.
BOOL ENG_TerminateManualScan(ManualScanHandle handle) {
  auto scan = validScan(handle);
  if (!scan) return kFalse;
  scan->requireStop = true;
  // Folders may still be created while this runs: walk again until the chain stays the same.
  std::size_t seen = static_cast<std::size_t>(-1);
  for (;;) {
    const auto blocks = blocksOf(*scan);
    for (const auto& folder : foldersOf(*scan)) terminateFolder(folder, false);
    // With three blocks, the first pass replaces the starting value with 3 and the second finds 3
    // again and stops. A fourth block added in between forces a third pass.
    if (blocks.size() == seen) break;
    seen = blocks.size();
  }
  scan->waker->wake();
  return kTrue;
}

// Walks a copy of the handle list from its end. One failure does not stop the rest; the result is
// the error of the last failure, or 0.
DWORD ENG_TerminateAllManualScan() {
  const auto handles = scanHandles();
  DWORD result = 0;
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
    if (!ENG_TerminateManualScan(*it)) result = lastError();
  }
  return result;
}

const platform::SyncHandle* ENG_GetEventHandle(ManualScanHandle handle) {
  if (handle == 0) return realTimeEngineEvent();
  auto scan = validScan(handle);
  if (!scan) return nullptr;
  // The event is taken on the first request and kept by the scan. The lock makes two simultaneous
  // first callers get the same one, and the returned pointer is borrowed.
  std::lock_guard lock(scan->eventMutex);
  if (!scan->event) scan->event = takeScanEvent();
  return scan->event.get();
}

DWORD ENG_GetTotalManualScanHandleItemsNumber() {
  return static_cast<DWORD>(scanHandles().size());
}

DWORD ENG_GetManualScanHandleItems(ManualScanHandle* handles, DWORD capacity) {
  if (handles == nullptr) return 0;
  const auto all = scanHandles();
  DWORD copied = 0;
  // With five scans and room for three, three handles are copied and 3 is returned. The list can
  // change after a separate count call, so rely on the returned number.
  for (; copied < capacity && copied < all.size(); ++copied) handles[copied] = all[copied];
  return copied;
}

BOOL ENG_StopManualScanAFolder(ManualScanFolderHandle handle) {
  auto folder = validFolder(handle);
  if (!folder) return kFalse;
  pauseFolder(*folder);
  return kTrue;
}

BOOL ENG_ResumeManualScanAFolder(ManualScanFolderHandle handle) {
  auto folder = validFolder(handle);
  if (!folder) return kFalse;
  return resumeFolder(*folder) ? kTrue : kFalse;
}

BOOL ENG_TerminateManualScanAFolder(ManualScanFolderHandle handle) {
  auto folder = validFolder(handle);
  if (!folder) return kFalse;
  // The folder must have reached End before endFolderContext runs, hence the waiting form. A
  // folder with an owner is not ended here.
  if (!terminateFolder(folder, true)) return kFalse;
  if (!folder->owner) endFolderContext(folder);
  return kTrue;
}
