// One entry of a scan server's recommended actions per kind of detection (AutoVerdict): the filter
// driver builds the list, the engine and the scan server pass it on untouched, and the console
// shows it. Header-only; the layout is part of the wire format (32-bit little-endian words).
#pragma once

#include <cstddef>

#include "platform/core/types.h"

namespace vg::protocol {

// Actions of the list: 1 rename, 2 quarantine (move), 3 clean, 4 delete, anything else bypass.
struct AutoVerdictRecord {
  DWORD index;         // the entry's place in the list (not read by the console)
  DWORD detection;     // 1 virus, 2 spyware, as in the scan report (not read by the console)
  DWORD actions;       // the first action in the low 16 bits, the one when a clean fails above
  char virusType[20];  // narrow, zero-terminated when shorter than the field
};
static_assert(sizeof(AutoVerdictRecord) == 32);
static_assert(offsetof(AutoVerdictRecord, actions) == 8);
static_assert(offsetof(AutoVerdictRecord, virusType) == 12);

constexpr DWORD autoVerdictActions(DWORD first, DWORD onCleanFail) {
  return (first & 0xFFFF) | (onCleanFail << 16);
}
constexpr WORD firstAutoVerdictAction(const AutoVerdictRecord& record) {
  return static_cast<WORD>(record.actions & 0xFFFF);
}
constexpr WORD cleanFailAutoVerdictAction(const AutoVerdictRecord& record) {
  return static_cast<WORD>(record.actions >> 16);
}

}  // namespace vg::protocol
