// The console's private window and thread messages (numbers are fixed; other parts and the
// uninstaller rely on them).
#pragma once

#include "console/bus/message.h"
#include "platform/core/types.h"

namespace vg::console {

// Pushed events handed on by the event routing.
inline constexpr UINT WM_SCAN_STATUS = 0x7F8;      // scan status of one server
inline constexpr UINT WM_EVENT_BACK = 0x7F9;       // an event for the tree or its refresh thread
inline constexpr UINT WM_INFECTION_FOUND = 0x7FA;  // a server found a virus (thread message)
inline constexpr UINT WM_CONSOLE_NOTICE = 0x7FC;   // the server tree's command message
inline constexpr UINT WM_TASK_STATUS = 0x7FF;      // a working task changed
inline constexpr UINT WM_REMOTE_INSTALL_STATUS = 0x815;
inline constexpr UINT WM_DOWNLOAD_STATUS = 0x81D;
inline constexpr UINT WM_UPDATE_STATUS = 0x81E;

// Codes of WM_CONSOLE_NOTICE sent by the event routing.
inline constexpr WPARAM kNoticeServerEvent8005 = 25;
inline constexpr WPARAM kNoticeServerAvailable = 37;

// The main window's messages.
inline constexpr UINT WM_SHOW_CONSOLE = 0x52B;
inline constexpr UINT WM_SHOW_LIST_VIEW = 0x7F4;
inline constexpr UINT WM_REFRESH_VIEW = 0x7F5;
inline constexpr UINT WM_FOCUS_PANE = 0x7FE;
inline constexpr UINT WM_STATUS_COUNT = 0x814;

// The list views' sort message: wParam the displayed position to sort by, lParam the direction
// the list's header asks (1 ascending).
inline constexpr UINT WM_SORT_COLUMN = 0x811;
// A date field's date changed (wParam and lParam 0).
inline constexpr UINT WM_DATE_CHANGED = 0x813;
inline constexpr UINT WM_CONSOLE_SHUTDOWN = 0xBCF;
inline constexpr UINT WM_TREE_QUERY = 0xBD0;

}  // namespace vg::console
