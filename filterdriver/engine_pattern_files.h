// The scan engine's helpers for the pattern files of a folder, as the engine library offers them
// to other programs by number: 613 prunes old virus pattern files, 615 gives the text of a
// pattern version, 640 reads the version inside a pattern file.
#pragma once

#include <cstdint>

#include "platform/core/types.h"

namespace vg::filterdriver {

// 613: keeps the `keep` newest pattern files of the kind `stem` names ("qzx$pat" or "spwpat",
// without regard to case) in `folder` and deletes the others; newest is the highest number the
// file name carries. 0 on success; 87 for a missing argument, an unknown stem or keep 0; the
// first deletion's error (the other files are still tried).
int QorbeRemoveOldPatterns(const char* folder, const char* stem, DWORD keep);

// 615: the engine's text of a pattern version ("999", "12.5.67") into `text` (`chars` wide
// characters with the terminator). 0 on success; 87 without a buffer; 122 when it is too small.
int QorbePatternVersionText(DWORD version, char16_t* text, DWORD chars);

// 640: the version of the pattern file: the one its package names, else the one its file name
// carries; `second` (may be null) gets 0. Negative when the file is no pattern
// package (-2 missing, -3 damaged, -1 bad arguments).
int QorbePatternFileVersion(const char* file, DWORD* version, DWORD* second);

}  // namespace vg::filterdriver
