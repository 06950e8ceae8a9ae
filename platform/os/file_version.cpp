// File version information from the "<file>.ver" sidecar.
// May contain: INI reads only.
#include "platform/os/file_version.h"

#include <cstdlib>
#include <system_error>

#include "platform/core/error.h"
#include "platform/os/ini.h"

namespace vg::platform {

std::filesystem::path versionInfoFile(const std::filesystem::path& file) {
  std::filesystem::path info = file;
  // Appends to the file name itself without a separator: "/opt/app.exe" becomes
  // "/opt/app.exe.ver".
  info += ".ver";
  return info;
}

std::array<WORD, 4> parseVersionParts(const std::string& text) {
  std::array<WORD, 4> parts{};
  std::size_t at = 0;
  for (auto& part : parts) {
    // strtoul stops at the first character that is no digit, so each pass reads one part. The mask
    // keeps the low 16 bits: 65537 becomes 1.
    part = static_cast<WORD>(std::strtoul(text.c_str() + at, nullptr, 10) & 0xFFFF);
    at = text.find('.', at);
    // Parts not reached keep their zeros: "1.2" gives 1, 2, 0, 0.
    if (at == std::string::npos) break;
    ++at;
  }
  return parts;
}

Expected<FileVersionInfo> readFileVersion(const std::filesystem::path& file) {
  const std::filesystem::path info = versionInfoFile(file);
  std::error_code error;
  // The overload with an error code does not throw; a missing or unreachable sidecar simply counts
  // as no version information.
  if (!std::filesystem::is_regular_file(info, error)) return fail(err::kResourceDataNotFound);
  FileVersionInfo version;
  version.fileVersion = parseVersionParts(ini::readString(info, "Version", "FileVersion", ""));
  version.productVersion =
      parseVersionParts(ini::readString(info, "Version", "ProductVersion", ""));
  version.fileVersionText = ini::readString(info, "StringFileInfo", "FileVersion", "");
  version.specialBuild = ini::readString(info, "StringFileInfo", "SpecialBuild", "");
  return version;
}

}  // namespace vg::platform
