// A fixed subset of the system's own files (/usr/bin and /usr/lib/x86_64-linux-gnu): regular files
// up to 8 MiB each, taken in name order until the byte budget is reached, so that every run and
// every scanner compared reads the same list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vg::bench {

struct UsrFiles {
  std::vector<std::filesystem::path> files;
  std::uint64_t bytes = 0;
};

inline UsrFiles usrFiles(std::uint64_t budget) {
  UsrFiles out;
  for (const char* root : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}) {
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec)) {
      entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
      const auto size = entry.file_size(ec);
      if (ec || size == 0 || size > (8u << 20) || out.bytes + size > budget) continue;
      out.files.push_back(entry.path());
      out.bytes += size;
    }
  }
  return out;
}

// The list as a file, one path a line (the command-line scanner's --file-list).
inline bool writeFileList(const UsrFiles& files, const std::filesystem::path& list) {
  std::ofstream out(list);
  for (const auto& file : files.files) out << file.string() << '\n';
  return static_cast<bool>(out);
}

}  // namespace vg::bench
