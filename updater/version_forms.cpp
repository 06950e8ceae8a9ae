// Packing and unpacking the updater's version words.
#include "updater/version_forms.h"

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "updater/trace_components.h"

namespace vg::updater {
namespace {

// Converts the low 16 bits of version words between a plain number and decimal digits held in
// nibbles, and formats such words as text. The mask separates that half from the high half, which
// is added back unchanged.
constexpr DWORD kLowMask = 0xFFFF;

}  // namespace

DWORD PackVersion(DWORD version) {
  const DWORD low = version & kLowMask;
  // For a low half of 987: 9 × 4096 + 8 × 256 + 7 × 16 = 0x9870; the lowest nibble stays 0.
  return (version & ~kLowMask) + (low / 100) * 4096 + ((low % 100) / 10) * 256 + (low % 10) * 16;
}

DWORD UnpackVersion3(DWORD version) {
  const DWORD low = version & kLowMask;
  // Reverses PackVersion: 0x9870 gives 987, and the lowest nibble is dropped.
  return (version & ~kLowMask) + ((low >> 12) * 100 + ((low >> 8) & 0xF) * 10 + ((low >> 4) & 0xF));
}

DWORD UnpackVersion2(DWORD version) {
  const DWORD low = version & kLowMask;
  // Reads just the top two digits: 0x9870 gives 98.
  return (version & ~kLowMask) + ((low >> 12) * 10 + ((low >> 8) & 0xF));
}

bool MakeVersionString(DWORD version, std::span<char16_t> buffer) {
  if (buffer.size() <= 7) return false;
  // 0x01020003 becomes "1.2.0003".
  const std::u16string text =
      platform::formatWide(u"%1d.%1d.%04d", version >> 24, (version >> 16) & 0xFF, version & kLowMask);
  platform::copyToField(buffer, text);
  platform::tracePrintf(kVersionTraceComponent, platform::kTraceLevelInfo,
                        u"MakeVersionString [%s]", text);
  return true;
}

}  // namespace vg::updater
