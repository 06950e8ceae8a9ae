// A text file that a program of the build left, read back: its lines, and the key=value pairs of
// a settings file such as Entity.cfg.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace vg::integration {

inline std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return testing::outputLines(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The last value of each key; lines without "=" are left out.
inline std::map<std::string, std::string> settingsOf(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  for (const std::string& line : linesOf(file)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

}  // namespace vg::integration
