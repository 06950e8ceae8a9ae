// The scan engine's version, from its kernel service's registry key and its driver file's
// version information.
//
// The engine driver's file carries its version information beside it, in "<driver file>.ver":
//   [Version]        FileVersion=a.b.c.d   ProductVersion=a.b.c.d
//   [StringFileInfo] FileVersion=<text>
// Its path is the service's "ImagePath" without everything up to and including its second
// backslash, taken below the host root ("\SystemRoot\system\qorbent.sys" →
// <root>/system/qorbent.sys).
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/gdcommon/detail/updater_launch.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/file_version.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"

using namespace vg;

namespace {

// Three version queries share one lookup here. The numeric ones, the driver build and the packed
// product version, let driverVersionFile turn the service's ImagePath into the path of the ".ver"
// file and read a dotted version from it. The text query first tries the service key's own Version
// value and goes to that file only when it finds none. The narrow text query calls the wide one
// and converts its answer, so both share the same sources and size rules.
constexpr std::u16string_view kServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\QorbeNT";

Expected<std::filesystem::path> driverVersionFile() {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kServiceKey);
  // A missing service key is reported as a missing service; other registry errors pass through
  // unchanged.
  if (!key) return fail(key.code() == err::kFileNotFound ? err::kServiceDoesNotExist : key.code());
  auto image = key->stringValue(u"ImagePath");
  if (!image) return fail(image.code());
  const auto first = image->find(u'\\');
  // In "\SystemRoot\system\qorbent.sys" the backslashes are at 0 and 11, so the rest starts at 12.
  // A path with fewer than two gives kBadPathname.
  const auto second = first == std::u16string::npos ? first : image->find(u'\\', first + 1);
  if (second == std::u16string::npos) return fail(err::kBadPathname);
  const std::string rest =
      platform::nativePath(platform::toUtf8(std::u16string_view(*image).substr(second + 1)));
  // relative_path drops a leading slash; joined with an absolute path, the host root would be
  // discarded.
  std::filesystem::path file = platform::hostRoot() / std::filesystem::path(rest).relative_path();
  file += ".ver";
  if (!std::filesystem::exists(file)) return fail(err::kResourceDataNotFound);
  return file;
}

}  // namespace

namespace vg::common::detail {

DWORD engineDriverBuild() {
  const auto file = driverVersionFile();
  if (!file) return 0;
  const auto p =
      platform::parseVersionParts(platform::ini::readString(*file, "Version", "FileVersion", ""));
  return static_cast<DWORD>(p[2]) << 16 | p[3];
}

}  // namespace vg::common::detail

DWORD DUDU_GetQorbeVersion() {
  const auto file = driverVersionFile();
  if (!file) {
    setLastError(file.code());
    return 0;
  }
  const std::string text = platform::ini::readString(*file, "Version", "ProductVersion", "");
  if (text.empty()) {
    setLastError(err::kResourceDataNotFound);
    return 0;
  }
  const auto p = platform::parseVersionParts(text);
  return DWORD{p[0]} * 65536 + DWORD{p[1]} * 100 + DWORD{p[2]} * 10 + p[3];
}

DWORD DUDU_GetQorbeVersionStringW(WCHAR* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr) return err::kInvalidParameter;
  std::u16string text;
  // Failure to open the key or read the value is no error yet: the file is tried next, and its
  // error is the one returned.
  if (auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kServiceKey)) {
    auto stored = key->stringValue(u"Version");
    if (stored && !stored->empty()) text = std::u16string(platform::utf16Prefix(*stored, 259));
  }
  if (text.empty()) {
    const auto file = driverVersionFile();
    if (!file) return file.code();
    text = platform::toUtf16(platform::ini::readString(*file, "StringFileInfo", "FileVersion", ""));
    if (text.empty()) return err::kResourceDataNotFound;
  }
  // Sizes count the closing zero: a text of 7 characters needs 8. When it does not fit, the buffer
  // stays untouched and *size tells the need.
  if (*size < text.size() + 1) {
    *size = static_cast<DWORD>(text.size() + 1);
    return err::kMoreData;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  *size = static_cast<DWORD>(text.size() + 1);
  return err::kSuccess;
}

DWORD DUDU_GetQorbeVersionStringA(char* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr) return err::kInvalidParameter;
  std::u16string wide(*size + 1, u'\0');
  DWORD wideSize = *size;
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so a text too long for *size units
  // cannot fit in *size bytes either.
  const DWORD result = DUDU_GetQorbeVersionStringW(wide.data(), &wideSize);
  if (result != err::kSuccess) {
    *size = wideSize;
    return result;
  }
  const std::string narrow = platform::toUtf8(wide.c_str());
  // Text outside ASCII grows in conversion ("é" is one unit but two bytes), so the size is checked
  // again.
  if (narrow.size() + 1 > *size) {
    *size = static_cast<DWORD>(narrow.size() + 1);
    return err::kMoreData;
  }
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  *size = static_cast<DWORD>(narrow.size() + 1);
  return err::kSuccess;
}
