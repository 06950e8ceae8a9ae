// The filer module's exports, found in the process by name, and the filer records.
#include "engine/engcore/detail/filer_bridge.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_filer.h"
#include "engine/engcore/eng_pattern.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/registry/registry.h"
#include "platform/service/storage_checker.h"

namespace vg::engine {
namespace {

using platform::RegistryKey;

// Holds one subkey per filer, named after it. The single-filer layout instead keeps one name in
// the "Filer" value, directly under the engine key.
constexpr char16_t kFilersKey[] = u"Filers";
constexpr char16_t kSingleFilerValue[] = u"Filer";
constexpr char16_t kNotifyUserValue[] = u"NotifyUserOfVirusInfection";
// In bytes, terminator included if stored: room for 15 two-byte characters.
constexpr std::size_t kSingleFilerNameBytes = 30;

// Forwarded calls hold it shared; the engine's load and unload of the module hold it alone.
std::shared_mutex g_moduleLock;
// The engine's own load of the module. It stays empty when the module is absent or some other part
// of the process loaded it. Read and changed only with g_moduleLock held alone.
std::optional<platform::ModuleHandle> g_engineLoad;

// Calls `use` with the export's address while the module cannot go away; the last error (126 or
// 127) when the module or the export is missing.
template <typename Use>
DWORD withFilerExport(const char* name, Use use) {
  // `use` runs under this shared lock, so it must not call an export that loads or unloads the
  // module: that would wait for the lock this thread already holds.
  std::shared_lock lock(g_moduleLock);
  auto module = platform::findLoadedModule(kFilerModuleName);
  if (!module) return lastError();
  auto symbol = platform::moduleSymbol(*module, name);
  DWORD result = 0;
  if (!symbol) {
    result = lastError();
    engineTraceError("%s not found [%x]", name, result);
  } else {
    result = use(*symbol);
  }
  // Releasing the module reference could change the last error, so the value left by the lookup or
  // the forwarded call is saved and put back for the caller.
  const DWORD error = lastError();
  (void)platform::freeModule(*module);
  setLastError(error);
  return result;
}

// The lookup yields a handle that has to be released again, so that this test does not itself keep
// the module loaded.
bool filerModuleLoaded() {
  auto module = platform::findLoadedModule(kFilerModuleName);
  if (!module) return false;
  (void)platform::freeModule(*module);
  return true;
}

// The caller must hold g_moduleLock alone and have checked that the module is not loaded; a second
// load would overwrite the handle and the first could no longer be freed. A failure leaves
// g_engineLoad as it was.
DWORD loadEngineCopy() {
  engineTrace("ThreadLoadLibrary(%s) loading ...", kFilerModuleName);
  auto module = platform::loadModule(kFilerModuleName);
  if (!module) {
    engineTraceError("ThreadLoadLibrary(FilerRpc) Failed[%d].", module.code());
    return module.code();
  }
  g_engineLoad = *module;
  return 0;
}

// Gives up only the load the engine made itself; with none it answers 0. The handle is forgotten
// even when freeing fails, so it is not freed twice. The caller holds g_moduleLock alone.
DWORD unloadEngineCopy() {
  if (!g_engineLoad) return 0;
  engineTrace("Free library FilerRpc...");
  const Status freed = platform::freeModule(*g_engineLoad);
  g_engineLoad.reset();
  return freed.code();
}

// The current layout's load: the Filers key must exist (it is made, and 2 answered, when not).
DWORD loadForFilerList() {
  if (filerModuleLoaded()) return 0;
  auto engine = openEngineKey();
  if (!engine) return engine.code();
  auto filers = engine->openSubkey(kFilersKey);
  if (!filers) {
    if (filers.code() != err::kFileNotFound) return filers.code();
    (void)engine->createSubkey(kFilersKey);
    return err::kFileNotFound;
  }
  return loadEngineCopy();
}

// Opens the key without creating it, so readers get an error code when no filer list was ever set
// up.
Expected<RegistryKey> openFilersKey() {
  auto engine = openEngineKey();
  if (!engine) return fail(engine.code());
  return engine->openSubkey(kFilersKey);
}

// A REG_SZ read into a fixed field (cut to the field, terminated).
Status readText(const RegistryKey& key, std::u16string_view name, std::span<WCHAR> field) {
  auto text = key.stringValue(name);
  if (!text) return fail(text.code());
  platform::copyToField(field, *text);
  return {};
}

std::u16string_view textOf(std::span<const WCHAR> field) {
  return platform::fieldText(field);
}

// Writes the raw bytes itself because the two layouts differ in their stored size: "abc" takes 6
// bytes without the terminator and 8 with it.
Status writeText(const RegistryKey& key, std::u16string_view name, std::u16string_view text,
                 bool withTerminator) {
  std::u16string data(text);
  if (withTerminator) data.push_back(0);
  return key.setValue(name, platform::kRegSz, reinterpret_cast<const BYTE*>(data.data()),
                      static_cast<DWORD>(data.size() * sizeof(char16_t)));
}

// The name is appended to "Filers\", so a backslash in it would create nested keys, and an empty
// name would not name a filer's own subkey.
bool plainKeyName(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos;
}

}  // namespace

// True means the export was found and called. The lambda answers 0 whatever the module returned,
// so false comes from a missing module or export.
bool notifyFilerScanConfigChange() {
  const DWORD result = withFilerExport("SCAN_CONFIG_CHANGE_NOTIFY", [](void* symbol) {
    reinterpret_cast<DWORD (*)()>(symbol)();  // its result is not used
    return DWORD{0};
  });
  return result == 0;
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

DWORD ENG_LoadFilerRpcModule() {
  std::unique_lock lock(g_moduleLock);
  // Already loaded counts as success, whoever loaded it. In that case g_engineLoad is not set
  // here, so a later unload does not release a load the engine does not own.
  if (filerModuleLoaded()) return 0;
  auto engine = openEngineKey();
  if (!engine) return 0;
  WCHAR name[kSingleFilerNameBytes / 2] = {};
  DWORD size = sizeof name;
  // The name is read to find out whether a filer is configured, and for the trace; it is not
  // passed to the load. If it cannot be read, the module is not loaded.
  if (Status read = engine->queryValue(kSingleFilerValue, nullptr, reinterpret_cast<BYTE*>(name),
                                       &size);
      !read) {
    return read.code();
  }
  engineTrace("Filer name [%s]", textOf(name));
  return loadEngineCopy();
}

DWORD ENG_UnLoadFilerRpcModule() {
  std::unique_lock lock(g_moduleLock);
  return unloadEngineCopy();
}

DWORD ENG_GetFilerInfo(structFilerInfo* filer) {
  if (filer == nullptr) return err::kInvalidParameter;
  // Cleared first, so fields that cannot be read stay empty. Only the name is required; failures
  // to read the three logon values are ignored.
  std::memset(filer, 0, sizeof(*filer));
  auto engine = openEngineKey();
  if (!engine) {
    engineTraceError("Error: Cannot open engine registry[%d].", engine.code());
    return engine.code();
  }
  if (Status read = readText(*engine, kSingleFilerValue, filer->wszFilerName); !read) {
    engineTraceError("Error: Cannot find Filer registry[%d].", read.code());
    return read.code();
  }
  (void)readText(*engine, u"Data1", filer->wszLogonDomain);
  (void)readText(*engine, u"Data2", filer->wszLogonUser);
  (void)readText(*engine, u"Data3", filer->wszLogonPassword);
  return 0;
}

DWORD ENG_SetFilerInfo(const structFilerInfo* filer) {
  if (filer == nullptr) return err::kInvalidParameter;
  auto engine = openEngineKey();
  if (!engine) return engine.code();
  const std::pair<const char16_t*, std::span<const WCHAR>> values[] = {
      {kSingleFilerValue, filer->wszFilerName},
      {u"Data1", filer->wszLogonDomain},
      {u"Data2", filer->wszLogonUser},
      {u"Data3", filer->wszLogonPassword},
  };
  // Stops at the first failed write. The values before it stay written, and the module is not
  // reloaded.
  for (const auto& [name, field] : values) {
    if (Status written = writeText(*engine, name, textOf(field), false); !written)
      return written.code();
  }
  {
    // The block ends the lock before ENG_LoadFilerRpcModule takes it again; std::shared_mutex is
    // not recursive, so holding it across that call would deadlock.
    std::unique_lock lock(g_moduleLock);
    (void)unloadEngineCopy();
  }
  return ENG_LoadFilerRpcModule();
}

DWORD ENG_GetFilerCount(DWORD* count) {
  if (count == nullptr) return err::kInvalidParameter;
  *count = 0;
  auto filers = openFilersKey();
  if (!filers) return filers.code();
  // Subkeys are numbered from 0 and the count is found by asking until a call fails: with three
  // filers, indexes 0 to 2 succeed and index 3 ends the loop.
  for (DWORD i = 0;; ++i) {
    auto name = filers->subkeyName(i);
    if (!name) break;
    ++*count;
  }
  engineTrace("ENG_GetFilerCount, FilerCount = %d", *count);
  return 0;
}

DWORD ENG_GetFilerInfo2(structFilerInfo* filers, DWORD count) {
  if (filers == nullptr && count != 0) return err::kInvalidParameter;
  // Entries beyond the last filer remain zeroed, so with two filers and a count of 5 the last
  // three have empty names.
  std::memset(filers, 0, sizeof(structFilerInfo) * count);
  auto key = openFilersKey();
  if (!key) return key.code();
  DWORD result = 0;
  for (DWORD i = 0; i < count; ++i) {
    auto name = key->subkeyName(i);
    if (!name) {
      // Running out of subkeys is the normal end when the caller's array is larger than the list;
      // other codes are returned.
      if (name.code() != err::kNoMoreItems) result = name.code();
      break;
    }
    platform::copyToField(std::span<char16_t>(filers[i].wszFilerName), *name);
    auto filer = key->openSubkey(*name);
    if (!filer) {
      result = filer.code();
      break;
    }
    (void)readText(*filer, u"Data1", filers[i].wszLogonDomain);
    (void)readText(*filer, u"Data2", filers[i].wszLogonUser);
    result = readText(*filer, u"Data3", filers[i].wszLogonPassword).code();
  }
  engineTrace("< ENG_GetFilerInfo [%d]", result);
  return result;
}

DWORD ENG_SetFilerInfo2(const structFilerInfo* filers, DWORD count) {
  if (filers == nullptr && count != 0) return err::kInvalidParameter;
  // All names are checked before anything is written, so one bad name leaves the registry
  // unchanged.
  for (DWORD i = 0; i < count; ++i) {
    if (!plainKeyName(textOf(filers[i].wszFilerName))) return err::kInvalidParameter;
  }
  auto engine = openEngineKey();
  if (!engine) return engine.code();
  DWORD last = 0;
  for (DWORD i = 0; i < count; ++i) {
    const auto& filer = filers[i];
    auto key = engine->createSubkey(std::u16string(kFilersKey) + u"\\" +
                                    std::u16string(textOf(filer.wszFilerName)));
    if (!key) {
      last = key.code();
      continue;
    }
    (void)writeText(key->key, u"Data1", textOf(filer.wszLogonDomain), true);
    (void)writeText(key->key, u"Data2", textOf(filer.wszLogonUser), true);
    last = writeText(key->key, u"Data3", textOf(filer.wszLogonPassword), true).code();
  }
  if (last != 0) return last;
  // The module is unloaded and loaded again after the records are written. loadForFilerList needs
  // this same lock held alone, so it is kept until the return.
  std::unique_lock lock(g_moduleLock);
  if (const DWORD unloaded = unloadEngineCopy(); unloaded != 0) return unloaded;
  return loadForFilerList();
}

DWORD ENG_GetFQDNSupport(DWORD* flag) {
  if (flag == nullptr) return err::kInvalidParameter;
  *flag = 0;
  auto filers = openFilersKey();
  if (!filers) return filers.code();
  auto value = filers->dwordValue(u"FQDNSupport");
  if (!value) return value.code();
  *flag = *value;
  return 0;
}

// Reading can also write: a missing key is created, and if the value cannot be read, the default 1
// is stored and returned. A stored value other than 1 is reported as 0.
DWORD ENG_GetFilerCfg(DWORD* flag) {
  if (flag == nullptr) return err::kInvalidParameter;
  *flag = 0;
  auto engine = openEngineKey();
  if (!engine) return engine.code();
  auto filers = engine->createSubkey(kFilersKey);
  if (!filers) return filers.code();
  if (auto value = filers->key.dwordValue(kNotifyUserValue)) {
    *flag = *value == 1 ? 1 : 0;
  } else {
    (void)filers->key.setDword(kNotifyUserValue, 1);
    *flag = 1;
  }
  return 0;
}

DWORD ENG_SetFilerCfg(const DWORD* flag) {
  if (flag == nullptr) return err::kInvalidParameter;
  auto engine = openEngineKey();
  if (!engine) return engine.code();
  auto filers = engine->createSubkey(kFilersKey);
  if (!filers) return filers.code();
  // The registry gets 0 or 1, while the module below receives the caller's number: for 5, the
  // stored value is 1 and the module is given 5.
  const DWORD notify = *flag != 0 ? 1 : 0;
  engineTrace("< dwNotify = [%d]", notify);
  const DWORD written = filers->key.setDword(kNotifyUserValue, notify).code();
  const DWORD told = withFilerExport("SET_NOTIFICATION", [&](void* symbol) {
    reinterpret_cast<void (*)(DWORD)>(symbol)(*flag);
    return DWORD{0};
  });
  // The module's error takes precedence over the registry's. Without the module the call therefore
  // reports an error even though the setting may have been stored.
  return told != 0 ? told : written;
}

// The status is set to kFilerUnknown before the call, so a missing module or export leaves that
// answer rather than an old value from the caller.
DWORD ENG_GetFilerStatus(const WCHAR* filerName, DWORD* status) {
  if (filerName == nullptr || status == nullptr) return err::kInvalidParameter;
  *status = kFilerUnknown;
  const DWORD result = withFilerExport("GET_FILER_STATUS", [&](void* symbol) {
    return reinterpret_cast<DWORD (*)(const WCHAR*, DWORD*)>(symbol)(filerName, status);
  });
  if (*status == 1) engineTrace("ENG_GetFilerStatus, filer [%s] is on-line", filerName);
  if (*status == 0) engineTrace("ENG_GetFilerStatus, filer [%s] is off-line", filerName);
  return result;
}

DWORD ENG_GetCModeFilerStatus(DWORD value, void* input, DWORD* length, void* output) {
  return withFilerExport("GET_C_MODE_FILER_STATUS", [&](void* symbol) {
    return reinterpret_cast<DWORD (*)(DWORD, void*, DWORD*, void*)>(symbol)(value, input, length,
                                                                            output);
  });
}

// Hands the new logon to the running module only; the registry records are not touched here.
DWORD ENG_ChangeFilerLogonInfo(const structFilerInfo* filer) {
  if (filer == nullptr) return err::kInvalidParameter;
  // The logon texts never reach a trace, not even enciphered.
  engineTrace("ENG_ChangeFilerLogonInfo: [%s] [***] [***] [***]", textOf(filer->wszFilerName));
  return withFilerExport("CHANGE_FILER_LOGON_INFO", [&](void* symbol) {
    return reinterpret_cast<DWORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*)>(
        symbol)(filer->wszFilerName, filer->wszLogonDomain, filer->wszLogonUser,
                filer->wszLogonPassword);
  });
}

DWORD ENG_AddFiler(const structFilerInfo* filer) {
  if (filer == nullptr) return err::kInvalidParameter;
  engineTrace("ENG_AddFiler: [%s]", textOf(filer->wszFilerName));
  return withFilerExport("ADD_FILER", [&](void* symbol) {
    return reinterpret_cast<DWORD (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*)>(
        symbol)(filer->wszFilerName, filer->wszLogonDomain, filer->wszLogonUser,
                filer->wszLogonPassword);
  });
}

// Unlike ENG_AddFiler, which passes four separate texts, this export receives the whole record by
// pointer.
DWORD ENG_RemoveFiler(const structFilerInfo* filer) {
  if (filer == nullptr) return err::kInvalidParameter;
  return withFilerExport("REMOVE_FILER", [&](void* symbol) {
    return reinterpret_cast<DWORD (*)(const structFilerInfo*)>(symbol)(filer);
  });
}

DWORD ENG_GetHostIPList(HostIPList* list) {
  if (list == nullptr) return err::kInvalidParameter;  // the module reads the name, writes the rest
  return withFilerExport("GetHostIPList", [&](void* symbol) {
    return reinterpret_cast<DWORD (*)(HostIPList*)>(symbol)(list);
  });
}

DWORD ENG_NotifyFilerOfUpdate() {
  return withFilerExport("NOTIFY_FILER_FOR_UPDATE", [](void* symbol) {
    const WORD version = ENG_GetCurrentPatternVersion();
    // A version of 0 is not forwarded, and the call still returns 0. The version is widened from
    // WORD to the DWORD the export takes.
    if (version != 0) reinterpret_cast<void (*)(DWORD)>(symbol)(version);
    return DWORD{0};
  });
}

DWORD ENG_GetOEMType(DWORD* type) {
  if (type == nullptr) return err::kInvalidParameter;
  *type = 0;
  if (!platform::storageCheckerPresent()) engineTraceError("Check for Celerra fail[%d].", 1);
  // Either answer reports the same edition.
  *type = 1;
  return 0;
}
