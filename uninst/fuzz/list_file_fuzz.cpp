// Fuzz target: the list file reader never crashes and takes only relative paths without "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uninst/list_file.h"

// Feeds raw bytes to parseListFile and aborts when a returned path is empty, absolute, too long,
// or holds a backslash, a line break or a ".." component.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto list = vg::uninst::parseListFile(bytes);
  for (const auto& path : list.paths) {
    if (path.empty() || path.front() == '/' || path.size() > vg::uninst::kMaxListLine ||
        path.find('\\') != std::string_view::npos || path.find_first_of("\r\n") != std::string::npos)
      std::abort();
    std::size_t start = 0;
    // Checks whole components: "a/.." gives "a" and then "..", which aborts, while "a..b" passes.
    // The step past the end stops the loop.
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (path.compare(start, end - start, "..") == 0) std::abort();
      start = end + 1;
    }
  }
  return 0;
}
