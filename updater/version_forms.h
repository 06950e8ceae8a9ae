// Version words of the update library and the result records: the low 16 bits hold decimal
// digits as nibbles, the high 16 bits pass through.
#pragma once

#include <span>

#include "platform/core/types.h"

namespace vg::updater {

// H + (L / 100) × 4096 + ((L mod 100) / 10) × 256 + (L mod 10) × 16, with L the low 16 bits and
// H the rest; a hundreds digit above 15 carries into the high half.
DWORD PackVersion(DWORD version);
// H + (L >> 12) × 100 + ((L >> 8) & 0xF) × 10 + ((L >> 4) & 0xF).
DWORD UnpackVersion3(DWORD version);
// H + (L >> 12) × 10 + ((L >> 8) & 0xF).
DWORD UnpackVersion2(DWORD version);
// "major.minor.build" ("%1d.%1d.%04d" of bits 24-31, 16-23 and 0-15) into buffer, only when it
// holds more than 7 characters (the text is cut to fit, always terminated); false otherwise,
// the buffer untouched.
bool MakeVersionString(DWORD version, std::span<char16_t> buffer);

}  // namespace vg::updater
