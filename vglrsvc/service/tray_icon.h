// The scan service's running phase with its notification-area icon: the tip (product version,
// pattern, engine version) kept up to date by the outside tray program TrayWatch, which the
// service runs in the logged-in user's desktop session for each change.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/types.h"
#include "platform/sync/named_objects.h"

namespace vg::vglrsvc {

inline constexpr char kTrayProgramName[] = "TrayWatch";
// How long one run of the tray program may take before it is ended.
inline constexpr DWORD kTrayProgramLimitMs = 30000;
// The tip held for the icon is at most this many characters.
inline constexpr std::size_t kTrayTipChars = 127;

// The settings under the service's key, written with their defaults when absent.
struct TraySettings {
  bool showIcon = true;        // "isTrayWatchDisabled" 0
  DWORD intervalSeconds = 60;  // "TrayRefreshIntervalInSecond"
};
TraySettings readTraySettings();

// Milliseconds between refreshes: 0 → kInfinite (shown once), 1 to 4 → 5000, up to 86400 the
// seconds × 1000, above that 86400000.
DWORD trayRefreshIntervalMs(DWORD seconds);
// A pattern number as the tip shows it: 1234567 → "12.345.67".
std::string patternVersionText(DWORD version);
// The tip: "Vigilor(5.80)", the pattern and the version text of the scan engine's file
// "QorbeNT.sys" in `programFolder` (nothing when it has none), cut to kTrayTipChars.
std::u16string trayTip(DWORD patternVersion, const std::filesystem::path& programFolder);

// The tray program's verbs.
enum class TrayVerb { Add = 1, Modify = 2, Delete = 3 };

// Runs the tray program with a verb and the tip and waits at most kTrayProgramLimitMs of clock
// time for it; one still running then is ended. 0, or why it could not be started.
DWORD runTrayProgram(const std::filesystem::path& program, TrayVerb verb, std::u16string_view tip);

struct RunningPhase {
  // The service's stop event; null when it could not be made.
  const platform::SyncHandle* stopEvent = nullptr;
  std::function<DWORD()> patternVersion;  // the engine's current pattern number
  std::filesystem::path programFolder;    // holds the tray program and the engine's file
  std::function<void()> reportRunning;
  std::function<void()> reportStopPending;
};

// Reports the service running and keeps the icon up to date until the stop event is set
// (without a stop event: reports stop-pending and returns at once). On the service's thread.
void runSvc(const RunningPhase& phase);

}  // namespace vg::vglrsvc
