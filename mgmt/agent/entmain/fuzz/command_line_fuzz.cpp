// The command line: arguments split at NUL bytes, parsed with a folder rule that never touches
// the file system; the result is consistent whatever the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mgmt/agent/entmain/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      arguments.emplace_back();
    else
      arguments.back() += static_cast<char>(data[i]);
  }
  const auto parsed = vg::agent::parseCommandLine(
      arguments, [](const std::string& path) { return "/" + path; });
  using Action = vg::agent::CommandLine::Action;
  if (parsed.action == Action::UnknownOption &&
      (parsed.unknownOption.empty() || parsed.unknownOption[0] != '-'))
    std::abort();
  if (parsed.workingPath.size() > vg::agent::kWorkingPathMax + 1) std::abort();
  std::vector<std::string> lines;
  (void)vg::agent::programFolder(arguments[0], lines);
  return 0;
}
