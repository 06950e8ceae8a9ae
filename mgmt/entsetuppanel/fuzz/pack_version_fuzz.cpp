// Fuzz target: a package's PackVersion.ini of any content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "mgmt/entsetuppanel/agent_config.h"

// Puts the input in a real file because readPackageVersion takes a path. The process ID in the
// name keeps fuzz processes running side by side apart, and "wb" empties the file again for every
// input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vg-pack-version-" + std::to_string(::getpid()) + ".ini");
  if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  const auto package = vg::mgmt::entsetup::readPackageVersion(file);
  // Neither text may be longer than 79 characters, whatever the file holds; a longer one stops the
  // fuzzer.
  if (package.version.size() > 79 || package.build.size() > 79) __builtin_trap();
  std::filesystem::remove(file);
  return 0;
}
