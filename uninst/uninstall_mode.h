// The uninstaller's mode words, the parts of the product each mode removes and its texts.
#pragma once

#include <optional>
#include <string_view>

#include "platform/core/types.h"

namespace vg::uninst {

// `UninstallMode`: a set of bits. Steps test single bits (ALL takes part) or compare the whole
// mode with one value (ALL does not count).
inline constexpr DWORD kModeInformationServer = 1;
inline constexpr DWORD kModeScanServer = 2;
inline constexpr DWORD kModeConsole = 4;
inline constexpr DWORD kModeAll = 7;
inline constexpr DWORD kModeOtherOs = 8;  // "NW": none of the three

inline constexpr std::string_view kSilentWord = "SILENT";

struct ModeWord {
  DWORD mode;
  UINT subjectTextId;  // the resource string that names what is removed
};

// The mode of a mode word, compared exactly (case-sensitive); empty for any other word.
std::optional<ModeWord> modeFromWord(std::string_view word);

// The list file of the files a mode removes ("VG5IS.LST", …).
std::string_view listFileName(DWORD mode);

}  // namespace vg::uninst
