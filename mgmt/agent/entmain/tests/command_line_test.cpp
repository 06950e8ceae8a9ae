// The command line and the program folder.
#include "mgmt/agent/entmain/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vg::agent {
namespace {

using Action = CommandLine::Action;

// Tags whatever it is given, so a result shows whether the resolver ran: an empty value passed
// through it would come back as "/abs/", not "".
std::string fakeAbsolute(const std::string& path) {
  return "/abs/" + path;
}

TEST(CommandLine, OptionsTable) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string workingPath;
    std::string unknown;
  };
  // Longer than the parser keeps: the last row expects the value cut to 1023 characters before it
  // is made absolute, so the prefix comes on top and the result has 1028.
  const std::string longPath(1500, 'p');
  // "-h" gives the usage only as the sole argument. Beside another one, in either order, it is
  // reported as unknown, and a path parsed before it is kept.
  const Case cases[] = {
      {{}, Action::Run, "", ""},
      {{"-h"}, Action::Usage, "", ""},
      {{"-h", "-r=x"}, Action::UnknownOption, "", "-h"},
      {{"-r=x", "-h"}, Action::UnknownOption, "/abs/x", "-h"},
      {{"-x"}, Action::UnknownOption, "", "-x"},
      {{"-r"}, Action::UnknownOption, "", "-r"},
      {{"-r="}, Action::Run, "", ""},                         // empty value ignored
      {{"-r=a", "-r="}, Action::Run, "/abs/a", ""},           // empty value keeps the earlier
      {{"-r=a", "-r=b"}, Action::Run, "/abs/b", ""},          // later wins
      {{"plain", "-x"}, Action::Run, "", ""},                 // parsing stops at "plain"
      {{"-r=a", "", "-x"}, Action::Run, "/abs/a", ""},
      {{"-r=" + longPath}, Action::Run, "/abs/" + longPath.substr(0, 1023), ""},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = parseCommandLine(c.arguments, fakeAbsolute);
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(parsed.action, c.action) << label;
    EXPECT_EQ(parsed.workingPath, c.workingPath) << label;
    EXPECT_EQ(parsed.unknownOption, c.unknown) << label;
  }
}

// Comparing the whole vector fixes order and count: the empty "-r=" leaves just its "argv found"
// line, and only the value taken adds the raw and the absolute path.
TEST(CommandLine, StartupLinesOfTheWorkingPath) {
  const CommandLine parsed = parseCommandLine({"-r=", "-r=work"}, fakeAbsolute);
  const std::vector<std::string> expected = {"argv found -r=", "argv found -r=work",
                                             "g_strWorkingPath= work",
                                             "getAbsPath(g_strWorkingPath) = /abs/work"};
  EXPECT_EQ(parsed.startupLines, expected);
}

// iPos is the zero-based index of the separator where the cut is made: in "/opt/agent/EntMain" the
// last "/" is at 10, so characters 0 to 9 remain. With no separator the position is -1 and the
// name comes back whole; a separator at 0 leaves an empty folder.
TEST(CommandLine, ProgramFolderIsCutAtTheLastSeparator) {
  struct Case {
    std::string file;
    std::string folder;
    std::string positionLine;
  };
  const Case cases[] = {
      {"/opt/agent/EntMain", "/opt/agent", "#3,iPos = 10"},
      {"C:\\Agent\\EntMain.exe", "C:\\Agent", "#3,iPos = 8"},
      {"/opt/a\\b/EntMain", "/opt/a\\b", "#3,iPos = 8"},  // "/" first
      {"EntMain", "EntMain", "#2,iPos = -1"},
      {"/EntMain", "", "#3,iPos = 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(programFolder(c.file, lines), c.folder) << c.file;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.positionLine), lines.end()) << c.file;
    EXPECT_EQ(lines.back(), "EntMain Path = '" + c.folder + "'");
  }
}

}  // namespace
}  // namespace vg::agent
