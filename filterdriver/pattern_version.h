// Pattern file names and pattern version numbers: the three-character extension that orders the
// pattern files of a folder, and the major/minor/build number with its two text forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::filterdriver {

// File name prefixes of the two pattern kinds ("qzx$pat.A05", "spwpat.123"). Matched without
// regard to case.
inline constexpr std::string_view kVirusPatternPrefix = "qzx$pat.";
inline constexpr std::string_view kSpywarePatternPrefix = "spwpat.";

// The largest pattern version number handed out.
inline constexpr DWORD kMaxPatternVersion = 9999999;
// The largest number a three-character extension carries ("Z99").
inline constexpr DWORD kMaxExtensionNumber = 3599;

// The number a pattern file extension carries: a digit or a letter (either case; digits 0-9,
// letters 10-35) for the hundreds, then two digits ("A05" → 1005). Nothing when the text is not
// exactly that.
std::optional<DWORD> extensionToNumber(std::string_view extension);
// The extension of a number 1 to 3599 ("001", "999", "A05", "Z99"); nothing outside that range.
std::optional<std::string> numberToExtension(DWORD number);

// A pattern version number V: major V / 100000, minor (V / 100) mod 1000, build V mod 100.
// The extension number of a pattern file is V / 100 (its major and minor); a file whose package
// names no version has the build 00, V = number × 100.
inline constexpr DWORD versionFromExtensionNumber(DWORD number) {
  return number * 100;
}

// Reads a version text: "12.345.67" (major.minor.build; minor below 1000, build below 100) or
// plain digits. Values above 9999999 are capped to it. Nothing for any other text.
std::optional<DWORD> parsePatternVersion(std::string_view text);

// The short text ("%d" up to 1000, else "%d.%d.%02d" after capping): 12.5.67, 999.
std::string formatPatternVersion(DWORD version);
// The text of infection records ("%d.%03d.%02d"): 12.005.67.
std::string formatPatternVersionForRecord(DWORD version);

}  // namespace vg::filterdriver
