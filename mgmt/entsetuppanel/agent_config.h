// The agent's settings written and checked at setup: this agent's version, defaults, the
// infrastructure package's version and the numeric version comparison they share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vg::mgmt::entsetup {

inline constexpr const char* kAgentVersion = "5.80";
inline constexpr const char* kAgentBuild = "1075";

// -1, 0 or 1 as `left` is below, equal to or above `right`, both read as decimal numbers from
// their start (anything after the number ignored; no number: 0). "10.0" is above "5.80", build
// "1075" above "999", and "5.9" above "5.80".
int compareVersionNumbers(std::string_view left, std::string_view right);

// The system locale as "<ISO 639 language>_<ISO 3166 country>" (LC_ALL, LC_CTYPE or LANG; the C
// and POSIX locales are "en_US"); empty when it cannot be read.
std::string localeName();

// The agent page's writer: version, build, DM_Activate (the user ID enciphered), name, name
// code page, log file and level. 0, or -1 on a failed code page or level write, else the log
// file write's result.
int saveEntityConfig(const std::string& path, const std::string& entityName,
                     const std::string& userId);

// The version and build of an infrastructure package's PackVersion.ini ([KHV_VERSION] Version
// and Build, at most 79 characters each; empty when missing).
struct PackageVersion {
  std::string version;
  std::string build;
};
PackageVersion readPackageVersion(const std::filesystem::path& file);

// The folder of this library (the current folder when it cannot be told).
std::filesystem::path libraryFolder();

// Forgets the cached package version and build of EN_checkKHVVersion (tests).
void forgetPackageVersion();

}  // namespace vg::mgmt::entsetup
