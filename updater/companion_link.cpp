// The shared block, the companion's runs and the wait for it, on the updater's side.
#include "updater/companion_link.h"

#include <algorithm>
#include <cstring>

#include "common/update_command_line.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/registry/registry.h"
#include "updater/trace_components.h"

namespace vg::updater {
namespace {

// Runs an update, a rollback or a rollback question in a separate companion process and exchanges
// all data with it through one shared block. Each run maps the block, writes its input there, then
// starts the program and waits on named events. During an update the companion can stop at a
// callback: its call is read from the block, answered there, and the finish event lets it go on.
// Results are read from the block only after the process has ended. Input must therefore be
// complete before the start, and the mapping must outlive every reference into it.
template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kUpdaterTraceComponent, level, format, args...);
}

// The real-time slice between looks at the companion while its events stay unset.
constexpr DWORD kCompanionLookMs = 10;

// Clears the whole field first, so a short address leaves no tail of a longer one. The copy stops
// one character before the end, which keeps a terminator even when the address is cut; a null
// address leaves the field empty.
void putAddress(UpdateShm& shm, const char16_t* address) {
  std::fill(std::begin(shm.consoleAddress), std::end(shm.consoleAddress), u'\0');
  for (std::size_t i = 0; address && address[i] && i + 1 < std::size(shm.consoleAddress); ++i)
    shm.consoleAddress[i] = address[i];
}

// Items without a target still write their slot, with both words 0, because the block may have
// been opened with an earlier run's contents.
void putTarget(UpdateShmItem& slot, const nvupdate::NvuTargetInfo* target) {
  putShmText(slot.destination, target ? target->folder : nullptr);
  putShmText(slot.text1, target ? target->text1 : nullptr);
  putShmText(slot.text2, target ? target->text2 : nullptr);
  slot.word1 = target ? target->word1 : 0;
  slot.word2 = target ? target->word2 : 0;
}

// This one library status is not a failure for the callers, who take any nonzero value as an
// error; the others pass through unchanged.
DWORD companionResult(DWORD status) {
  return status == nvupdate::kStatusEngineOutOfDate ? 0 : status;
}

}  // namespace

Expected<platform::FileMapping> CreateSHM() {
  auto mapping = platform::FileMapping::create(kUpdateShmName, kUpdateShmSize);
  if (!mapping) return fail(mapping.code());
  // An opened block can be smaller than the size asked for. It is refused here because shmOf casts
  // the mapping to UpdateShm with no check of its own.
  if (mapping->size() < kUpdateShmSize) return fail(err::kInvalidData);
  return mapping;
}

DWORD waitForCompanion(platform::Process& companion,
                       std::span<const platform::SyncHandle* const> events) {
  while (true) {
    // Waiting in short slices lets the loop notice a companion that dies without setting an event;
    // an endless wait would hang the updater.
    const DWORD waited = platform::waitAny(events, kCompanionLookMs);
    if (waited < events.size()) return waited;
    // Neither an event nor a timeout means the wait itself failed, so it is given up as if the
    // companion had ended instead of looping on the error.
    if (waited != platform::kWaitTimeout) return kCompanionEnded;
    // The process can set an event and exit between the timeout above and this check, hence one
    // more look without waiting before the end is reported.
    if (!companion.running()) {
      // It may have set an event just before it ended.
      const DWORD last = platform::waitAny(events, 0);
      return last < events.size() ? last : kCompanionEnded;
    }
  }
}

BOOL ReadCommandFromSHM(UpdateShm& shm, const CompanionCallback& callback) {
  const DWORD code = shm.callbackCode;
  const DWORD parameter = shm.callbackParameter;
  BOOL result = kTrue;
  // The result stays 1 and the done word is left as the companion wrote it; the callback never
  // sees a null request.
  if (code == 12 && parameter == 0) {
    trace(platform::kTraceLevelError, "Parameters for GetFileInfo is null ");
  } else if (code == 12) {
    // Local copies, bounded by the field size, since the fields may lack a terminator. The request
    // below points into these strings, so a callback must not keep its pointers after it returns.
    const std::string source = shmText(shm.callbackSource, sizeof shm.callbackSource);
    const std::string destination =
        shmText(shm.callbackDestination, sizeof shm.callbackDestination);
    nvupdate::FileInfoRequest request{source.c_str(), destination.c_str(), shm.callbackWord1,
                                      shm.callbackWord2, shm.callbackDone};
    result = callback ? callback(code, &request) : kTrue;
    shm.callbackDone = request.done;
  } else {
    // The 32-bit word is widened and handed over as a pointer value; it carries a number from the
    // companion, not an address in this process.
    result = callback ? callback(code, reinterpret_cast<void*>(std::uintptr_t{parameter})) : kTrue;
  }
  if (!result) trace(platform::kTraceLevelError, "ReadCommandFromSHM--->UpdateCallback failed ");
  // Must be stored before the caller sets the finish event, as the companion takes its answer once
  // that event wakes it.
  shm.callbackResult = result;
  return result;
}

std::filesystem::path companionPath() {
  auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                          u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  if (!home) {
    trace(platform::kTraceLevelError, "RegOpenKey Failed....%d", home.code());
    return {};
  }
  auto folder = home->stringValue(u"HomeDirectory");
  if (!folder || folder->empty()) {
    // Traces 0 when the value exists but is empty, and the registry's error when it could not be
    // read.
    trace(platform::kTraceLevelError, "Path is null....%d", folder ? 0u : folder.code());
    return {};
  }
  return std::filesystem::path(platform::toUtf8(*folder)) / common::kUpdateWorkFolderName /
         kCompanionProgram;
}

DWORD runCompanion(const std::filesystem::path& program, const char* mode,
                   platform::FileMapping& block, const CompanionCallback& callback) {
  UpdateShm& shm = shmOf(block);
  const bool update = std::strcmp(mode, kCompanionUpdate) == 0;
  // The events must exist before the companion starts, because it ends at once if it cannot open
  // the done event. Auto reset makes one signal release one wait, so each callback is served once.
  auto done = platform::NamedEvent::create(kShmCompanionDoneEvent, platform::ResetMode::Auto);
  auto doCallback = platform::NamedEvent::create(kShmDoCallbackEvent, platform::ResetMode::Auto);
  auto finish = platform::NamedEvent::create(kShmFinishCallbackEvent, platform::ResetMode::Auto);
  if (!done || (update && (!doCallback || !finish))) {
    trace(platform::kTraceLevelError, "CreateEvent Failed....%d",
          !done ? done.code() : (!doCallback ? doCallback.code() : finish.code()));
    return !done ? done.code() : (!doCallback ? doCallback.code() : finish.code());
  }
  // A status the companion never writes reads as "did not report".
  shm.companionStatus = nvupdate::kStatusLibraryMissing;
  // The block has to be filled by now: the companion may read it as soon as it runs.
  auto companion = platform::Process::start(program.string(), {mode});
  if (!companion) {
    trace(platform::kTraceLevelError, "CreateProcess Failed  %d", companion.code());
    return companion.code();
  }
  const platform::SyncHandle* events[] = {&*doCallback, &*done};
  while (true) {
    // For an update index 0 is a posted callback and index 1 the end. Other modes drop the first
    // entry, so there index 0 means done and no callback is served.
    const DWORD waited =
        waitForCompanion(*companion, std::span(events).subspan(update ? 0 : 1));
    if (update && waited == 0) {
      // The answer goes into the block first and the finish event is set after it; the reverse
      // order would let the companion read an old result.
      ReadCommandFromSHM(shm, callback);
      (void)finish->set();
      continue;
    }
    if (waited == kCompanionEnded) {
      trace(platform::kTraceLevelError, "GdUpdate_32 ended without its results");
      return nvupdate::kStatusLibraryMissing;
    }
    break;
  }
  (void)companion->wait(kInfinite);
  // Read after the process has ended, so the companion can no longer change it.
  return companionResult(shm.companionStatus);
}

// The block and the companion's path for a run; an error code when either is missing.
struct CompanionRun {
  // Owns the mapping; a reference obtained through shmOf is valid only while this object lives.
  platform::FileMapping block;
  std::filesystem::path program;
};
Expected<CompanionRun> prepareCompanionRun() {
  auto block = CreateSHM();
  if (!block) {
    trace(platform::kTraceLevelError, "CreateSHM Failed....%d", block.code());
    return fail(block.code());
  }
  auto program = companionPath();
  if (program.empty()) return fail(err::kPathNotFound);
  return CompanionRun{std::move(*block), std::move(program)};
}

DWORD NvUpdateNew_32bit(std::span<nvupdate::NvuUpdateItem> items, const char16_t* consoleAddress,
                        const CompanionCallback& callback, std::size_t& resultCount) {
  // Cleared first, so a caller sees no results when the preparation fails.
  resultCount = 0;
  auto run = prepareCompanionRun();
  if (!run) return run.code();
  UpdateShm& shm = shmOf(run->block);
  // Items beyond the slots are not sent and keep their values.
  const std::size_t count = std::min(items.size(), kShmItemSlots);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& item = items[i];
    UpdateShmItem& slot = shm.items[i];
    slot.klass = item.klass;
    slot.identifier = item.type;
    slot.action = item.action;
    putTarget(slot, nvupdate::targetOf(item));
    slot.version = item.installed.version;
    slot.build = item.installed.build;
    slot.third = item.installed.third;
    slot.language = item.language;
    slot.fixedWord = item.platform;
  }
  shm.count = static_cast<std::int32_t>(count);
  putAddress(shm, consoleAddress);
  const DWORD status = runCompanion(run->program, kCompanionUpdate, run->block, callback);
  // GetResultsFromSHM: the count the companion left, bounded by the slots and the items.
  const std::size_t left = shm.count < 0 ? 0 : std::min<std::size_t>(shm.count, count);
  // Slot i answers item i. With 3 items sent, a count of 5 left in the block gives 3 and a count
  // of -1 gives 0, so neither the slots nor the items are overrun. The copy happens whatever the
  // status, so a failed run can still bring results back.
  for (std::size_t i = 0; i < left; ++i) {
    const UpdateShmItem& slot = shm.items[i];
    items[i].installed = {slot.version, slot.build, slot.third};
    items[i].result = {slot.newVersion, slot.newBuild, slot.newThird};
  }
  resultCount = left;
  return status;
}

DWORD NvUpdateNew_32bitRollback(std::span<nvupdate::NvuUpdateItem> items,
                                const char16_t* consoleAddress) {
  auto run = prepareCompanionRun();
  if (!run) return run.code();
  UpdateShm& shm = shmOf(run->block);
  const std::size_t count = std::min(items.size(), kShmItemSlots);
  for (std::size_t i = 0; i < count; ++i) {
    shm.items[i].klass = items[i].klass;
    shm.items[i].identifier = items[i].type;
    putTarget(shm.items[i], nvupdate::targetOf(items[i]));
    // Zeroed so that a slot the companion does not touch reads back as a zero result, not as an
    // earlier run's.
    shm.items[i].newVersion = shm.items[i].newBuild = shm.items[i].newThird = 0;
  }
  shm.count = static_cast<std::int32_t>(count);
  putAddress(shm, consoleAddress);
  // No callback is needed, since callbacks are served in update mode only.
  const DWORD status = runCompanion(run->program, kCompanionRollback, run->block, nullptr);
  // ReadCommandFromSHMRollBack: each slot's results belong to the item written there.
  for (std::size_t i = 0; i < count; ++i) {
    items[i].result = {shm.items[i].newVersion, shm.items[i].newBuild, shm.items[i].newThird};
  }
  return status;
}

RollbackInfo askRollbackInfo(const std::filesystem::path& program, const std::string& homeFolder,
                             DWORD historyFlags) {
  RollbackInfo info;
  auto block = CreateSHM();
  if (!block) {
    info.status = nvupdate::kStatusLibraryMissing;
    return info;
  }
  UpdateShm& shm = shmOf(*block);
  putShmText(shm.homeFolder, homeFolder.c_str());
  shm.historyFlags = historyFlags;
  // No stale words from an earlier asker: a companion that cannot ask leaves these.
  shm.rollbackPattern = shm.rollbackEngine = shm.rollbackProduct = shm.rollbackEngineBuild = 0;
  shm.rollbackStatus = nvupdate::kStatusLibraryMissing;
  // Both words must still be missing before the question counts as unasked; if the companion wrote
  // a rollback status, its answer is used even when the run's own status is missing. If the
  // program could not start with, say, error 2, this test is false, but the words set above still
  // give zeros and the missing status.
  if (runCompanion(program, kCompanionRollbackInfo, *block, nullptr) ==
          nvupdate::kStatusLibraryMissing &&
      shm.rollbackStatus == nvupdate::kStatusLibraryMissing) {
    return info.status = nvupdate::kStatusLibraryMissing, info;
  }
  info = {shm.rollbackPattern, shm.rollbackEngine, shm.rollbackProduct, shm.rollbackEngineBuild,
          shm.rollbackStatus};
  return info;
}

}  // namespace vg::updater
