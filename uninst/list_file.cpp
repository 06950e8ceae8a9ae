// The list file's lines and the check of each path.
#include "uninst/list_file.h"

#include <algorithm>

namespace vg::uninst {
namespace {

// Splits the bytes of a list into lines and sorts them into accepted paths and refused lines.
// parseListFile drops blank lines before it calls isSafeRelative, which depends on that: it reads
// the first character without testing for an empty line.
bool isSafeRelative(std::string_view line) {
  if (line.size() > kMaxListLine || line.find('\0') != std::string_view::npos) return false;
  if (line.front() == '/' || line.front() == '\\') return false;
  if (line.size() >= 2 && line[1] == ':') return false;
  std::size_t start = 0;
  while (start <= line.size()) {
    // Only a whole part counts: "a/../b" gives "a", then "..", and is refused, while "a/..b"
    // passes. The last part ends at line.size(), so start becomes size + 1 and the loop stops.
    const std::size_t end = std::min(line.find_first_of("/\\", start), line.size());
    if (line.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

ListFile parseListFile(std::string_view bytes) {
  ListFile list;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (!isSafeRelative(line)) {
      list.refused.emplace_back(line);
      continue;
    }
    std::string path(line);
    std::replace(path.begin(), path.end(), '\\', '/');
    list.paths.push_back(std::move(path));
  }
  return list;
}

}  // namespace vg::uninst
