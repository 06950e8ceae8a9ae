// Converters between the records that consoles and current Windows scan servers use and the
// older Windows servers' and other-OS servers' forms, in place; and the build-number text.
#pragma once

#include "platform/core/types.h"

namespace vg::infohub {

inline constexpr DWORD kManualScanConfigBytes = 1688;
inline constexpr DWORD kManualScanConfigOldBytes = 1684;
// The word the current form has at 1620, before its 64-byte enhanced-settings block.
inline constexpr DWORD kManualScanConfigNewWordOffset = 1620;

// 1688 → 1684 bytes: the word at 1620 is dropped, the block at 1624 moves to 1620 and the last
// word (1684) is zeroed. Nothing happens for a null pointer. The buffer holds 1688 bytes.
void ConvertManualScanConfigToOldNT(BYTE* record);
// 1684 → 1688 bytes: a zero word is inserted at 1620 and the block moves to 1624. Nothing
// happens for a null pointer. The buffer holds 1688 bytes (its first 1684 are read).
void ConvertManualScanConfigFromOldNT(BYTE* record);

// A timed scan-now item: task header (196), the 1688-byte manual-scan settings, the run time in
// hours (u32), the folder list's byte size (u32) and its two header words. Current form 1900
// bytes; older Windows servers lack the settings' word at 1816 (1896 bytes), other-OS servers
// also the run time at 1884 (1892 bytes).
inline constexpr DWORD kTimedScanNowItemBytes = 1900;
inline constexpr DWORD kTimedScanNowItemOldBytes = 1896;
inline constexpr DWORD kTimedScanNowItemOtherOsBytes = 1892;
inline constexpr DWORD kTimedScanNowNewWordOffset = 1816;
inline constexpr DWORD kTimedScanNowRunTimeOffset = 1884;
// The least a console's add request holds: the header, the timed record and the folder list's
// two header words from 1888 with no folder (an item over all local drives).
inline constexpr DWORD kTimedScanNowAddLeastBytes = 1896;

// 1900 → 1896: the word at 1816 is dropped, bytes 1820-1899 move down by 4, the freed last word
// is zeroed. The buffer holds 1900 bytes; nothing happens for a null pointer.
void ConvertTimedScanNowItemToOldNT(BYTE* item);
// 1896 → 1900: a zero word is inserted at 1816. The buffer holds 1900 bytes.
void ConvertTimedScanNowItemFromOldNT(BYTE* item);
// 1892 → 1900: zero words are inserted at 1816 and at 1884. The buffer holds 1900 bytes.
void ConvertTimedScanNowItemFromNW(BYTE* item);
// An item of `size` bytes with its folder list behind it → size − 4 (older Windows form): as
// ToOldNT, everything behind the item moving down as well; the last word is zeroed. Nothing
// happens for a null pointer or a size below kTimedScanNowAddLeastBytes.
void ConvertTimedScanNowListToOldNT(BYTE* item, DWORD size);
// → size − 8 (other-OS form): the words at 1816 and 1884 are dropped, everything behind moves
// down; the last two words are zeroed.
void ConvertTimedScanNowListToNW(BYTE* item, DWORD size);

// Rewrites a numeric build text of at most `size` bytes in place: a value n of 1000 or more
// becomes "%d.%03d.%02d" of n / 100000, (n / 100) mod 1000 and n mod 100 ("1234567" becomes
// "12.345.67"); smaller values and texts that are not a number stay as they are. The text is
// always ended within its `size` bytes.
void FormatBuildVersion(char* text, DWORD size);

}  // namespace vg::infohub
