// The scan service program's action letters.
#include <gtest/gtest.h>

#include "vglrsvc/app/command_line.h"

namespace vg::vglrsvc {
namespace {

// Runs a table of command lines through parseAppCommandLine and checks the chosen action and the
// process id, which is 0 unless a restart names one.
TEST(AppCommandLine, FirstLetterOfTheFirstPieceSelects) {
  struct Case {
    const char* arguments;
    AppAction action;
    DWORD processId;
  };
  // Empty pieces between slashes are skipped and later pieces ignored, so "//s/t" gives Start.
  // "-s" gives Nothing because the dash itself counts as the first letter. The id ends at the
  // first non-digit: "/x12ab" gives 12.
  const Case cases[] = {
      {"", AppAction::RunService, 0},
      {"/", AppAction::RunService, 0},
      {"  /  ", AppAction::RunService, 0},
      {"/s", AppAction::Start, 0},
      {"S", AppAction::Start, 0},
      {"/Start", AppAction::Start, 0},
      {"/i", AppAction::Install, 0},
      {"/R", AppAction::Reinstall, 0},
      {"t", AppAction::Stop, 0},
      {"/u", AppAction::Uninstall, 0},
      {"/d", AppAction::StatusDialog, 0},
      {" /x4711", AppAction::Restart, 4711},
      {"/X0", AppAction::Restart, 0},
      {"/x", AppAction::Restart, 0},
      {"/x12ab", AppAction::Restart, 12},
      {"//s/t", AppAction::Start, 0},
      {"/q", AppAction::Nothing, 0},
      {"ReInstall", AppAction::Reinstall, 0},
      {"-s", AppAction::Nothing, 0},
  };
  for (const auto& c : cases) {
    const AppCommand command = parseAppCommandLine(c.arguments);
    EXPECT_EQ(command.action, c.action) << '"' << c.arguments << '"';
    EXPECT_EQ(command.processId, c.processId) << '"' << c.arguments << '"';
  }
}

}  // namespace
}  // namespace vg::vglrsvc
