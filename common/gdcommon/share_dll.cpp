// The shared-library reference count of the event-message library file.
#include <cerrno>
#include <cstdio>

#include "common/gdcommon/detail/library_state.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

using namespace vg;
using vg::platform::RegistryKey;

namespace {

// Counts the users of the message library file in a machine-wide registry value named after the
// file's path. Registering adds one and unregistering takes one away; when no user remains, the
// value and then the file are removed. The count is read and written in separate steps with no
// lock here.
constexpr std::u16string_view kSharedDlls =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

std::u16string valueName() {
  return platform::toUtf16(common::detail::messageLibraryFile().string());
}

// A missing or unreadable value counts as 0, so the first registration writes 1.
DWORD readCount(const RegistryKey& key, std::u16string_view name) {
  DWORD count = 0;
  DWORD size = sizeof(count);
  if (!key.queryValue(name, nullptr, reinterpret_cast<BYTE*>(&count), &size)) return 0;
  return count;
}

}  // namespace

DWORD DUDU_GetShareDllRefcount() {
  auto key = RegistryKey::open(platform::RootKey::LocalMachine, kSharedDlls);
  if (!key) return 0;
  return readCount(*key, valueName());
}

LONG DUDU_RegisterShareDll() {
  auto key = RegistryKey::open(platform::RootKey::LocalMachine, kSharedDlls);
  if (!key) return static_cast<LONG>(key.code());
  const std::u16string name = valueName();
  return static_cast<LONG>(key->setDword(name, readCount(*key, name) + 1).code());
}

// A count of 3 becomes 2 and the file stays. At 1 the value is deleted and then the file; at 0
// there is no value to delete and the file is removed directly.
LONG DUDU_UnregisterShareDll() {
  auto key = RegistryKey::open(platform::RootKey::LocalMachine, kSharedDlls);
  if (!key) return static_cast<LONG>(key.code());
  const std::u16string name = valueName();
  const DWORD count = readCount(*key, name);
  if (count > 1) return static_cast<LONG>(key->setDword(name, count - 1).code());
  if (count == 1) {
    // If the value cannot be deleted, the file is left in place.
    if (const Status removed = key->deleteValue(name); !removed)
      return static_cast<LONG>(removed.code());
  }
  // No user is left: the file goes.
  const std::string file = common::detail::messageLibraryFile().string();
  // A file that is already gone counts as success.
  if (std::remove(file.c_str()) != 0 && errno != ENOENT)
    return static_cast<LONG>(err::fromErrno(errno));
  return 0;
}
