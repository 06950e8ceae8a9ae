// Duplicating an update set into a shared folder, and reading what such a folder holds.
#include "platform/nvupdate/component_duplication.h"

#include <span>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/nvupdate/component_store.h"
#include "platform/nvupdate/set_verification.h"
#include "platform/nvupdate/update_manifest.h"

namespace vg::nvupdate {
namespace {

// Copies an update set in two phases: the needed files are first fetched into a staging folder and
// compared with the manifest, and only then moved into the target one by one. The manifest drives
// the run: items are matched with its components, and the later loops walk the resulting list of
// `Chosen` entries. The manifest lands last, so a run that fails earlier leaves the folder's old
// one in place. The caller can stop the run through its progress callback until landing begins.
// `updateInfo` is the reading side and fills items from the manifest of such a folder.
constexpr char kPartSuffix[] = ".NvuPart";

// A missing target, a null folder and an empty one all come back as null, so the caller has one
// case to test.
const char* targetFolder(const NvuUpdateItem& item) {
  const NvuTargetInfo* target = targetOf(item);
  return target && target->folder && *target->folder ? target->folder : nullptr;
}

void setResult(NvuUpdateItem& item, const ManifestComponent& component,
               const std::filesystem::path& folder) {
  item.result = component.version;
  platform::copyToField(std::span<char>(item.path), (folder / component.file).string());
}

bool sameFile(const std::filesystem::path& file, const ManifestComponent& component) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  const auto digest = fileSha256(file);
  // A file that cannot be hashed counts as different and is therefore fetched again.
  return digest && *digest == component.sha256;
}

DWORD codeOf(const std::error_code& error) {
  if (error == std::errc::no_space_on_device) return err::kDiskFull;
  return err::kAccessDenied;
}

// Moves a checked file into the folder: under a temporary name first, then renamed, so that no
// reader ever sees part of it under its own name.
DWORD land(const std::filesystem::path& staged, const std::filesystem::path& folder,
           const std::string& name) {
  // The temporary name lies in the target folder itself, so the second rename stays within one
  // file system and replaces an older file in a single step.
  const auto part = folder / (name + kPartSuffix);
  std::error_code error;
  std::filesystem::rename(staged, part, error);
  // A rename cannot cross file systems, so the file is copied instead; the staged original is left
  // to the clean-up of the staging folder.
  if (error == std::errc::cross_device_link) {
    error.clear();
    std::filesystem::copy_file(staged, part, std::filesystem::copy_options::overwrite_existing,
                               error);
  }
  if (!error) std::filesystem::rename(part, folder / name, error);
  if (error) {
    // A separate error variable, so that the clean-up does not overwrite the error to be returned.
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return codeOf(error);
  }
  return 0;
}

struct Chosen {
  NvuUpdateItem* item;  // null for a pattern no item names (kDuplicateUncovered)
  // Points into the parsed manifest, which must stay alive and unchanged as long as the list is in
  // use.
  const ManifestComponent* component;
  bool fetch;
};

class Run {
 public:
  Run(NvuProgressCallback callback, void* data) : m_callback(callback), m_data(data) {}
  // False when the caller asks to stop.
  bool report(DWORD command, DWORD parameter) {
    if (!m_callback) return true;
    // The callback gets the address of a copy, so whatever it writes there has no effect on the
    // run.
    DWORD value = parameter;
    return m_callback(command, &value, m_data) != 0;
  }

 private:
  NvuProgressCallback m_callback;
  void* m_data;
};

}  // namespace

DWORD duplicateComponents(NvuUpdateItem* items, DWORD count, const NvuSourceInfo* source,
                          DWORD options, NvuProgressCallback callback, void* data,
                          const UpdateSettings& settings) {
  if ((items == nullptr && count != 0) || settings.downloadFolder.empty())
    return err::kInvalidParameter;
  const char* folderText = nullptr;
  for (DWORD i = 0; i < count; ++i) {
    const char* folder = targetFolder(items[i]);
    // Every item must name the folder, even one marked kActionLeave. The texts are compared as
    // they stand, so "/srv/a" and "/srv/a/" count as two folders.
    if (!folder || (folderText && std::string_view(folder) != folderText))
      return err::kInvalidParameter;
    folderText = folder;
  }
  // Reached without a folder only when `count` is 0: a run needs at least one item to know its
  // target.
  if (!folderText) return err::kInvalidParameter;
  const std::filesystem::path target(folderText);
  auto from = makeUpdateSource(source, nullptr, settings.url);
  if (!from) return err::kInvalidParameter;

  std::error_code error;
  const auto staging = settings.downloadFolder;
  // Whatever the download folder holds is deleted here and again when the run ends, so it must not
  // be shared with anything that has to last.
  std::filesystem::remove_all(staging, error);
  std::filesystem::create_directories(staging, error);
  if (error) return err::kAccessDenied;
  std::filesystem::create_directories(target, error);
  if (error) return err::kAccessDenied;
  // Empties the staging area on every way out below, errors and cancellation included.
  struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup{staging};

  const FetchProgress none;
  if (Status fetched = from->fetch(kManifestName, staging / kManifestName, none); !fetched)
    return fetched.code();
  auto text = readManifestText(staging / kManifestName);
  if (!text) return text.code();
  // The raw text is checked before it is parsed, so a manifest that fails the check chooses no
  // components.
  if (const DWORD checked = checkManifest(*text, *from, source, settings); checked != 0)
    return checked;
  auto manifest = parseManifest(*text);
  if (!manifest) return manifest.code();

  std::vector<Chosen> chosen;
  bool keepPatterns = false;
  for (DWORD i = 0; i < count; ++i) {
    NvuUpdateItem& item = items[i];
    if ((item.action & kActionLeave) != 0) continue;
    if (item.klass == kClassProduct && (options & kDuplicateNoProduct) != 0) continue;
    const ManifestComponent* component = manifest->find(item.klass, item.type);
    // An item the manifest does not name is passed over without an error, and its result stays as
    // it was.
    if (!component) continue;
    if (item.klass == kClassPattern && (item.action & kActionKeepPatterns) != 0)
      keepPatterns = true;
    chosen.push_back({&item, component, true});
  }
  if ((options & kDuplicateUncovered) != 0) {
    for (const ManifestComponent& component : manifest->components) {
      // Starts out true for anything but a pattern, so only patterns can be added here. Items
      // count as naming a pattern whatever their action, so one marked kActionLeave does not come
      // back in this way.
      bool named = component.klass != kClassPattern;
      for (DWORD i = 0; i < count && !named; ++i)
        named = items[i].klass == component.klass && items[i].type == component.type;
      if (!named) chosen.push_back({nullptr, &component, true});
    }
  }
  std::size_t toFetch = 0;
  for (Chosen& one : chosen) {
    // An entry whose file is already there stays in the list: it is not fetched or landed, but its
    // older patterns are still pruned and its item still gets a result.
    if ((options & kDuplicateNoCache) == 0 && sameFile(target / one.component->file, *one.component))
      one.fetch = false;
    toFetch += one.fetch ? 1 : 0;
  }

  // Everything is fetched and checked before anything lands.
  Run run(callback, data);
  if (!run.report(kProgressDownloadStart, static_cast<DWORD>(toFetch))) return err::kCancelled;
  DWORD fetchedCount = 0;
  for (const Chosen& one : chosen) {
    if (!one.fetch) continue;
    const auto file = staging / one.component->file;
    auto digest = from->fetchWithDigest(one.component->file, file, none);
    if (!digest) return digest.code();
    // A single mismatch ends the whole run, while the target folder is still untouched.
    if (*digest != one.component->sha256) {
      platform::tracePrintf(platform::kTraceComponentPlatform, platform::kTraceLevelError,
                            "NvUpdate: %s does not match its digest: nothing duplicated",
                            one.component->file);
      return kStatusVerifyFailed;
    }
    if (!run.report(kProgressDownload, ++fetchedCount)) return err::kCancelled;
  }
  if (keepPatterns && manifest->incremental()) {
    if (!run.report(kProgressMergeCount, 1) || !run.report(kProgressMerge, 100) ||
        !run.report(kProgressMergeDone, 1))
      return err::kCancelled;
  }

  // From here on the folder changes, and the caller is not asked again whether to go on.
  for (const Chosen& one : chosen) {
    if (one.fetch) {
      if (const DWORD landed = land(staging / one.component->file, target, one.component->file))
        return landed;
    }
    if (one.component->klass == kClassPattern) {
      const bool keep = one.item && (one.item->action & kActionKeepPatterns) != 0;
      // At least 1, because `kept - 1` would wrap round at zero. An uncovered pattern has no item
      // and keeps only its new file.
      const std::size_t kept = keep ? std::max(1u, settings.keptPatterns) : 1;
      const auto files = patternFilesOfKind(target, one.component->file);
      for (std::size_t i = 0, index = 0; i < files.size(); ++i) {
        // The new file is skipped without being counted. With `kept` 3 and the files new, c, b, a
        // (newest first), c and b take index 0 and 1, both below 2, and stay; a has index 2 and is
        // removed.
        if (files[i] == one.component->file || index++ < kept - 1) continue;
        std::filesystem::remove(target / files[i], error);
      }
    }
    if (one.item) setResult(*one.item, *one.component, target);
  }
  // The signature, if staging holds one, goes in just before the manifest it belongs to.
  if (std::filesystem::exists(staging / kManifestSignatureName, error)) {
    if (const DWORD landed = land(staging / kManifestSignatureName, target, kManifestSignatureName))
      return landed;
  }
  if (const DWORD landed = land(staging / kManifestName, target, kManifestName)) return landed;
  // Told even when the caller no longer listens: the set has landed and cannot be cancelled.
  (void)run.report(kProgressDone, 0);
  return 0;
}

DWORD updateInfo(NvuUpdateItem* items, DWORD count, const std::filesystem::path& folder) {
  if ((items == nullptr && count != 0) || folder.empty()) return err::kInvalidParameter;
  std::error_code error;
  // Tested separately, so that a folder without a manifest gets a code of its own instead of a
  // read error.
  if (!std::filesystem::is_regular_file(folder / kManifestName, error)) return err::kFileNotFound;
  auto text = readManifestText(folder / kManifestName);
  if (!text) return text.code();
  auto manifest = parseManifest(*text);
  if (!manifest) return manifest.code();
  for (DWORD i = 0; i < count; ++i) {
    // Items the manifest does not name keep the values they came with.
    if (const ManifestComponent* component = manifest->find(items[i].klass, items[i].type))
      setResult(items[i], *component, folder);
  }
  return 0;
}

}  // namespace vg::nvupdate
