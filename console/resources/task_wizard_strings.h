// String numbers of the new-task view, the task creation dialogs and the task wizard.
#pragma once

#include <span>

#include "console/resources/numbered_texts.h"

namespace vg::console {

inline constexpr UINT kStrModifyTasks = 3261;
inline constexpr UINT kStrModifyButton = 3262;
inline constexpr UINT kStrInvalidTaskName = 3264;
inline constexpr UINT kStrCreateTaskFailed = 3266;
inline constexpr UINT kStrPrinterTooLong = 3270;
inline constexpr UINT kStrWizardGuide = 3279;
inline constexpr UINT kStrTaskInformation = 3280;
inline constexpr UINT kStrStepTitle = 3281;
inline constexpr UINT kStrSubStepTitle = 3282;
inline constexpr UINT kStrTaskNameInUse = 3461;
inline constexpr UINT kStrNoFolderForServer = 3462;
inline constexpr UINT kStrSelectCategory = 3510;
inline constexpr UINT kStrPurgeDaysRange = 3511;
inline constexpr UINT kStrTaskFailedOnServers = 3594;
inline constexpr UINT kStrDeploy = 3643;
inline constexpr UINT kStrTaskNameOfDefault = 3645;
inline constexpr UINT kStrRunStatistics = 57640;
inline constexpr UINT kStrPrintLogs = 57641;
inline constexpr UINT kStrExportLogs = 57642;
inline constexpr UINT kStrPurgeLogs = 57643;
inline constexpr UINT kStrAddTaskItem = 57644;
inline constexpr UINT kStrRealtimeScanSetting = 61245;
inline constexpr UINT kStrEnterInteger = 61712;
inline constexpr UINT kStrIntegerRange = 61714;

// The table of these strings, sorted by number (resString looks here too).
std::span<const NumberedText> taskWizardStrings();

}  // namespace vg::console
