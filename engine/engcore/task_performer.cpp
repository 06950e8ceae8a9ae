// One run of a task: the working-task chain, the items in their order with their results logged,
// and the real-time, scan-now and pattern-update items. The log items are in task_log_items.cpp.
#include "engine/engcore/detail/task_performer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/component_versions.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/kernel_push.h"
#include "engine/engcore/detail/manual_scan.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/pattern_watch.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/detail/task_log_items.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_filer.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/sync/named_objects.h"

namespace vg::engine {
namespace {

using common::structTaskHeader;

// A finished scan is looked at again after this much clock time.
constexpr std::chrono::milliseconds kScanStatusPause{1000};
// Offsets in the scan record of the folder-skip words the task keeps in skip modes 1 and 2.
constexpr std::size_t kSkipModeOffset = 1072;
constexpr std::size_t kMoveFolderSkipOffset = 1074;

// Guards g_launcher, which may be replaced while tasks run.
std::mutex g_launcherMutex;
std::function<DWORD(const PatternUpdateRequest&)> g_launcher;

// The launcher is copied under the lock and called outside it. An update can take long, and
// holding the lock would block setPatternUpdateLauncher; the copy also stays valid if the launcher
// is replaced meanwhile. With none set, DUDU_PatchWave does the update.
DWORD launchPatternUpdate(const PatternUpdateRequest& request) {
  std::function<DWORD(const PatternUpdateRequest&)> launcher;
  {
    std::lock_guard lock(g_launcherMutex);
    launcher = g_launcher;
  }
  if (launcher) return launcher(request);
  return DUDU_PatchWave(request.options, request.virusPattern, request.cleanupEngine32, 0,
                        request.cleanupService, request.cleanupTemplate, request.spywarePattern,
                        nullptr, 0, nullptr, nullptr);
}

bool setRealTimeItem(const structTaskHeader& header) {
  STRUCT_RealTimeConfigInfoEx record{};
  if (!ENG_GetTaskSetRealTimeScanCfgItemEx(&header, &record)) return false;
  return applyRealTimeRecord(record, kConfigOriginTask);
}

// Waits for the scan to end and returns its final counts (the largest seen while it ran when the
// scan is gone before the last look).
structVirusScanStatus waitForScan(ManualScanHandle handle) {
  structVirusScanStatus kept{};
  auto scan = findScan(handle);
  // A scan that is already gone gives all counts as 0.
  if (!scan) return kept;
  const platform::SyncHandle* event = nullptr;
  {
    std::lock_guard lock(scan->eventMutex);
    event = scan->event.get();
  }
  // The handle is looked up again under the status lock on each read. A scan dropped from the
  // table in between then reads as a failure, although scan itself is still held here.
  auto read = [&](structVirusScanStatus& status) {
    std::lock_guard lock(statusLock());
    return findScan(handle) != nullptr && readScanStatus(*scan, status, false);
  };
  bool ended = false;
  while (event != nullptr) {
    // Waits without a time limit; a stop request ends the wait only by ending the scan, as
    // scanNowItem asks for with ENG_TerminateManualScan.
    if (platform::waitOne(*event, kInfinite) != 0) break;
    structVirusScanStatus status{};
    if (!read(status)) break;
    // Counts are taken only when the status marks them valid. Each keeps its own maximum, so the
    // result never falls below a value seen earlier.
    if (status.bValid_dwTotalFilesNeedScanCounter) {
      kept.dwFilesScanned = std::max(kept.dwFilesScanned, status.dwFilesScanned);
      kept.dwVirusFound = std::max(kept.dwVirusFound, status.dwVirusFound);
      kept.dwFilesNotScanned = std::max(kept.dwFilesNotScanned, status.dwFilesNotScanned);
      kept.dwSpywareFound = std::max(kept.dwSpywareFound, status.dwSpywareFound);
    }
    // The event stays set once the scan has ended; a pulse leaves it reset.
    if (platform::waitOne(*event, 0) == 0) {
      ended = true;
      break;
    }
    platform::clock().sleepFor(kScanStatusPause);
  }
  structVirusScanStatus last{};
  // A successful last look replaces the maxima completely; they are the answer only when this read
  // fails.
  if (read(last)) {
    kept = last;
  } else {
    engineTrace(" PerformTask:_ReadManualScanStatus fail");
  }
  // Nobody else reads a task's scan: its handle need not outlive the run.
  if (ended) scan->graceOver.set();
  return kept;
}

bool scanNowItem(WorkingTask& task) {
  const structTaskHeader& header = task.header;
  DWORD size = 0;
  if (!ENG_GetTaskScanNowTargetFolderListSize(&header, &size)) return false;
  if (DUDU_LaunchRSX()) {
    engineTrace("This is a task scan. rsx.exe is launched.");
  } else {
    engineTrace("This is a task scan. The rsx.exe process cannot be launched.");
  }
  // Eight-byte elements give the list its alignment, and the byte size is rounded up to whole
  // elements: 13 bytes would take 2. The minimum leaves room for an empty list even when the
  // stored size is smaller.
  std::vector<std::uint64_t> listBuffer((std::max<DWORD>(size, common::kEmptyTaskFolderListBytes) + 7) / 8);
  auto* list = reinterpret_cast<structTargetFolderList*>(listBuffer.data());
  STRUCT_NewTimedVirusScanDirector record{};
  if (!ENG_GetTaskTimedScanNowItem(&header, &record, list, size)) return false;
  structGlobalInfo global{};
  if (!ENG_GetScanGlobalConfigInfo(&global)) return false;
  auto* raw = reinterpret_cast<BYTE*>(&record.structDirector);
  WORD skipMode = 0;
  WORD moveFolderSkip = 0;
  // These words must be read before the current global settings replace those in the record. Modes
  // 1 and 2 then put the task's own values back; in other modes the global ones stand.
  std::memcpy(&skipMode, raw + kSkipModeOffset, sizeof skipMode);
  std::memcpy(&moveFolderSkip, raw + kMoveFolderSkipOffset, sizeof moveFolderSkip);
  record.structDirector.structGlobalInfo = global;
  if (skipMode == 1 || skipMode == 2) {
    std::memcpy(raw + kSkipModeOffset, &skipMode, sizeof skipMode);
    std::memcpy(raw + kMoveFolderSkipOffset, &moveFolderSkip, sizeof moveFolderSkip);
  }
  const ManualScanHandle handle = ENG_TimedNewManualScan(&record, kFalse, list, kFalse, kTrue);
  if (handle == 0) return false;  // the scan logged why it did not start
  // The handle is stored before the stop flag is checked. A stop asked for while the scan was
  // starting found task.scan still 0, and the check on the next line catches it. In the opposite
  // order a stop between the two steps would be missed.
  task.scan = handle;
  if (task.stopAsked()) (void)ENG_TerminateManualScan(handle);
  logTaskEvent(kEventTaskScanStarted, header);
  // Blocks this task thread until the scan has ended, so later items of the task start only
  // afterwards.
  const structVirusScanStatus status = waitForScan(handle);
  const std::u16string scanned = platform::formatWide(u"%u", status.dwFilesScanned);
  const std::u16string notScanned = platform::formatWide(u"%u", status.dwFilesNotScanned);
  // Viruses and spyware are reported as one number.
  const std::u16string found =
      platform::formatWide(u"%u", status.dwVirusFound + status.dwSpywareFound);
  logTaskEvent(kEventTaskScanEnded, header, &scanned, &notScanned, &found);
  task.scan = 0;
  return true;
}

bool patternUpdateItem(const structTaskHeader& header) {
  common::TaskUpdateItem item{};
  if (!ENG_GetTaskVirusPatternUpdateItem(&header, &item)) return false;
  PatternUpdateRequest request;
  // Versions are looked up only for the components whose option bit is set; the others go out with
  // the defaults of the request. The virus pattern version is sent in each case.
  request.options = updateOptionWord(item.dwUpdateOption);
  if (item.dwUpdateOption & 0x08) request.spywarePattern = getSpyVersion();
  if (item.dwUpdateOption & 0x10) request.cleanupEngine32 = getRpe32Version();
  if (item.dwUpdateOption & 0x20) request.cleanupTemplate = getRptVersion();
  if (item.dwUpdateOption & 0x40) request.cleanupService = getQenVersion();
  engineTrace(
      "PerformTask, dwUpdateOption[%d], wOption[%d], dwDEC32Ver[%d], dwDEC64Ver[%d], "
      "dwQENVer[%d], dwRPTVer[%d], dwSPYVer[%d]",
      item.dwUpdateOption, request.options, request.cleanupEngine32, 0, request.cleanupService,
      request.cleanupTemplate, request.spywarePattern);
  if (!homeFolder()) {
    setLastError(err::kPathNotFound);
    return false;
  }
  request.virusPattern = ENG_GetCurrentPatternVersionNew();
  const DWORD result = launchPatternUpdate(request);
  engineTrace(" PerformTask:DUDU_PatchWave()=%d", result);
  if (result == 0) {
    engineTrace("Notify filer of pattern update");
    (void)ENG_NotifyFilerOfUpdate();
  }
  // Both notices go out whether or not the update succeeded; only the filer's notice depends on
  // success.
  notifyPatternOODChange(WatchedPattern::Virus);
  notifyPatternOODChange(WatchedPattern::Spyware);
  if (result != 0) {
    // Set after the notices so that nothing they do can replace the error of the update.
    setLastError(result);
    return false;
  }
  return true;
}

void addTaskResultToLog(bool ok, const TaskItemEvents& events, const structTaskHeader& header,
                        BOOL successToEventLog) {
  if (ok) {
    logTaskEvent(events.success, header, nullptr, nullptr, nullptr, successToEventLog);
    return;
  }
  // Read before any logging call can change it. A failure without a code is logged as 0xFFFFFFFF,
  // so it never shows as 0; error 87 appears as "0x57".
  DWORD error = lastError();
  if (error == 0) error = 0xFFFFFFFF;
  const std::u16string code = platform::formatWide(u"0x%X", error);
  logTaskEvent(events.failure, header, &code);
}

bool performItem(WorkingTask& task, DWORD type) {
  switch (type) {
    case common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG: return setRealTimeItem(task.header);
    case common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW: return scanNowItem(task);
    case common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE: return patternUpdateItem(task.header);
    case common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG: return purgeLogItem(task.header);
    case common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG: return exportLogItem(task.header);
    case common::ZQ41_TASK_ITEM_TYPE_PRINT_LOG: return printLogItem(task.header);
    case common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC: return statisticItem(task.header);
    // performTask skips types without events before it gets here, so a new type needs a case both
    // here and in taskItemEvents.
    default: return false;
  }
}

}  // namespace

// Absent texts are passed on as null, not as empty strings. Without a log keeper, or when it
// reports an error, the event is only traced and the task goes on.
void logTaskEvent(DWORD eventId, const structTaskHeader& header, const std::u16string* text2,
                  const std::u16string* text3, const std::u16string* text4, BOOL toEventLog) {
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.addEventRecord) {
    engineTraceError("> no log keeper, event [%x] not logged", eventId);
    return;
  }
  const std::u16string name(platform::fieldText(std::span<const char16_t>(header.Name)));
  const DWORD result = calls.addEventRecord(
      eventId, nullptr, name.c_str(), text2 ? text2->c_str() : nullptr,
      text3 ? text3->c_str() : nullptr, text4 ? text4->c_str() : nullptr, toEventLog);
  if (result != 0) engineTraceError("> LM_AddEventRecord [%x] failed [%x]", eventId, result);
}

// The top two bits follow the Windows message layout: 0x4 marks information and 0xC an error. In
// each pair the failure number is the success number plus one, as in 0x12F and 0x130.
std::optional<TaskItemEvents> taskItemEvents(DWORD type) {
  switch (type) {
    case common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG: return TaskItemEvents{0x4006012F, 0xC0060130};
    case common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW: return TaskItemEvents{0x40060131, 0xC0060132};
    case common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE: return TaskItemEvents{0x40060133, 0xC0060134};
    case common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG: return TaskItemEvents{0x40060135, 0xC0060136};
    case common::ZQ41_TASK_ITEM_TYPE_EXPORT_LOG: return TaskItemEvents{0x40060137, 0xC0060138};
    case common::ZQ41_TASK_ITEM_TYPE_PRINT_LOG: return TaskItemEvents{0x40060139, 0xC006013A};
    case common::ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC: return TaskItemEvents{0x4006013B, 0xC006013C};
    default: return std::nullopt;
  }
}

// Translates the option bits of an item into the bits of the updater's word, which are in a
// different order: 0x09 gives 0x0100 | 0x0200 = 0x0300. Bits above 0x40 are dropped.
WORD updateOptionWord(DWORD updateOption) {
  static constexpr std::pair<DWORD, WORD> kBits[] = {
      {0x01, 0x0100}, {0x02, 0x0400}, {0x04, 0x0004}, {0x08, 0x0200},
      {0x10, 0x1000}, {0x20, 0x0800}, {0x40, 0x2000}};
  WORD word = 0;
  for (const auto& [option, bit] : kBits)
    if (updateOption & option) word |= bit;
  return word;
}

// An empty function brings back the direct call of DUDU_PatchWave.
void setPatternUpdateLauncher(std::function<DWORD(const PatternUpdateRequest&)> launcher) {
  std::lock_guard lock(g_launcherMutex);
  g_launcher = std::move(launcher);
}

void performTaskThread(const structTaskHeader& header, DWORD startTime) {
  DWORD mask = 0;
  // When the item types cannot be read the mask counts as empty, so the size gate is passed over
  // and the task runs.
  if (!taskItemTypeMask(header, mask)) mask = 0;
  const std::u16string name(platform::fieldText(std::span<const char16_t>(header.Name)));
  // The gate covers the whole task, including items other than the purge. It returns before
  // performTask, so a skipped run logs neither a start nor an end event.
  if ((mask & common::ZQ41_TASK_ITEM_TYPE_PURGE_LOG) != 0 && needToCheckLogDatabase(name)) {
    engineTrace("> TaskCheckLogDatabaseSize");
    const bool tooLarge = logDatabaseTooLarge();
    engineTrace("< TaskCheckLogDatabaseSize [%d]", tooLarge ? 1 : 0);
    if (!tooLarge) {
      engineTrace("< PerformTaskThreadProc: Task log database doesn't need to purge");
      return;
    }
  }
  WorkingTask task;
  task.startTime = startTime;
  task.header = header;
  performTask(task);
}

void performTask(WorkingTask& task) {
  const structTaskHeader& header = task.header;
  logTaskEvent(kEventTaskStarted, header);
  // A task that cannot join the chain performs no item, but its start event still gets a matching
  // end event.
  if (!addWorkingTask(task)) {
    logTaskEvent(kEventTaskEnded, header);
    return;
  }
  // Recorded before the items run, so a run counts as performed even if its items fail or it is
  // stopped.
  const DWORD now = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(
                                           platform::clock().now().time_since_epoch())
                                           .count());
  (void)writeLastPerformRecord(header, now);
  task.currentItemType = kNoTaskItemYet;
  task.scan = 0;
  DWORD type = 0;
  // Item numbers start at 1, and the first number without an item ends the loop.
  for (DWORD index = 1; taskItemType(header, index, type); ++index) {
    // A refusal here ends the run: the remaining items are neither performed nor logged.
    if (!task.enterItem(type)) break;
    pulseTaskEvent();
    const auto events = taskItemEvents(type);
    // An item of unknown type is passed over without a log entry, and the run continues with the
    // next.
    if (!events) continue;
    // Cleared for each item, so a failure cannot be logged with an error left by an earlier one.
    setLastError(err::kSuccess);
    const bool ok = performItem(task, type);
    // The success of a pattern update is kept out of the event log; this flag does not affect
    // failures.
    const BOOL successToEventLog =
        type == common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE ? kFalse : kTrue;
    addTaskResultToLog(ok, *events, header, successToEventLog);
  }
  (void)removeWorkingTask(task);
  // Pulsed after the removal, so whoever wakes finds the chain without this task.
  pulseTaskEvent();
  logTaskEvent(kEventTaskEnded, header);
}

}  // namespace vg::engine
