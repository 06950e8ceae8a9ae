// String numbers of the update and rollback views, their progress dialogs, the download option
// sheet and the component tree.
#pragma once

#include <span>

#include "console/resources/numbered_texts.h"

namespace vg::console {

inline constexpr UINT kStrProgramVersionLabel = 333;
inline constexpr UINT kStrEngineVersionLabel = 334;
inline constexpr UINT kStrPatternVersionLabel = 335;
inline constexpr UINT kStrSelectTarget = 336;
inline constexpr UINT kStrInformationServerRoot = 337;
inline constexpr UINT kStrNotAvailable = 3474;
inline constexpr UINT kStrNoUpdateFiles = 3590;
inline constexpr UINT kStrDeployScanRunning = 3595;
inline constexpr UINT kStrDeployQuestion = 3596;
inline constexpr UINT kStrDownloadOption = 3624;
inline constexpr UINT kStrDownloadNoResponse = 3625;
inline constexpr UINT kStrTimeLeftFormat = 3626;
inline constexpr UINT kStrSpeedFormat = 3627;
inline constexpr UINT kStrQuitDownload = 3628;
inline constexpr UINT kStrSocketFailed = 3629;
inline constexpr UINT kStrCancelFailed = 3630;
inline constexpr UINT kStrDownloadComplete = 3631;
inline constexpr UINT kStrUpdateFailedServers = 3632;
inline constexpr UINT kStrUpdatingInformationServer = 3633;
inline constexpr UINT kStrNoResponseTargets = 3634;
inline constexpr UINT kStrRollbackFailedServers = 3635;
inline constexpr UINT kStrConsoleNotUpdated = 3642;
inline constexpr UINT kStrRollbackButton = 3648;
inline constexpr UINT kStrComponentNames = 32786;
inline constexpr UINT kStrComponentColumns = 32787;
inline constexpr UINT kStrOutOfMemory = 57617;
inline constexpr UINT kStrRollbackCaption = 61616;

// The table of these strings, sorted by number (resString looks here too).
std::span<const NumberedText> updateViewStrings();

}  // namespace vg::console
