// The deploy items' records, the program item's archive and the work folders.
#include "tools/deployer/deploy_items.h"

#include <algorithm>
#include <cstring>

#include "platform/os/ini.h"

namespace vg::deployer {

// Clears each record before filling it, so fields not set here stay zero. Only the program item
// gets a language, a platform and a path.
void initDeployItems(DeployItems& items, DWORD language, const std::string& programArchive) {
  for (std::size_t i = 0; i < kItemCount; ++i) {
    std::memset(&items[i], 0, sizeof items[i]);
    items[i].klass = kDeployItems[i].klass;
    items[i].type = kDeployItems[i].type;
    items[i].action = kItemWord;
  }
  auto& program = items[kProgramItem];
  program.language = language;
  program.platform = nvupdate::kPlatformWord;
  // One byte fewer than the field holds: the last stays zero from the memset and ends the text,
  // however long the archive path is.
  const std::size_t size = std::min(programArchive.size(), sizeof program.path - 1);
  std::memcpy(program.path, programArchive.data(), size);
}

// Checks the name part by part: "a/b" and "a/" pass, while "a//b", "a/../b", "/a" and "C:a" are
// refused.
bool isSafeRelativeName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // A trailing separator names a folder: its last part is empty and allowed.
    if (part.empty() && end != name.size()) return false;
    if (part == "." || part == "..") return false;
    if (part.find(':') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// Takes the text before the first comma, so "pkg/p.zip,9" gives pkg/p.zip under the shared folder.
// A missing entry or a folder name gives nullopt; whether the file exists is not checked.
std::optional<std::filesystem::path> programArchivePath(const std::filesystem::path& sharedFolder,
                                                        DWORD language) {
  const std::string section = "Info_2_50000_" + std::to_string(language) + "_1";
  std::string value =
      platform::ini::readString(sharedFolder / "server.ini", section, "Path", "").substr(0, 260);
  value = value.substr(0, value.find(','));
  if (value.empty() || !isSafeRelativeName(value) || value.back() == '/' || value.back() == '\\')
    return std::nullopt;
  std::filesystem::path path = sharedFolder;
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = value.find_first_of("/\\", start);
    if (end == std::string::npos) end = value.size();
    // Joining part by part lets both separators work whatever the platform's own is.
    path /= value.substr(start, end - start);
    start = end + 1;
  }
  return path;
}

// The length is bounded by the field, so a path that fills it without a closing zero is still read
// correctly.
std::string itemPath(const nvupdate::NvuUpdateItem& item) {
  return std::string(item.path, ::strnlen(item.path, sizeof item.path));
}

// Only builds the path, for example Deployer/3/4 for class 3 and type 4; it creates nothing.
std::filesystem::path workFolder(const std::filesystem::path& programFolder, DWORD klass,
                                 DWORD type) {
  return programFolder / "Deployer" / std::to_string(klass) / std::to_string(type);
}

}  // namespace vg::deployer
