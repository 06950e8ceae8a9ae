// String numbers of the alert settings, alert channel, outbreak alert and pager views and dialogs.
#pragma once

#include <span>

#include "console/resources/numbered_texts.h"

namespace vg::console {

inline constexpr UINT kStrSpywareDaysFailed = 280;
inline constexpr UINT kStrFieldsMissing = 370;
inline constexpr UINT kStrPrinterTestDone = 374;
inline constexpr UINT kStrLegendVirus = 3344;
inline constexpr UINT kStrLegendDenyWrite = 3345;
inline constexpr UINT kStrLegendService = 3346;
inline constexpr UINT kStrLegendConfigChange = 3347;
inline constexpr UINT kStrLegendVirusPattern = 3348;
inline constexpr UINT kStrLegendSpyware = 3350;
inline constexpr UINT kStrLegendSpywarePattern = 3351;
inline constexpr UINT kStrTestText = 3410;
inline constexpr UINT kStrTooManyPagerNumbers = 3416;
inline constexpr UINT kStrRecipientsTooLong = 3451;
inline constexpr UINT kStrMessageBoxEmpty = 3456;
inline constexpr UINT kStrPrinterEmpty = 3457;
inline constexpr UINT kStrMailEmpty = 3459;
inline constexpr UINT kStrSnmpEmpty = 3460;
inline constexpr UINT kStrPagerTestFailed = 3464;
inline constexpr UINT kStrCategoryFailed = 3582;
inline constexpr UINT kStrVirusDaysFailed = 3583;
inline constexpr UINT kStrMessageFailed = 3584;
inline constexpr UINT kStrPagerServerNotSet = 3640;
inline constexpr UINT kStrLegendFiler = 3900;
inline constexpr UINT kStrIntegerBetween = 61714;

// The table of these strings, sorted by number (resString looks here too).
std::span<const NumberedText> alertViewStrings();

}  // namespace vg::console
