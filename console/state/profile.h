// The console's settings file "ADMIN.INI" read and written like an application profile.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/os/ini.h"

namespace vg::console {

// The settings file's name.
inline constexpr char kAdminIniName[] = "ADMIN.INI";
// Sections of the console's keys.
inline constexpr char kAdminServerSection[] = "ADMINServer";
inline constexpr char kUiSection[] = "UI";

// The profile in use: set once at start (the application sets <config folder>/ADMIN.INI; tests
// point it at their own file). Thread-safe.
void setProfileFile(const std::filesystem::path& file);
std::filesystem::path profileFile();

// Reads fall back to the default when the file, section or key is missing; writes create them.
int getProfileInt(std::string_view section, std::string_view key, int defaultValue);
std::string getProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue = {});
Status writeProfileInt(std::string_view section, std::string_view key, int value);
Status writeProfileString(std::string_view section, std::string_view key, std::string_view value);
// A whole section's keys and values as getProfileString reads them, from one read of the file.
std::vector<platform::ini::Entry> getProfileSection(std::string_view section);
// Several keys of one section set with one rewrite of the file.
Status writeProfileKeys(std::string_view section, std::span<const platform::ini::Entry> entries);

}  // namespace vg::console
