// Silent mode from the host program's command line. Linux: /proc/self/cmdline.
#include "mgmt/entuninst/silent_mode.h"

#include <fstream>
#include <iterator>

namespace vg::mgmt::entuninst {

namespace {

// Finds out whether the process runs silently by splitting its own argument vector at the NUL
// bytes and testing the result. The length of the joined line picks the test. Up to 1023
// characters, an argument must be exactly the switch; beyond that, " -s" anywhere is enough and
// "/s" no longer counts.
constexpr std::size_t kLongestCommandLine = 1023;

bool isSilentSwitch(const std::string& argument) {
  return argument.size() == 2 && (argument[0] == '-' || argument[0] == '/') &&
         (argument[1] == 's' || argument[1] == 'S');
}

}  // namespace

bool isSilentCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += argument;
  }
  if (line.size() > kLongestCommandLine) return line.find(" -s") != std::string::npos;
  // Starts at 1 so that a program itself named "/s" is not taken for the switch.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (isSilentSwitch(arguments[i])) return true;
  }
  return false;
}

bool processIsSilent() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(file), {}};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    // Keeps a last argument that has no closing NUL.
    if (end == std::string::npos) end = content.size();
    arguments.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return isSilentCommandLine(arguments);
}

}  // namespace vg::mgmt::entuninst
