// The exclusion-list exports, the "Exception" key and the start-up replay of every list.
#include <filesystem>
#include <vector>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/exception_key.h"
#include "engine/engcore/detail/exclusion_lists.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_core.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"

using namespace vg;
using namespace vg::engine;

namespace vg::engine {
namespace {

// Other server software of ours whose working folders are excluded from scanning when it is
// installed here: where its folder is recorded and which subfolders to exclude. None so far.
struct OtherProduct {
  const char16_t* key;    // under HKEY_LOCAL_MACHINE
  const char16_t* value;  // REG_SZ: the product's folder
  // Subfolder names relative to the product's folder; excludeProductFolders joins each one to the
  // folder it reads from the registry.
  std::vector<const char16_t*> subfolders;
};
// The table is a function-local static, so it is built on the first call and the returned
// reference stays valid. While it is empty, the product loop in exceptionStartUp does nothing.
const std::vector<OtherProduct>& otherProducts() {
  static const std::vector<OtherProduct> products;
  return products;
}

// Uses the error_code overload, so a missing or unreadable path gives false where the other
// overload would throw during start-up.
bool isFolder(const std::u16string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(platform::toUtf8(platform::nativePath(path)), ec);
}

// A missing key, or a missing or empty value, means the product is not installed here, and the
// function returns without an error. Otherwise each subfolder is joined to the recorded folder.
void excludeProductFolders(std::u16string_view keyPath, std::u16string_view valueName,
                           const std::vector<const char16_t*>& subfolders) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  if (!key) return;
  auto folder = key->stringValue(valueName);
  if (!folder || folder->empty()) return;
  for (const char16_t* sub : subfolders) {
    const std::u16string path = platform::joinPath(*folder, sub);
    // Subfolders that do not exist are skipped. Running this at every start does not grow the
    // list, because addExceptionItem leaves an entry alone when it is already stored.
    if (isFolder(path)) addExclusionFolderIfAccessible(path);
  }
}

// Replays one stored list. An unreadable or empty list is not pushed, so nothing is sent for it at
// start-up.
void updateException(ExceptionType type) {
  std::vector<std::u16string> entries;
  if (readExceptionList(type, entries) && !entries.empty()) pushExceptionList(type, entries);
}

}  // namespace

// Creates the key on first use, so callers need not treat a fresh installation specially. A
// creation failure is also put in the last error, because the list functions answer with a plain
// bool and the code would be lost.
Expected<platform::RegistryKey> openExceptionKey() {
  auto engine = openEngineKey();
  if (!engine) return fail(engine.code());
  auto created = engine->createSubkey(std::u16string_view(u"Exception"));
  if (!created) {
    setLastError(created.code());
    return fail(created.code());
  }
  return created->key;
}

// Guards each read-change-write of the stored lists. It is recursive, so a thread that already
// holds it can still call readExceptionList, which locks it again.
std::recursive_mutex& exceptionKeyLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The registry keeps the lists between runs; this hands them over again. Product folders are added
// first, so the replay below already includes them. No step's failure stops the next one.
void exceptionStartUp() {
  engineTrace("> ExceptionStartUp");
  for (const auto& product : otherProducts()) {
    excludeProductFolders(product.key, product.value, product.subfolders);
  }
  // The database server's data, log and backup folders.
  excludeProductFolders(u"SOFTWARE\\Microsoft\\MSSQLServer\\Setup", u"SQLPath",
                        {u"Data", u"Log", u"Backup"});
  for (auto type : {ExceptionType::Folder, ExceptionType::File, ExceptionType::Extension,
                    ExceptionType::DenyWriteFolder}) {
    updateException(type);
  }
  // Reads the stored deny-write extensions and passes the same flag and text back through the
  // setter; a failed read leaves out the set.
  DWORD all = 0;
  WCHAR extensions[kDeniedWriteExtensionChars] = {};
  if (ENG_GetNotAllowToWriteExtList(&all, extensions)) {
    ENG_SetNotAllowToWriteExtList(all, extensions);
  }
  // The count has to be fetched first because it sizes the buffer that the list is then read into.
  DWORD count = 0;
  if (ENG_GetExceptionVirusPatternListNumber(&count)) {
    std::vector<structDetectableVirusInfo> items(count);
    if (ENG_GetExceptionVirusPatternList(items.data(), count)) {
      ENG_SetExceptionVirusPatternList(items.data(), count);
    }
  }
  engineTrace("< ExceptionStartUp");
}

}  // namespace vg::engine

// ---- Exports ------------------------------------------------------------------------------------

BOOL ENG_AddVirusScanExceptionFolder(const WCHAR* folder) {
  // A null pointer becomes an empty text, since a string view must not be built from null.
  // addExceptionItem then refuses it with kInvalidParameter; the other add exports do the same.
  return addExceptionItem(folder ? folder : u"", ExceptionType::Folder) ? kTrue : kFalse;
}
BOOL ENG_AddVirusScanExceptionFile(const WCHAR* file) {
  return addExceptionItem(file ? file : u"", ExceptionType::File) ? kTrue : kFalse;
}
BOOL ENG_AddVirusScanExceptionExtension(const WCHAR* extension) {
  return addExceptionItem(extension ? extension : u"", ExceptionType::Extension) ? kTrue : kFalse;
}
BOOL ENG_AddNotAllowToWriteFolder(const WCHAR* folder) {
  return addExceptionItem(folder ? folder : u"", ExceptionType::DenyWriteFolder) ? kTrue : kFalse;
}

// The index starts at 1, and an index past the end fails with kNoMoreItems, so a caller can count
// up until that error. The buffer must hold kExceptionItemChars characters.
BOOL ENG_GetVirusScanExceptionFolder(DWORD index, WCHAR* buffer) {
  return getExceptionItem(index, buffer, ExceptionType::Folder) ? kTrue : kFalse;
}
BOOL ENG_GetVirusScanExceptionFile(DWORD index, WCHAR* buffer) {
  return getExceptionItem(index, buffer, ExceptionType::File) ? kTrue : kFalse;
}
BOOL ENG_GetVirusScanExceptionExtension(DWORD index, WCHAR* buffer) {
  return getExceptionItem(index, buffer, ExceptionType::Extension) ? kTrue : kFalse;
}
BOOL ENG_GetNotAllowToWriteFolder(DWORD index, WCHAR* buffer) {
  return getExceptionItem(index, buffer, ExceptionType::DenyWriteFolder) ? kTrue : kFalse;
}

namespace {
// deleteExceptionItem takes a null entry as "delete everything", so null has to be stopped here;
// otherwise a bad argument to a single-entry export would wipe the whole list.
BOOL deleteOne(const WCHAR* entry, ExceptionType type) {
  if (!entry || !*entry) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  return deleteExceptionItem(entry, type) ? kTrue : kFalse;
}
}  // namespace

BOOL ENG_DeleteVirusScanExceptionFolder(const WCHAR* folder) {
  return deleteOne(folder, ExceptionType::Folder);
}
BOOL ENG_DeleteVirusScanExceptionFile(const WCHAR* file) {
  return deleteOne(file, ExceptionType::File);
}
BOOL ENG_DeleteVirusScanExceptionExtension(const WCHAR* extension) {
  return deleteOne(extension, ExceptionType::Extension);
}
BOOL ENG_DeleteNotAllowToWriteFolder(const WCHAR* folder) {
  return deleteOne(folder, ExceptionType::DenyWriteFolder);
}

// Null selects the whole list. On a list that is already empty the call returns kFalse with
// kFileNotFound, as the other delete-all exports do.
BOOL ENG_DeleteAllVirusScanExceptionFolder() {
  return deleteExceptionItem(nullptr, ExceptionType::Folder) ? kTrue : kFalse;
}
BOOL ENG_DeleteAllVirusScanExceptionFile() {
  return deleteExceptionItem(nullptr, ExceptionType::File) ? kTrue : kFalse;
}
BOOL ENG_DeleteAllVirusScanExceptionExtension() {
  return deleteExceptionItem(nullptr, ExceptionType::Extension) ? kTrue : kFalse;
}
BOOL ENG_DeleteAllNotAllowToWriteFolder() {
  return deleteExceptionItem(nullptr, ExceptionType::DenyWriteFolder) ? kTrue : kFalse;
}
