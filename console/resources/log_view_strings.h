// String numbers of the log viewer, its detail and statistics dialogs and their reports.
#pragma once

#include <span>

#include "console/resources/numbered_texts.h"

namespace vg::console {

inline constexpr UINT kStrExportFailed = 114;
inline constexpr UINT kStrLogItems = 3283;
inline constexpr UINT kStrTooManyLogItems = 3284;
inline constexpr UINT kStrLogReportTitle = 3291;
inline constexpr UINT kStrStatisticsReportTitle = 3293;
inline constexpr UINT kStrComputingStatistics = 3302;
inline constexpr UINT kStrPurgeAllQuestion = 3420;
inline constexpr UINT kStrPurgeSelectedQuestion = 3431;
inline constexpr UINT kStrAllDates = 3514;
inline constexpr UINT kStrNoPrinter = 3621;
inline constexpr UINT kStrLogBackupNotice = 3677;
inline constexpr UINT kStrReportRowsMissing = 3690;
inline constexpr UINT kStrStatisticsAttributes = 32784;
inline constexpr UINT kStrLogPrintColumns = 32785;
inline constexpr UINT kStrAllocationFailed = 57617;
inline constexpr UINT kStrPrintFont = 61592;
inline constexpr UINT kStrScanResultColumns = 61629;
inline constexpr UINT kStrStatisticsColumns = 61635;
inline constexpr UINT kStrLogColumns = 61637;

// The table of these strings, sorted by number (resString looks here too).
std::span<const NumberedText> logViewStrings();

}  // namespace vg::console
