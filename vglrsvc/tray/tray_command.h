// The tray program's command: "1 tip" adds the icon, "2 tip" changes its tip, "3 tip" removes it.
// The tip is always kept in <root>/run/tray/VglrSvc.tip as well, so that it can be read where no
// notification area exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::vglrsvc {

struct TrayCommand {
  int verb = 0;  // 1 add, 2 modify, 3 delete
  std::string tip;
};

// The command of the program's arguments (argv[1..]); nothing when they are not one.
std::optional<TrayCommand> parseTrayCommand(const std::vector<std::string>& arguments);

std::filesystem::path trayTipFile();

// Writes the tip file (add, modify: replaced whole) or removes it (delete). 0 or the code.
DWORD keepTipFile(const TrayCommand& command);

// True when a desktop can be reached from this process's environment (an X or Wayland display,
// or a Qt platform named explicitly).
bool desktopReachable();

// Started as root for a user's desktop session (LOGNAME naming another account): takes that
// account's identity and session environment. 0, or the code when it cannot.
DWORD becomeSessionUser();

}  // namespace vg::vglrsvc
