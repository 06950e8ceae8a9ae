// Real-time scanning: the driver's initialisation for the library, the real-time exports and the
// callback that handles every real-time report.
#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/kernel_push.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/detail/realtime_scan.h"
#include "engine/engcore/detail/scan_hooks.h"
#include "engine/engcore/detail/scan_results.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_scan.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"

namespace vg::engine {
namespace {

constexpr DWORD kEventRealTimeStartFailed = 0xC002000B;
constexpr DWORD kEventPatternFileRemoved = 0xC00400CF;
constexpr BYTE kStartModeRealTime = 4;
constexpr LONG kReportThreshold = 100;

void logEvent(DWORD eventId, const std::u16string& text1, const void* sid = nullptr,
              BOOL addToEventLog = 1) {
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.addEventRecord) {
    engineTraceError("> no log keeper, event [%x] not logged", eventId);
    return;
  }
  const DWORD result = calls.addEventRecord(eventId, sid, text1.c_str(), nullptr, nullptr, nullptr,
                                            addToEventLog);
  if (result != 0) engineTraceError("> LM_AddEventRecord [%x] failed [%x]", eventId, result);
}

// The failure is logged first and the last error set afterwards, so the logging cannot replace the
// code the caller is to see.
BOOL failInitialisation(DWORD error) {
  logEvent(kEventRealTimeStartFailed, platform::formatWide(u"0x%X", error));
  setLastError(error);
  return kFalse;
}

// The engine's temporary files ("V*" in its temporary folder), when the option file asks.
void deleteEngineTempFiles(const std::u16string& home) {
  const std::filesystem::path options =
      std::filesystem::path(platform::toUtf8(home)) / "VGNSOPT.DAT";
  // The default of 0 means that nothing is deleted unless the option is present and not 0.
  if (platform::ini::readInt(options, u"OPTION", u"DeleteEngineTempFile", 0) == 0) return;
  const auto temp = engineTempPath();
  if (!temp) return;
  // With an error code, a folder that cannot be opened gives an empty range instead of an
  // exception, and a file that cannot be removed is passed over.
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::toUtf8(*temp), ec)) {
    const std::string name = entry.path().filename().string();
    // The test is on the first letter in either case. Folders are neither removed nor entered,
    // because only regular files pass.
    if (!name.empty() && (name[0] == 'V' || name[0] == 'v') && entry.is_regular_file(ec))
      std::filesystem::remove(entry.path(), ec);
  }
}

// Character environment of the driver from the locale's language: Japanese 2, Korean or
// Chinese 1, any other 0.
BYTE characterEnvironment() {
  // The order is the usual POSIX one, and an empty variable counts as unset. With LC_ALL empty,
  // LC_CTYPE unset and LANG "ja_JP.UTF-8", the prefix test on "ja" gives 2.
  const char* locale = std::getenv("LC_ALL");
  if (!locale || !*locale) locale = std::getenv("LC_CTYPE");
  if (!locale || !*locale) locale = std::getenv("LANG");
  const std::string_view language = locale ? locale : "";
  if (language.rfind("ja", 0) == 0) return 2;
  if (language.rfind("ko", 0) == 0 || language.rfind("zh", 0) == 0) return 1;
  return 0;
}

// Only for these codes does ENG_InitialRealTimeScan delete the file the driver names and try
// again; any other code ends the initialisation.
bool isPatternFileError(DWORD error) {
  return error == 0xF02F || error == 0xF030 || error == 0xF031;
}

// Waiters are woken and the count raised before anything else, so every infection counts once,
// whichever of the returns below is taken.
void handleInfection(const ScanReport& report) {
  pulseRealTimeEngineEvent();
  countRealTimeVirus();
  const platform::Sid sid = reportUserSid(report);
  // An infection inside an archive is recorded and passed to the outbreak counter, if there is
  // one. It gets no cleanup and no virusInfectionEvent call from here.
  if (report.compressLayer() > 0) {
    addInfectionRecord(&report, nullptr, kEventArchiveRealTime, sid,
                       needNotifyEventLog(kCategoryVirus) ? 1 : 0, 0);
    const ScanHooks hooks = scanHooks();
    if (hooks.countOutbreak && report.virusName()) hooks.countOutbreak(report.virusName());
    return;
  }
  const std::u16string user = reportUserName(report);
  const bool spyware = isSpywareDetection(0, report.virusName());
  // The cleanup is tried only when the setting allows it. If it returns true, handling ends here
  // and no further record or alert is made; if it returns false, the infection goes on as an
  // ordinary one.
  if (realTimeCleanupEngine() &&
      runGenericClean(report, 0, user, kEventVirusRealTime, kScanKindRealTime)) {
    return;
  }
  const DWORD eventId = spyware ? kEventSpywareRealTime : kEventVirusRealTime;
  addInfectionRecord(&report, nullptr, eventId, sid,
                     needNotifyEventLog(spyware ? kCategorySpyware : kCategoryVirus) ? 1 : 0, 0);
  // The record above is written in any case, but a layer below -1 ends here. Layers 0 and -1 go on
  // to the infection event, while -2 does not.
  if (report.compressLayer() < 0 && report.compressLayer() != -1) return;
  virusInfectionEvent(&report, nullptr, user, eventId, kScanKindRealTime, 0, 0);
}

void handleDeniedWrite(const ScanReport& report) {
  const platform::Sid sid = reportUserSid(report);
  const std::u16string file = report.fileName() ? report.fileName() : u"";
  // The category setting does not suppress the record; it only decides the flag passed along with
  // it. An empty user SID is sent as null.
  logEvent(kEventDeniedWrite, file, sid.empty() ? nullptr : sid.data(),
           needNotifyEventLog(kCategoryDeniedWrite) ? 1 : 0);
  notify::NotifyDenyWriteRecord record{};
  // The alert record has fields of fixed size, so name and path are copied in through spans that
  // carry those sizes.
  platform::copyToField(std::span<char16_t>(record.sUserName), reportUserName(report));
  platform::copyToField(std::span<char16_t>(record.sFilePath), file);
  const NeighbourCalls calls = neighbourCalls();
  if (calls.denyWriteEvent) {
    calls.denyWriteEvent(&record);
  } else {
    engineTraceError("> no alert library, denied write not alerted");
  }
}

}  // namespace

// Sorts the reports by kind. For a file, a positive status is an infection, a negative one a scan
// error, and 0 needs no action. A kind that is neither a file nor a denied write is handled as a
// boot virus.
void realTimeScanCallback(void* rawReport, void* /*state*/) {
  if (rawReport == nullptr) return;
  const ScanReport report(rawReport);
  const DWORD kind = report.kind();
  if (kind == kReportKindFile) {
    if (report.status() > 0) {
      handleInfection(report);
    } else if (report.status() < 0) {
      logScanError(report, 0, true);
    }
    return;
  }
  if (kind == kReportKindDeniedWrite) {
    handleDeniedWrite(report);
    return;
  }
  // The record has no initial value, so it may be used only after readRealTimeRecord has
  // succeeded. Its boot action decides whether bootVirusFound is asked to clean.
  STRUCT_RealTimeConfigInfoEx record;
  if (readRealTimeRecord(record)) {
    const filterdriver::IotBootVirus boot = report.bootRecord();
    bootVirusFound(reportUserSid(report), boot,
                   record.structRealTimeConfigInfo.structActionInfo.dwActionForBoot ==
                       kScanActionClean,
                   0, true, false, false);
  }
  pulseRealTimeEngineEvent();
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

// The operation lock is held from the first check to the end, so no start, stop or second
// initialisation can see a half-made state.
BOOL ENG_InitialRealTimeScan() {
  std::lock_guard lock(realTimeOperationLock());
  if (realTimeScanInitialised()) {
    setLastError(kErrorAlreadyInitialised);
    return kFalse;
  }
  const auto home = homeFolder();
  if (!home) return failInitialisation(lastError() ? lastError() : err::kPathNotFound);
  deleteEngineTempFiles(*home);
  // Each new attempt needs a file to have been removed by the last one, which keeps the loop from
  // repeating without progress. With two refused pattern files, the first two passes remove one
  // each and the third attempt can succeed.
  while (!IOT_InitializeDeviceAndScanEngine(home->c_str(), &realTimeScanCallback, nullptr,
                                            kStartModeRealTime)) {
    // Saved at once, because the logging and the file removal below can change the last error.
    const DWORD error = lastError();
    bool removed = false;
    if (isPatternFileError(error)) {
      const char16_t* name = IOT_GetErrorFileName();
      const std::u16string file = name ? name : u"";
      logEvent(kEventPatternFileRemoved, file);
      std::error_code ec;
      // remove() gives false for a file that is already gone, so a name reported a second time
      // ends the loop.
      removed = !file.empty() && std::filesystem::remove(platform::toUtf8(file), ec);
      engineTraceError("> ENG_InitialRealTimeScan: pattern file refused [%x], removed [%d]", error,
                       removed ? 1 : 0);
    }
    if (!removed) {
      // The initialised flag is not set yet, so the queue count is what tells
      // ENG_DeinitialRealTimeScan whether the driver has something to release.
      ENG_DeinitialRealTimeScan();
      return failInitialisation(error);
    }
  }
  // Set as soon as the driver has accepted, before the settings are sent. If a later step fails,
  // the flag stays set and ENG_DeinitialRealTimeScan must run before another initialisation is
  // accepted.
  setRealTimeScanInitialised(true);
  IOT_SetCharacterEnvType(characterEnvironment());
  BOOL result = kFalse;
  DWORD error = 0;
  filterdriver::IotDriveTable table{};
  // The settings are sent only once the driver has the drive table. The result is true only when
  // the table was read, the table was set and the update worked.
  if (IOT_GetRealDeviceNameForAllDrive(&table) && IOT_SetDriveTable(&table)) {
    result = updateKernelByRegister();
    if (!result) error = lastError();
  } else {
    // Kept in a variable because the spyware switch is sent before the result is looked at and may
    // change the last error.
    error = lastError();
  }
  // The driver loads the newest spyware pattern itself; only its switch is sent here.
  if (!IOT_SetSpywareFlag(0, ENG_GetSpywareFlagSetting()))
    engineTraceError("> ENG_InitialRealTimeScan: IOT_SetSpywareFlag [%x]", lastError());
  if (!result) return failInitialisation(error ? error : err::kGenFailure);
  IOT_SetThresHold(kReportThreshold);
  setLastError(0);
  return kTrue;
}

// Works in the reverse order of the start: stop the scan, then release the driver. If the stop
// fails, the scan still counts as started and the driver is left alone.
BOOL ENG_DeinitialRealTimeScan() {
  std::lock_guard lock(realTimeOperationLock());
  BOOL result = kFalse;
  if (realTimeScanStarted()) result = ENG_StopRealTimeScan();
  if (!realTimeScanStarted()) {
    // The queue count covers an initialisation that failed halfway, where the flag was never set
    // but the driver may hold resources.
    if (realTimeScanInitialised() || IOT_GetRealTimeQueueCount() != -1) {
      result = IOT_DeInitializeDeviceAndScanEngine();
      if (result) {
        // The state changes only after the driver has confirmed; a failed release leaves it
        // initialised, so the call can be repeated.
        setRealTimeScanInitialised(false);
        closeRealTimeEngineEvent();
      }
    }
  }
  return result;
}

BOOL ENG_StopRealTimeScan() {
  std::lock_guard lock(realTimeOperationLock());
  // Stricter than stopRealTimeScan, which asks only for initialisation: here a scan that is not
  // running gives kFalse without a call to the driver.
  if (!realTimeScanInitialised() || !realTimeScanStarted()) return kFalse;
  return stopRealTimeScan();
}

BOOL ENG_ReStartRealTimeScan() {
  return restartRealTimeScan();
}

BOOL ENG_ReStartRealTimeScanEx(STRUCT_RealTimeConfigInfoEx record) {
  // Held over both steps, so no other start or stop falls between the start and the cleanup
  // setting. Of the record, only bEnableRPE is used.
  std::lock_guard lock(realTimeOperationLock());
  const BOOL started = restartRealTimeScan();
  if (started) {
    setRealTimeCleanupEngine(record.structRealTimeConfigInfo.bEnableRPE);
    // The switch goes after the cleanup setting, as a plain restart sends it.
    (void)IOT_SetSpywareFlag(0, ENG_GetSpywareFlagSetting());
  }
  return started;
}

BOOL ENG_ReadRealTimeScanStatus(structRealTimeScanStatus* status) {
  if (status == nullptr) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  // Read without the operation lock, so a status query does not wait for a long start or stop.
  status->dwStartTime = realTimeStartTime();
  status->dwVirusCount = realTimeVirusCount();
  return kTrue;
}

// Detection is on unless it is switched off: a missing key or value gives kTrue. The stored value
// has the opposite sense, so 1 gives kFalse and 0 gives kTrue.
BOOL ENG_GetSpywareFlagSetting() {
  auto key = platform::RegistryKey::open(
      platform::RootKey::LocalMachine,
      std::u16string_view(u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine"));
  if (!key) return kTrue;
  auto value = key->dwordValue(std::u16string_view(u"DisableSpywareDetection"));
  if (!value) return kTrue;
  return *value == 0 ? kTrue : kFalse;
}
