// The patch-information cache and the update library's answers about the shared update folder.
#include "infohub/data/patch_info.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "infohub/common_exports.h"
#include "infohub/data/nvu_loader.h"
#include "infohub/data/self_update.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/os/module.h"

namespace vg::infohub {
namespace {

using nvupdate::NvuResultRecord;
using nvupdate::NvuSourceInfo;
using nvupdate::NvuTargetInfo;
using nvupdate::NvuUpdateItem;
using nvupdate::NvuVersion;

constexpr DWORD kFifthKeyWord = 11;
// The largest number the dotted text of a pattern shows: it prints as 99.999.99.
constexpr DWORD kPatternCut = 9999999;
constexpr DWORD kLibraryMissing = nvupdate::kStatusLibraryMissing;

// The part of a cache key that differs by component. FillPatchInfoKeys adds the language and
// kFifthKeyWord, so a change here changes which cached entries a caller's key can match.
struct ComponentKey {
  DWORD type;
  DWORD product;
  DWORD platform;
};
// The row order is the reply order. Type picks the library class through ClassOf, and product is
// passed on as the item's type. The row with type 1 and product 4 is also the one whose version
// ends up in g_patternVersion.
constexpr ComponentKey kComponents[kPatchInfoComponents] = {
    {1, 4, 5121},          {2, 16, 5121},         {2, 4096, 5121},       {3, 470, 5121},
    {2, 32, 5121},         {2, 0x21080000, 5121}, {2, 0x21100000, 5121}, {2, 0x21000080, 5121},
    {1, 2048, 5121},       {1, 0x20000400, 5121}, {3, 21, 1}};

// The cache and what was last seen of the folder. The two remembered words are read and written
// by any request thread without the cache's lock.
std::mutex g_patchInfoLock;
// Guarded by g_patchInfoLock. GetAllPatchInfo fills it and keeps at most one entry per key.
std::vector<PatchInfo> g_PatchInfoArray;
// 0 means that no time is remembered. ServerIniTime also answers 0 for a file it cannot read, and
// IsNewServerIni does not store that answer.
std::atomic<std::int64_t> g_serverIniTime{0};
// Not reset by ClearPatchInfo, so it keeps the last loaded number while the cache is empty or a
// reload fails.
std::atomic<DWORD> g_patternVersion{0};

using GetUpdateInfoFn = DWORD (*)(NvuUpdateItem*, DWORD, NvuSourceInfo*, std::size_t,
                                  std::size_t, std::size_t, std::size_t, std::size_t);
using CreateContextFn = std::size_t (*)(std::size_t);
using ReleaseContextFn = void (*)(std::size_t);
using IsRollbackableFn = DWORD (*)(const nvupdate::NvuRollbackQuery*, DWORD);
using GetServerFn = void (*)(nvupdate::NvuServerCallback, void*);
using GetRollbackInfoExFn = DWORD (*)(NvuUpdateItem*, DWORD, std::size_t);

// The update library, loaded for one function's work and freed at its end.
class Library {
 public:
  // A failed load does not throw: the object exists with a null handle and the code in m_error, so
  // callers test Loaded() first.
  Library() {
    auto loaded = platform::loadModule("NvUpdate");
    if (loaded) {
      m_module = *loaded;
    } else {
      m_error = loaded.code();
    }
  }
  // Function pointers taken from the handle are usable only while a reference to the library is
  // held, so the object has to outlive the calls made through them.
  ~Library() {
    if (m_module != nullptr) (void)platform::freeModule(m_module);
  }
  // A copy would free the same reference a second time.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool Loaded() const { return m_module != nullptr; }
  DWORD Error() const { return m_error; }
  platform::ModuleHandle Handle() const { return m_module; }

 private:
  platform::ModuleHandle m_module{nullptr};
  DWORD m_error = 0;
};

// Gives null both for a null module and for a missing export. The cast checks nothing, so the
// caller must name the export's real signature; Resolve with void* merely tests whether an export
// exists.
template <typename Function>
Function Resolve(platform::ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  auto symbol = platform::moduleSymbol(module, name);
  return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
}

// Version, path and the present flag are left out, so a newer answer for the same component counts
// as equal and replaces the older one.
bool SameKey(const PatchInfo& a, const PatchInfo& b) {
  return a.Type == b.Type && a.ProductID == b.ProductID && a.language == b.language &&
         a.platform == b.platform && a.fifth == b.fifth;
}

// Every type other than 1 and 2 becomes the product class, type 3 of the component table among
// them.
DWORD ClassOf(DWORD type) {
  switch (type) {
    case 1: return nvupdate::kClassPattern;
    case 2: return nvupdate::kClassEngine;
    default: return nvupdate::kClassProduct;
  }
}

// Copies a text the library may have left unterminated into a field, cut to fit.
template <std::size_t N>
void CopyCut(char (&field)[N], const char* text, std::size_t textBytes) {
  // At most N - 1 characters are taken, and the cleared field supplies the terminator: a 36-byte
  // field keeps up to 35. The text must not lie inside the field, which is cleared before the
  // copy.
  const std::size_t length = std::min(::strnlen(text, textBytes), N - 1);
  std::memset(field, 0, N);
  std::memcpy(field, text, length);
}

// The count is only compared for equality, so its epoch and unit do not matter. The error_code
// overload turns a missing file into 0 instead of an exception.
std::int64_t ServerIniTime() {
  std::error_code error;
  const auto written =
      std::filesystem::last_write_time(common_exports::SharedUpdateFolder() / "server.ini", error);
  if (error) return 0;
  return written.time_since_epoch().count();
}

}  // namespace

void FillPatchInfoKeys(PatchInfo* entries, std::size_t count) {
  const DWORD language = common_exports::XwLanguage();
  // A count above 11 is cut, and entries past the eleventh stay as the caller left them.
  for (std::size_t i = 0; i < std::min(count, kPatchInfoComponents); ++i) {
    entries[i] = PatchInfo{};
    entries[i].Type = kComponents[i].type;
    entries[i].ProductID = kComponents[i].product;
    entries[i].language = language;
    entries[i].platform = kComponents[i].platform;
    entries[i].fifth = kFifthKeyWord;
  }
}

namespace {
// One reference the process keeps from start-up to its end, so that each call's own load and
// free only count instead of mapping the library and its dependencies anew.
std::mutex g_residentLock;
platform::ModuleHandle g_resident{nullptr};
}  // namespace

void InitPatchInfoLock() {
  std::lock_guard lock(g_residentLock);
  // A second start-up call must not take another reference, because DeletePatchInfoLock gives back
  // just one.
  if (g_resident != nullptr) return;
  // A failed load is left for later: g_resident stays null and each function's own load reports
  // the error.
  if (auto loaded = platform::loadModule("NvUpdate")) g_resident = *loaded;
}

void DeletePatchInfoLock() {
  std::lock_guard lock(g_residentLock);
  if (g_resident != nullptr) (void)platform::freeModule(g_resident);
  // The null makes a repeated call harmless and lets InitPatchInfoLock take a new reference.
  g_resident = nullptr;
}

void InitPatchInfo() {
  // With 0 remembered, the call below stores the file's current time. If the file cannot be read,
  // 0 stays and the first time read later counts as new.
  g_serverIniTime = 0;
  (void)IsNewServerIni();
}

void ClearPatchInfo() {
  std::lock_guard lock(g_patchInfoLock);
  // The swap also gives the memory back, which clear() need not do.
  std::vector<PatchInfo>().swap(g_PatchInfoArray);
}

// The answer holds only for the moment of the lock; another thread may fill or clear the cache
// right after it.
BOOL IsPatchInfoEmpty() {
  std::lock_guard lock(g_patchInfoLock);
  return g_PatchInfoArray.empty() ? kTrue : kFalse;
}

DWORD IsNewServerIni() {
  const std::int64_t now = ServerIniTime();
  if (now == 0) return 0;
  // Comparing and storing are one atomic step, so of two threads that see the same new time only
  // one gets 1. An older time also counts as a change.
  return g_serverIniTime.exchange(now) != now ? 1 : 0;
}

// Takes no lock itself; GetAllPatchInfo calls it with g_patchInfoLock held. The entries need their
// keys filled in, and they are changed only after the library has answered with success.
DWORD GetUpdateInfo(void* library, NvuSourceInfo* source, PatchInfo* entries, DWORD count,
                    std::size_t context) {
  const auto module = static_cast<platform::ModuleHandle>(library);
  const auto getUpdateInfo = Resolve<GetUpdateInfoFn>(module, "NvuGetUpdateInfo");
  const auto makeVersion = Resolve<MakeVersionText>(module, "NvuMakeVersionBuildString");
  // Both exports are needed before the query starts, since an answer without the version formatter
  // could not be turned into entries.
  if (getUpdateInfo == nullptr || makeVersion == nullptr) {
    IsTrace(platform::kTraceLevelError, "GetUpdateInfo: GetProcAddress NvuGetUpdateInfo fail [%d]",
            err::kProcNotFound);
    return err::kProcNotFound;
  }
  std::vector<NvuUpdateItem> items(count);
  for (DWORD i = 0; i < count; ++i) {
    items[i] = NvuUpdateItem{};
    // The words change names here: Type becomes the class and ProductID the item's type, so the
    // key {2, 16} is asked as engine 16.
    items[i].klass = ClassOf(entries[i].Type);
    items[i].type = entries[i].ProductID;
    items[i].action = nvupdate::kActionLeave;
    // Only products are asked by language and platform; the other items keep their initial values
    // there.
    if (entries[i].Type == 3) {
      items[i].language = entries[i].language;
      items[i].platform = entries[i].platform;
    }
  }
  const DWORD result = getUpdateInfo(items.data(), count, source, 0, 0, 0, context, 0);
  IsTrace(platform::kTraceLevelInfo, "GetUpdateInfo: NvuGetUpdateInfo()=[%d]", result);
  if (result != err::kSuccess) return result;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD pattern = PatchInfoFromItem(&entries[i], items[i], makeVersion);
    // The other type 1 components, such as 2048, must not overwrite the remembered pattern
    // version. The stored number is the one after the cut.
    if (entries[i].Type == 1 && entries[i].ProductID == 4) g_patternVersion = pattern;
  }
  return err::kSuccess;
}

// Uses no shared state. Type and ProductID of the entry must already be set, because they choose
// the format of the text.
DWORD PatchInfoFromItem(PatchInfo* entry, const NvuUpdateItem& item, MakeVersionText makeVersion) {
  DWORD v = item.result.version;
  char text[260] = {};
  if (entry->Type == 1) {
    // 1000 prints as "1000" and 1001 already goes to the dotted form. ProductID 2048 stays a plain
    // number at any size and is not cut.
    if (v <= 1000 || entry->ProductID == 2048) {
      std::snprintf(text, sizeof text, "%u", v);
    } else {
      if (v > kPatternCut) {
        IsTrace(platform::kTraceLevelError, "GetUpdateInfo: pattern number exceed max number[%d]",
                v);
        v = kPatternCut;
      }
      // 1234567 gives 12, 12345 % 1000 = 345 and 67, so "12.345.67". Only the last group is
      // padded: 100105 gives "1.1.05".
      std::snprintf(text, sizeof text, "%u.%u.%02u", v / 100000, (v / 100) % 1000, v % 100);
    }
  } else if (makeVersion != nullptr) {
    makeVersion(item.result, text, 259);
    // Ends the text even if the library used all 259 bytes.
    text[259] = '\0';
  }
  CopyCut(entry->version, text, sizeof text);
  // Decided by the version word and not by the text: a pattern of version 0 has the text "0" but
  // counts as not present.
  entry->present = v > 0 ? 1 : 0;
  CopyCut(entry->FullPath, item.path, sizeof item.path);
  return v;
}

// Answers are collected in a local array and merged only on success, so a failed query leaves the
// cache as it was. The caller must not hold g_patchInfoLock, which is taken here and is not
// recursive.
void GetAllPatchInfo() {
  IsTrace(platform::kTraceLevelInfo, "GetAllPatchInfo() begin");
  PatchInfo entries[kPatchInfoComponents];
  FillPatchInfoKeys(entries, kPatchInfoComponents);
  // source.folder points into this string, so it has to live until the query is over.
  const std::string folder = common_exports::SharedUpdateFolder().string();
  NvuSourceInfo source{};
  source.folder = folder.c_str();
  IsTrace(platform::kTraceLevelInfo, "CMD_GET_IS_INFO SI.source %s ", folder);
  Library library;
  if (!library.Loaded()) {
    IsTrace(platform::kTraceLevelError, "GetAllPatchInfo(): LoadLibrary(NvUpdate) fail=[%d]",
            library.Error());
  } else {
    // Held across the library calls as well, so loads run one after another and readers of the
    // cache wait for them.
    std::lock_guard lock(g_patchInfoLock);
    const auto module = library.Handle();
    // This export and the two others resolved as void* are not called here; they are only required
    // to exist before the library is used.
    const bool patchInfo = Resolve<void*>(module, "NvuGetPatchInfoEx") != nullptr;
    const auto create = Resolve<CreateContextFn>(module, "NvuCreateContext");
    const bool patternVer = Resolve<void*>(module, "NvuGetPatternVerEx") != nullptr;
    const auto release = Resolve<ReleaseContextFn>(module, "NvuReleaseContext");
    const bool updateEx = Resolve<void*>(module, "NvuUpdateEx") != nullptr;
    if (!patchInfo || create == nullptr || !patternVer || release == nullptr || !updateEx) {
      IsTrace(platform::kTraceLevelError, "GetAllPatchInfo(): GetProcAddress fail [%d][%d][%d][%d]",
              patchInfo ? 1 : 0, create ? 1 : 0, patternVer ? 1 : 0, release ? 1 : 0);
    } else {
      const std::size_t context = create(0);
      const DWORD result =
          GetUpdateInfo(module, &source, entries, kPatchInfoComponents, context);
      if (result == err::kSuccess) {
        // A load replaces what an earlier one left under the same key.
        for (const PatchInfo& entry : entries) {
          auto found = std::find_if(g_PatchInfoArray.begin(), g_PatchInfoArray.end(),
                                    [&entry](const PatchInfo& held) { return SameKey(held, entry); });
          if (found != g_PatchInfoArray.end()) {
            *found = entry;
          } else {
            g_PatchInfoArray.push_back(entry);
          }
        }
      }
      IsTrace(platform::kTraceLevelInfo, "GetAllPatchInfo()=[%d]", result);
      // Runs after a failed query too, and before the library is freed at the end of the function.
      release(context);
    }
  }
  // Also runs when nothing was loaded; the entries then show only their keys, with an empty
  // version and present 0.
  for (std::size_t i = 0; i < kPatchInfoComponents; ++i) {
    IsTrace(platform::kTraceLevelInfo, "GetAllPatchInfo:%d: type=[%d], version=[%s]. success=[%d]",
            i, entries[i].Type, entries[i].version, entries[i].present);
  }
  IsTrace(platform::kTraceLevelInfo, "GetAllPatchInfo: pattern=[%d]", g_patternVersion.load());
}

DWORD MyNvuGetPatchInfo(DWORD, PatchInfo* entries, DWORD count, DWORD) {
  // Clearing first means that a failed reload shows up as missing keys instead of handing out
  // earlier answers.
  ClearPatchInfo();
  GetAllPatchInfo();
  IsTrace(platform::kTraceLevelInfo, "MyNvuGetPatchInfo::IsPatchInfoEmpty() = %d",
          IsPatchInfoEmpty());
  DWORD result = err::kSuccess;
  {
    // Taken only now because GetAllPatchInfo locks the same mutex. Another thread can clear the
    // cache in between, and the keys are then reported missing.
    std::lock_guard lock(g_patchInfoLock);
    IsTrace(platform::kTraceLevelInfo, "MyNvuGetPatchInfo::g_PatchInfoArray.GetSize() = %d",
            g_PatchInfoArray.size());
    for (DWORD i = 0; i < count; ++i) {
      auto found =
          std::find_if(g_PatchInfoArray.begin(), g_PatchInfoArray.end(),
                       [&](const PatchInfo& held) { return SameKey(held, entries[i]); });
      if (found == g_PatchInfoArray.end()) {
        result = kPatchInfoMissing;
        break;
      }
      entries[i] = *found;
    }
  }
  // This call does more than trace: it remembers the file's current time, so a later
  // IsNewServerIni reports only changes after this reload.
  IsTrace(platform::kTraceLevelInfo, "MyNvuGetPatchInfo::IsNewServerIni() = %d", IsNewServerIni());
  for (DWORD i = 0; i < count; ++i) {
    // Entries from the first missing key on still hold the caller's bytes, so the texts are read
    // with a bound and need no terminator.
    IsTrace(platform::kTraceLevelInfo,
            "MyNvuGetPatchInfo():Patch#%d= Type[%d],ProductID[%d],FullPath[%s],version[%s]", i,
            entries[i].Type, entries[i].ProductID,
            std::string(entries[i].FullPath, ::strnlen(entries[i].FullPath, 520)),
            std::string(entries[i].version, ::strnlen(entries[i].version, 36)));
  }
  return result;
}

// Answers from memory without asking the library. A null pattern pointer is allowed.
DWORD MyNvuGetPatternVer(DWORD, DWORD* pattern) {
  const DWORD version = g_patternVersion.load();
  if (pattern != nullptr) *pattern = version;
  IsTrace(platform::kTraceLevelInfo, "MyNvuGetPatternVer() return=[%d] pattern=[%d]", 0, version);
  return err::kSuccess;
}

DWORD MyNvuIsRollbackable(const nvupdate::NvuRollbackQuery* query, DWORD word) {
  Library library;
  if (!library.Loaded()) return kRollbackableUnavailable;
  const auto ask = Resolve<IsRollbackableFn>(library.Handle(), "NvuIsRollbackable");
  if (ask == nullptr) {
    IsTrace(platform::kTraceLevelError, "MyNvuIsRollbackable(): GetProcAddress fail [%d]",
            err::kProcNotFound);
    return kRollbackableUnavailable;
  }
  // The library object is destroyed only after the answer has been taken.
  return ask(query, word);
}

void MyNvuGetServer(nvupdate::NvuServerCallback callback, void* data) {
  // Runs before this function's own load. The query below uses nothing from the cache and goes on
  // even if filling it failed.
  if (IsPatchInfoEmpty()) GetAllPatchInfo();
  Library library;
  if (!library.Loaded()) return;
  const auto servers = Resolve<GetServerFn>(library.Handle(), "NvuGetServer");
  if (servers == nullptr) {
    IsTrace(platform::kTraceLevelError, "MyNvuGetServer(): GetProcAddress fail [%d]",
            err::kProcNotFound);
    return;
  }
  servers(callback, data);
}

// The early returns leave the record cleared, without an error code in it, so the caller has to
// look at the return value first.
DWORD MyNvuGetRollbackInfoEx(NvuTargetInfo* target, NvuResultRecord* result) {
  *result = NvuResultRecord{};
  Library library;
  if (!library.Loaded()) {
    IsTrace(platform::kTraceLevelError, "........LoadLibrary(NvUpdate) failed=[%d]",
            library.Error());
    return kLibraryMissing;
  }
  IsTrace(platform::kTraceLevelInfo, "........LoadLibrary(NvUpdate) OK");
  const auto info = Resolve<GetRollbackInfoExFn>(library.Handle(), "NvuGetRollbackInfoEx");
  if (info == nullptr) {
    IsTrace(platform::kTraceLevelError, "........GetProcAddress(NvuGetRollbackInfoEx) failed=[%d]",
            err::kProcNotFound);
    return kLibraryMissing;
  }
  // The components the last update changed, in the order pattern, engine, program.
  const DWORD history = DUDU_GetLastUpdateHistory();
  struct Candidate {
    DWORD bit;
    DWORD klass;
    DWORD type;
  };
  constexpr Candidate kCandidates[] = {{1, nvupdate::kClassPattern, 4},
                                       {2, nvupdate::kClassEngine, 16},
                                       {4, nvupdate::kClassProduct, 470}};
  // One slot per candidate, filled without gaps: history 5 puts the pattern in slot 0 and the
  // program in slot 1.
  NvuUpdateItem items[3] = {};
  DWORD count = 0;
  for (const Candidate& candidate : kCandidates) {
    if ((history & candidate.bit) == 0) continue;
    items[count].klass = candidate.klass;
    items[count].type = candidate.type;
    nvupdate::setTarget(items[count], target);
    ++count;
  }
  // Both stay 5 when the history names no component. If each query fails, the function returns 5
  // while the record gets the last failure's code; one success makes both 0.
  DWORD lastError = 5;
  DWORD outcome = 5;
  for (DWORD i = 0; i < count; ++i) {
    // Asked one at a time, so that a component without a rollback version does not spoil the
    // answer for the others.
    const DWORD answer = info(&items[i], 1, 0);
    IsTrace(platform::kTraceLevelInfo, "........NvuGetRollbackInfoEx(%d)=[%d]", items[i].klass,
            answer);
    if (answer != err::kSuccess) {
      lastError = answer;
    } else {
      outcome = err::kSuccess;
    }
  }
  // Versions are copied for failed items as well; those show whatever the library left in the
  // cleared item.
  for (DWORD i = 0; i < count; ++i) {
    const DWORD version = items[i].result.version;
    switch (items[i].klass) {
      case nvupdate::kClassPattern: result->patternVersion = version; break;
      case nvupdate::kClassEngine: result->engineVersion = version; break;
      default: result->programVersion = version; break;
    }
  }
  result->result = outcome == err::kSuccess ? err::kSuccess : lastError;
  IsTrace(platform::kTraceLevelInfo, "Rollback: FillResults: [%d][%d][%d]",
          result->programVersion, result->engineVersion, result->patternVersion);
  return outcome;
}

}  // namespace vg::infohub
