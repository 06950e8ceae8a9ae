// The main window's commands: what each menu id does and when it is enabled, without widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/core/types.h"

namespace vg::console {

// What the menu and list bar need to know about the tree's selection.
struct SelectionState {
  bool treeCommandsEnabled = true;
  int kind = -1;               // kind of the first selected row's node, -1 none
  bool unavailable = true;     // that node or a node above it carries the unavailable mark
  bool leafUnavailable = false;  // that node has no children and is unavailable (Restart rule)
  bool windowsReachable = false;
  bool spxReachable = false;
  bool tcpReachable = false;
  int domainCount = 0;
  bool deviceListAvailable = false;  // asked of the server only when the rule needs it
};

enum class CommandAction {
  View,         // ShowListView(view, group)
  TreeCommand,  // WM_CONSOLE_NOTICE(treeCode) to the tree
  Column,       // WM_TREE_TOGGLE_COLUMN(treeCode = the bit)
  Frame,        // handled by the frame itself (dialogs, refresh, outside actions)
};

enum class EnableRule {
  Always,
  TreeCommands,         // m_bTreeCommandsEnabled
  Kind0,                // EnableForSelection(0)
  Kind1,                // EnableForSelection(1)
  Server,               // EnableForSelection(3) whatever the availability
  ServerAvailable,      // EnableForSelection(3, available)
  ServerUnavailable,    // EnableForSelection(3, unavailable)
  InstallWindows,       // bWindowsServerReachable and EnableForSelection(1)
  InstallSpx,           // bSpxServerReachable and EnableForSelection(1)
  InstallTcp,           // bTcpServerReachable and EnableForSelection(1)
  MoveToDomain,         // more than one domain and EnableForSelection(3, available)
  DeviceList,           // EnableForSelection(3, available) and the device list answers
  RestartServer,        // its own rule
  DebugInfo,            // tree commands and kind 0, 3 or 4
};

struct FrameCommand {
  UINT id;
  CommandAction action;
  int argument;  // view number, tree command code or column bit
  int group;     // list-bar group for views, -1 otherwise
  EnableRule rule;
  // False while what the command opens or does is not in the console yet: the command is then
  // greyed in every menu, and not run, whatever its rule says.
  bool built = true;
};

// Every command the frame handles (menus, accelerators, context menus). The table is also the
// one place that says which commands are built.
std::span<const FrameCommand> frameCommands();
const FrameCommand* findFrameCommand(UINT id);

// EnableForSelection: wanted kind 3 takes servers of kind 3 and 4, with the availability asked
// (none: either); other kinds must match exactly and availability is not tested.
bool enableForSelection(const SelectionState& state, int wantedKind,
                        std::optional<bool> wantUnavailable = std::nullopt);
bool commandEnabled(const FrameCommand& command, const SelectionState& state);

// The tree refresh timer's period: VigilorRefreshPeriod minutes, 5 when 0 or less.
DWORD refreshPeriodMs(int minutes);

// F5, the refresh timer and the refresh message: a request within 5 s of the last accepted one
// is ignored.
class RefreshDebounce {
 public:
  // `nowSeconds` from the clock; true when the request is accepted.
  bool accept(std::int64_t nowSeconds);

 private:
  std::int64_t m_last = 0;
  bool m_accepted = false;
};

// View numbers.
inline constexpr int kViewCount = 15;
inline constexpr int kViewUpdate = 6;
inline constexpr int kViewRollback = 7;
inline constexpr int kViewLog = 8;
inline constexpr int kViewAgentSetting = 14;

}  // namespace vg::console
