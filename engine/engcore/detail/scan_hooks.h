// What the scan paths call in other parts of the engine library and in outside components: the
// outbreak count, the pattern version numbers, the damage-cleanup engine's generic clean and the
// cleanup tool's launch. The parts that own them install their calls; an empty entry falls back
// to the plain behaviour stated beside it (traced where something is skipped).
#pragma once

#include "filterdriver/iot_protocol.h"
#include "platform/core/types.h"

namespace vg::engine {

struct ScanHooks {
  // Counts one detection for the outbreak alert. Empty: not counted.
  void (*countOutbreak)(const char16_t* virusName) = nullptr;
  // The loaded virus pattern's version number V (major × 100000 + minor × 100 + build). Empty or
  // 0: the driver's pattern information.
  DWORD (*virusPatternVersion)() = nullptr;
  // The spyware pattern's version text (at most 31 characters into `text`). Empty or an empty
  // text: the driver's spyware version number as "%d.%03d.%02d".
  void (*spywarePatternVersionText)(char16_t* text, DWORD capacity) = nullptr;
  // The damage-cleanup engine's generic clean of a "SystemClean" detection: when it takes the
  // detection (nonzero) it writes its own records. Arguments: the report (from its kind field),
  // the pattern information, the user name, the event id, the scan kind, 0, the event-log flag.
  // Empty, or a detection it does not take: the detection is logged and alerted like any other (a
  // missing cleanup engine must not hide it).
  BOOL (*genericClean)
  (const void* report, const filterdriver::IotPatternInfo* pattern, const char16_t* userName,
   DWORD eventId, DWORD scanKind, DWORD reserved, BOOL addToEventLog) = nullptr;
  // Runs the cleanup tool before a manual scan and waits for it; the result is only traced.
  // Empty: no tool is run.
  DWORD (*launchCleanupTool)() = nullptr;
};

// Replaces the table (at load; tests between cases). Thread-safe.
void setScanHooks(const ScanHooks& hooks);
ScanHooks scanHooks();

// The engine's start installs the cleanup tool's launch (DUDU_LaunchRSX) and, when the
// damage-cleanup engine "RPE" is there, its generic clean (RPE_Generic_Clean); its stop takes
// them out again and lets the library go.
void installCleanupHooks();
void removeCleanupHooks();

}  // namespace vg::engine
