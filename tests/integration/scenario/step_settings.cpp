// Step 2: the console changes scan-b's real-time settings through the information server; scan-b's
// settings store and the console's view agree after the view reads them again.
#include <QAbstractButton>
#include <QPushButton>
#include <QRadioButton>

#include <cstddef>
#include <string>

#include "console/app/main_window.h"
#include "console/frame/panes.h"
#include "console/messages/user_prompts.h"
#include "console/settings/realtime_scan_view.h"
#include "console/tests/test_support.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/text.h"
#include "tests/integration/scenario/system.h"

namespace vg::scenario {
namespace {

using console::testing::control;

// These two numbers go to showServerView, and showRealtimeView casts what comes back without a
// check, so they have to keep naming the pane that is a CVGRealtimeScan. The two ids after them
// are radio buttons looked up inside that pane.
constexpr int kRealtimeView = 9;
constexpr int kSettingsGroup = 4;
constexpr int kOutgoingOnly = 1082;
constexpr int kIncomingOnly = 1081;
const std::string kEngineKey = "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine";

// The scan direction in the host's stored real-time record; 0 when it cannot be read.
DWORD storedDirection(const Host& host) {
  // The store gives the record as hex text, two digits to a byte, so the byte at offset n starts
  // at character 2n.
  const std::string hex = storeValue(host, kEngineKey, "RealTimeScanCfg");
  constexpr std::size_t at = offsetof(engine::STRUCT_RealTimeConfigInfo, dwScanDirection);
  // An empty or short value ends here, before substr and stoul could throw on missing digits.
  if (hex.size() < (at + 4) * 2) return 0;
  DWORD value = 0;
  // The field is stored lowest byte first, so the loop starts at the last of its four bytes: the
  // digits 02010000 give 0, 0, 1, then 0x0102, which is 258.
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<DWORD>(std::stoul(hex.substr((at + i) * 2, 2), nullptr, 16));
  return value;
}

// A null from showServerView passes through the cast as null; callers test for it.
console::CVGRealtimeScan* showRealtimeView(ConsoleSession& console, const std::string& server) {
  return static_cast<console::CVGRealtimeScan*>(
      showServerView(console, server, kRealtimeView, kSettingsGroup));
}

StepOutcome settings(Scenario& scenario) {
  ConsoleSession* session = loggedOnConsole(scenario);
  if (session == nullptr) return StepOutcome::failed("needs step 1 (the installed system and the console)");
  auto& console = *session;
  const Host& scanB = scenario.host("scan-b");
  const Host& scanA = scenario.host("scan-a");
  const DWORD before = storedDirection(scanB);
  // Read before anything is clicked, as the baseline that shows later whether the change also
  // reached scan-a.
  const DWORD otherBefore = storedDirection(scanA);
  if (before == 0) return StepOutcome::failed("scan-b's real-time record cannot be read");
  // The direction it does not have yet: outgoing files only, or incoming when it has that.
  const bool outgoing = before != engine::kScanDirectionOutgoing;
  // The wanted value always differs from the stored one; otherwise the click would change nothing,
  // and the wait for the store would succeed at once and prove nothing.
  const DWORD wanted = outgoing ? engine::kScanDirectionOutgoing : engine::kScanDirectionIncoming;

  auto* view = showRealtimeView(console, kScanServers[1]);
  if (view == nullptr) return StepOutcome::failed("the real-time view of SCAN-B is not shown");
  auto* apply = control<QPushButton>(view, 1);
  auto* radio = control<QRadioButton>(view, outgoing ? kOutgoingOnly : kIncomingOnly);
  if (!apply || !radio) return StepOutcome::failed("the real-time view has no Apply or direction");
  radio->click();
  if (!apply->isEnabled()) return StepOutcome::failed("Apply is not offered after the change");
  // Counted just before the click, so that prompts left by earlier steps are not taken for an
  // answer to Apply.
  const auto promptsBefore = console.prompts->texts().size();
  apply->click();
  if (console.prompts->texts().size() != promptsBefore)
    return StepOutcome::failed("the console said: " + console.prompts->texts().back().toStdString());
  // Stored by scan-b's engine (through the information server), not by scan-a's.
  if (!consoleUntil([&] { return storedDirection(scanB) == wanted; }, 60))
    return StepOutcome::failed("scan-b stored direction " + std::to_string(storedDirection(scanB)) +
                               ", not " + std::to_string(wanted));
  // Compared only once scan-b holds the new value, when the change has gone through.
  if (storedDirection(scanA) != otherBefore) return StepOutcome::failed("scan-a's settings changed too");

  // The view reads the settings again (another server shown, then SCAN-B again).
  if (!showRealtimeView(console, kScanServers[0]) ||
      (view = showRealtimeView(console, kScanServers[1])) == nullptr)
    return StepOutcome::failed("the real-time view could not be shown again");
  // The view numbers the directions its own way, 1 for outgoing and 0 for incoming, so its
  // controls are compared with this and not with the stored value in wanted.
  const int shownDirection = outgoing ? 1 : 0;
  if (!consoleUntil([&] { return view->readControls().direction == shownDirection; }, 60))
    return StepOutcome::failed("the console shows direction " +
                               std::to_string(view->readControls().direction) + " after a re-read");
  (void)consoleScreenshot(scenario, console, "step2_realtime_scan_b");
  // The new direction stays stored: a repeat on the same hosts after a change to outgoing would
  // pick incoming.
  return StepOutcome::passed(std::string("SCAN-B's real-time direction ") + std::to_string(before) +
                             " -> " + std::to_string(wanted) +
                             " through the information server; its store and the re-read view agree, "
                             "SCAN-A untouched");
}

}  // namespace

VG_SCENARIO_STEP(2, "settings", (std::vector<std::string>{"is-host", "scan-b", "console-host"}),
                 settings);

}  // namespace vg::scenario
