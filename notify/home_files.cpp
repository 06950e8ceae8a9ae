// Files of the product's home folder.
#include "notify/home_files.h"

#include "common/gdcommon/gdcommon.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"

namespace vg::notify {

// Converts the home folder to the platform's path form and appends the name; whether the file
// itself exists is not checked.
std::filesystem::path homeFile(std::string_view name) {
  WCHAR folder[kMaxPath] = {};
  DWORD size = kMaxPath;
  if (!DUDU_GetHomeDirectoryW(folder, &size)) return {};
  return std::filesystem::path(platform::nativePath(platform::toUtf8(folder))) / name;
}

}  // namespace vg::notify
