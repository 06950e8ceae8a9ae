// The console's settings file "ADMIN.INI" read and written like an application profile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/expected.h"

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

}  // namespace vg::console
