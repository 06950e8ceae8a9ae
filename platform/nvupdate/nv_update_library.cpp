// libNvUpdate: the update library's entry points (C calling convention, loaded by name). The
// calls the updater makes work; the others answer as a library without that feature would.
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "platform/core/export.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/nvupdate/component_duplication.h"
#include "platform/nvupdate/component_store.h"
#include "platform/nvupdate/component_update.h"
#include "platform/nvupdate/nv_update.h"
#include "platform/nvupdate/update_block.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace {

using vg::BOOL;
using vg::BYTE;
using vg::DWORD;
using namespace vg::nvupdate;

// The folder the updater works in ("PatchWavePath"); the set is fetched below it.
constexpr char kWorkFolderProperty[] = "PatchWavePath";
// A PEM public key file that replaces the configured one for this process ("": no key); for
// callers and tests that keep their own key.
constexpr char kPublicKeyProperty[] = "ManifestPublicKey";
// "1": a set in a folder of this computer may come without a signature (traced as a warning).
// Set (not empty), the property wins over the configuration's value of the same name in
// [CodeSigning].
constexpr char kAllowUnsignedFolderSets[] = "AllowUnsignedFolderSets";
// Seconds without a byte before a URL source counts as stalled.
constexpr char kStallProperty[] = "StallSeconds";
constexpr char kDownloadFolderName[] = "NvuDownload";
constexpr char kSigningSection[] = "CodeSigning";
// Pattern files of one kind a duplication keeps for items that ask for it.
constexpr char kKeptPatternsProperty[] = "KeptPatternMaxCount";
constexpr unsigned kDefaultKeptPatterns = 7;
// The update servers NvuGetServer lists: [NvUpdate] Server1, Server2, … of the product
// configuration, up to the first missing one.
constexpr char kServerSection[] = "NvUpdate";
constexpr int kMaxServers = 64;
constexpr char kDefaultPublicKey[] = "codesign/publisher-key.pem";

std::mutex g_mutex;
std::map<std::string, std::string> g_properties;

std::string property(const std::string& name, bool* found = nullptr) {
  std::lock_guard lock(g_mutex);
  const auto it = g_properties.find(name);
  if (found) *found = it != g_properties.end();
  return it == g_properties.end() ? std::string() : it->second;
}

// The manifest key: the property when set, else [CodeSigning] PublicKey of the product
// configuration (relative to its folder) when that file exists.
std::filesystem::path publicKeyFile() {
  bool set = false;
  const std::string chosen = property(kPublicKeyProperty, &set);
  if (set) return chosen;
  std::filesystem::path file = vg::platform::ini::readString(
      vg::platform::productConfigFile(), kSigningSection, "PublicKey", kDefaultPublicKey);
  if (file.is_relative()) file = vg::platform::configDir() / file;
  std::error_code error;
  return std::filesystem::is_regular_file(file, error) ? file : std::filesystem::path();
}

UpdateSettings settingsFor(const NvuUpdateItem* items, DWORD count) {
  UpdateSettings settings;
  std::filesystem::path work = property(kWorkFolderProperty);
  if (work.empty() && count > 0) {
    const NvuTargetInfo* target = targetOf(items[0]);
    if (target && target->folder) work = target->folder;
  }
  if (!work.empty()) settings.downloadFolder = work / kDownloadFolderName;
  settings.publicKeyFile = publicKeyFile();
  const std::string allow = property(kAllowUnsignedFolderSets);
  settings.allowUnsignedLocalFolder =
      !allow.empty() ? std::atoi(allow.c_str()) != 0
          : vg::platform::ini::readInt(vg::platform::productConfigFile(), kSigningSection,
                                       kAllowUnsignedFolderSets, 0) != 0;
  const std::string stall = property(kStallProperty);
  if (!stall.empty()) settings.url.stallSeconds = std::max(1L, std::atol(stall.c_str()));
  const long kept = std::atol(property(kKeptPatternsProperty).c_str());
  settings.keptPatterns = kept >= 1 && kept <= 99 ? static_cast<unsigned>(kept)
                                                  : kDefaultKeptPatterns;
  return settings;
}

DWORD setProperty(const char* name, const char* value) {
  if (!name || !*name) return vg::err::kInvalidParameter;
  std::lock_guard lock(g_mutex);
  g_properties[name] = value ? value : "";
  return 0;
}

NvuVersion parseVersionText(const char* text) {
  // "major.minor.build": the version word holds major and minor in its high bytes.
  DWORD parts[3] = {};
  int index = 0;
  for (const char* p = text ? text : ""; *p && index < 3; ++p) {
    if (*p >= '0' && *p <= '9') {
      parts[index] = parts[index] * 10 + static_cast<DWORD>(*p - '0');
    } else if (*p == '.' || *p == '-') {
      ++index;
    } else {
      break;
    }
  }
  return {(parts[0] & 0xFF) << 24 | (parts[1] & 0xFF) << 16, parts[2], 0};
}

constexpr DWORD kNotAvailable = kStatusLibraryMissing;
using Word = std::uintptr_t;

}  // namespace

// ---- The calls this library carries out ----------------------------------------------------

VG_EXTERN_C_EXPORT const char* NvuGetVersion() {
  return "1.0";
}

VG_EXTERN_C_EXPORT DWORD NvuSetProperty(const char* name, const char* value) {
  return setProperty(name, value);
}

VG_EXTERN_C_EXPORT DWORD NvuSetPropertyEx(const char* name, const char* value, DWORD) {
  return setProperty(name, value);
}

// Copies the property's value (terminated, cut to the buffer); 0, or 2 when it is not set.
VG_EXTERN_C_EXPORT DWORD NvuGetPropertyEx(const char* name, char* value, DWORD size) {
  bool found = false;
  const std::string text = property(name ? name : "", &found);
  if (!found) return vg::err::kFileNotFound;
  if (value && size > 0) vg::platform::copyToField(std::span<char>(value, size), text);
  return 0;
}

VG_EXTERN_C_EXPORT Word NvuCreateContext(Word) {
  return 1;
}

VG_EXTERN_C_EXPORT void NvuReleaseContext(Word) {}

VG_EXTERN_C_EXPORT DWORD NvuUpdateEx(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source,
                                     DWORD, NvuCallback callback, const void*, Word) {
  return updateComponents(items, count, source, callback, settingsFor(items, count));
}

VG_EXTERN_C_EXPORT DWORD NvuRollbackEx(NvuUpdateItem* items, DWORD count, DWORD, NvuCallback,
                                       const void*, Word) {
  return rollbackComponents(items, count);
}

VG_EXTERN_C_EXPORT DWORD NvuGetRollbackInfoEx(NvuUpdateItem* item, DWORD count, Word) {
  if (!item || count != 1) return vg::err::kInvalidParameter;
  return rollbackInfo(*item);
}

VG_EXTERN_C_EXPORT NvuVersion NvuMakeVersionBuild(const char* text) {
  return parseVersionText(text);
}

// "major.minor.build" of a version triple, cut to the buffer.
VG_EXTERN_C_EXPORT void NvuMakeVersionBuildString(NvuVersion version, char* text, DWORD size) {
  if (!text || size == 0) return;
  const std::string formatted = std::to_string(version.version >> 24) + "." +
                                std::to_string((version.version >> 16) & 0xFF) + "." +
                                std::to_string(version.build);
  vg::platform::copyToField(std::span<char>(text, size), formatted);
}

VG_EXTERN_C_EXPORT DWORD NvuClearCacheEx(Word) {
  return 0;
}

// Copies the chosen components of the source's set into the items' folder (component_duplication.h):
// the option bits kDuplicateNoProduct, kDuplicateNoCache and kDuplicateUncovered are honoured,
// the others ignored. Fetched below PatchWavePath ("NvuDuplicate"), else beside the folder.
VG_EXTERN_C_EXPORT DWORD NvuDuplicateEx(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source,
                                        DWORD options, NvuProgressCallback callback, void* data,
                                        Word, Word) {
  UpdateSettings settings = settingsFor(items, 0);
  const std::filesystem::path work = property(kWorkFolderProperty);
  const NvuTargetInfo* target = count > 0 && items ? targetOf(items[0]) : nullptr;
  if (!work.empty()) {
    settings.downloadFolder = work / "NvuDuplicate";
  } else if (target && target->folder && *target->folder) {
    const std::filesystem::path folder(target->folder);
    settings.downloadFolder = folder.parent_path() / (folder.filename().string() + ".NvuDuplicate");
  }
  applyProxy(source, settings.url);
  const DWORD result = duplicateComponents(items, count, source, options, callback, data, settings);
  // The source's account and the proxy's stay out of the trace; a URL loses one written into it.
  vg::platform::tracePrintf(vg::platform::kTraceComponentPlatform,
                            result == 0 ? vg::platform::kTraceLevelInfo
                                        : vg::platform::kTraceLevelError,
                            "NvUpdate: duplication from %s (options 0x%x): %u",
                            traceableSource(source && source->folder ? source->folder : ""),
                            options, result);
  return result;
}

// The versions and paths of the items' components in the set of the source folder.
VG_EXTERN_C_EXPORT DWORD NvuGetUpdateInfo(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source,
                                          Word, Word, Word, Word, Word) {
  if (!source || !source->folder || !*source->folder) return vg::err::kInvalidParameter;
  return updateInfo(items, count, source->folder);
}

// 0 when the component the query names has a kept version in its folder, else 2.
VG_EXTERN_C_EXPORT DWORD NvuIsRollbackable(const NvuRollbackQuery* query, DWORD) {
  if (!query) return vg::err::kInvalidParameter;
  const std::string folder(query->folder, strnlen(query->folder, sizeof query->folder));
  if (folder.empty()) return vg::err::kInvalidParameter;
  return ComponentStore(folder).rollbackRecord(query->klass, query->type) ? 0
                                                                           : vg::err::kFileNotFound;
}

// One callback per configured update server, until the callback answers false.
VG_EXTERN_C_EXPORT void NvuGetServer(NvuServerCallback callback, void* data) {
  if (!callback) return;
  const auto file = vg::platform::productConfigFile();
  for (int i = 1; i <= kMaxServers; ++i) {
    const std::string server =
        vg::platform::ini::readString(file, kServerSection, "Server" + std::to_string(i), "");
    if (server.empty() || !callback(server.c_str(), data)) return;
  }
}

namespace {
// NvuUpdate's progress goes to the caller's callback with its data; the component update
// reports through a callback without data, so the pair is kept for the calling thread.
thread_local NvuProgressCallback t_callback = nullptr;
thread_local void* t_callbackData = nullptr;
BOOL forwardProgress(DWORD code, void* parameter) {
  if (!t_callback) return vg::kTrue;
  DWORD value = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
  return t_callback(code, &value, t_callbackData);
}
}  // namespace

// Updates the components of the block's folder from the block's source (update_block.h) and
// fills its result area: the new version of each component that changed, and the result.
VG_EXTERN_C_EXPORT DWORD NvuUpdate(BYTE* block, const char*, DWORD, NvuProgressCallback callback,
                                   void* data, Word, Word) {
  if (!block) return vg::err::kInvalidParameter;
  const auto read = readUpdateBlock(std::span<const BYTE>(block, kUpdateBlockSize));
  NvuResultRecord result{};
  DWORD status = vg::err::kInvalidParameter;
  if (read) {
    const std::string folder = read->folder;
    NvuTargetInfo target{folder.c_str(), nullptr, nullptr, 0, 0};
    const DWORD classes = read->classes != 0 ? read->classes : 7;
    NvuUpdateItem items[3]{};
    const DWORD kinds[3][3] = {{kClassProduct, 470, 1}, {kClassEngine, 16, 2},
                               {kClassPattern, 4, 4}};
    for (int i = 0; i < 3; ++i) {
      items[i].klass = kinds[i][0];
      items[i].type = kinds[i][1];
      items[i].action = (classes & kinds[i][2]) != 0 ? kActionUpdate : kActionLeave;
      items[i].platform = kPlatformWord;
      setTarget(items[i], &target);
    }
    items[1].installed.version = read->engineVersion;
    items[2].installed.version = read->patternVersion;
    NvuSourceInfo source = read->sourceInfo();
    UpdateSettings settings = settingsFor(items, 3);
    applyProxy(&source, settings.url);
    t_callback = callback;
    t_callbackData = data;
    status = updateComponents(items, 3, &source, callback ? forwardProgress : nullptr, settings);
    t_callback = nullptr;
    t_callbackData = nullptr;
    const auto changed = [](const NvuUpdateItem& item) {
      return item.action == kActionUpdate &&
                     (item.result.version != item.installed.version ||
                      item.result.build != item.installed.build)
                 ? item.result.version
                 : 0;
    };
    result.programVersion = changed(items[0]);
    result.engineVersion = changed(items[1]);
    result.patternVersion = changed(items[2]);
  }
  result.result = status;
  std::memcpy(block + kUpdateBlockResult, &result, sizeof result);
  return status;
}

// ---- Entry points of features this library does not have --------------------------------------

VG_EXTERN_C_EXPORT DWORD NvuDuplicate(Word, Word, Word, Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuRollback(Word, Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT const char* NvuGetErrorString(DWORD) {
  return nullptr;
}
VG_EXTERN_C_EXPORT DWORD NvuSetConfig(Word, Word) {
  return 0;
}
VG_EXTERN_C_EXPORT DWORD NvuGetConfig(Word, Word, Word) {
  return 0;
}
VG_EXTERN_C_EXPORT DWORD NvuGetRollbackInfo(Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuGetPatchInfo(Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT void NvuMakeVersionString(Word, Word, Word) {}
VG_EXTERN_C_EXPORT DWORD NvuMakeVersion(Word) {
  return 0;
}
VG_EXTERN_C_EXPORT DWORD NvuClearCache() {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuGetPatternVer(Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuGetPatternVerEx(Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuGetEngineVer(Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuGetEngineVerEx(Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD CreateServerIni(Word, Word) {
  return 0;
}
VG_EXTERN_C_EXPORT void SetImpersonateHandle(Word) {}
VG_EXTERN_C_EXPORT DWORD NvuGetPatchInfoEx(Word, Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuAddTrusted(Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuDelTrusted(Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuEnumTrustedInfo(Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuDmpTrusted(Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT void NvuGetLastError(Word, Word) {}
VG_EXTERN_C_EXPORT DWORD NvuGetServerInfo(Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT NvuVersion NvuMakeQorbePtnVersion(Word) {
  return {};
}
VG_EXTERN_C_EXPORT void NvuMakeQorbePtnVersionString(NvuVersion, Word, Word) {}
VG_EXTERN_C_EXPORT DWORD NvuReloadSetting() {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuGetIncrementalInfo(Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuUnpublished() {
  return kNotAvailable;
}
