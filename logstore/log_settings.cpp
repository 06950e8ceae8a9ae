// Where the log lives and the log's settings.
#include "logstore/log_settings.h"

#include "platform/paths.h"
#include "platform/registry.h"

namespace vg::logstore {

using platform::RegistryKey;
using platform::RootKey;

std::filesystem::path homeFolder() {
  if (auto home = RegistryKey::open(RootKey::LocalMachine, kHomeKey)) {
    if (auto folder = home->stringValue(std::string_view("HomeDirectory")); folder && !folder->empty()) {
      std::string text = platform::nativePath(*folder);
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      return text;
    }
  }
  return platform::homeDir();
}

Expected<RegistryKey> serviceKey(bool create) {
  const std::string path = std::string(kHomeKey) + "\\" + std::string(kServiceSubkey);
  if (!create) return RegistryKey::open(RootKey::LocalMachine, std::string_view(path));
  auto created = RegistryKey::create(RootKey::LocalMachine, std::string_view(path));
  if (!created) return fail(created.code());
  return std::move(created->key);
}

std::optional<DWORD> readDwordSetting(std::string_view name) {
  auto key = serviceKey(false);
  if (!key) return std::nullopt;
  return readDwordSetting(*key, name);
}

std::optional<DWORD> readDwordSetting(const RegistryKey& key, std::string_view name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!key.queryValue(name, nullptr, reinterpret_cast<BYTE*>(&value), &size)) return std::nullopt;
  return value;
}

}  // namespace vg::logstore
