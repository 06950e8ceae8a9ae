// The extension list of the scan settings as the console edits it: split into entries, joined
// back, entries added from typed text, and the compressed-file limits' defaults and check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::console {

// The longest joined list a scan record holds (its field keeps one character for the end).
inline constexpr std::size_t kMaxExtensionListChars = 255;

// The default list of the scan views (the list the scan server starts with): 44 entries, the
// first of them the quotation-mark pair.
extern const char kDefaultExtensionList[];

// The entries of a joined list, each a full stop and the extension ("..BIN" gives ".BIN"), in
// the list box's order (see sortExtensions).
std::vector<std::string> splitExtensionList(std::string_view list);
// The entries run together without a separator.
std::string joinExtensionList(const std::vector<std::string>& entries);
// Sorts entries as the list box shows them: letter case aside, then by code point.
void sortExtensions(std::vector<std::string>& entries);

// One piece of typed text made into an entry: blanks trimmed; a piece without a full stop gets
// one in front; otherwise only the part from the last full stop on stays; upper case. Empty when
// the piece gives no extension ("", ".", "readme.").
std::string extensionEntryOf(std::string_view piece);

// What adding typed text did.
struct ExtensionAddOutcome {
  int added = 0;
  int refusedTooLong = 0;  // pieces refused because the joined list would exceed 255 characters
};
// Adds the entries of `typed` (pieces separated by ";") to `entries`, keeping them sorted: a
// piece whose entry is already there (letter case aside) is skipped, one that would make the
// joined list longer than kMaxExtensionListChars is refused.
ExtensionAddOutcome addExtensions(std::vector<std::string>& entries, std::string_view typed);

// The compressed-file limits: three switch and value pairs.
struct CompressedFileLimits {
  BOOL countSwitch = 1;
  DWORD countLimit = 500;
  BOOL ratioSwitch = 1;
  DWORD ratioLimit = 500;
  BOOL sizeSwitch = 0;
  DWORD sizeLimitMb = 5;
};
// The callers of the compressed-file dialog.
inline constexpr int kCompressedModeRealTime = 0;
inline constexpr int kCompressedModeScanNow = 1;
// The Default button's limits: all switches on; 100 files, 95 times, 2 MB for real time, 500,
// 99 and 10 MB for scan now. False (nothing changed) for another mode.
bool defaultCompressedLimits(int mode, CompressedFileLimits& limits);
// The largest size limit that can be kept (the limit must stay below 2048 MB).
inline constexpr DWORD kMaxExtractedSizeMb = 2047;

}  // namespace vg::console
