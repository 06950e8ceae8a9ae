// The engine's start-up and shutdown: ENG_LibraryStart brings the background parts up in a fixed
// order once the scan service has loaded the library, ENG_LibraryStop takes them down before it is
// unloaded. Loading alone starts nothing.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/alert_calls.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/exclusion_lists.h"
#include "engine/engcore/detail/library_start.h"
#include "engine/engcore/detail/manual_scan.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/outbreak_alert.h"
#include "engine/engcore/detail/pattern_watch.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/detail/scan_hooks.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/detail/task_scheduler.h"
#include "engine/engcore/eng_core.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/os/ini.h"
#include "platform/service/storage_checker.h"
#include "platform/sync/named_objects.h"

namespace vg::engine {
namespace {

constexpr DWORD kEventEngineLoaded = 0x4007004A;
constexpr DWORD kEventEngineUnloaded = 0x80070033;
constexpr DWORD kUnloadMessageType = 4;
constexpr std::size_t kUnloadTextChars = 1032;
constexpr char16_t kAlertIdMarker[] = u"{//##//}";

// Channels of the unload alert, in the bits of the channel mask.
constexpr DWORD kChannelMessageBox = 1;
constexpr DWORD kChannelPrinter = 2;
constexpr DWORD kChannelPager = 4;
constexpr DWORD kChannelMail = 8;
constexpr DWORD kChannelSnmp = 16;

std::u16string g_userName;  // the account name taken at start-up

std::u16string accountName() {
  const std::u16string full = platform::toUtf16(platform::processUserName());
  return std::u16string(platform::utf16Prefix(full, 47));
}

// Tells the storage vendor's checker service that scanning came or went, when it is installed:
// its event is opened, never created.
void signalStorageChecker(const char* eventName) {
  if (!platform::storageCheckerPresent()) return;
  auto event = platform::NamedEvent::open(eventName);
  if (event) (void)event->set();
}

void logEngineEvent(DWORD eventId) {
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.addEventRecord) return;
  (void)calls.addEventRecord(eventId, nullptr, nullptr, nullptr, nullptr, nullptr,
                             needNotifyEventLog(kCategoryServiceLoad) ? 1 : 0);
}

// The alert's event number for the mail and SNMP channels: 64 when the home folder's VGNSOPT.DAT
// asks for the update trap number, else 4.
DWORD unloadAlertNumber() {
  const auto home = homeFolder();
  if (!home) return 4;
  const auto file = std::filesystem::path(platform::toUtf8(*home)) / "VGNSOPT.DAT";
  return platform::ini::readInt(file, "OPTION", "UpdateTrapID", 0) != 0 ? 64 : 4;
}

}  // namespace

void serviceUnloadNotification(const std::u16string& user) {
  const NeighbourCalls calls = neighbourCalls();
  const AlertCalls alerts = alertCalls();
  DWORD categories = 0;
  if (!alerts.getNotifyCategory || !alerts.getNotifyCategory(&categories) ||
      (categories & kCategoryServiceLoad) == 0)
    return;
  std::vector<WCHAR> templateText(kUnloadTextChars, 0);
  std::vector<WCHAR> text(kUnloadTextChars, 0);
  if (!alerts.getNotifyMessageConfig || !calls.serviceUnloadString ||
      !alerts.getNotifyMessageConfig(kUnloadMessageType, templateText.data()) ||
      !calls.serviceUnloadString(user.c_str(), templateText.data(), text.data(),
                                 static_cast<DWORD>(text.size()), nullptr))
    return;
  DWORD channels = 0;
  if (!alerts.getNotifyConfig || alerts.getNotifyConfig(0, &channels) != 0) return;
  const std::u16string plain(platform::fieldText(std::span<const char16_t>(text)));
  // The mail and SNMP texts carry the alert's number for the receivers; the other channels get the
  // plain text.
  std::u16string numbered = plain;
  if ((channels & kChannelMessageBox) && alerts.doMessageBox)
    (void)alerts.doMessageBox(nullptr, plain.c_str());
  if ((channels & kChannelPager) && alerts.doPager) (void)alerts.doPager(nullptr);
  if ((channels & kChannelMail) && alerts.doMail) {
    numbered += kAlertIdMarker + platform::formatWide(u"%u", unloadAlertNumber());
    (void)alerts.doMail(nullptr, numbered.c_str());
  }
  if ((channels & kChannelSnmp) && alerts.doSnmp) {
    numbered += kAlertIdMarker + platform::formatWide(u"%u", unloadAlertNumber());
    (void)alerts.doSnmp(nullptr, numbered.c_str());
  }
  if ((channels & kChannelPrinter) && alerts.doPrinter)
    (void)alerts.doPrinter(nullptr, plain.c_str());
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

DWORD ENG_LibraryStart() {
  setLibraryUnloading(false);
  common::TimeZoneInformation zone{};
  if (DUDU_GetTimeZoneInformation(&zone) == common::kTimeZoneIdInvalid)
    engineTraceError("ENG_LibraryStart: no time-zone information");
  const NeighbourCalls calls = neighbourCalls();
  if (calls.initNotify) (void)calls.initNotify();
  setRealTimeCleanupEngine(kFalse);
  // Manual scans run the cleanup tool first; "SystemClean" detections go to the damage-cleanup
  // engine.
  installCleanupHooks();
  setLastError(err::kSuccess);
  if (!ENG_InitialRealTimeScan()) {
    const DWORD reason = lastError() != 0 ? lastError() : err::kDllInitFailed;
    engineTraceError("ENG_LibraryStart: real-time scanning not initialised [%x]", reason);
    removeCleanupHooks();
    return reason;
  }
  // There are no boot sectors to scan here; the record's cleanup-engine switch is taken.
  STRUCT_RealTimeConfigInfoEx record{};
  if (ENG_GetRealTimeScanConfigInfo(&record))
    setRealTimeCleanupEngine(record.structRealTimeConfigInfo.bEnableRPE);
  if (!taskInitial()) engineTraceError("ENG_LibraryStart: TaskInitial failed");
  exceptionStartUp();
  (void)startOutbreakAlert();
  (void)initPatternOOD();
  signalStorageChecker("StorageAVStart");
  (void)ENG_GetDontScanMovedFolder();
  (void)ENG_GetDontScanBackupFolder();
  g_userName = accountName();
  logEngineEvent(kEventEngineLoaded);
  if (calls.serviceLoad) (void)calls.serviceLoad(g_userName.c_str());
  return err::kSuccess;
}

void ENG_LibraryStop() {
  setLibraryUnloading(true);
  std::u16string user = accountName();
  if (user.empty()) user = g_userName;
  logEngineEvent(kEventEngineUnloaded);
  serviceUnloadNotification(user);
  // The oldest scan is ended first; endAllManualScans then waits for every scan thread.
  auto handles = scanHandles();
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) (void)ENG_TerminateManualScan(*it);
  if (realTimeScanInitialised() && !ENG_DeinitialRealTimeScan())
    (void)IOT_DeInitializeDeviceAndScanEngine();
  (void)taskDeinitial();
  (void)stopOutbreakAlert();
  deinitPatternOOD();
  signalStorageChecker("StorageAVStop");
  endAllManualScans();
  removeCleanupHooks();
  setLibraryUnloading(true);
  const NeighbourCalls calls = neighbourCalls();
  if (calls.endNotify) calls.endNotify();
}
