// The agent program's command line and program folder, as pure functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::agent {

inline constexpr std::string_view kUsageText =
    "\nUsage: EntMain [options].\n\nOptions:\n    -h for this help.\n"
    "    -r=\"D:\\Program files\" The path for 'Entity.cfg' config file.\n"
    "or  -r=D:\\Program~1       The path for 'Entity.cfg' config file.\n";

// The longest working path taken from "-r=", in characters.
inline constexpr std::size_t kWorkingPathMax = 1023;

struct CommandLine {
  enum class Action { Run, Usage, UnknownOption };
  Action action = Action::Run;
  std::string unknownOption;  // the argument, for Action::UnknownOption
  std::string workingPath;    // the last non-empty "-r=" value made absolute; "" when none
  std::vector<std::string> startupLines;  // what the parse writes to the start-up log
};

// Parses argv[1..]. Exactly one "-h" asks for the usage text; another argument starting with "-"
// but not "-r=" is unknown; parsing stops at the first argument not starting with "-". Each
// non-empty "-r=" value (cut to kWorkingPathMax characters) is made absolute with `absolute`.
CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const std::function<std::string(const std::string&)>& absolute);

// The program's folder: its file name cut before the last "/", or failing that the last "\";
// the whole text when it holds neither. The start-up log lines of the cut are added to `lines`.
std::string programFolder(const std::string& programFile, std::vector<std::string>& lines);

}  // namespace vg::agent
