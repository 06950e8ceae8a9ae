// Where the log lives and the log's settings, through the common library.
#include "logstore/log_settings.h"

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/os/paths.h"

namespace vg::logstore {

using platform::RegistryKey;

Expected<std::filesystem::path> homeFolder() {
  // ANSI text is UTF-8 here: up to three bytes for each of the 260 characters.
  char folder[kMaxPath * 3] = {};
  DWORD size = sizeof(folder);
  if (!DUDU_GetHomeDirectoryA(folder, &size)) {
    const DWORD code = lastError();
    return fail(code != 0 ? code : err::kPathNotFound);
  }
  std::string text = platform::nativePath(std::string_view(folder));
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text);
}

Expected<RegistryKey> serviceKey() {
  RegistryKey key;
  const LONG opened = DUDU_OpenHomeKey(common::kHomeKeyVglrService, &key);
  if (opened != 0) return fail(static_cast<DWORD>(opened));
  return key;
}

std::optional<DWORD> readDwordSetting(const RegistryKey& key, std::string_view name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!key.queryValue(name, nullptr, reinterpret_cast<BYTE*>(&value), &size)) return std::nullopt;
  return value;
}

}  // namespace vg::logstore
