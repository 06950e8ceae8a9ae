/*
 * Opens nested registry keys, each function building on the one before: the engine key, the filers
 * key below it, created when absent, and one filer's own key, which is only opened. A failure at
 * any level is passed up with its code.
 */
#include "filer/detail/settings_keys.h"

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"

namespace vg::filer {

Expected<platform::RegistryKey> openEngineKey() {
  platform::RegistryKey key;
  // A negative result is no Win32 code, so it becomes kInvalidParameter; a positive one passes
  // unchanged.
  if (const LONG opened = DUDU_OpenHomeKey(common::kHomeKeyEngine, &key); opened != 0)
    return fail(opened < 0 ? DWORD{err::kInvalidParameter} : static_cast<DWORD>(opened));
  return key;
}

Expected<platform::RegistryKey> openFilersKey() {
  auto engine = openEngineKey();
  if (!engine) return fail(engine.code());
  auto created = engine->createSubkey(kFilersKeyName);
  if (!created) return fail(created.code());
  return std::move(created->key);
}

Expected<platform::RegistryKey> openFilerKey(std::u16string_view name) {
  // A backslash would name a deeper key instead of a single filer.
  if (name.empty() || name.find(u'\\') != std::u16string_view::npos)
    return fail(err::kInvalidParameter);
  auto filers = openFilersKey();
  if (!filers) return fail(filers.code());
  return filers->openSubkey(name);
}

}  // namespace vg::filer
