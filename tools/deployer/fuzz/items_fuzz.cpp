// Fuzz target: any bytes as the shared folder's "server.ini" and as an archive entry's name. The
// program item's archive, when one is taken, lies below the shared folder; a name taken as safe
// has no absolute start, drive, "." or ".." part.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/deployer/deploy_items.h"

namespace {

// Made once and kept to the end: the clean-up at exit runs after static objects are gone.
const std::filesystem::path& sharedFolder() {
  static const auto* folder = [] {
    auto* made = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                           ("vg-deployer-fuzz-" + std::to_string(::getpid())) /
                                           "VglrShare");
    std::filesystem::create_directories(*made);
    // The fuzzing leaves nothing behind.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(sharedFolder().parent_path(), ignored);
    });
    return made;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream(sharedFolder() / "server.ini", std::ios::binary | std::ios::trunc) << bytes;
  }
  for (const unsigned language : {1033u, 1041u}) {
    if (const auto archive = vg::deployer::programArchivePath(sharedFolder(), language)) {
      const auto relative = archive->lexically_relative(sharedFolder());
      if (relative.empty() || relative.is_absolute()) std::abort();
      for (const auto& part : relative)
        if (part == ".." || part == ".") std::abort();
    }
  }
  if (vg::deployer::isSafeRelativeName(bytes)) {
    if (bytes.front() == '/' || bytes.front() == '\\' || bytes.find(':') != std::string::npos ||
        bytes.find('\0') != std::string::npos)
      std::abort();
    const std::filesystem::path path(bytes);
    for (const auto& part : path)
      if (part == "..") std::abort();
  }
  return 0;
}
