// Fuzz target: the update loader's path rule (input: folder, a newline, the name).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "infohub/data/nvu_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  const std::string_view folder = text.substr(0, newline);
  const std::string_view name =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  const std::string path = vg::infohub::nvu::composeLibraryPath(folder, name);
  if (path.size() >= vg::infohub::nvu::kPathLimit) __builtin_trap();
  // One kind of slash only.
  if (path.find('/') != std::string::npos && path.find('\\') != std::string::npos)
    __builtin_trap();
  return 0;
}
