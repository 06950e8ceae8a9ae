// The agent program's command line.
#include "mgmt/agent/entmain/command_line.h"

#include "mgmt/agent/entmain/agent_log.h"

namespace vg::agent {

// Reads the program's options and works out its folder without touching the system itself. Both
// functions collect their log lines for the caller instead of writing them, and the way to make a
// path absolute is passed in. An unknown option ends the parse at once, and so does "-h" when it
// is not alone.
CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const std::function<std::string(const std::string&)>& absolute) {
  CommandLine result;
  if (arguments.size() == 1 && arguments[0] == "-h") {
    result.action = CommandLine::Action::Usage;
    return result;
  }
  for (const std::string& argument : arguments) {
    if (argument.empty() || argument[0] != '-') break;
    if (argument.rfind("-r=", 0) != 0) {
      result.action = CommandLine::Action::UnknownOption;
      result.unknownOption = argument;
      return result;
    }
    // Skips the 3 characters of "-r="; a bare "-r=" gives an empty value, which leaves an earlier
    // path in place.
    const std::string value = argument.substr(3, kWorkingPathMax);
    result.startupLines.push_back("argv found -r=" + argument.substr(3));
    if (value.empty()) continue;
    result.startupLines.push_back("g_strWorkingPath= " + value);
    result.workingPath = absolute(value);
    result.startupLines.push_back("getAbsPath(g_strWorkingPath) = " + result.workingPath);
  }
  return result;
}

std::string programFolder(const std::string& programFile, std::vector<std::string>& lines) {
  std::string folder = programFile;
  lines.push_back("GetModuleFileName = '" + programFile + "'");
  lines.push_back("g_strEntMainPath Path = '" + folder + "'");
  const std::size_t slash = folder.rfind('/');
  int position = slash == std::string::npos ? -1 : static_cast<int>(slash);
  lines.push_back(formatText("#1,iPos = %d", position));
  // Backslashes count only if there is no slash at all: "C:\a\b.exe" is cut at position 4 and
  // gives "C:\a".
  if (position < 0) {
    const std::size_t backslash = folder.rfind('\\');
    position = backslash == std::string::npos ? -1 : static_cast<int>(backslash);
    lines.push_back(formatText("#2,iPos = %d", position));
  }
  // Position 0 is a valid cut, so "/x" gives an empty folder.
  if (position >= 0) {
    lines.push_back(formatText("#3,iPos = %d", position));
    lines.push_back("beforer substr; g_strEntMainPath Path = '" + folder + "'");
    folder.resize(static_cast<std::size_t>(position));
    lines.push_back("after substr; g_strEntMainPath Path = '" + folder + "'");
  }
  lines.push_back("EntMain Path = '" + folder + "'");
  return folder;
}

}  // namespace vg::agent
