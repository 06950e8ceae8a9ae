// The companion's three modes over the shared block.
#include "updater/companion/companion.h"

#include <cstring>
#include <vector>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/file_version.h"
#include "platform/sync/file_mapping.h"
#include "platform/sync/named_objects.h"
#include "updater/trace_components.h"
#include "updater/update_library.h"

namespace vg::updater::companion {
namespace {

// What the library's callback reaches while a run is in progress (one per process).
struct Exchange {
  // All three point at objects of InitInstance. A null `shm` means that no update is running, and
  // NvuCallback_32 then answers false.
  UpdateShm* shm = nullptr;
  platform::NamedEvent* doCallback = nullptr;
  platform::NamedEvent* finish = nullptr;
};
Exchange g_exchange;

// The destination record the slots describe, and the texts it points at.
struct Target {
  // `info` points into these strings, so a Target must stay where it is after from(): a copied or
  // moved one would still point at the old texts.
  std::string folder, text1, text2;
  nvupdate::NvuTargetInfo info{};
  void from(const UpdateShmItem& slot) {
    folder = shmText(slot.destination, sizeof slot.destination);
    text1 = shmText(slot.text1, sizeof slot.text1);
    text2 = shmText(slot.text2, sizeof slot.text2);
    info = {folder.c_str(), text1.c_str(), text2.c_str(), slot.word1, slot.word2};
  }
};

// The count comes from the shared block, so it is limited before it serves as an index: a negative
// one becomes 0, one above kShmItemSlots becomes kShmItemSlots.
std::size_t slotCount(const UpdateShm& shm) {
  return shm.count < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(shm.count), kShmItemSlots);
}

// Only the installed and the new version triples go back; the slot's other fields stay as they
// were read.
void writeTriples(UpdateShmItem& slot, const nvupdate::NvuUpdateItem& item) {
  slot.version = item.installed.version;
  slot.build = item.installed.build;
  slot.third = item.installed.third;
  slot.newVersion = item.result.version;
  slot.newBuild = item.result.build;
  slot.newThird = item.result.third;
}

// Only adds a trace; the status is passed on unchanged, so the other side still sees it.
DWORD skipOutOfDate(DWORD status) {
  if (status == nvupdate::kStatusEngineOutOfDate)
    traceInfo("Skip NvuUpdateEx()=[%d]:NvuStatus_ENGINE_OUTOFDATE", status);
  return status;
}

// Turns the slots into library items, runs the update and writes the versions back. If the library
// or its update entry is missing, it returns before the write-back and the slots stay as they
// were.
DWORD CompanionUpdate(UpdateShm& shm, const std::filesystem::path& folder) {
  // ReadFromShm: every item refers to one destination record, the last slot's.
  const std::size_t count = slotCount(shm);
  std::vector<nvupdate::NvuUpdateItem> items(count);
  Target target;
  if (count > 0) target.from(shm.items[count - 1]);
  for (std::size_t i = 0; i < count; ++i) {
    const UpdateShmItem& slot = shm.items[i];
    nvupdate::NvuUpdateItem& item = items[i];
    item.klass = slot.klass;
    item.type = slot.identifier;
    item.action = slot.action;
    item.installed = {slot.version, slot.build, slot.third};
    item.result = {slot.newVersion, slot.newBuild, slot.newThird};
    item.language = slot.language;
    item.platform = slot.fixedWord;
    nvupdate::setTarget(item, &target.info);
  }
  // Sixteen zeroed units of which at most 15 are overwritten, so the text is terminated even when
  // the shared field is full.
  char16_t address[16] = {};
  std::copy_n(shm.consoleAddress, 15, address);

  auto library = workFolderLibrary(folder)->open();
  if (!library) {
    traceError("GdUpdate_32.exe : LoadLibrary(NvUpdate) failed=[%d]", library.code());
    return library.code();
  }
  const UpdateLibraryEntries& nvu = **library;
  // The property and the version entry are optional and skipped when absent; only updateEx is
  // indispensable.
  if (nvu.setPropertyEx) {
    const std::string workFolder = target.folder + "/PT_Wv-Rb.tmp";
    (void)nvu.setPropertyEx("PatchWavePath", workFolder.c_str(), 0);
  }
  if (!nvu.updateEx) return nvupdate::kStatusLibraryMissing;
  if (nvu.makeVersionBuild) {
    const char* files[] = {"QorbeNT.sys", "rsx.exe", "rsx64.exe"};
    // Slots 1 to 3 belong to the three files in order, and slot 0 keeps the version it came with.
    // With a count of 2 only slot 1 is read from its file. These versions replace the caller's and
    // also reach the shared block through writeTriples.
    for (std::size_t i = 1; i <= 3 && i < count; ++i)
      items[i].installed =
          nvu.makeVersionBuild(CompanionFileVersion(target.folder, files[i - 1]).c_str());
  }
  nvupdate::NvuSourceInfo source{"", nullptr, nullptr, 0, 0};
  // The library may call NvuCallback_32 while this call runs, so g_exchange must already be set;
  // InitInstance does that.
  const DWORD status = skipOutOfDate(nvu.updateEx(items.data(), static_cast<DWORD>(count), &source,
                                                  2, NvuCallback_32, address, 0));
  // WriteToShm.
  shm.count = static_cast<std::int32_t>(count);
  // Done whatever the status is, so the slots also show the item versions after a failed update.
  for (std::size_t i = 0; i < count; ++i) writeTriples(shm.items[i], items[i]);
  return status;
}

// Unlike the update, each item has its own destination, no callback is passed, and items without
// rollback information are left out of the rollback.
DWORD CompanionRollback(UpdateShm& shm, const std::filesystem::path& folder) {
  const std::size_t count = slotCount(shm);
  // Sized once and not grown afterwards, because the items keep pointers into these targets.
  std::vector<Target> targets(count);
  std::vector<nvupdate::NvuUpdateItem> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    targets[i].from(shm.items[i]);
    items[i].klass = shm.items[i].klass;
    items[i].type = shm.items[i].identifier;
    nvupdate::setTarget(items[i], &targets[i].info);
  }
  auto library = workFolderLibrary(folder)->open();
  if (!library) {
    traceError("GdUpdate_32.exe : LoadLibrary(NvUpdate) failed=[%d]", library.code());
    return library.code();
  }
  const UpdateLibraryEntries& nvu = **library;
  if (!nvu.getRollbackInfoEx || !nvu.rollbackEx) return nvupdate::kStatusLibraryMissing;
  std::vector<nvupdate::NvuUpdateItem> chosen;
  // Remembers the slot of each chosen item: if slot 1 of three is refused, this holds 0 and 2, and
  // the second result is written to slot 2.
  std::vector<std::size_t> origin;
  for (std::size_t i = 0; i < count; ++i) {
    // Asked one item at a time, so a refusal drops only that item. The item is copied after the
    // call and takes along whatever the call wrote into it.
    const DWORD answer = nvu.getRollbackInfoEx(&items[i], 1, 0);
    traceInfo("........NvuGetRollbackInfoEx(klass=%d) = [%d]", items[i].klass, answer);
    if (answer == 0) {
      chosen.push_back(items[i]);
      origin.push_back(i);
    }
  }
  char16_t address[16] = {};
  std::copy_n(shm.consoleAddress, 15, address);
  const DWORD status = skipOutOfDate(nvu.rollbackEx(
      chosen.data(), static_cast<DWORD>(chosen.size()), 2, nullptr, address, 0));
  // The number of items chosen, not the highest slot used.
  shm.count = static_cast<std::int32_t>(chosen.size());
  for (std::size_t k = 0; k < chosen.size(); ++k) writeTriples(shm.items[origin[k]], chosen[k]);
  return status;
}

// Only asks what a rollback would bring and changes no product file itself. It answers in the
// block's rollback fields and leaves the slots alone.
DWORD CompanionRollbackInfo(UpdateShm& shm, const std::filesystem::path& folder) {
  auto library = workFolderLibrary(folder)->open();
  if (!library || !(*library)->getRollbackInfoEx) {
    if (!library)
      traceError("GdUpdate_32.exe : LoadLibrary(NvUpdate) failed=[%d]", library.code());
    else
      traceError("........GetProcAddress(NvuGetRollbackInfoEx) failed=[%d]",
                 nvupdate::kStatusLibraryMissing);
    // Cleared so that values of an earlier run are not taken for an answer.
    shm.rollbackPattern = shm.rollbackEngine = shm.rollbackProduct = shm.rollbackEngineBuild = 0;
    shm.rollbackStatus = nvupdate::kStatusLibraryMissing;
    return nvupdate::kStatusLibraryMissing;
  }
  Target target;
  target.folder = shmText(shm.homeFolder, sizeof shm.homeFolder);
  target.info = {target.folder.c_str(), nullptr, nullptr, 0, 0};
  // Each bit of historyFlags selects one row: flags 0x5 ask for classes 3 and 1 and skip class 2.
  const struct {
    DWORD bit, klass, identifier;
  } candidates[] = {{0x1, 3, 4}, {0x2, 2, 4096}, {0x4, 1, 470}};
  DWORD pattern = 0, engine = 0, product = 0, build = 0;
  // Stays the result when no bit selects a row.
  DWORD status = 5;
  bool any = false, anyZero = false;
  for (const auto& c : candidates) {
    if ((shm.historyFlags & c.bit) == 0) continue;
    // Zeroed for each question, so a version the library does not fill in is reported as 0.
    nvupdate::NvuUpdateItem item{};
    item.klass = c.klass;
    item.type = c.identifier;
    nvupdate::setTarget(item, &target.info);
    const DWORD answer = (*library)->getRollbackInfoEx(&item, 1, 0);
    traceInfo("........NvuGetRollbackInfoEx(%d)=[%d]", c.klass, answer);
    any = true;
    anyZero = anyZero || answer == 0;
    status = answer;
    if (c.klass == 3) pattern = item.result.version;
    if (c.klass == 2) engine = item.result.version, build = item.result.build;
    if (c.klass == 1) product = item.result.version;
  }
  // One zero answer is enough: answers 0 and 7 give 0, while 7 and 9 give 9, the last one.
  if (any && anyZero) status = 0;
  shm.rollbackPattern = pattern;
  shm.rollbackEngine = engine;
  shm.rollbackProduct = product;
  shm.rollbackStatus = status;
  shm.rollbackEngineBuild = build;
  return status;
}

}  // namespace

std::string CompanionFileVersion(const std::filesystem::path& folder, std::string_view name) {
  auto info = platform::readFileVersion(folder / name);
  if (!info) return {};
  if (name == "QorbeNT.sys") return info->fileVersionText;
  unsigned parts[4] = {};
  std::size_t part = 0;
  for (char c : info->fileVersionText) {
    if (c == '.') {
      // Stops at the fourth dot, before `part` could index past the four numbers.
      if (++part == 4) break;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
    }
  }
  return platform::formatNarrow("%1d.%1d.%04d", parts[0] & 0xFF, parts[1] & 0xFF,
                                parts[3] & 0xFFFF);
}

// Hands one callback to the process on the other side of the block: fill in the request, signal,
// wait, then read the answer. The block holds a single request, so calls must not overlap.
BOOL postCallback(UpdateShm& shm, platform::NamedEvent& doCallback, platform::NamedEvent& finish,
                  DWORD code, void* parameter) {
  // Only code 12 carries a structure. A pointer means nothing in another process, so its content
  // is copied into the block; for other codes the parameter travels as a plain 32-bit number.
  auto* request = code == 12 ? static_cast<nvupdate::FileInfoRequest*>(parameter) : nullptr;
  shm.callbackCode = code;
  shm.callbackParameter =
      code == 12 ? (request ? 1u : 0u)
                 : static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
  if (request) {
    putShmText(shm.callbackSource, request->source);
    putShmText(shm.callbackDestination, request->destination);
    shm.callbackWord1 = request->word1;
    shm.callbackWord2 = request->word2;
    shm.callbackDone = request->done;
  }
  // Set before the signal, so that it is only a default the other side may replace; setting it
  // later could overwrite the answer.
  shm.callbackResult = kTrue;
  (void)doCallback.set();
  // Has no time limit: the library's call stands still until the other side has served the
  // request. If the wait ends in any other way, the answer is not read.
  if (platform::waitOne(finish, kInfinite) != platform::kWaitObject0) return kFalse;
  // The only request field that is copied back; changes to the others in the block are dropped.
  if (request) request->done = shm.callbackDone;
  return shm.callbackResult;
}

// The library passes no context of its own to a callback, which is why the block and the events
// are found through g_exchange.
BOOL NvuCallback_32(DWORD code, void* parameter) {
  const Exchange exchange = g_exchange;
  if (!exchange.shm) return kFalse;
  return postCallback(*exchange.shm, *exchange.doCallback, *exchange.finish, code, parameter);
}

// Returns 0 on every path; the result travels in `companionStatus`. An early return neither writes
// that field nor sets the done event.
int InitInstance(std::string_view mode, const std::filesystem::path& folder) {
  auto done = platform::NamedEvent::open(kShmCompanionDoneEvent);
  if (!done) return 0;
  const bool update = mode == kCompanionUpdate;
  if (!update && mode != kCompanionRollback && mode != kCompanionRollbackInfo) return 0;
  platform::NamedEvent doCallback, finish;
  // Only an update makes callbacks, so the rollback modes run without these two events.
  if (update) {
    auto opened = platform::NamedEvent::open(kShmDoCallbackEvent);
    auto served = platform::NamedEvent::open(kShmFinishCallbackEvent);
    if (!opened || !served) return 0;
    doCallback = std::move(*opened);
    finish = std::move(*served);
  }
  auto block = platform::FileMapping::open(kUpdateShmName);
  // The size is tested before the cast, so that the whole structure lies inside the mapping.
  if (!block || block->size() < kUpdateShmSize) {
    traceError("In GdUpdate_32.exe OpenXWShm failed....");
    return 0;
  }
  UpdateShm& shm = *reinterpret_cast<UpdateShm*>(block->data());
  DWORD status = 0;
  if (update) {
    // Points at local objects, so it is cleared again as soon as the update returns.
    g_exchange = {&shm, &doCallback, &finish};
    status = CompanionUpdate(shm, folder);
    g_exchange = {};
    // An engine that is out of date is not traced as a failure, but its status is still reported
    // below.
    if (status != 0 && status != nvupdate::kStatusEngineOutOfDate)
      traceError("In GdUpdate_32.exe NvuUpdateEx_32bit failed....");
  } else if (mode == kCompanionRollback) {
    status = CompanionRollback(shm, folder);
  } else {
    status = CompanionRollbackInfo(shm, folder);
  }
  // Written before the event is set, so whoever waits for the event finds the final status.
  shm.companionStatus = status;
  if (!done->set()) traceError("GdUpdate_32.exe : SetEvent - Failed.");
  return 0;
}

}  // namespace vg::updater::companion
