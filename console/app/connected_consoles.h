// Telling the user which other consoles work with the same information server.
#pragma once

#include <QString>

#include "platform/core/types.h"

namespace vg::console {

class ConsoleState;
class UserPrompts;

inline constexpr DWORD CMD_CHECK_OTHER_CONSOLES = 0x1C;
inline constexpr DWORD CMD_GET_OTHER_CONSOLE_NUMBER = 0x1D;
inline constexpr DWORD CMD_GET_OTHER_CONSOLE_NAMES = 0x1E;

// Asks the server (0x1C, 0x1D, 0x1E) and sets bOtherConsoles; returns the names joined with
// ", " ("" when there are none or a request failed).
QString connectedConsoleNames(ConsoleState& state);

// The same, telling the user when there are names.
void ShowConnectedConsoles(ConsoleState& state, UserPrompts& prompts);

}  // namespace vg::console
