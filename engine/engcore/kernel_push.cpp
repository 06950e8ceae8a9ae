// Scan records pushed into the filter driver.
#include "engine/engcore/detail/kernel_push.h"

#include <string>

#include "engine/engcore/detail/canonical_path.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/detail/settings_store.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

// Turns scan records into single requests to the filter driver and applies changed real-time
// records. The real-time push uses context 0, the manual push the context it is given; both share
// the helpers for paths, decompression and extraction limits. Results are gathered with &=, which
// still evaluates its right side after a failure, so one refused request doesn't hold back the
// later ones. applyRealTimeRecord and updateKernelByRegister run under the real-time operation
// lock, so storing, pushing and restarting don't interleave between them.
constexpr DWORD kDriverTargetBoot = 0;
constexpr DWORD kDriverTargetFile = 1;
constexpr DWORD kDriverTargetMacro = 2;
constexpr DWORD kNoSizeLimit = 0xFFFFFFFF;

// Requests without a wrapper of their own.
constexpr DWORD kFnRequest116 = 0x116;
constexpr DWORD kFnRequest118 = 0x118;
constexpr DWORD kFnMacroCheck = 0x119;
constexpr DWORD kFnSmartDecompress = 0x170;
constexpr DWORD kFnScanNetworkDrive = 0x190;
constexpr DWORD kFnOleLayers = 0x193;
constexpr DWORD kFnTrueFileType = 0x1B0;
constexpr DWORD kFnRemedySet = 0x1B2;

// A path field's text: at most `chars` characters.
std::u16string fieldPath(std::span<const char16_t> field, std::size_t chars) {
  // The count is clamped because first() must not be asked for more characters than the field has.
  return std::u16string(platform::fieldText(field.first(std::min(chars, field.size()))));
}

// Sends a path in canonical form; an empty path goes as it is, a relative one is refused.
bool pushPath(BOOL (*set)(IotContext, const char16_t*), IotContext context,
              const std::u16string& path, const char* what) {
  // Empty text is sent without conversion, so that an unset path reaches the driver as empty
  // instead of being refused as not absolute.
  if (path.empty()) return set(context, u"") != 0;
  const auto canonical = canonicalPath(path);
  if (!canonical) {
    engineTraceError(" %s: the path [%s] is not absolute; not sent", what, path);
    // No request is made in this case, so only the last error and the false result tell the caller
    // that the path was not taken.
    setLastError(kIotInvalidArgument);
    return false;
  }
  return set(context, canonical->c_str()) != 0;
}

// Nothing is returned: a missing or relative temporary folder leaves the pushes' results
// unchanged, and so does a failed request.
void pushTempFolder(IotContext context) {
  const auto temp = engineTempPath();
  if (!temp) return;
  if (const auto canonical = canonicalPath(*temp)) {
    IOT_SetTempFolder(context, canonical->c_str());
  } else {
    engineTraceError(" the engine's temporary folder [%s] is not absolute; not sent", *temp);
  }
}

// Megabytes as bytes; a limit of 4096 MB or more is the largest limit the request can carry.
DWORD sizeLimitBytes(DWORD megabytes) {
  // Without the cap the shift would overflow 32 bits: 4095 MB gives 0xFFF00000, but 4096 MB would
  // wrap to 0. The cap is 0xFFFFFFFE because 0xFFFFFFFF is the value sent for no limit.
  return megabytes >= 4096 ? kNoSizeLimit - 1 : megabytes << 20;
}

// The decompression settings (step shared by both pushes); true when the counted requests succeed.
bool pushDecompression(IotContext context, BOOL scanCompressed, DWORD layers) {
  // Switched-off decompression is sent as 0 layers whatever the record's layer count says, and the
  // smart decompression flag isn't touched.
  if (!scanCompressed) return IOT_SetDecompressLayer(context, 0) != 0;
  const bool ok = IOT_SetDecompressLayer(context, static_cast<int>(layers)) != 0;
  iotFlagExchange(kFnSmartDecompress, context, 1, IotContextRule::Mirrored);  // not counted
  return ok;
}

// The extraction limits and the OLE layers, alike in both enhanced parts.
template <typename Enhance>
bool pushExtractLimits(IotContext context, const Enhance& e) {
  // A switched-off limit is sent as 0, except the file size limit, whose off value is
  // kNoSizeLimit. Every request is sent even when switched off, so a value from an earlier record
  // doesn't stay in force.
  bool ok = iotSetValue(kFnOleLayers, context, e.bScanOleLayers ? e.dwOleLayers : 0) != 0;
  ok &= IOT_SetExtractFileCountLimit(
            context, e.bLimitExtractFileCount ? e.dwExtractFileCountLimit : 0) != 0;
  ok &= IOT_SetExtractFileSizeLimit(context, e.bLimitExtractFileSize
                                                 ? sizeLimitBytes(e.dwExtractFileSizeLimitMB)
                                                 : kNoSizeLimit) != 0;
  ok &= IOT_SetExtractFileRatioLimit(context,
                                     e.bLimitExtractRatio ? e.dwExtractRatioLimit : 0) != 0;
  return ok;
}

}  // namespace

// The driver numbers its actions differently from the records, so record values must pass through
// here before they are sent. An action without a case of its own becomes 0.
DWORD convertActionForKernel(DWORD scanAction) {
  engineTrace("> ConvertActionForKernel, dwAction[%x]", scanAction);
  DWORD kernel = 0;
  switch (scanAction) {
    case kScanActionDelete:
      kernel = 4;
      break;
    case kScanActionClean:
      kernel = 3;
      break;
    case kScanActionRename:
      kernel = 1;
      break;
    case kScanActionMove:
      kernel = 2;
      break;
    default:
      kernel = 0;
      break;
  }
  engineTrace("< ConvertActionForKernel, vfa[%x]", kernel);
  return kernel;
}

// Bits 2 to 8 are always set; the record decides only the lowest two. Outgoing alone gives 0x1FD,
// incoming alone 0x1FE, both 0x1FF and neither 0x1FC.
DWORD scanDirectionMask(DWORD direction) {
  DWORD mask = 0x1FC;
  if (direction & kScanDirectionOutgoing) mask |= 1;
  if (direction & kScanDirectionIncoming) mask |= 2;
  return mask;
}

// Returns true only if every counted request succeeded; on false, part of the record may already
// be in force in the driver.
bool pushRealTimeRecord(const STRUCT_RealTimeConfigInfoEx& record) {
  const STRUCT_RealTimeConfigInfo& r = record.structRealTimeConfigInfo;
  const structActionInfo& a = r.structActionInfo;
  const structRealTimeEnhance& e = record.structRealTimeEnhance;
  constexpr IotContext kGlobal = 0;

  pushTempFolder(kGlobal);
  const BOOL backup = IOT_SetBackupFlag(kGlobal, a.bBackupBeforeClean);
  // Only the lowest bit of the answer means success, so an answer such as 2 counts as a failure
  // although it isn't zero.
  bool ok = (backup & 1) != 0;
  engineTrace(
      " SetRealTimeScanConfigInfoToKernel:IOT_SetBackupFlag[%x], "
      "pRealTimeConfigInfo->structActionInfo.bBackupBeforeClean[%x]",
      backup, a.bBackupBeforeClean);
  ok &= pushPath(IOT_SetBackupPath, kGlobal,
                 fieldPath(r.structGlobalInfo.wszCleanBackupFullPath, kMaxPath),
                 "IOT_SetBackupPath");
  ok &= IOT_SetScanDirection(scanDirectionMask(r.dwScanDirection)) != 0;
  ok &= IOT_SetVirusFoundAction(kGlobal, kDriverTargetBoot,
                                convertActionForKernel(a.dwActionForBoot)) != 0;
  ok &= IOT_SetVirusFoundAction(kGlobal, kDriverTargetFile,
                                convertActionForKernel(a.dwActionForFile)) != 0;
  ok &= IOT_SetVirusFoundAction(kGlobal, kDriverTargetMacro,
                                convertActionForKernel(a.dwActionForMacro)) != 0;
  ok &= iotSetFlag(kFnRequest118, kGlobal, 1) != 0;
  ok &= iotSetFlag(kFnMacroCheck, kGlobal, r.bMacroCheck) != 0;
  ok &= IOT_SetSecondVirusFoundAction(kGlobal, kDriverTargetBoot,
                                      convertActionForKernel(a.dwActionOnCleanFailForBoot)) != 0;
  ok &= IOT_SetSecondVirusFoundAction(kGlobal, kDriverTargetFile,
                                      convertActionForKernel(a.dwActionOnCleanFailForFile)) != 0;
  ok &= IOT_SetSecondVirusFoundAction(kGlobal, kDriverTargetMacro,
                                      convertActionForKernel(a.dwActionOnCleanFailForMacro)) != 0;
  // Scanning all types is sent as the single pattern "*". With a chosen list, the true file type
  // flag is cleared explicitly, so that an earlier record's setting doesn't persist.
  if (r.bScanAllFileTypes) {
    ok &= IOT_SetScanExtensionList(u"*") != 0;
    ok &= iotSetFlag(kFnTrueFileType, kGlobal, e.bTrueFileType) != 0;
  } else {
    const std::u16string list = fieldPath(r.sSelectedFileExtentionList, 256);
    ok &= IOT_SetScanExtensionList(list.c_str()) != 0;
    ok &= iotSetFlag(kFnTrueFileType, kGlobal, 0) != 0;
  }
  // The record has one move folder, which serves both the first action and the one taken when
  // cleaning fails.
  const std::u16string move = fieldPath(r.structGlobalInfo.wszMoveActionFullPath, kMaxPath);
  ok &= pushPath(IOT_SetMovePath, kGlobal, move, "IOT_SetMovePath");
  ok &= pushPath(IOT_SetSecondMovePath, kGlobal, move, "IOT_SetSecondMovePath");
  ok &= pushDecompression(kGlobal, r.bScanCompressFile, r.dwDecompressLayer);
  ok &= iotSetFlag(kFnRequest116, kGlobal, 1) != 0;
  // Without the signature the rest of the enhanced part is not sent: the remedy set, network drive
  // and extraction settings stay as the driver has them, and the result covers the requests made
  // so far.
  if (e.dwEnhanceSignature != kRealTimeEnhanceSignature) {
    engineTrace("< SetRealTimeScanConfigInfoToKernel, bSuccess[%x]", ok ? 1 : 0);
    return ok;
  }
  ok &= iotSetFlag(kFnRemedySet, kGlobal, e.bUseRemedySet) != 0;
  // The answer is the flag the driver now holds: only a failed request counts.
  ok &= iotFlagExchange(kFnScanNetworkDrive, kGlobal, e.bScanNetworkDrive ? 1 : 0,
                        IotContextRule::Unchanged) != -1;
  ok &= pushExtractLimits(kGlobal, e);
  engineTrace("< SetRealTimeScanConfigInfoToKernel, bSuccess[%x]", ok ? 1 : 0);
  return ok;
}

// Sends neither scan direction nor an extension list: for manual scans the folder walk picks the
// files itself, in isFileToScan.
bool pushManualRecord(IotContext context, const STRUCT_NewVirusScanDirectorEx& record) {
  const structActionInfo& a = record.structActionInfo;
  const structScanNowEnhance& e = record.structScanNowEnhance;
  // The traced value is the running result, not that of the named request alone: the first line
  // showing 0 marks the group that failed, and the lines after it show 0 as well.
  auto step = [](const char* request, bool ok) {
    engineTrace(" SetManualScanConfigInfoToKernel:%s, bSuccess[%x]", request, ok ? 1 : 0);
  };

  pushTempFolder(context);
  bool ok = (IOT_SetBackupFlag(context, a.bBackupBeforeClean) & 1) != 0;
  step("IOT_SetBackupFlag", ok);
  ok &= pushPath(IOT_SetBackupPath, context,
                 fieldPath(record.structGlobalInfo.wszCleanBackupFullPath, kRecordPathChars),
                 "IOT_SetBackupPath");
  step("IOT_SetBackupPath", ok);
  ok &= IOT_SetVirusFoundAction(context, kDriverTargetBoot,
                                convertActionForKernel(a.dwActionForBoot)) != 0;
  ok &= IOT_SetVirusFoundAction(context, kDriverTargetFile,
                                convertActionForKernel(a.dwActionForFile)) != 0;
  ok &= IOT_SetVirusFoundAction(context, kDriverTargetMacro,
                                convertActionForKernel(a.dwActionForMacro)) != 0;
  step("IOT_SetVirusFoundAction", ok);
  // The boot area's second action stays at the driver's setting.
  ok &= IOT_SetSecondVirusFoundAction(context, kDriverTargetFile,
                                      convertActionForKernel(a.dwActionOnCleanFailForFile)) != 0;
  ok &= IOT_SetSecondVirusFoundAction(context, kDriverTargetMacro,
                                      convertActionForKernel(a.dwActionOnCleanFailForMacro)) != 0;
  step("IOT_SetSecondVirusFoundAction", ok);
  const std::u16string move =
      fieldPath(record.structGlobalInfo.wszMoveActionFullPath, kRecordPathChars);
  ok &= pushPath(IOT_SetMovePath, context, move, "IOT_SetMovePath");
  ok &= pushPath(IOT_SetSecondMovePath, context, move, "IOT_SetSecondMovePath");
  step("IOT_SetMovePath", ok);
  ok &= pushDecompression(context, record.bScanCompressFile, record.dwDecompressLayer);
  ok &= iotSetFlag(kFnRequest116, context, 1) != 0;
  step("IOT_SetDecompressLayer", ok);
  ok &= iotSetFlag(kFnRemedySet, context, e.bUseRemedySet) != 0;
  ok &= iotSetFlag(kFnTrueFileType, context, e.bTrueFileType) != 0;
  ok &= pushExtractLimits(context, e);
  engineTrace(" SetManualScanConfigInfoToKernel:IOT_SetSmartDecompressFlag[%x]", ok ? 1 : 0);
  return ok;
}

// The result tells only whether the record was stored. Failures of the push or the restart are not
// passed on to the caller.
bool applyRealTimeRecord(const STRUCT_RealTimeConfigInfoEx& record, DWORD origin) {
  std::lock_guard lock(realTimeOperationLock());
  STRUCT_RealTimeConfigInfoEx current;
  // The old switches must be read before the store overwrites them. If no record can be read, both
  // count as off, so an enabled new record leads to a restart.
  const RealTimeSwitches old =
      readRealTimeRecord(current)
          ? RealTimeSwitches{current.structRealTimeConfigInfo.bEnableRealTimeScan,
                             current.structRealTimeConfigInfo.bEnableRPE}
          : RealTimeSwitches{};
  // Storing comes first, so a failure here leaves the cache, the driver and the running scan as
  // they were.
  if (!storeRealTimeRecord(record, origin, true)) {
    engineTraceError("ENG_SetRealTimeScanConfigInfo, Failed !!");
    return false;
  }
  const STRUCT_RealTimeConfigInfo& r = record.structRealTimeConfigInfo;
  // False only when scanning was on and stays on; the new settings are then pushed without
  // stopping the scan. Turning it on or off, or leaving it off, goes through the stop below.
  const bool restart = !(old.enable && r.bEnableRealTimeScan);
  // The cache holds the caller's whole record, its enhanced part too.
  replaceRealTimeCache(record);
  if (restart) stopRealTimeScan();
  pushRealTimeRecord(record);
  // Starts scanning after the push, so that it begins with the new settings in place, and only if
  // it isn't already running.
  if (r.bEnableRealTimeScan && !realTimeScanStarted() && restart) restartRealTimeScan();
  // Both sides are reduced to on or off first, so two different nonzero values don't count as a
  // change.
  if ((r.bEnableRPE != 0) != (old.rpe != 0)) setRealTimeCleanupEngine(r.bEnableRPE);
  return true;
}

// Sends the stored record to the driver again and restarts scanning if the record enables it. A
// failed push doesn't change the result; only an unreadable record or a failed restart gives
// kFalse.
BOOL updateKernelByRegister() {
  std::lock_guard lock(realTimeOperationLock());
  engineTrace("> UpdateKernelByRegister() begin");
  STRUCT_RealTimeConfigInfoEx record;
  if (!readRealTimeRecord(record)) {
    engineTraceError("> UpdateKernelByRegister, Failed !!");
    return kFalse;
  }
  pushRealTimeRecord(record);
  // A record with scanning off counts as success once it is pushed; a scan that is already running
  // is not stopped here.
  if (!record.structRealTimeConfigInfo.bEnableRealTimeScan) return kTrue;
  const BOOL started = restartRealTimeScan();
  if (!started) engineTraceError("> UpdateKernelByRegister, Failed !!");
  return started;
}

}  // namespace vg::engine
