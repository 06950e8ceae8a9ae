// Canonical paths for the driver.
#include "engine/engcore/detail/canonical_path.h"

#include <vector>

#include "platform/os/paths.h"

namespace vg::engine {

// Works on the text alone and never asks the file system: the parts between separators go on a
// stack, ".." takes the last one off, and the rest is joined with '/'. UNC texts return before any
// of this.
std::optional<std::u16string> canonicalPath(std::u16string_view path) {
  if (platform::isUncPath(path)) return std::u16string(path);
  if (path.empty() || !platform::isAbsolutePath(path)) return std::nullopt;
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !platform::isPathSeparator(path[end])) ++end;
    const std::u16string_view part = path.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string out;
  for (const auto& part : parts) {
    out += u'/';
    out += part;
  }
  // Nothing left means the root, so "/a/.." gives "/".
  if (out.empty() || platform::isPathSeparator(path.back())) out += u'/';
  return out;
}

}  // namespace vg::engine
