// Fetching, checking and installing an update set; rolling components back.
#include "platform/nvupdate/component_update.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/trace.h"
#include "platform/nvupdate/component_store.h"
#include "platform/nvupdate/set_verification.h"
#include "platform/nvupdate/update_manifest.h"

namespace vg::nvupdate {
namespace {

// The virus pattern, the one component an incremental set carries.
constexpr DWORD kVirusPatternType = 4;
// A manifest is small; anything larger is refused before it is read.
constexpr std::uintmax_t kMaxManifestBytes = 1 << 20;

// Null stands for all three ways an item can lack a folder: no target record, a null text, an
// empty text. The text belongs to the caller's NvuTargetInfo and is not copied.
const char* targetFolder(const NvuUpdateItem& item) {
  const NvuTargetInfo* target = targetOf(item);
  return target && target->folder && *target->folder ? target->folder : nullptr;
}

// The number travels in the pointer's own value, so a receiver must cast it back and not
// dereference it. The callback's answer is dropped: returning 0 does not stop the run here.
void report(NvuCallback callback, DWORD code, std::uintptr_t parameter) {
  if (callback) (void)callback(code, reinterpret_cast<void*>(parameter));
}

// Tests for inequality, not order, so a set with a lower version counts as different too. The
// third word is left out: versions that differ only there are the same.
bool differs(const NvuVersion& a, const NvuVersion& b) {
  return a.version != b.version || a.build != b.build;
}

// A path longer than 259 characters is cut, which leaves the last of the 260 bytes for the
// terminator.
void setPath(NvuUpdateItem& item, const std::filesystem::path& path) {
  const std::string text = path.string();
  const std::size_t length = std::min(text.size(), sizeof item.path - 1);
  std::memcpy(item.path, text.data(), length);
  item.path[length] = '\0';
}

}  // namespace

// A file whose size cannot be read, such as a missing one, gives kInvalidData as well. Exactly
// 1048576 bytes still pass; one more is refused.
Expected<std::string> readManifestText(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size > kMaxManifestBytes) return fail(err::kInvalidData);
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

namespace {

void warn(std::string_view text, const std::string& where) {
  platform::tracePrintf(platform::kTraceComponentPlatform, platform::kTraceLevelError,
                        "NvUpdate: warning: %s: %s", text, where);
}

}  // namespace

// The local folder allowance covers just two cases: no configured key, and a signature file that
// is not there. A signature that was fetched but does not verify is refused even when unsigned
// sets are allowed.
DWORD checkManifest(const std::string& text, UpdateSource& from, const NvuSourceInfo* source,
                    const UpdateSettings& settings) {
  const bool unsignedAllowed = isLocalFolderSource(source) && settings.allowUnsignedLocalFolder;
  const auto signatureFile = settings.downloadFolder / kManifestSignatureName;
  const std::string where = source && source->folder ? traceableSource(source->folder) : "";
  if (settings.publicKeyFile.empty()) {
    if (unsignedAllowed) {
      warn("no key for update sets is configured: the set's signature is not checked", where);
      return 0;
    }
    platform::tracePrintf(platform::kTraceComponentPlatform, platform::kTraceLevelError,
                          "NvUpdate: no key for update sets is configured: the set is refused");
    return kStatusVerifyFailed;
  }
  if (Status fetched = from.fetch(kManifestSignatureName, signatureFile, FetchProgress());
      !fetched) {
    // Only these two codes mean that the set has no signature. Any other fetch error is handed
    // back as it is, so the caller can tell a failed transfer from an unsigned set.
    const bool missing =
        fetched.code() == err::kFileNotFound || fetched.code() == err::kPathNotFound;
    if (missing && unsignedAllowed) {
      warn("the update set is not signed; taken as the settings allow for a local folder", where);
      return 0;
    }
    platform::tracePrintf(platform::kTraceComponentPlatform, platform::kTraceLevelError,
                          "NvUpdate: the update set's signature cannot be fetched [%u]",
                          fetched.code());
    return missing ? kStatusVerifyFailed : fetched.code();
  }
  if (!verifySignature(signedManifestText(text), signatureFile, settings.publicKeyFile)) {
    platform::tracePrintf(platform::kTraceComponentPlatform, platform::kTraceLevelError,
                          "NvUpdate: the update set's manifest does not match its signature");
    return kStatusVerifyFailed;
  }
  return 0;
}

namespace {

// Both pointers are borrowed: the item from the caller's array, the component from the parsed
// manifest, which must stay alive and unchanged while the plan is in use.
struct Planned {
  NvuUpdateItem* item;
  const ManifestComponent* component;
};

}  // namespace

DWORD updateComponents(NvuUpdateItem* items, DWORD count, const NvuSourceInfo* source,
                       NvuCallback callback, const UpdateSettings& settings) {
  if ((items == nullptr && count != 0) || settings.downloadFolder.empty())
    return err::kInvalidParameter;
  // Starting from the installed version makes skipped items, and those not reached before an early
  // return, report no change. NvuUpdate compares the two fields to tell which components changed.
  for (DWORD i = 0; i < count; ++i) {
    if (items[i].action == kActionUpdate) items[i].result = items[i].installed;
  }
  auto from = makeUpdateSource(source, callback, settings.url);
  if (!from) return err::kInvalidParameter;
  std::error_code error;
  // A run that fails later returns without cleaning up, so its leftovers are cleared here.
  std::filesystem::remove_all(settings.downloadFolder, error);
  std::filesystem::create_directories(settings.downloadFolder, error);
  if (error) return err::kAccessDenied;
  const FetchProgress none;

  const auto manifestFile = settings.downloadFolder / kManifestName;
  if (Status fetched = from->fetch(kManifestName, manifestFile, none); !fetched)
    return fetched.code();
  auto text = readManifestText(manifestFile);
  if (!text) return text.code();
  // The check comes before parsing, so the versions, file names and digests used below come only
  // from a text that checkManifest accepted.
  if (const DWORD checked = checkManifest(*text, *from, source, settings); checked != 0)
    return checked;
  auto manifest = parseManifest(*text);
  if (!manifest) return manifest.code();

  std::vector<Planned> plan;
  bool merge = false;
  for (DWORD i = 0; i < count; ++i) {
    NvuUpdateItem& item = items[i];
    if (item.action != kActionUpdate || !targetFolder(item)) continue;
    const ManifestComponent* component = manifest->find(item.klass, item.type);
    if (!component || !differs(component->version, item.installed)) continue;
    // An incremental pattern fits one base version only. With mergeBase 100, an installed 100 goes
    // on, while an installed 90 ends the whole run with kStatusMergeRetry, before any component is
    // fetched, the other items' included.
    if (item.klass == kClassPattern && item.type == kVirusPatternType && manifest->incremental()) {
      if (item.installed.version != manifest->mergeBase) return kStatusMergeRetry;
      merge = true;
    }
    plan.push_back({&item, component});
  }

  // Everything is fetched and checked before anything is installed.
  report(callback, kProgressDownloadStart, plan.size());
  std::size_t fetchedCount = 0;
  for (const Planned& planned : plan) {
    const auto file = settings.downloadFolder / planned.component->file;
    auto digest = from->fetchWithDigest(planned.component->file, file, none);
    if (!digest) return digest.code();
    if (*digest != planned.component->sha256) return kStatusVerifyFailed;
    report(callback, kProgressDownload, ++fetchedCount);
  }
  // The three reports follow each other at once, as this function does no merging of its own: the
  // incremental file is installed like the others.
  if (merge) {
    report(callback, kProgressMergeCount, 1);
    report(callback, kProgressMerge, 100);
    report(callback, kProgressMergeDone, 1);
  }
  // A failed install ends the loop without undoing the items before it. Those keep their new
  // result and path, while the failed and later ones still show the installed version.
  for (const Planned& planned : plan) {
    NvuUpdateItem& item = *planned.item;
    const std::filesystem::path target(targetFolder(item));
    ComponentStore store(target);
    if (Status installed =
            store.install(item.klass, item.type, settings.downloadFolder / planned.component->file,
                          planned.component->file, item.installed);
        !installed)
      return installed.code();
    item.result = planned.component->version;
    setPath(item, target / planned.component->file);
  }
  // An error in this cleanup does not change the outcome; the components are already in place.
  std::filesystem::remove_all(settings.downloadFolder, error);
  return 0;
}

DWORD rollbackInfo(NvuUpdateItem& item) {
  const char* folder = targetFolder(item);
  if (!folder) return err::kFileNotFound;
  const auto record = ComponentStore(folder).rollbackRecord(item.klass, item.type);
  if (!record) return err::kFileNotFound;
  item.result = record->previous;
  return 0;
}

DWORD rollbackComponents(NvuUpdateItem* items, DWORD count) {
  if (items == nullptr && count != 0) return err::kInvalidParameter;
  for (DWORD i = 0; i < count; ++i) {
    NvuUpdateItem& item = items[i];
    const char* folder = targetFolder(item);
    if (item.action != kActionUpdate || !folder) continue;
    ComponentStore store(folder);
    // Without this test, rollback would answer kFileNotFound for an item with no kept version and
    // end the loop; here such an item is just skipped.
    if (!store.rollbackRecord(item.klass, item.type)) continue;
    auto previous = store.rollback(item.klass, item.type);
    if (!previous) return previous.code();
    item.result = *previous;
  }
  return 0;
}

}  // namespace vg::nvupdate
