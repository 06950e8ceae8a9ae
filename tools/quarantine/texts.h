// The quarantine tool's numbered texts (its string table).
#pragma once

#include <string>

namespace vg::quarantine {

inline constexpr int kTextAboutMenu = 101;
inline constexpr int kTextSocketsFailed = 103;
inline constexpr int kTextNetworkTimeout = 105;
inline constexpr int kTextInvalidPassword = 106;
inline constexpr int kTextManagedByOther = 107;
inline constexpr int kTextLocked = 108;
inline constexpr int kTextLogonFailed = 111;
inline constexpr int kTextConnectFailed = 112;
inline constexpr int kTextNoServer = 113;
inline constexpr int kTextListColumns = 114;
inline constexpr int kTextNoMemory = 115;
inline constexpr int kTextNoSource = 116;
inline constexpr int kTextNoTarget = 117;
inline constexpr int kTextConfirm = 120;
inline constexpr int kTextMoveFile = 125;
// The target's quarantine folder is empty or cannot be read: no run.
inline constexpr int kTextNoTargetFolder = 126;
// The password's CryptText does not fit the registration's field.
inline constexpr int kTextPasswordTooLong = 127;
inline constexpr int kTextApplicationTitle = 57344;
inline constexpr int kTextSummary = 57345;
// The summary's line for files copied whose source could not be deleted.
inline constexpr int kTextSummarySourceKept = 57346;
inline constexpr int kTextMainTitle = 57347;
inline constexpr int kTextAboutTitle = 57348;
inline constexpr int kTextAboutVersion = 57349;
inline constexpr int kTextAskTitle = 57350;
inline constexpr int kTextAskQuestion = 57351;
inline constexpr int kTextRootNode = 57352;

// The text of `id` (UTF-8); empty for an unknown one.
const std::string& text(int id);

// `format` with each "%s" replaced in turn by the next of `values` (a "%s" beyond them stays).
std::string fillText(std::string format, std::initializer_list<std::string> values);

}  // namespace vg::quarantine
