// The command lines of the launcher and of the working copy it starts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vg::uninst {

// The launcher's arguments (argv[1..]): the mode word, then optionally "SILENT", then anything.
struct LauncherArguments {
  std::string modeWord;
  bool silent = false;
};
// Empty with no argument at all.
std::optional<LauncherArguments> parseLauncherArguments(std::span<const std::string> arguments);

// The working copy's arguments: the mode word, the install folder, then optionally "SILENT".
struct WorkingCopyArguments {
  std::string modeWord;
  std::string installFolder;
  bool silent = false;
};
// Empty with fewer than two arguments.
std::optional<WorkingCopyArguments> parseWorkingCopyArguments(
    std::span<const std::string> arguments);

// The working copy's argv[1..]: the mode word, the install folder, then every argument of the
// launcher from its second on.
std::vector<std::string> workingCopyArguments(std::string_view modeWord,
                                              std::string_view installFolder,
                                              std::span<const std::string> launcherArguments);

// The command line as text, for the trace: the program and each argument in double quotes,
// except the mode word.
std::string commandLineText(std::string_view program, std::span<const std::string> arguments);

}  // namespace vg::uninst
