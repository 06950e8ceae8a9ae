// String numbers of the scan settings, scan now and profile views and dialogs.
#pragma once

#include <span>

#include "console/resources/numbered_texts.h"

namespace vg::console {

// Names the numbers under which the scan-related texts are stored, so that callers pass a constant
// to resString or resFormat. Each value must equal the number of its entry in the table behind
// scanViewStrings. A mismatch can still compile, and the lookup then yields another text or an
// empty one.
inline constexpr UINT kStrFillInData = 165;
inline constexpr UINT kStrProfileCreateFailed = 3267;
inline constexpr UINT kStrProfileInUse = 3278;
inline constexpr UINT kStrSelectTargetServers = 3405;
inline constexpr UINT kStrDenyWriteLabel = 3437;
inline constexpr UINT kStrDenyWriteCaption = 3438;
inline constexpr UINT kStrRealtimeSetFailedFor = 3471;
inline constexpr UINT kStrUserIsTemporary = 3477;
inline constexpr UINT kStrUserIsRestricted = 3478;
inline constexpr UINT kStrExceptionPatternSetFailed = 3507;
inline constexpr UINT kStrBackslashNotSupported = 3561;
inline constexpr UINT kStrDenyWriteTypesSetFailed = 3564;
inline constexpr UINT kStrDenyWriteFolderAddFailed = 3565;
inline constexpr UINT kStrRealtimeSetFailed = 3566;
inline constexpr UINT kStrExceptionFolderAddFailed = 3567;
inline constexpr UINT kStrExceptionFileAddFailed = 3568;
inline constexpr UINT kStrCompressNotice = 3617;
inline constexpr UINT kStrTooManyExtensions = 3679;
// The text is one dotted list that starts with a pair of quotes, then BIN and COM, so single
// extensions come from splitting it at the dots.
inline constexpr UINT kStrDefaultExtensions = 61228;
inline constexpr UINT kStrPause = 61607;
inline constexpr UINT kStrContinue = 61608;
// The second and third commas of this list are followed by a space, so headings split at the comma
// alone keep a leading blank.
inline constexpr UINT kStrMonitorColumns = 61628;
inline constexpr UINT kStrExtractedSizeTooLarge = 61812;

// The table of these strings, sorted by number (resString looks here too).
std::span<const NumberedText> scanViewStrings();

}  // namespace vg::console
