// Checks of the whole-system steps across host roots: what changed below a root, whether a
// saved picture shows something, and whether a secret of the run reached a log.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vg::integration {

// The regular files below a folder with their sizes and times, as a step's start or end saw
// them.
class RootListing {
 public:
  explicit RootListing(const std::filesystem::path& root) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code statError;
      if (!it->is_regular_file(statError) || statError) continue;
      const auto size = it->file_size(statError);
      const auto time = it->last_write_time(statError);
      if (!statError) m_files[it->path()] = {size, time};
    }
  }

  // The files below `folder` that are new, gone or changed since `before`.
  std::vector<std::filesystem::path> changedBelow(const RootListing& before,
                                                  const std::filesystem::path& folder) const {
    std::vector<std::filesystem::path> changed;
    const auto below = [&](const std::filesystem::path& path) {
      const auto relative = path.lexically_relative(folder);
      return !relative.empty() && *relative.begin() != "..";
    };
    for (const auto& [path, stamp] : m_files) {
      if (!below(path)) continue;
      const auto old = before.m_files.find(path);
      if (old == before.m_files.end() || old->second != stamp) changed.push_back(path);
    }
    for (const auto& [path, stamp] : before.m_files)
      if (below(path) && !m_files.contains(path)) changed.push_back(path);
    return changed;
  }

 private:
  std::map<std::filesystem::path, std::pair<std::uintmax_t, std::filesystem::file_time_type>>
      m_files;
};

// "" when the picture at `path` was written and is not blank (holds more than one colour);
// otherwise what is wrong with it.
inline std::string pictureProblem(const std::filesystem::path& path) {
  const QImage image(QString::fromStdString(path.string()));
  if (image.isNull()) return "no picture at " + path.string();
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return {};
  return "the picture is blank: " + path.string();
}

// "" when none of `secrets` appears in a log file below `root` (a file named *.log or lying in
// a folder named "log"); otherwise the files and the secrets' positions in the list.
inline std::string secretsInLogs(const std::filesystem::path& root,
                                 const std::vector<std::string>& secrets) {
  std::string found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code statError;
    if (!it->is_regular_file(statError)) continue;
    const auto& path = it->path();
    if (path.extension() != ".log" && path.parent_path().filename() != "log") continue;
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i < secrets.size(); ++i)
      if (!secrets[i].empty() && text.find(secrets[i]) != std::string::npos)
        found += path.string() + " holds secret " + std::to_string(i) + "\n";
  }
  return found;
}

}  // namespace vg::integration
