// Parts of a log event identifier: severity bits 30-31, category bits 16-27, code bits 0-15.
#pragma once

#include "platform/core/types.h"

namespace vg::logstore {

// Categories the log treats apart.
inline constexpr WORD kCategoryVirus = 1;
inline constexpr WORD kCategoryArchiveVirus = 5;
inline constexpr WORD kCategorySpyware = 10;
inline constexpr WORD kCategoryInfectionCopy = 16;

constexpr DWORD eventSeverity(DWORD eventId) {
  return eventId >> 30;
}
constexpr WORD eventCategory(DWORD eventId) {
  return static_cast<WORD>((eventId >> 16) & 0x0FFF);
}
constexpr WORD eventCode(DWORD eventId) {
  return static_cast<WORD>(eventId & 0xFFFF);
}
// The stored level: severity × 100 (0 for a success event).
constexpr WORD eventLevel(DWORD eventId) {
  return static_cast<WORD>(eventSeverity(eventId) * 100);
}

// The message identifier of a stored row: the event id with bits 28 and 29 clear.
constexpr DWORD messageIdOf(WORD level, WORD category, WORD code) {
  return (static_cast<DWORD>(level / 100) << 30) + (static_cast<DWORD>(category) << 16) + code;
}

// The text message of an action result code.
constexpr DWORD actionResultMessageId(WORD actionResult) {
  return static_cast<DWORD>(actionResult) + 20;
}

}  // namespace vg::logstore
