// Parsing and building the two command lines.
#include "uninst/command_line.h"

#include "uninst/uninstall_mode.h"

namespace vg::uninst {

// Parses the argument lists of the launcher and the working copy, and builds the second list from
// the first. The install folder is inserted after the mode word, so a "SILENT" at the launcher's
// index 1 arrives at index 2, where parseWorkingCopyArguments looks for it. Mode words are passed
// on unchecked.
std::optional<LauncherArguments> parseLauncherArguments(std::span<const std::string> arguments) {
  if (arguments.empty()) return std::nullopt;
  LauncherArguments parsed;
  parsed.modeWord = arguments[0];
  parsed.silent = arguments.size() >= 2 && arguments[1] == kSilentWord;
  return parsed;
}

std::optional<WorkingCopyArguments> parseWorkingCopyArguments(
    std::span<const std::string> arguments) {
  if (arguments.size() < 2) return std::nullopt;
  WorkingCopyArguments parsed;
  parsed.modeWord = arguments[0];
  parsed.installFolder = arguments[1];
  parsed.silent = arguments.size() >= 3 && arguments[2] == kSilentWord;
  return parsed;
}

std::vector<std::string> workingCopyArguments(std::string_view modeWord,
                                              std::string_view installFolder,
                                              std::span<const std::string> launcherArguments) {
  std::vector<std::string> result{std::string(modeWord), std::string(installFolder)};
  // Starts at 1 because `modeWord` already stands for the launcher's first argument: {"X",
  // "SILENT"} with folder "/opt/p" becomes {"X", "/opt/p", "SILENT"}.
  for (std::size_t i = 1; i < launcherArguments.size(); ++i)
    result.push_back(launcherArguments[i]);
  return result;
}

std::string commandLineText(std::string_view program, std::span<const std::string> arguments) {
  std::string text = "\"" + std::string(program) + "\"";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    text += ' ';
    if (i == 0) {
      text += arguments[i];
    } else {
      text += '"';
      text += arguments[i];
      text += '"';
    }
  }
  return text;
}

}  // namespace vg::uninst
