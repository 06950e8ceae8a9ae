// Per-file scan results: code tables, infection records, alerts, boot-sector detections and the
// events of files that could not be scanned.
#include "engine/engcore/detail/scan_results.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/scan_hooks.h"
#include "engine/engcore/detail/settings_store.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

// Guards g_hooks. It is held just long enough to copy the set in or out, so hooks run without it
// and may call back into setScanHooks or scanHooks without deadlock.
std::mutex g_hooksMutex;
ScanHooks g_hooks;

constexpr std::size_t kUserNameChars = 48;
constexpr std::size_t kAnsiNameBytes = 256;
// The kLib… codes are compared with what IOT_MapErrorToLibError returns, while the kStatus… values
// below are compared with the report's raw status. The two sets must not be mixed.
constexpr DWORD kLibSizeLimit = 0xF034;
constexpr DWORD kLibNotOpened = 0xF023;
constexpr DWORD kLibNotRead = 0xF024;
constexpr DWORD kLibNotOpened2 = 0xF026;
constexpr DWORD kLibNotRead2 = 0xF027;
constexpr std::int32_t kStatusTooManyFiles = -69;
constexpr std::int32_t kStatusRatio = -71;

// A missing value is written back with the fallback, so a first read also creates the setting in
// the store. If the engine key cannot be opened the answer is 0, whatever fallback was passed.
DWORD engineSetting(const char* name, DWORD fallback) {
  auto key = openEngineKey();
  if (!key) return 0;
  auto value = key->dwordValue(std::string_view(name));
  if (value) return *value;
  (void)key->setDword(std::string_view(name), fallback);
  return fallback;
}

// Turns the null pointers that report fields may hold into empty strings, so callers can copy
// names without checking first.
std::u16string text(const char16_t* value) {
  return value ? std::u16string(value) : std::u16string();
}

// Splits a decimal-packed version: the last two digits, the three before them, then the rest. For
// example 1234567 gives 12, 12345 % 1000 = 345 and 67, shown as "12.345.67".
std::u16string versionText(DWORD v) {
  return platform::formatWide(u"%d.%03d.%02d", v / 100000, (v / 100) % 1000, v % 100);
}

filterdriver::IotPatternInfo patternInfo(IotContext context) {
  filterdriver::IotPatternInfo info{};
  if (!IOT_GetPatternInfo(context, &info)) {
    engineTraceError("> IOT_GetPatternInfo failed [%x]", lastError());
    // Clears whatever a failed query may have left behind, so callers see version 0, which
    // versionText shows as "0.000.00".
    std::memset(&info, 0, sizeof info);
  }
  return info;
}

// The event id decides which pattern is named. Spyware events take the hook's text and fall back
// to the driver's spyware version when the hook is unset or leaves the buffer empty; other events
// use the virus pattern.
std::u16string patternVersionText(DWORD eventId) {
  const ScanHooks hooks = scanHooks();
  const bool spyware = eventId == kEventSpywareRealTime || eventId == kEventSpywareManual ||
                       eventId == kEventSpywareTask;
  if (spyware) {
    if (hooks.spywarePatternVersionText) {
      char16_t buffer[32] = {};
      hooks.spywarePatternVersionText(buffer, 32);
      if (buffer[0] != 0) return std::u16string(platform::fieldText(std::span<const char16_t>(buffer)));
    }
    return versionText(patternInfo(0).spywareVersion);
  }
  // 0 from the version reader (its pattern mutex missing or held): the driver's own answer.
  const DWORD version = hooks.virusPatternVersion ? hooks.virusPatternVersion() : 0;
  return versionText(version != 0 ? version : patternInfo(0).version);
}

std::u16string engineVersionText() {
  WCHAR buffer[16] = {};
  // The size goes in as a count of characters, not bytes, and matches the buffer. A failed call
  // gives an empty version text.
  DWORD size = 16;
  if (DUDU_GetQorbeVersionStringW(buffer, &size) != 0) return {};
  return std::u16string(platform::fieldText(std::span<const char16_t>(buffer)));
}

// Null text pointers are passed on as null, which differs from passing an empty string. Failures
// are only traced, so a caller cannot tell that an event was not logged.
void logEvent(DWORD eventId, const std::u16string* text1, const std::u16string* text2 = nullptr,
              const std::u16string* text3 = nullptr) {
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.addEventRecord) {
    engineTraceError("> no log keeper, event [%x] not logged", eventId);
    return;
  }
  const DWORD result = calls.addEventRecord(
      eventId, nullptr, text1 ? text1->c_str() : nullptr, text2 ? text2->c_str() : nullptr,
      text3 ? text3->c_str() : nullptr, nullptr, 1);
  if (result != 0) engineTraceError("> LM_AddEventRecord [%x] failed [%x]", eventId, result);
}

// The result is UTF-8, limited to 255 bytes so that it fits a 256-byte field with its terminator.
// A null name becomes an empty string.
std::string ansiName(const char16_t* name) {
  std::string narrow = platform::toUtf8(text(name));
  return std::string(platform::utf8Prefix(narrow, kAnsiNameBytes - 1));
}

}  // namespace

void setScanHooks(const ScanHooks& hooks) {
  std::lock_guard lock(g_hooksMutex);
  g_hooks = hooks;
}

// Returns a copy, so one caller works with a consistent set even if setScanHooks replaces it
// meanwhile. A hook from the former set can therefore still be called shortly after the
// replacement.
ScanHooks scanHooks() {
  std::lock_guard lock(g_hooksMutex);
  return g_hooks;
}

// Takes the uid from the driver's text, so "S-1-22-1-1000" gives the account SID of uid 1000. Null
// text, another prefix or a bad number gives an empty SID, which the callers here pass on as a
// null pointer.
platform::Sid reportUserSid(const ScanReport& report) {
  const char16_t* sid = report.sidText();
  if (sid == nullptr) return {};
  const std::string narrow = platform::toUtf8(sid);
  constexpr std::string_view kPrefix = "S-1-22-1-";
  if (narrow.rfind(kPrefix, 0) != 0) return {};
  DWORD uid = 0;
  const char* first = narrow.data() + kPrefix.size();
  const char* last = narrow.data() + narrow.size();
  const auto [end, ec] = std::from_chars(first, last, uid);
  // The whole rest must be a number that fits 32 bits: "1000x" stops before the end, and
  // 4294967296 is out of range. Both are refused rather than cut to some other user's uid.
  if (ec != std::errc() || end != last || first == last) return {};
  return platform::localAccountSid(uid);
}

// The driver numbers its actions differently from the kScanAction… codes: its 1 is rename, while
// the engine's 1 is delete. Convert before using any function here that takes an engine action;
// unknown values count as pass.
DWORD convertKernelAction(DWORD driverAction) {
  switch (driverAction) {
    case 1: return kScanActionRename;
    case 2: return kScanActionMove;
    case 3: return kScanActionClean;
    case 4: return kScanActionDelete;
    default: return kScanActionPass;
  }
}

// The log has a third numbering. A driver action 3 becomes kScanActionClean (2) and is then logged
// as 1.
WORD convertActionToLogDefine(DWORD engineAction) {
  switch (engineAction) {
    case kScanActionDelete: return 2;
    case kScanActionClean: return 1;
    case kScanActionRename: return 4;
    case kScanActionMove: return 3;
    default: return 5;
  }
}

// Successful first actions give 1 to 5 and failed ones the same number plus 5, so a delete is 2
// when it worked and 7 when it failed. Pass and unknown actions use 5 and 10.
WORD logActionResult(DWORD engineAction, bool success) {
  WORD base = 5;
  switch (engineAction) {
    case kScanActionClean: base = 1; break;
    case kScanActionDelete: base = 2; break;
    case kScanActionMove: base = 3; break;
    case kScanActionRename: base = 4; break;
    default: break;
  }
  return success ? base : static_cast<WORD>(base + 5);
}

// Second actions have their own range after the first actions' 1 to 10: 11 to 14 on success, 15 to
// 18 on failure. A move gives 14 or 18; any action without its own case, clean and pass included,
// uses 11 or 15.
WORD logSecondActionResult(DWORD engineAction, bool success) {
  WORD base = 11;
  switch (engineAction) {
    case kScanActionDelete: base = 12; break;
    case kScanActionRename: base = 13; break;
    case kScanActionMove: base = 14; break;
    default: break;
  }
  return success ? base : static_cast<WORD>(base + 4);
}

// Only a failed clean is reported by its second action. A failed clean followed by a successful
// move gives 14, so the clean's own failure code 6 does not come from here; any other failed
// action gives 6 to 10 through logActionResult.
WORD reportLogActionResult(const ScanReport& report) {
  const DWORD action = convertKernelAction(report.action());
  if (report.actionOk()) return logActionResult(action, true);
  if (action == kScanActionClean)
    return logSecondActionResult(convertKernelAction(report.secondAction()),
                                 report.secondActionOk());
  return logActionResult(action, false);
}

bool writeFileNotOpenLog() {
  return engineSetting("WriteFileNotOpenLog", 0) != 0;
}

bool writeFileExtractTooLargeLog() {
  return engineSetting("WriteFileExtractTooLargeLog", 1) != 0;
}

std::u16string reportUserName(const ScanReport& report) {
  const platform::Sid sid = reportUserSid(report);
  // Starts zeroed, so a lookup that fails without writing gives an empty name. The result is
  // limited to 47 characters, which leaves room for a terminator in a 48-character field.
  WCHAR name[64] = {};
  const DWORD result = DUDU_GetUserNameFromSID(name, sid.empty() ? nullptr : sid.data());
  if (result != 0) engineTrace("> DUDU_GetUserNameFromSID [%x]", result);
  return std::u16string(
      platform::utf16Prefix(platform::fieldText(std::span<const char16_t>(name)), kUserNameChars - 1));
}

bool isSpywareDetection(IotContext context, const char16_t* virusName) {
  const std::string name = ansiName(virusName);
  char buffer[filterdriver::kDetectionTypeBufferSize] = {};
  if (IOT_QueryDetectionName(context, name.c_str(), filterdriver::kQueryDetectionType, buffer) < 0)
    return false;
  // Eight bytes take in the terminating zero, so the type must be exactly "Spyware" and a longer
  // word beginning with it does not match.
  return std::memcmp(buffer, "Spyware", 8) == 0;
}

// Asks first with room for one entry. If the driver reports more, the list is enlarged to that
// count and the query repeated; an error or an empty list means no match.
bool isSystemCleanDetection(IotContext context, const char16_t* virusName) {
  const std::string name = ansiName(virusName);
  std::vector<BYTE> entries(filterdriver::kMinorTypeEntrySize);
  filterdriver::IotDetectionTypeList list{};
  list.capacity = 1;
  list.entries = reinterpret_cast<std::uintptr_t>(entries.data());
  int count = IOT_QueryDetectionName(context, name.c_str(), filterdriver::kQueryMinorTypes, &list);
  if (count > 1) {
    entries.assign(static_cast<std::size_t>(count) * filterdriver::kMinorTypeEntrySize, 0);
    list.capacity = static_cast<DWORD>(count);
    // The list holds the buffer's address as an integer, and assign may have moved the storage, so
    // the address must be taken again before the second call.
    list.entries = reinterpret_cast<std::uintptr_t>(entries.data());
    count = IOT_QueryDetectionName(context, name.c_str(), filterdriver::kQueryMinorTypes, &list);
  }
  if (count <= 0) return false;
  // The second count can exceed the room given, for instance if the list grew between the calls.
  // With 5 reported and room for 3, only 3 entries are read.
  const std::size_t held =
      std::min<std::size_t>(static_cast<std::size_t>(count), list.capacity);
  for (std::size_t i = 0; i < held; ++i) {
    // The text of an entry starts after its first 4 bytes, so the field is 4 bytes shorter than
    // the entry.
    const char* entry =
        reinterpret_cast<const char*>(entries.data() + i * filterdriver::kMinorTypeEntrySize + 4);
    const std::string_view minor =
        platform::fieldText(std::span<const char>(entry, filterdriver::kMinorTypeEntrySize - 4));
    if (minor == "SystemClean") return true;
  }
  return false;
}

// Expects either a file report or a boot record; the file wins if both are given. bootResult is
// the logged result unless a file report replaces it. Returns 0 on success, otherwise the log
// keeper's error or err::kProcNotFound.
DWORD addInfectionRecord(const ScanReport* file, const filterdriver::IotBootVirus* boot,
                         DWORD eventId, const platform::Sid& sid, BOOL addToEventLog,
                         WORD bootResult) {
  std::u16string virusName, filePath, remark;
  WORD virusType = 0, logAction = 5, logResult = bootResult, clWord = 1;
  if (file) {
    logAction = convertActionToLogDefine(convertKernelAction(file->action()));
    logResult = reportLogActionResult(*file);
    const bool archive = eventId == kEventArchiveRealTime || eventId == kEventArchiveManual ||
                         eventId == kEventArchiveTask;
    // For archive events the outermost member is logged as the path and the archive itself as the
    // remark. Other events log the file and, as the remark, its new path, which is passed as null
    // when empty.
    filePath = text(archive ? file->nameInArchive(0) : file->fileName());
    remark = text(archive ? file->fileName() : file->newPathName());
    virusName = text(file->virusName());
    virusType = file->virusType();
    // Becomes 0 only when the report's clean flag is set and the logged result is not 1, a
    // successful clean.
    clWord = (file->cleanFlag() != 0 && logResult != 1) ? 0 : 1;
  } else if (boot) {
    const std::string name(
        platform::fieldText(std::span<const char>(boot->virusName, sizeof boot->virusName)));
    virusName = platform::toUtf16(name);
    virusType = boot->virusType;
    // Drive numbers count from A, so drive 2 is written as "C:".
    filePath = platform::formatWide(u"%c:", static_cast<int>(u'A' + boot->drive));
  }
  if (virusName.empty()) virusName = kSeeViewLog;
  const std::u16string engine = engineVersionText();
  const std::u16string pattern = patternVersionText(eventId);
  const NeighbourCalls calls = neighbourCalls();
  if (!calls.addInfectionRecordEx) {
    engineTraceError("> AddInfectionRecord: no log keeper, event [%x] not logged", eventId);
    return err::kProcNotFound;
  }
  const DWORD result = calls.addInfectionRecordEx(
      eventId, sid.empty() ? nullptr : sid.data(), virusName.c_str(), virusType, clWord, 0,
      engine.c_str(), pattern.c_str(), logAction, logResult, filePath.c_str(),
      remark.empty() ? nullptr : remark.c_str(), addToEventLog);
  if (result != 0) engineTraceError("> AddInfectionRecord: LM_AddInfectionRecordEx [%x]", result);
  return result;
}

BOOL virusInfectionEvent(const ScanReport* file, const filterdriver::IotBootVirus* boot,
                         const std::u16string& userName, DWORD eventId, DWORD scanKind,
                         DWORD bootAction, DWORD bootResult) {
  notify::StructNotifyVirusInfectionEvent alert{};
  alert.wRecordKind = 1;
  alert.wScanKind = static_cast<WORD>(scanKind);
  std::u16string virusName, path, second;
  if (file) {
    const DWORD action = convertKernelAction(file->action());
    // The alert carries engine action codes, not log codes. The result repeats the action if it
    // worked and is 0 if it failed; a second action shows only in the description, which is built
    // from reportLogActionResult.
    alert.iActionTaken = static_cast<std::int16_t>(action);
    alert.iActionResult = static_cast<std::int16_t>(file->actionOk() ? action : 0);
    const NeighbourCalls calls = neighbourCalls();
    if (calls.infectionActionResultText) {
      char16_t description[128] = {};
      if (calls.infectionActionResultText(description, reportLogActionResult(*file)) == 0)
        std::memcpy(alert.sDescription, description, sizeof alert.sDescription);
      alert.sDescription[127] = 0;
    }
    path = text(file->fileName());
    second = text(file->newPathName());
    virusName = text(file->virusName());
  } else if (boot) {
    virusName = platform::toUtf16(std::string(
        platform::fieldText(std::span<const char>(boot->virusName, sizeof boot->virusName))));
    alert.iActionTaken = static_cast<std::int16_t>(bootAction);
    alert.iActionResult = static_cast<std::int16_t>(bootResult);
    path = platform::formatWide(u"%c:", static_cast<int>(u'A' + boot->drive));
  }
  if (virusName.empty()) virusName = kSeeViewLog;
  platform::copyToField(std::span<char16_t>(alert.sFilePath), path);
  // Paths here have no short form of their own: the short name is the path itself.
  platform::copyToField(std::span<char16_t>(alert.sOriginalShortFileName), path);
  platform::copyToField(std::span<char16_t>(alert.sSecondPath), second);
  platform::copyToField(std::span<char16_t>(alert.sVirusName), virusName);
  platform::copyToField(std::span<char16_t>(alert.sUserName), userName);
  const NeighbourCalls calls = neighbourCalls();
  // Only the three virus events use the virus sender; any other event id goes to the spyware
  // sender.
  const bool virus =
      eventId == kEventVirusRealTime || eventId == kEventVirusManual || eventId == kEventVirusTask;
  auto send = virus ? calls.virusInfectionEvent : calls.spywareInfectionEvent;
  BOOL result = kFalse;
  if (send) {
    result = send(&alert);
  } else {
    engineTraceError("> VirusInfectionEvent: no alert library, event [%x] not alerted", eventId);
  }
  // The placeholder for a nameless detection is not counted, as it would lump unrelated detections
  // together. The count does not depend on whether the alert was sent.
  if (virusName != kSeeViewLog) {
    const ScanHooks hooks = scanHooks();
    if (hooks.countOutbreak) hooks.countOutbreak(virusName.c_str());
  }
  return result;
}

BOOL bootVirusFound(const platform::Sid& sid, const filterdriver::IotBootVirus& boot, bool clean,
                    IotContext context, bool realTime, bool task, bool noAlert) {
  // Without the 0x80 bit in its type word the record is not treated as a detection: nothing is
  // cleaned, logged or alerted.
  if ((boot.virusType & 0x80) == 0) return 0;
  // Uses the numbering of logActionResult: 5 for passed, 1 for cleaned, 6 for a clean that failed.
  WORD result = 5;
  if (clean) {
    result = IOT_CleanBootVirus(context, boot.drive, &boot) ? 1 : 6;
  }
  const DWORD eventId = realTime ? kEventVirusRealTime : task ? kEventVirusTask : kEventVirusManual;
  addInfectionRecord(nullptr, &boot, eventId, sid, needNotifyEventLog(kCategoryVirus) ? 1 : 0,
                     result);
  if (noAlert) return 0;
  WCHAR name[64] = {};
  (void)DUDU_GetUserNameFromSID(name, sid.empty() ? nullptr : sid.data());
  const std::u16string user(platform::utf16Prefix(
      platform::fieldText(std::span<const char16_t>(name)), kUserNameChars - 1));
  const DWORD kind = realTime ? kScanKindRealTime : task ? kScanKindTask : kScanKindManual;
  // The alert takes engine action codes instead: 2 is clean and 3 is pass. A failed clean is thus
  // sent as action 2 with result 3, while the log record above holds 6.
  return virusInfectionEvent(nullptr, &boot, user, eventId, kind, clean ? 2 : 3,
                             result == 1 ? 2 : 3);
}

// Returns the mapped library code whether or not an event was logged. Which events are written
// depends on the two log settings and, for the count and ratio limits, on the report naming an
// archive member.
DWORD logScanError(const ScanReport& report, IotContext context, bool realTime) {
  const std::int32_t status = report.status();
  const DWORD mapped = IOT_MapErrorToLibError(status);
  const std::u16string member = text(report.nameInArchive(0));
  const bool hasMember = report.nameInArchive(0) != nullptr;
  const std::u16string file = text(report.fileName());
  const bool extractLog = writeFileExtractTooLargeLog();
  auto limitEvents = [&] {
    if (!extractLog || !hasMember) return;
    if (status == kStatusTooManyFiles) {
      const std::u16string limit =
          platform::formatWide(u"%d", IOT_GetExtractFileCountLimit(context));
      logEvent(realTime ? kEventExtractCountRealTime : kEventExtractCountManual, &member, &limit);
    } else if (status == kStatusRatio) {
      const std::u16string limit =
          platform::formatWide(u"%d", IOT_GetExtractFileRatioLimit(context));
      logEvent(realTime ? kEventExtractRatioRealTime : kEventExtractRatioManual, &member, &limit);
    }
  };
  // Manual scans write the count or ratio event before the events chosen by the mapped code,
  // real-time scans after them. The order matters only when one status leads to both.
  if (!realTime) limitEvents();
  if (mapped == kLibSizeLimit) {
    if (extractLog) {
      DWORD limit = IOT_GetExtractFileSizeLimit(context);
      // Caps the limit at 2 GB before it is turned into megabytes, so the logged figure is at most
      // 0x80000000 >> 20 = 2048. A limit of 10485760 bytes is logged as 10.
      if (limit > 0x80000000u) limit = 0x80000000u;
      const std::u16string megabytes = platform::formatWide(u"%d", limit >> 20);
      logEvent(realTime ? kEventExtractTooLargeRealTime : kEventExtractTooLargeManual, &member,
               &file, &megabytes);
    }
  } else if (mapped == kLibNotOpened || mapped == kLibNotRead || mapped == kLibNotOpened2 ||
             mapped == kLibNotRead2) {
    if (writeFileNotOpenLog()) {
      // The first pair of codes names the archive member in the event, the second pair the file
      // itself.
      const bool useMember = mapped == kLibNotOpened || mapped == kLibNotRead;
      logEvent(kEventFileNotOpened, useMember ? &member : &file);
    }
  }
  if (realTime) limitEvents();
  return mapped;
}

// Returns true only if the hook ran and reported success. The detection must be of the
// "SystemClean" minor type, and the pattern is queried only after that check. The hook gets the
// raw record, which must stay valid during the call.
bool runGenericClean(const ScanReport& report, IotContext context, const std::u16string& userName,
                     DWORD eventId, DWORD scanKind) {
  const ScanHooks hooks = scanHooks();
  if (!hooks.genericClean) return false;
  if (!isSystemCleanDetection(context, report.virusName())) return false;
  const filterdriver::IotPatternInfo info = patternInfo(context);
  return hooks.genericClean(report.raw(), &info, userName.c_str(), eventId, scanKind, 0,
                            needNotifyEventLog(kCategoryVirus) ? 1 : 0) != 0;
}

}  // namespace vg::engine
