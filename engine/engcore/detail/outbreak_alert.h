// The outbreak alert: detections counted into a window, and one alert through the outbreak
// settings' own channels when the window holds the threshold.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engcore/alert_records.h"
#include "platform/core/types.h"

namespace vg::engine {

// The outbreak's log event.
inline constexpr DWORD kEventOutbreak = 0x8007001A;
// The longest expanded message, in characters.
inline constexpr std::size_t kOutbreakMessageMaxChars = 511;
// Detection names are kept cut to this many characters.
inline constexpr std::size_t kOutbreakNameChars = 21;

// What one alert says.
struct OutbreakAlertEvent {
  DWORD hours = 0;
  DWORD threshold = 0;
  std::u16string computerName;  // at most 48 characters
  std::u16string virusName;     // at most 21 characters
};

// One counted detection.
struct OutbreakDetection {
  std::u16string name;
  DWORD time = 0;  // seconds since 1970 (low 32 bits)
};

// The settings: the stored record, else the defaults (stored when they can be made). False when
// neither is had.
bool readOutbreakSettings(structOutbreakAlertInfo& info);
bool storeOutbreakSettings(const structOutbreakAlertInfo& info);

// Starts the count (and its watcher thread). When it runs already only its window and threshold
// are replaced, and the answer is false. A window or threshold of 0 makes both 1.
bool startOutbreakAlert();
// Ends the count: the watcher is woken and joined before the count is freed. False when none runs.
bool stopOutbreakAlert();
// Counts one detection; false when no count runs or an alert is being sent.
bool addOutbreakAlertItem(std::u16string_view virusName);
// Logs and sends one alert; false when the settings cannot be read or a channel failed.
bool performOutbreakAlert(const OutbreakAlertEvent& event);

// The template with %H (hours), %N (threshold), %S (computer), %V (virus) in either case and
// "\n" as a line break, at most kOutbreakMessageMaxChars; any other placeholder letter, a value
// that does not fit, or a "%" at the end ends the message there.
std::u16string expandOutbreakMessage(std::u16string_view templateText,
                                     const OutbreakAlertEvent& event);
// The most counted name (exact compare); of equal counts the one whose latest detection is the
// oldest. `detections` is newest first.
std::u16string chooseOutbreakVirus(const std::vector<OutbreakDetection>& detections);

// Tests: waits at most `realTimeout` until a pass of the watcher that looked after every detection
// counted so far has seen exactly `count` detections in the window (after dropping the old ones;
// any alert of that pass has been sent).
bool waitForOutbreakPass(DWORD count, std::chrono::milliseconds realTimeout);
bool outbreakCountRunning();

}  // namespace vg::engine
