// The command table of the main window and its enabling rules.
#include "console/frame/frame_commands.h"

#include <array>

namespace vg::console {
namespace {

using A = CommandAction;
using R = EnableRule;

// A command whose dialog or operation a later part of the console brings: greyed until that part
// lands and drops the mark here.
constexpr bool kLater = false;

constexpr std::array kCommands{
    FrameCommand{32833, A::Frame, 0, -1, R::Always},  // Select Information Server
    FrameCommand{32841, A::Frame, 0, -1, R::Always},  // View Information Server Log
    FrameCommand{32816, A::TreeCommand, 9, -1, R::Always},  // Move Information Server
    FrameCommand{32821, A::TreeCommand, 10, -1, R::Always},  // Backup IS Data
    FrameCommand{32822, A::TreeCommand, 11, -1, R::Always},  // Restore IS Data
    FrameCommand{57665, A::Frame, 0, -1, R::Always},  // Exit
    FrameCommand{32790, A::TreeCommand, 0, -1, R::Kind0},  // Add New Domain
    FrameCommand{32775, A::TreeCommand, 1, -1, R::Kind1},  // Rename Domain
    FrameCommand{32791, A::TreeCommand, 2, -1, R::Kind1},  // Delete Domain
    FrameCommand{32811, A::TreeCommand, 5, -1, R::TreeCommands},  // Domain Filter
    FrameCommand{32818, A::TreeCommand, 6, -1, R::InstallWindows},  // Install New VGLR(s)
    FrameCommand{32831, A::TreeCommand, 7, -1, R::ServerAvailable},  // Uninstall
    FrameCommand{32840, A::TreeCommand, 8, -1, R::ServerUnavailable},  // Delete Vigilor
    FrameCommand{32845, A::TreeCommand, 43, -1, R::Kind1},  // Add a Normal Server
    FrameCommand{32849, A::TreeCommand, 47, -1, R::ServerAvailable},  // Move to other IS
    FrameCommand{32851, A::TreeCommand, 48, -1, R::MoveToDomain},  // Move NS(s) to domain
    FrameCommand{33001, A::TreeCommand, 50, -1, R::DeviceList},  // Device List
    FrameCommand{32867, A::TreeCommand, 50, -1, R::DeviceList},  // Device List (tree menu)
    FrameCommand{32794, A::Frame, 0, -1, R::Always},  // Refresh
    FrameCommand{32783, A::Frame, 0, -1, R::Always},  // F5
    FrameCommand{32813, A::View, 9, 5, R::Always},  // Real-time Scan
    FrameCommand{32795, A::View, 10, 5, R::Always},  // Exclusion List
    FrameCommand{32797, A::View, 11, 5, R::Always},  // Deny Write List
    FrameCommand{32798, A::View, 12, 6, R::Always},  // Standard Alert
    FrameCommand{32799, A::View, 13, 6, R::Always},  // Outbreak Alert
    FrameCommand{32801, A::Frame, 0, -1, R::Always},  // Tree Refresh Frequency
    FrameCommand{32846, A::Frame, 0, -1, R::Always},  // View Deploy Log
    FrameCommand{32804, A::View, 8, 4, R::Always},  // View Log
    FrameCommand{32827, A::View, 3, 2, R::Always},  // Real-time scan results
    FrameCommand{32828, A::View, 4, 2, R::Always},  // Scan now results
    FrameCommand{32829, A::View, 5, 2, R::Always},  // Task scan results
    FrameCommand{32805, A::Frame, 0, -1, R::Always},  // Virus Encyclopedia
    FrameCommand{32847, A::Frame, 0, -1, R::Always},  // Connecting Console
    FrameCommand{32802, A::View, 0, 0, R::Always},  // Create Task
    FrameCommand{32803, A::View, 1, 0, R::Always},  // Existing Task
    FrameCommand{32806, A::View, 2, 1, R::Always},  // Scan Now
    FrameCommand{32796, A::View, 6, 3, R::Always},  // Update
    FrameCommand{32807, A::View, 7, 3, R::Always},  // Rollback
    FrameCommand{32909, A::View, 14, 7, R::Always},  // Agent Setting
    FrameCommand{32809, A::Frame, 0, -1, R::Always},  // Change Password
    FrameCommand{32824, A::TreeCommand, 21, -1, R::TreeCommands},  // Find Domain
    FrameCommand{32825, A::TreeCommand, 22, -1, R::TreeCommands},  // Find Server
    FrameCommand{32836, A::TreeCommand, 27, -1, R::ServerUnavailable},  // Retry stop signs
    FrameCommand{32830, A::TreeCommand, 23, -1, R::ServerAvailable},  // Submit File
    FrameCommand{32832, A::TreeCommand, 34, -1, R::DebugInfo},  // Create Debug Info
    FrameCommand{32810, A::Frame, 0, -1, R::Always},  // Send Feature Request
    FrameCommand{57670, A::Frame, 0, -1, R::Always},  // Help
    FrameCommand{57664, A::Frame, 0, -1, R::Always},  // About
    FrameCommand{32854, A::TreeCommand, 29, -1, R::RestartServer},  // Restart Normal Server
    FrameCommand{32848, A::TreeCommand, 45, -1, R::InstallSpx},  // Install VGLW(s) over IPX
    FrameCommand{32850, A::TreeCommand, 46, -1, R::InstallTcp},  // Install VGLW(s) over IP
    FrameCommand{32837, A::TreeCommand, 32, -1, R::InstallWindows},  // Upgrade
    FrameCommand{32853, A::TreeCommand, 49, -1, R::ServerAvailable, kLater},  // Add a device
    FrameCommand{32890, A::Column, 1, -1, R::Always},
    FrameCommand{32891, A::Column, 2, -1, R::Always},
    FrameCommand{32892, A::Column, 4, -1, R::Always},
    FrameCommand{32893, A::Column, 8, -1, R::Always},
    FrameCommand{32894, A::Column, 16, -1, R::Always},
    FrameCommand{32834, A::Column, 32, -1, R::Always},
    FrameCommand{32835, A::Column, 64, -1, R::Always},
    FrameCommand{32858, A::Column, 128, -1, R::Always},
    FrameCommand{32855, A::Column, 256, -1, R::Always},
    FrameCommand{32857, A::Column, 512, -1, R::Always},
    FrameCommand{32856, A::Column, 1024, -1, R::Always},
};

constexpr std::int64_t kDebounceSeconds = 5;
constexpr int kDefaultRefreshMinutes = 5;

}  // namespace

std::span<const FrameCommand> frameCommands() { return kCommands; }

const FrameCommand* findFrameCommand(UINT id) {
  for (const auto& command : kCommands)
    if (command.id == id) return &command;
  return nullptr;
}

bool enableForSelection(const SelectionState& state, int wantedKind,
                        std::optional<bool> wantUnavailable) {
  if (!state.treeCommandsEnabled) return false;
  if (wantedKind == 3 && (state.kind == 3 || state.kind == 4))
    return !wantUnavailable || *wantUnavailable == state.unavailable;
  return state.kind == wantedKind;
}

bool commandEnabled(const FrameCommand& command, const SelectionState& state) {
  if (!command.built) return false;
  switch (command.rule) {
    case R::Always:
      return true;
    case R::TreeCommands:
      return state.treeCommandsEnabled;
    case R::Kind0:
      return enableForSelection(state, 0);
    case R::Kind1:
      return enableForSelection(state, 1);
    case R::Server:
      return enableForSelection(state, 3);
    case R::ServerAvailable:
      return enableForSelection(state, 3, false);
    case R::ServerUnavailable:
      return enableForSelection(state, 3, true);
    case R::InstallWindows:
      return state.windowsReachable && enableForSelection(state, 1);
    case R::InstallSpx:
      return state.spxReachable && enableForSelection(state, 1);
    case R::InstallTcp:
      return state.tcpReachable && enableForSelection(state, 1);
    case R::MoveToDomain:
      return state.domainCount > 1 && enableForSelection(state, 3, false);
    case R::DeviceList:
      return enableForSelection(state, 3, false) && state.deviceListAvailable;
    case R::RestartServer:
      if (state.leafUnavailable) return false;
      return state.windowsReachable && (state.kind == 3 || state.kind == 4);
    case R::DebugInfo:
      return state.treeCommandsEnabled && (state.kind == 0 || state.kind == 3 || state.kind == 4);
  }
  return false;
}

DWORD refreshPeriodMs(int minutes) {
  if (minutes <= 0) minutes = kDefaultRefreshMinutes;
  // Longer than a 32-bit count of milliseconds holds: the longest it can hold.
  if (minutes > 71582) minutes = 71582;
  return static_cast<DWORD>(minutes) * 60000u;
}

bool RefreshDebounce::accept(std::int64_t nowSeconds) {
  if (m_accepted && nowSeconds - m_last <= kDebounceSeconds) return false;
  m_accepted = true;
  m_last = nowSeconds;
  return true;
}

}  // namespace vg::console
