// ADMIN.INI through the platform's INI files.
#include "console/state/profile.h"

#include <mutex>


namespace vg::console {
namespace {

// Keeps the path of one INI file under a lock and passes it to the platform's INI functions for
// reads and writes. The lock covers just the copying of the path, so file access runs outside it,
// and a call that has already taken its copy goes on with the old path after setProfileFile.
std::mutex g_mutex;
std::filesystem::path g_file;

}  // namespace

void setProfileFile(const std::filesystem::path& file) {
  std::lock_guard lock(g_mutex);
  g_file = file;
}

std::filesystem::path profileFile() {
  std::lock_guard lock(g_mutex);
  return g_file;
}

int getProfileInt(std::string_view section, std::string_view key, int defaultValue) {
  return platform::ini::readInt(profileFile(), section, key, defaultValue);
}

std::string getProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue) {
  return platform::ini::readString(profileFile(), section, key, defaultValue);
}

Status writeProfileInt(std::string_view section, std::string_view key, int value) {
  // The number is stored as decimal text: 10000 becomes the five characters 10000.
  return writeProfileString(section, key, std::to_string(value));
}

Status writeProfileString(std::string_view section, std::string_view key, std::string_view value) {
  return platform::ini::writeString(profileFile(), section, key, value);
}

std::vector<platform::ini::Entry> getProfileSection(std::string_view section) {
  return platform::ini::readValues(profileFile(), section);
}

Status writeProfileKeys(std::string_view section, std::span<const platform::ini::Entry> entries) {
  return platform::ini::writeKeys(profileFile(), section, entries);
}

}  // namespace vg::console
