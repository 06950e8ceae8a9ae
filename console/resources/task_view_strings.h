// String numbers of the existing-tasks view, the task sheet and the task server selection.
#pragma once

#include <span>

#include "console/resources/numbered_texts.h"

namespace vg::console {

// Names the numbers of the task texts for use with resString, resFormat and resFormatAll. The
// values must match the table behind taskViewStrings, since a number the library does not hold
// gives an empty text. Constants for patterns also fix how many arguments a caller has to supply.
inline constexpr UINT kStrTaskSheetCaption = 330;
// Takes two arguments, the task and then the details, so it needs resFormatAll; with one argument
// the second "%s" would stay in the message.
inline constexpr UINT kStrTaskPerformFailed = 3268;
inline constexpr UINT kStrTaskDeleteFailed = 3269;
inline constexpr UINT kStrScheduledSetting = 3271;
inline constexpr UINT kStrTaskPending = 3286;
inline constexpr UINT kStrTaskRunning = 3287;
inline constexpr UINT kStrTaskDeleteQuestion = 3290;
inline constexpr UINT kStrDetailIntroduction = 3294;
inline constexpr UINT kStrMailNotice = 3303;
inline constexpr UINT kStrSubmitNotice = 3310;
inline constexpr UINT kStrRestoreNotice = 3326;
inline constexpr UINT kStrSpecimenDeskAddress = 3342;
// Four comma-separated headings, close to the last four of the seven in kStrTaskColumns.
inline constexpr UINT kStrTaskStatusColumns = 3512;
inline constexpr UINT kStrTaskModifyLocked = 3518;
inline constexpr UINT kStrTaskDeleteRunning = 3557;
inline constexpr UINT kStrTaskStopFailed = 3581;
inline constexpr UINT kStrTaskStopQuestion = 3607;
inline constexpr UINT kStrHourly = 3655;
// Holds "%d" and not "%s", so resFormat fits and resFormatAll does not: the argument "15" gives
// "15 minute(s) past every hour".
inline constexpr UINT kStrMinutesPastHour = 3656;
inline constexpr UINT kStrNoTime = 57619;
inline constexpr UINT kStrTaskColumns = 61636;
inline constexpr UINT kStrEnable = 61644;
inline constexpr UINT kStrScheduledJobs = 61671;
inline constexpr UINT kStrFrequency = 61672;
inline constexpr UINT kStrDaily = 61673;
inline constexpr UINT kStrWeekly = 61674;
inline constexpr UINT kStrWeekDay = 61675;
inline constexpr UINT kStrMonthly = 61676;
inline constexpr UINT kStrMonthDay = 61677;
inline constexpr UINT kStrTime = 61678;
// The other six days have no constant of their own and are reached by offset: kStrSunday + 3 is
// 61691, "Wednesday".
inline constexpr UINT kStrSunday = 61688;  // to 61694 "Saturday"
inline constexpr UINT kStrScanAllLocalDrives = 61695;
inline constexpr UINT kStrAddServerFailed = 61700;
inline constexpr UINT kStrRemoveServerQuestion = 61701;
inline constexpr UINT kStrCopyTaskFailed = 61702;

// The table of these strings, sorted by number (resString looks here too).
std::span<const NumberedText> taskViewStrings();

}  // namespace vg::console
