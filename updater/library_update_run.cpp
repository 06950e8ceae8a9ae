// Driving the update library through one update or rollback.
#include "updater/library_update_run.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/gdcommon/gdcommon.h"
#include "common/update_command_line.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/sync/named_objects.h"
#include "updater/companion_link.h"
#include "updater/gd_update.h"
#include "updater/pattern_reload.h"
#include "updater/status_reports.h"
#include "updater/rollback_log.h"
#include "updater/trace_components.h"
#include "updater/update_times.h"
#include "updater/work_folder.h"

namespace vg::updater {
namespace {

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kUpdaterTraceComponent, level, format, args...);
}

// The library calls back without a context: the run in progress serves it.
std::atomic<UpdateCallbackHandler*> g_callback{nullptr};

// With no run in progress the call is answered with true and nothing is done.
BOOL UpdateCallback(DWORD code, void* parameter) {
  UpdateCallbackHandler* handler = g_callback.load();
  return handler ? handler->handle(code, parameter) : kTrue;
}

// Publishes the handler for the length of one library call and clears it on every way out of the
// block. There is a single slot, so scopes must not overlap, and the handler must outlive its
// scope.
struct CallbackScope {
  explicit CallbackScope(UpdateCallbackHandler* handler) { g_callback.store(handler); }
  ~CallbackScope() { g_callback.store(nullptr); }
};

// An engine that is out of date counts as success here, so the finish step goes on as after a
// result of 0. Only the in-process paths use this; a status from the companion is returned as it
// is.
DWORD successOrStatus(DWORD status) {
  if (status == nvupdate::kStatusEngineOutOfDate) {
    trace(platform::kTraceLevelInfo, "Skip NvuUpdateEx()=[%d]:NvuStatus_ENGINE_OUTOFDATE", status);
    return 0;
  }
  return status;
}

}  // namespace

DWORD SignalLauncher() {
  // Manual reset keeps the event signalled once set, so a launcher that begins its wait a little
  // later, while the event still exists, is let through too.
  auto event = platform::NamedEvent::create(common::kUpdaterStopEventName, platform::ResetMode::Manual);
  if (!event) return event.code();
  (void)event->set();
  std::this_thread::yield();
  return 0;
}

LibraryUpdateRun::LibraryUpdateRun(InformationServerLink& link,
                                   std::unique_ptr<UpdateLibraryOpener> library)
    : m_link(link), m_library(std::move(library)) {}

LibraryUpdateRun::~LibraryUpdateRun() = default;

DWORD LibraryUpdateRun::prepareUpdate(RunContext& context, const UpdateParameters& parameters) {
  m_update = parameters;
  m_destination = platform::toUtf8(parameters.destinationFolder);
  // Filled before connect2IS, which may replace the computer name: the status record keeps the
  // name read at the start, while the version report built in finishUpdate takes the current one.
  m_updateStatus = makeUpdateBackEvEx(context.identity.computerName, parameters.consoleAddress,
                                      parameters.callerValue);
  {
    // Opened just for this block and opened again for the run itself. A failed open is no error at
    // this point: the versions are worked out without makeVersionBuild.
    auto library = m_library->open();
    m_others = setOtherEngineVersionGlobal(
        parameters, library ? (*library)->makeVersionBuild : nullptr);
  }
  m_language = DUDU_GetXwLanguage();
  return connect2IS(m_link, context.identity);
}

DWORD LibraryUpdateRun::runUpdate(RunContext& context, bool inProcess) {
  trace(platform::kTraceLevelInfo, "........NvuUpdate() start........");
  if (!inProcess)
    trace(platform::kTraceLevelInfo, "GdUpdate: the update runs through the 32-bit companion");
  // A member rather than a local, because the callbacks reach it through this object. It serves
  // both runs, so a switch to the address name made in the first still holds in the second.
  m_callback = std::make_unique<UpdateCallbackHandler>(m_link, context.identity, m_updateStatus);
  const auto once = [&] { return inProcess ? updateInProcess(context) : updateThroughCompanion(); };
  DWORD result = once();
  // At most one repeat: if the second run asks for a merge retry again, that status is returned to
  // the caller.
  if (result == nvupdate::kStatusMergeRetry) {
    trace(platform::kTraceLevelInfo, "doUpdate Merge Pattern!");
    platform::clock().sleepFor(std::chrono::milliseconds(kMergeRetryPauseMs));
    // Must come before the second run, whose first server.ini uses up the flag.
    m_callback->setMergeRetry();
    result = once();
  }
  trace(platform::kTraceLevelInfo, "........NvuUpdate() = %d........", result);
  trace(platform::kTraceLevelInfo, "GdUpdate: Update: NewVersion[%d][%d][%d]",
        m_updateResults.virusPattern, m_updateResults.scanEngine, m_updateResults.product);
  return result;
}

DWORD LibraryUpdateRun::updateInProcess(RunContext& context) {
  auto library = m_library->open();
  if (!library) return library.code();
  const UpdateLibraryEntries& nvu = **library;
  if (nvu.setPropertyEx) {
    const std::string workFolder = (std::filesystem::path(m_destination) / common::kUpdateWorkFolderName).string();
    // The property is set by the call inside the trace arguments, so this line does more than log;
    // removing it would leave PatchWavePath unset. The entry is optional and its result is only
    // traced.
    trace(platform::kTraceLevelInfo, "NvuSetPropertyEx(PatchWavePath, %s) = %u", workFolder,
          nvu.setPropertyEx("PatchWavePath", workFolder.c_str(), 0));
  }
  if (!nvu.updateEx) {
    trace(platform::kTraceLevelError, "........GetProcAddress(NvuUpdateEx) failed=[%d]",
          nvupdate::kStatusLibraryMissing);
    return nvupdate::kStatusLibraryMissing;
  }
  // The target holds a bare pointer into m_destination, and the items are built with the target's
  // address. Neither the string nor these locals may change or go away before the library call
  // returns.
  nvupdate::NvuTargetInfo target{m_destination.c_str(), nullptr, nullptr, 0, 0};
  auto items = FillUpdateItems(m_update, m_others, m_language, &target);
  nvupdate::NvuSourceInfo source{"", nullptr, nullptr, 0, 0};
  flushStorageVirusChecker();
  DWORD status = 0;
  {
    // Covers the call alone: once updateEx returns, UpdateCallback no longer finds a handler.
    CallbackScope scope(m_callback.get());
    status = nvu.updateEx(items.data(), static_cast<DWORD>(items.size()), &source, 2,
                          UpdateCallback, m_updateStatus.consoleAddress, 0);
  }
  // Runs whatever the status was, so the results are read from the items after a failed update as
  // well.
  FillResultsEx(items.data(), items.size(), m_updateResults, m_updateBuilds);
  return successOrStatus(status);
}

DWORD LibraryUpdateRun::updateThroughCompanion() {
  nvupdate::NvuTargetInfo target{m_destination.c_str(), nullptr, nullptr, 0, 0};
  auto items = FillUpdateItems(m_update, m_others, m_language, &target);
  flushStorageVirusChecker();
  // Set by the companion call and used in place of items.size() below; starting at 0, it gives no
  // results if the call ends before setting it.
  std::size_t count = 0;
  const DWORD status = NvUpdateNew_32bit(
      items, m_updateStatus.consoleAddress,
      [this](DWORD code, void* parameter) { return m_callback->handle(code, parameter); }, count);
  FillResultsEx(items.data(), count, m_updateResults, m_updateBuilds);
  return status;
}

DWORD LibraryUpdateRun::rollbackThroughCompanion() {
  nvupdate::NvuTargetInfo target{m_destination.c_str(), nullptr, nullptr, 0, 0};
  // No check function is passed, whereas rollbackInProcess asks the library about each item.
  auto items = FillRollbackItems(readLastUpdateHistory(), &target, nullptr);
  flushStorageVirusChecker();
  const DWORD status = NvUpdateNew_32bitRollback(items, m_rollbackStatus.consoleAddress);
  FillResults(items.data(), items.size(), m_rollbackResults, m_rollbackEngineBuild);
  return status;
}

DWORD LibraryUpdateRun::finishUpdate(RunContext& context, DWORD updateResult) {
  // Not tied to success: the times are written for a failed update too.
  WriteUpdateTimes(m_updateResults);
  // The pattern is reloaded before the information server hears of the outcome. The reload code
  // goes back to the caller only; the server is sent updateResult.
  const DWORD reloadResult =
      updateResult == 0 ? reloadQorbe4Update(m_destination, m_updateResults) : 0;
  // Copied in now because the record was made before the run, when there were no results yet.
  m_updateStatus.results = m_updateResults;
  (void)notifyISOfUpdateResult(
      m_link, context.identity, m_updateStatus, updateResult,
      makeVersionUpdateExReport(context.identity.computerName, m_updateResults, m_update,
                                m_others));
  return reloadResult;
}

DWORD LibraryUpdateRun::prepareRollback(RunContext& context, const RollbackParameters& parameters) {
  m_rollback = parameters;
  m_destination = platform::toUtf8(parameters.destinationFolder);
  m_rollbackStatus = makeRollBackBackEv(context.identity.computerName, parameters.consoleAddress,
                                        parameters.callerValue);
  return connect2IS(m_link, context.identity);
}

DWORD LibraryUpdateRun::runRollback(RunContext& context, bool inProcess) {
  // The launcher is released before any file is rolled back, and if it cannot be signalled the
  // rollback does not start.
  if (const DWORD signalled = SignalLauncher(); signalled != 0) return signalled;
  trace(platform::kTraceLevelInfo, "........NvuRollback() start........");
  const DWORD result = inProcess ? rollbackInProcess(context) : rollbackThroughCompanion();
  trace(platform::kTraceLevelInfo, "........NvuRollback() = %d........", result);
  trace(platform::kTraceLevelInfo, "GdUpdate: doRollback: NewVersion[%d][%d][%d]",
        m_rollbackResults.pattern, m_rollbackResults.engine, m_rollbackResults.product);
  return result;
}

DWORD LibraryUpdateRun::rollbackInProcess(RunContext&) {
  auto library = m_library->open();
  if (!library) return library.code();
  const UpdateLibraryEntries& nvu = **library;
  if (!nvu.rollbackEx) {
    trace(platform::kTraceLevelError, "........GetProcAddress(NvuRollback) failed=[%d]",
          nvupdate::kStatusLibraryMissing);
    return nvupdate::kStatusLibraryMissing;
  }
  nvupdate::NvuTargetInfo target{m_destination.c_str(), nullptr, nullptr, 0, 0};
  auto items = FillRollbackItems(readLastUpdateHistory(), &target,
                                 [&](nvupdate::NvuUpdateItem& item) {
                                   // True only when the entry exists and answers 0, so a library
                                   // without getRollbackInfoEx gives false for every item asked
                                   // about.
                                   return nvu.getRollbackInfoEx &&
                                          nvu.getRollbackInfoEx(&item, 1, 0) == 0;
                                 });
  trace(platform::kTraceLevelInfo, "........Rollback items = [%d]", static_cast<int>(items.size()));
  flushStorageVirusChecker();
  // UpdateCallback is not passed, so no CallbackScope is needed and the rollback sends no
  // progress.
  const DWORD status = nvu.rollbackEx(items.data(), static_cast<DWORD>(items.size()), 2, nullptr,
                                      m_rollbackStatus.consoleAddress, 0);
  FillResults(items.data(), items.size(), m_rollbackResults, m_rollbackEngineBuild);
  return successOrStatus(status);
}

void LibraryUpdateRun::finishRollback(RunContext& context, DWORD rollbackResult) {
  // The rollback log is written inside this call, so a failed rollback gets neither a reload nor a
  // log entry but is still reported below.
  if (rollbackResult == 0)
    reloadQorbe4RollBack(m_destination, m_rollbackResults, m_rollbackEngineBuild);
  m_rollbackStatus.results = m_rollbackResults;
  (void)notifyISOfRollBackResult(m_link, context.identity, m_rollbackStatus, rollbackResult,
                                 makeVersionUpdateReport(context.identity.computerName,
                                                         m_rollbackResults));
}

}  // namespace vg::updater
