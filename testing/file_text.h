// Reading a whole file in a test: a log, a settings file, a record a child program wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vg::testing {

// The file's bytes; empty when it cannot be read (not written yet, or gone).
inline std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vg::testing
