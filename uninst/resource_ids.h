// Numbers of the texts of the uninstaller's resource library (vguninstrc).
#pragma once

#include "platform/core/types.h"

namespace vg::uninst {

inline constexpr UINT kStrConfirmCaption = 2;
inline constexpr UINT kStrConfirmText = 3;  // two "%s", both the subject text
inline constexpr UINT kStrNoModeWord = 11;  // "%s": the program's path
inline constexpr UINT kStrErrorCaption = 12;
inline constexpr UINT kStrPreparing = 13;
inline constexpr UINT kStrListFileMissing = 14;
inline constexpr UINT kStrInstallFolderEmpty = 15;
inline constexpr UINT kStrStoppingFormat = 18;  // "%s": text 29
inline constexpr UINT kStrRemovingFormat = 19;  // "%s": text 29
inline constexpr UINT kStrRemovingFiles = 20;
inline constexpr UINT kStrRemovingEntries = 24;
inline constexpr UINT kStrRemovalComplete = 25;
inline constexpr UINT kStrServices = 29;
inline constexpr UINT kStrSubjectConsole = 30;
inline constexpr UINT kStrSubjectInformationServer = 31;
inline constexpr UINT kStrSubjectScanServer = 32;
inline constexpr UINT kStrConsoleRunning = 33;
inline constexpr UINT kStrConsoleTitle = 34;  // ends in a digit
inline constexpr UINT kStrNotRemovedFromServer = 35;
inline constexpr UINT kStrConsoleNotice = 36;
inline constexpr UINT kStrServersLeft = 37;
inline constexpr UINT kStrRestartNotice = 38;
inline constexpr UINT kStrAgentRemovalFailed = 39;
inline constexpr UINT kStrRemovingAgent = 40;
inline constexpr UINT kStrOutbreakAlertMode = 41;
inline constexpr UINT kStrAgentManages = 42;
inline constexpr UINT kStrConsoleOtherTitle = 43;
inline constexpr UINT kStrConsoleNoticeCaption = 44;
inline constexpr UINT kStrPasswordFormat = 45;  // "%s": the information server's address

}  // namespace vg::uninst
