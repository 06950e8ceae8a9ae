// The scan service program's command line: one action letter.
#pragma once

#include <string_view>

#include "platform/core/types.h"

namespace vg::vglrsvc {

enum class AppAction {
  RunService,     // no letter: run as the service
  StatusDialog,   // D
  Install,        // I
  Reinstall,      // R
  Start,          // S
  Stop,           // T
  Uninstall,      // U
  Restart,        // X<process id>
  Nothing,        // any other letter
};

struct AppCommand {
  AppAction action = AppAction::RunService;
  DWORD processId = 0;  // Restart: the process to end when the service does not stop
  bool afterCrash = false;  // Restart: started by the crash handler of that process
};

// The arguments (the text after the program name, words joined by blanks) split at "/"; the first
// piece with more than blanks selects the action by its first character, in either case.
AppCommand parseAppCommandLine(std::string_view arguments);

}  // namespace vg::vglrsvc
