// The updater's events in the scan server's log (through the logging channel of the scan
// service, or directly when the service does not run).
#pragma once

#include <string_view>

#include "platform/core/types.h"

namespace vg::updater {

inline constexpr DWORD kEventSourceNotHeld = 0xC003004B;      // the information server lacks it
inline constexpr DWORD kEventFileRequestFailed = 0xC003004C;  // any other failed file request
inline constexpr DWORD kEventPatternRolledBack = 0x40030050;
inline constexpr DWORD kEventEngineRolledBack = 0x40030051;
inline constexpr DWORD kEventProductRolledBack = 0x40030052;

// Starts the run's event writing: looks now whether the scan service's channel is there and
// keeps that answer for the events of the run (an updater process makes one run). True when it
// is there.
bool startEventWriting();

// A file request that failed with `error`: 3 (the information server does not hold the source)
// logs kEventSourceNotHeld without text, any other kEventFileRequestFailed with the number.
void logFileRequestFailure(DWORD error);

// A rollback to an older component: the event of its kind with the version text.
void logRolledBack(DWORD eventId, std::u16string_view versionText);

}  // namespace vg::updater
