// Stores the product's home folder as an installation does: <host root>/home, so the log of a
// test lies under its own host root and not beside the test program.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/registry/registry.h"

namespace vg::logstore::testing {

inline bool storeHomeFolder(const std::filesystem::path& root) {
  auto home = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
  if (!home) return false;
  return static_cast<bool>(
      home->key.setString(std::string_view("HomeDirectory"), (root / "home").string()));
}

}  // namespace vg::logstore::testing
