// Fuzz target: the hot-fix manifest reader and the HotFix.ini reader over any bytes. Neither may
// accept a path that leaves the HotFix folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "infohub/hot_fix.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Works on the text of the path only, without following links. For folder /t/HotFix, the path
// /t/HotFix/../x normalizes to /t/x, whose relative form ../x is refused; the folder itself gives
// "." and passes.
bool Inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::filesystem::path rel = path.lexically_normal().lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && path.is_absolute();
}

const std::filesystem::path& Scratch() {
  // Never destroyed: the exit handler runs after the statics' destructors would have.
  static const std::filesystem::path* const folder = [] {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which then
    // holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "hotfix_fuzz.XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    std::atexit([] { std::filesystem::remove_all(Scratch()); });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The low bit of the first byte picks the reader: odd for the manifest, even for the ini file.
  if (data[0] & 1) {
    const auto entries = vg::infohub::ParseHotFixManifest(text);
    if (entries.ok()) {
      for (const auto& entry : *entries) {
        const std::filesystem::path rel(entry.path);
        check(!rel.is_absolute());
        for (const auto& part : rel) check(part != "..");
      }
    }
    return 0;
  }
  const std::filesystem::path folder = Scratch() / "HotFix";
  const std::filesystem::path file = Scratch() / "HotFix.ini";
  // The temporary stream closes at the end of this statement, so the reader below finds the whole
  // text on disk.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  vg::infohub::RPCPARAM_DoHotFixInfo info{};
  std::filesystem::path nt, nw;
  if (vg::infohub::ReadHotFixInfo(file, folder, &info, &nt, &nw)) {
    check(nt == folder || Inside(folder, nt));
    check(nw == folder || Inside(folder, nw));
  }
  return 0;
}
