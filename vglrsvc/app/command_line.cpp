// Parsing the scan service program's command line.
#include "vglrsvc/app/command_line.h"

#include <cctype>

namespace vg::vglrsvc {

// Cuts the text at each slash until a piece holds more than blanks, then maps that piece's first
// character to an action; later pieces are ignored. Text before the first slash counts as a piece
// too, so "S" and "/S" both give Start.
AppCommand parseAppCommandLine(std::string_view arguments) {
  std::string_view piece;
  while (!arguments.empty()) {
    const std::size_t slash = arguments.find('/');
    std::string_view candidate = arguments.substr(0, slash);
    arguments = slash == std::string_view::npos ? std::string_view{} : arguments.substr(slash + 1);
    const std::size_t first = candidate.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    piece = candidate.substr(first);
    break;
  }
  // Nothing but blanks and slashes leaves the default action, RunService.
  if (piece.empty()) return {};
  AppCommand command;
  // The cast matters because toupper is undefined for negative char values.
  switch (std::toupper(static_cast<unsigned char>(piece.front()))) {
    case 'D': command.action = AppAction::StatusDialog; break;
    case 'I': command.action = AppAction::Install; break;
    case 'R': command.action = AppAction::Reinstall; break;
    case 'S': command.action = AppAction::Start; break;
    case 'T': command.action = AppAction::Stop; break;
    case 'U': command.action = AppAction::Uninstall; break;
    case 'X': {
      command.action = AppAction::Restart;
      // Digits must follow the letter directly: "X4120 /S" gives 4120, while "X 4120" leaves 0.
      for (std::size_t i = 1; i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i]));
           ++i) {
        command.processId = command.processId * 10 + static_cast<DWORD>(piece[i] - '0');
      }
      break;
    }
    default: command.action = AppAction::Nothing; break;
  }
  return command;
}

}  // namespace vg::vglrsvc
