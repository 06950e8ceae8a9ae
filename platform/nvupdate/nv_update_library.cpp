// libNvUpdate: the update library's entry points (C calling convention, loaded by name). The
// calls the updater makes work; the others answer as a library without that feature would.
#include <map>
#include <mutex>
#include <string>

#include "platform/core/export.h"
#include "platform/core/text.h"
#include "platform/nvupdate/component_update.h"
#include "platform/nvupdate/nv_update.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace {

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

// ---- Entry points of features this library does not have --------------------------------------

VG_EXTERN_C_EXPORT DWORD NvuUpdate(Word, Word, Word, Word, Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuDuplicate(Word, Word, Word, Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuRollback(Word, Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuIsRollbackable(Word, Word) {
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
VG_EXTERN_C_EXPORT void NvuGetServer(Word, Word) {}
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
VG_EXTERN_C_EXPORT DWORD NvuDuplicateEx(Word, Word, Word, Word, Word, Word, Word, Word) {
  return kNotAvailable;
}
VG_EXTERN_C_EXPORT DWORD NvuGetUpdateInfo(Word, Word, Word, Word, Word, Word, Word, Word) {
  return kNotAvailable;
}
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
