// Version information of a program or library file: the stand-in for a file's version resource,
// kept beside the file in "<file>.ver" (an INI file):
//   [Version]         FileVersion=a.b.c.d   ProductVersion=a.b.c.d
//   [StringFileInfo]  FileVersion=<text>    SpecialBuild=<text>
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

struct FileVersionInfo {
  std::array<WORD, 4> fileVersion{};     // a.b.c.d, each part cut to 16 bits; absent: zeros
  std::array<WORD, 4> productVersion{};
  std::string fileVersionText;  // [StringFileInfo] FileVersion
  std::string specialBuild;     // [StringFileInfo] SpecialBuild
};

// The file that holds `file`'s version information.
std::filesystem::path versionInfoFile(const std::filesystem::path& file);
// Reads it: err::kResourceDataNotFound when the file has none.
Expected<FileVersionInfo> readFileVersion(const std::filesystem::path& file);
// "a.b.c.d" as four 16-bit parts; missing parts count as 0.
std::array<WORD, 4> parseVersionParts(const std::string& text);

}  // namespace vg::platform
