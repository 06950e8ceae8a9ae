// Converters between the manual-scan settings record that consoles and current Windows scan
// servers use (1688 bytes) and the older Windows servers' form (1684 bytes), in place.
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

}  // namespace vg::infohub
