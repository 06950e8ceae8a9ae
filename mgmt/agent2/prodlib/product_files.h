// Product.ini and Agent.ini as the product library keeps them: the language codes the management
// server receives, the OS names of [Windows_Version], and the refresh of both files from the
// local information server (GetAndSaveISInfo).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::prodlib {

inline constexpr const char* kProductInfoSection = "Product_Info";
inline constexpr const char* kWindowsVersionSection = "Windows_Version";
// The library file whose version gives the agent's build number, looked for in the folder of
// Product.ini.
inline constexpr const char* kProdLibFileName = "libProdLib.so";

// The management language code of a Windows language identifier: two lower-case letters in the
// high 16 bits, the country number in the low 16 bits; 0 for an unmapped primary language.
std::uint32_t languageCodeOf(WORD languageId);

// Writes one key of an INI file. Keys and values holding CR, LF or "=" are refused
// (kInvalidParameter) and nothing is written: a value from the information server or the
// management server can't forge another line or key.
Status writeProfile(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::string_view value);
// True when writeProfile refuses the text as a key or a value.
bool forgesProfileLines(std::string_view text);

// The OS names of [Windows_Version] ("major.minor" = name).
class OsVersionMap {
 public:
  // Loads the section (key names up to 1040 characters in all, each value up to 261); a value
  // without text reads as "unknow"; the first of a repeated key wins. A missing file leaves the
  // map empty.
  void load(const std::filesystem::path& productIni);
  // The name of "%d.%d", or "N/A".
  std::string name(long major, long minor) const;
  std::size_t size() const { return m_names.size(); }

 private:
  std::map<std::string, std::string> m_names;
};

// GetOSInfo: the version text "%ld.%ld (Build %ld)" and the OS name of a Windows OS version record
// (size, major, minor, build, platform, service-pack text) as the information server stores it.
// 0, or -1 for a null buffer.
int GetOSInfo(const void* versionRecord, const OsVersionMap& names, char* name,
              std::size_t nameSize, char* version, std::size_t versionSize);

// GetAndSaveISInfo: when UpdateInfo of Product.ini is set, writes it back as 0, writes the agent's
// build number and version to Agent.ini, then the product, host and OS facts of the information
// server's status record to Product.ini. `port` 0 searches the console port. 0, or the error of
// the step that failed.
int GetAndSaveISInfo(const std::filesystem::path& productIni, const std::filesystem::path& agentIni,
                     const OsVersionMap& names, int port = 0);

}  // namespace vg::prodlib
