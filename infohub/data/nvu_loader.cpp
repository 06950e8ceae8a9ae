// The update loader: binding, counting and freeing the update library, and the calls forwarded
// to it.
#include "infohub/data/nvu_loader.h"

#include <atomic>
#include <mutex>

#include "infohub/thread_base.h"
#include "platform/core/text.h"
#include "platform/os/module.h"

namespace vg::infohub::nvu {

// Binds the update library once per process and passes calls through to it by table position. A
// row's index here equals the Entry value with which a forwarding function picks its pointer from
// the loader's atomic table. NvuLoadLibrary resolves the names under a mutex and counts
// references, and NvuFreeLibrary undoes the binding with the last one. A loading call wraps itself
// in these two, while a direct call relies on a reference its caller holds. Only the names are
// read below, so the other two columns must be kept in step by hand with the helper and failure
// value each function uses.
const std::array<EntryPoint, kEntryCount> kEntryPoints = {{
    {"NvuGetVersion", Forwarding::Direct, "text 0"},
    {"NvuUpdate", Forwarding::Loading, "53"},
    {"NvuDuplicate", Forwarding::Loading, "53"},
    {"NvuRollback", Forwarding::Loading, "53"},
    {"NvuIsRollbackable", Forwarding::Loading, "53"},
    {"NvuGetErrorString", Forwarding::Loading, "0"},
    {"NvuSetProperty", Forwarding::Direct, "0"},
    {"NvuSetConfig", Forwarding::Loading, "0"},
    {"NvuGetConfig", Forwarding::Loading, "0"},
    {"NvuGetRollbackInfo", Forwarding::Loading, "53"},
    {"NvuGetServer", Forwarding::Loading, "none"},
    {"NvuGetPatchInfo", Forwarding::Loading, "53"},
    {"NvuMakeVersionString", Forwarding::Loading, "none"},
    {"NvuMakeVersion", Forwarding::Loading, "0"},
    {"NvuClearCache", Forwarding::Loading, "53"},
    {"NvuGetPatternVer", Forwarding::Loading, "53"},
    {"NvuGetPatternVerEx", Forwarding::Loading, "53"},
    {"NvuGetEngineVer", Forwarding::Loading, "53"},
    {"NvuGetEngineVerEx", Forwarding::Loading, "53"},
    {"CreateServerIni", Forwarding::Loading, "0"},
    {"SetImpersonateHandle", Forwarding::Loading, "none"},
    {"NvuCreateContext", Forwarding::Direct, "0"},
    {"NvuReleaseContext", Forwarding::Direct, "none"},
    {"NvuMakeVersionBuildString", Forwarding::Loading, "none"},
    {"NvuMakeVersionBuild", Forwarding::Loading, "zeros"},
    {"NvuUpdateEx", Forwarding::Loading, "53"},
    {"NvuGetRollbackInfoEx", Forwarding::Loading, "53"},
    {"NvuRollbackEx", Forwarding::Loading, "53"},
    {"NvuGetPatchInfoEx", Forwarding::Loading, "53"},
    {"NvuSetPropertyEx", Forwarding::Direct, "0"},
    {"NvuGetPropertyEx", Forwarding::Direct, "0"},
    {"NvuAddTrusted", Forwarding::Loading, "53"},
    {"NvuDelTrusted", Forwarding::Loading, "53"},
    {"NvuEnumTrustedInfo", Forwarding::Loading, "53"},
    {"NvuDmpTrusted", Forwarding::Loading, "53"},
    {"NvuClearCacheEx", Forwarding::Loading, "0"},
    {"NvuGetLastError", Forwarding::Loading, "none"},
    {"NvuDuplicateEx", Forwarding::Loading, "53"},
    {"NvuGetUpdateInfo", Forwarding::Loading, "53"},
    {"NvuGetServerInfo", Forwarding::Loading, "53"},
    {"NvuMakeQorbePtnVersion", Forwarding::Loading, "zeros"},
    {"NvuMakeQorbePtnVersionString", Forwarding::Loading, "none"},
    {"NvuReloadSetting", Forwarding::Loading, "53"},
    {"NvuGetIncrementalInfo", Forwarding::Loading, "53"},
    {"NvuUnpublished", Forwarding::Loading, "53"},
}};

namespace {

// Positions in kEntryPoints.
enum Entry : std::size_t {
  // The order must follow kEntryPoints row by row: eGetErrorString is 5, and row 5 is
  // "NvuGetErrorString". A swapped pair would still compile and call the wrong function through
  // the wrong signature.
  eGetVersion, eUpdate, eDuplicate, eRollback, eIsRollbackable, eGetErrorString, eSetProperty,
  eSetConfig, eGetConfig, eGetRollbackInfo, eGetServer, eGetPatchInfo, eMakeVersionString,
  eMakeVersion, eClearCache, eGetPatternVer, eGetPatternVerEx, eGetEngineVer, eGetEngineVerEx,
  eCreateServerIni, eSetImpersonateHandle, eCreateContext, eReleaseContext,
  eMakeVersionBuildString, eMakeVersionBuild, eUpdateEx, eGetRollbackInfoEx, eRollbackEx,
  eGetPatchInfoEx, eSetPropertyEx, eGetPropertyEx, eAddTrusted, eDelTrusted, eEnumTrustedInfo,
  eDmpTrusted, eClearCacheEx, eGetLastError, eDuplicateEx, eGetUpdateInfo, eGetServerInfo,
  eMakeQorbePtnVersion, eMakeQorbePtnVersionString, eReloadSetting, eGetIncrementalInfo,
  eUnpublished, eCount
};
// Catches an entry added to or dropped from the enum alone. It does not check the order, nor a
// missing table row, which would leave a null name at the end of the array.
static_assert(eCount == kEntryCount);

constexpr DWORD kUnavailable = nvupdate::kStatusLibraryMissing;

// The loader's state. The mutex covers binding and freeing; the table's pointers are atomics
// so that a caller holding a reference reads them without it.
struct LoaderState {
  std::mutex mutex;
  platform::ModuleHandle module = nullptr;
  std::int32_t count = 0;
  // Filled and cleared with the mutex held, but read without it. A pointer read from here stays
  // callable only as long as a reference keeps the library bound.
  std::array<std::atomic<void*>, kEntryCount> table{};

  // The caller holds the mutex. The count is left alone because it is already 0 on both paths that
  // come here: a failed first binding and the last free. Relaxed stores are enough, since a null
  // publishes no other data.
  void clear() {
    module = nullptr;
    for (auto& entry : table) entry.store(nullptr, std::memory_order_relaxed);
  }
};
// A local static is built on the first call, and the language makes that thread-safe, so the
// loader also works when another static object's constructor uses it.
LoaderState& state() {
  static LoaderState loader;
  return loader;
}

// Gives null while the library is unbound. The cast checks nothing, so Function must be the exact
// signature of the library's entry. The acquire pairs with the release store in NvuLoadLibrary.
template <typename Function>
Function entry(Entry index) {
  return reinterpret_cast<Function>(state().table[index].load(std::memory_order_acquire));
}

// Loading forwarding: binds for the one call, or answers `failure`.
template <Entry I, typename Result, typename... Args>
Result loading(Result failure, Args... args) {
  // With a null folder this either binds the library from libraryFolder() or, when it is bound
  // already, just raises the count. A caller with its own reference sees 1, 2, 1; without one it
  // is 0, 1, 0, and the whole library is bound and freed for this single call.
  if (!NvuLoadLibrary(nullptr)) return failure;
  // Result and Args are deduced from the forwarding function's arguments and make up the called
  // signature. That is why failures are written as DWORD{0} or a cast nullptr: a bare 0 would call
  // the entry as one returning int. The mutex is not held here, so code running inside the call
  // may use the loader again without a deadlock.
  const Result result = entry<Result (*)(Args...)>(I)(args...);
  NvuFreeLibrary();
  return result;
}
template <Entry I, typename... Args>
void loadingVoid(Args... args) {
  // Without a result there is nothing to report a failed binding with: the call is silently
  // skipped and output arguments stay as the caller left them.
  if (!NvuLoadLibrary(nullptr)) return;
  entry<void (*)(Args...)>(I)(args...);
  NvuFreeLibrary();
}
// Direct forwarding: calls the entry while it is bound.
template <Entry I, typename Result, typename... Args>
Result direct(Result failure, Args... args) {
  // The pointer is read once, so the test and the call use the same value. No reference is taken,
  // so the caller's own must last until the call returns.
  const auto function = entry<Result (*)(Args...)>(I);
  return function ? function(args...) : failure;
}

}  // namespace

std::string composeLibraryPath(std::string_view folder, std::string_view name) {
  // Only one leading slash goes; the join below supplies the separator.
  if (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
  // This system's own separator is the slash, as a URL's; only a share keeps backslashes.
  const char separator = folder.starts_with("\\\\") ? '\\' : '/';
  // Exactly one kind of slash survives in the result. "\\srv\a/b" with "x.so" becomes
  // "\\srv\a\b\x.so", while "/opt\a" with "x.so" becomes "/opt/a/x.so".
  const char foreign = separator == '/' ? '\\' : '/';
  std::string path(folder);
  const bool ended = !path.empty() && (path.back() == '\\' || path.back() == '/');
  if (!ended) path += separator;
  path.append(name);
  // The 1 stands for a terminator, so 1023 characters is the longest result. The fallback starts
  // again from the original folder, without the added separator, and therefore has to come before
  // the slash conversion below.
  if (path.size() + 1 > kPathLimit) path = std::string(folder.substr(0, kPathLimit - 1));
  for (char& c : path) {
    if (c == foreign) c = separator;
  }
  return path;
}

std::string libraryFolder() {
  const auto folders = platform::moduleSearchFolders();
  for (const auto& folder : folders) {
    // The overload with an error code makes an unreadable or missing folder count as not holding
    // the library, instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / kLibraryName, error))
      return folder.lexically_normal().string();
  }
  // Without a hit the last folder searched is the answer, so a later load failure concerns a
  // definite path. An empty search list gives an empty string, which NvuLoadLibrary refuses.
  return folders.empty() ? std::string() : folders.back().lexically_normal().string();
}

int NvuLoadLibrary(const char* folderText) {
  const bool given = folderText && *folderText;
  std::string folder = given ? std::string(folderText) : std::string();
  // A bad folder is refused even when the library is already bound. Up to 1023 characters pass.
  if (given && (folder.front() != '/' || folder.size() + 1 > kPathLimit)) return 0;

  LoaderState& loader = state();
  std::lock_guard lock(loader.mutex);
  // The first binding wins: a later caller naming another folder gets a reference to the library
  // already bound, and its folder is not used.
  if (loader.module) {
    ++loader.count;
    return 1;
  }
  // No folder is the libraries' folder, never the current directory (the duplication changes
  // it); it is looked for only when the library is to be bound.
  if (!given) folder = libraryFolder();
  // Repeats the check for a folder that came from libraryFolder(), which may be empty or relative.
  if (folder.empty() || folder.front() != '/' || folder.size() + 1 > kPathLimit) return 0;
  auto module = platform::loadModule(composeLibraryPath(folder, kLibraryName));
  // The bound of 1022 leaves room for the added slash within the 1023 characters allowed. For
  // "/opt/x" both tries compose "/opt/x/libNvUpdate.so", since the join adds a separator itself,
  // but after the second one kFolderProperty receives "/opt/x/".
  if (!module && folder.size() <= kPathLimit - 2) {
    folder += '/';
    module = platform::loadModule(composeLibraryPath(folder, kLibraryName));
  }
  if (!module) return 0;
  // All or nothing: if the name in row 40 is missing, rows 0 to 39 are already stored, so the
  // failure path frees the module and nulls the table again.
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    auto symbol = platform::moduleSymbol(*module, kEntryPoints[i].name);
    if (!symbol) {
      (void)platform::freeModule(*module);
      loader.clear();
      return 0;
    }
    loader.table[i].store(*symbol, std::memory_order_release);
  }
  // The property is set through the table just filled and under the mutex, so the library must not
  // call back into the loader from it. Its result is ignored and does not undo the binding.
  loader.module = *module;
  (void)entry<DWORD (*)(const char*, const char*)>(eSetProperty)(kFolderProperty, folder.c_str());
  loader.count = 1;
  return 1;
}

void NvuFreeLibrary() {
  LoaderState& loader = state();
  std::lock_guard lock(loader.mutex);
  // An unmatched free must not touch a count that belongs to others. After two loads and two frees
  // the count is 0, and a third free ends here.
  if (loader.count <= 0 || !loader.module) {
    IsTrace(platform::kTraceLevelError,
                 "NvuFreeLibrary: no reference is held (count %d): nothing freed", loader.count);
    return;
  }
  // Only the step from 1 to 0 unloads. Clearing the table afterwards makes direct calls answer
  // their failure value again.
  if (--loader.count == 0) {
    (void)platform::freeModule(loader.module);
    loader.clear();
  }
}

std::int32_t NvuLoadCount() {
  std::lock_guard lock(state().mutex);
  return state().count;
}

bool NvuIsBound() {
  std::lock_guard lock(state().mutex);
  return state().module != nullptr;
}

// ---- Forwarding calls -----------------------------------------------------------------------

const char* NvuGetVersion() {
  return direct<eGetVersion>(static_cast<const char*>("0"));
}
DWORD NvuUpdate(BYTE* block, const char* console, DWORD port, NvuProgressCallback callback,
                void* data, Word context, Word reserved) {
  return loading<eUpdate>(kUnavailable, block, console, port, callback, data, context, reserved);
}
DWORD NvuDuplicate(Word a, Word b, Word c, Word d, Word e, Word f) {
  return loading<eDuplicate>(kUnavailable, a, b, c, d, e, f);
}
DWORD NvuRollback(Word a, Word b, Word c, Word d) {
  return loading<eRollback>(kUnavailable, a, b, c, d);
}
DWORD NvuIsRollbackable(const NvuRollbackQuery* query, DWORD word) {
  return loading<eIsRollbackable>(kUnavailable, query, word);
}
const char* NvuGetErrorString(DWORD code) {
  // The cast gives the called function its const char* result type; a bare nullptr would deduce
  // std::nullptr_t.
  return loading<eGetErrorString>(static_cast<const char*>(nullptr), code);
}
DWORD NvuSetProperty(const char* name, const char* value) {
  return direct<eSetProperty>(DWORD{0}, name, value);
}
DWORD NvuSetConfig(Word a, Word b) {
  return loading<eSetConfig>(DWORD{0}, a, b);
}
DWORD NvuGetConfig(Word a, Word b, Word c) {
  return loading<eGetConfig>(DWORD{0}, a, b, c);
}
DWORD NvuGetRollbackInfo(Word a, Word b) {
  return loading<eGetRollbackInfo>(kUnavailable, a, b);
}
void NvuGetServer(NvuServerCallback callback, void* data) {
  loadingVoid<eGetServer>(callback, data);
}
DWORD NvuGetPatchInfo(Word a, Word b, Word c) {
  return loading<eGetPatchInfo>(kUnavailable, a, b, c);
}
void NvuMakeVersionString(Word a, Word b, Word c) {
  loadingVoid<eMakeVersionString>(a, b, c);
}
DWORD NvuMakeVersion(Word a) {
  return loading<eMakeVersion>(DWORD{0}, a);
}
DWORD NvuClearCache() {
  return loading<eClearCache>(kUnavailable);
}
DWORD NvuGetPatternVer(Word a, Word b) {
  return loading<eGetPatternVer>(kUnavailable, a, b);
}
DWORD NvuGetPatternVerEx(Word a, Word b, Word c) {
  return loading<eGetPatternVerEx>(kUnavailable, a, b, c);
}
DWORD NvuGetEngineVer(Word a, Word b) {
  return loading<eGetEngineVer>(kUnavailable, a, b);
}
DWORD NvuGetEngineVerEx(Word a, Word b, Word c) {
  return loading<eGetEngineVerEx>(kUnavailable, a, b, c);
}
DWORD CreateServerIni(Word a, Word b) {
  return loading<eCreateServerIni>(DWORD{0}, a, b);
}
void SetImpersonateHandle(Word a) {
  loadingVoid<eSetImpersonateHandle>(a);
}
Word NvuCreateContext(Word a) {
  // A loading call would drop its reference before the context could be used, and with the last
  // reference the library would be gone. The caller therefore keeps one from here until after
  // NvuReleaseContext.
  return direct<eCreateContext>(Word{0}, a);
}
void NvuReleaseContext(Word context) {
  // Written out because direct() needs a failure value to return, which a void function has not.
  // Unbound, the release does nothing.
  if (const auto function = entry<void (*)(Word)>(eReleaseContext)) function(context);
}
void NvuMakeVersionBuildString(NvuVersion version, char* text, DWORD size) {
  loadingVoid<eMakeVersionBuildString>(version, text, size);
}
NvuVersion NvuMakeVersionBuild(const char* text) {
  // An unbound library gives an all-zero version, which the result alone does not tell apart from
  // a text the library itself turns into zeros.
  return loading<eMakeVersionBuild>(NvuVersion{}, text);
}
DWORD NvuUpdateEx(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source, DWORD mode,
                  nvupdate::NvuCallback callback, const void* data, Word context) {
  return loading<eUpdateEx>(kUnavailable, items, count, source, mode, callback, data, context);
}
DWORD NvuGetRollbackInfoEx(NvuUpdateItem* item, DWORD count, Word context) {
  return loading<eGetRollbackInfoEx>(kUnavailable, item, count, context);
}
DWORD NvuRollbackEx(NvuUpdateItem* items, DWORD count, DWORD mode, nvupdate::NvuCallback callback,
                    const void* data, Word context) {
  return loading<eRollbackEx>(kUnavailable, items, count, mode, callback, data, context);
}
DWORD NvuGetPatchInfoEx(Word a, Word b, Word c, Word d) {
  return loading<eGetPatchInfoEx>(kUnavailable, a, b, c, d);
}
DWORD NvuSetPropertyEx(const char* name, const char* value, DWORD reserved) {
  return direct<eSetPropertyEx>(DWORD{0}, name, value, reserved);
}
DWORD NvuGetPropertyEx(const char* name, char* value, DWORD size) {
  return direct<eGetPropertyEx>(DWORD{0}, name, value, size);
}
DWORD NvuAddTrusted(Word a, Word b) {
  return loading<eAddTrusted>(kUnavailable, a, b);
}
DWORD NvuDelTrusted(Word a, Word b) {
  return loading<eDelTrusted>(kUnavailable, a, b);
}
DWORD NvuEnumTrustedInfo(Word a, Word b, Word c) {
  return loading<eEnumTrustedInfo>(kUnavailable, a, b, c);
}
DWORD NvuDmpTrusted(Word a) {
  return loading<eDmpTrusted>(kUnavailable, a);
}
DWORD NvuClearCacheEx(Word context) {
  // Answers 0 when the library cannot be bound, where NvuClearCache answers kUnavailable, so the
  // two results cannot share one check.
  return loading<eClearCacheEx>(DWORD{0}, context);
}
void NvuGetLastError(Word a, Word b) {
  loadingVoid<eGetLastError>(a, b);
}
DWORD NvuDuplicateEx(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source, DWORD options,
                     NvuProgressCallback callback, void* data, Word context, Word reserved) {
  return loading<eDuplicateEx>(kUnavailable, items, count, source, options, callback, data,
                               context, reserved);
}
DWORD NvuGetUpdateInfo(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source, Word a, Word b,
                       Word c, Word context, Word d) {
  return loading<eGetUpdateInfo>(kUnavailable, items, count, source, a, b, c, context, d);
}
DWORD NvuGetServerInfo(Word a, Word b, Word c) {
  return loading<eGetServerInfo>(kUnavailable, a, b, c);
}
NvuVersion NvuMakeQorbePtnVersion(Word a) {
  return loading<eMakeQorbePtnVersion>(NvuVersion{}, a);
}
void NvuMakeQorbePtnVersionString(NvuVersion version, Word a, Word b) {
  loadingVoid<eMakeQorbePtnVersionString>(version, a, b);
}
DWORD NvuReloadSetting() {
  return loading<eReloadSetting>(kUnavailable);
}
DWORD NvuGetIncrementalInfo(Word a, Word b, Word c) {
  return loading<eGetIncrementalInfo>(kUnavailable, a, b, c);
}
DWORD NvuUnpublished() {
  return loading<eUnpublished>(kUnavailable);
}

}  // namespace vg::infohub::nvu
