// Telling the user which other consoles work with the same information server.
#pragma once

#include <QString>

#include "platform/core/types.h"

namespace vg::console {

class ConsoleState;
class UserPrompts;

// Asks the server (0x1C, 0x1D, 0x1E) and sets bOtherConsoles; returns the names joined with
// ", " ("" when there are none or a request failed).
QString connectedConsoleNames(ConsoleState& state);

// The same, telling the user when there are names.
void ShowConnectedConsoles(ConsoleState& state, UserPrompts& prompts);

}  // namespace vg::console
