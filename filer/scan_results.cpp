// The result handler of the filer scans: infection records, alerts, outbreak counts, the verdict
// of the file itself and the notice to its user; the events of archives past the extraction
// limits.
#include <charconv>
#include <cstring>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/scan_report.h"
#include "filer/addresses.h"
#include "filer/bridge.h"
#include "filer/detail/filer_trace.h"
#include "filer/detail/neighbour_calls.h"
#include "filer/detail/settings_keys.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"

namespace vg::filer {
namespace {

// Turns the engine's reports on a scanned file into log records, alerts, outbreak counts and a
// verdict for the filer. The engine calls ScanCallBackFunc with the ScanningFile its context was
// created with, and handleReport sorts the report by kind, status and archive layer. For a
// detection it asks the filer who touched the file, logs and alerts, and answers the filer when
// the report concerns the file itself. The flags left in the ScanningFile (cleaned, ejo, answered)
// tell the scan thread what is still to be answered once the engine returns.
constexpr DWORD kEventVirus = 0xC0010066;
constexpr DWORD kEventSpyware = 0xC00A0069;
constexpr DWORD kEventArchiveMember = 0x80050066;
constexpr DWORD kEventExtractRatio = 0x800400DD;
constexpr DWORD kEventExtractCount = 0x800400DC;
constexpr DWORD kEventExtractSize = 0x800400D4;
constexpr DWORD kCategoryVirus = 1;
constexpr DWORD kCategorySpyware = 1024;
constexpr DWORD kActionClean = 3;
constexpr DWORD kMappedExtractTooLarge = 61492;
constexpr DWORD kNotSupported = 1745;
constexpr DWORD kClientInfoNotFound = 0xC0000225;
constexpr char16_t kSeeViewLog[] = u"(See view log)";
constexpr std::size_t kMaxClientUserChars = 47;

// The report's action to the internal action (A), and the internal action to the logged action
// and result (L, R, S).
WORD internalAction(DWORD action) {
  // Report action 3, the clean action, becomes internal 2, the value tested further down before
  // the second action is considered. Unlisted actions become 3.
  switch (action) {
    case 1: return 4;
    case 2: return 5;
    case 3: return 2;
    case 4: return 1;
    default: return 3;
  }
}
WORD loggedAction(WORD x) {
  switch (x) {
    case 1: return 2;
    case 2: return 1;
    case 4: return 4;
    case 5: return 3;
    default: return 5;
  }
}
WORD loggedResult(WORD x, bool succeeded) {
  const WORD base = loggedAction(x);
  // A failure is the success code plus 5: a clean (internal 2) is logged as 1 when it worked and
  // as 6 when it did not.
  return succeeded ? base : static_cast<WORD>(base + 5);
}
// Codes for the second action, used once a clean has failed: 11 to 14 for success and the same
// plus 4 for failure. Internal 4 gives 13 or 17.
WORD secondResult(WORD x, bool succeeded) {
  switch (x) {
    case 1: return succeeded ? 12 : 16;
    case 4: return succeeded ? 13 : 17;
    case 5: return succeeded ? 14 : 18;
    default: return succeeded ? 11 : 15;  // 2 and any other
  }
}

std::u16string text(const char16_t* value) {
  return value ? std::u16string(value) : std::u16string();
}

DWORD engineValue(std::u16string_view name, DWORD fallback) {
  auto key = openEngineKey();
  if (!key) return fallback;
  return key->dwordValue(name).valueOr(fallback);
}

// A key that cannot be opened, a missing value and a stored 0 look alike to the callers: the
// option is off.
DWORD notificationValue(std::u16string_view name) {
  platform::RegistryKey key;
  if (DUDU_OpenHomeKey(common::kHomeKeyNotification, &key) != 0) return 0;
  return key.dwordValue(name).valueOr(0);
}

// The SID of the report's user ("S-1-22-1-<uid>" from the driver); empty when none.
platform::Sid userSid(const engine::ScanReport& report) {
  const std::u16string given = text(report.sidText());
  constexpr std::u16string_view prefix = u"S-1-22-1-";
  // Other forms of SID yield an empty Sid; the record is then logged without a SID and no account
  // name is looked up.
  if (!given.starts_with(prefix)) return {};
  const std::string digits = platform::toUtf8(std::u16string_view(given).substr(prefix.size()));
  DWORD uid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  // The whole rest must be a decimal number that fits a DWORD: S-1-22-1-1000 gives uid 1000, while
  // an empty rest, 1000x or an overflowing number gives an empty Sid.
  if (error != std::errc() || end != digits.data() + digits.size()) return {};
  return platform::localAccountSid(uid);
}

std::u16string patternText(DWORD p) {
  if (p == 0) return {};
  char buffer[32];
  // 1234567 becomes 12.345.67: the last two digits, the three before them, and what remains in
  // front.
  std::snprintf(buffer, sizeof buffer, "%u.%03u.%02u", p / 100000, (p / 100) % 1000, p % 100);
  return platform::toUtf16(buffer);
}

DWORD AddInfectionRecord(DWORD eventId, const platform::Sid& sid, BOOL toEventLog,
                         const engine::ScanReport& report, const std::u16string* client,
                         const std::u16string& host) {
  const NeighbourCalls calls = neighbourCalls();
  const WORD x = internalAction(report.action());
  const WORD action = loggedAction(x);
  WORD result = 0;
  // The first action's result counts when it worked. A failed clean is judged by the second action
  // instead: action 3 failing and second action 1 succeeding are internal 2 and 4, hence result
  // 13.
  if (report.actionOk()) result = loggedResult(x, true);
  else if (x == 2) result = secondResult(internalAction(report.secondAction()), report.secondActionOk());
  else result = loggedResult(x, false);
  // For an archive member the record's path is the name inside the archive and its second name is
  // the archive file; otherwise they are the file and its new path.
  const bool member = eventId >= 0x80050065 && eventId <= 0x80050067;
  const std::u16string path = member ? text(report.nameInArchive(0)) : text(report.fileName());
  const std::u16string name = member ? text(report.fileName()) : text(report.newPathName());
  std::u16string virus = text(report.virusName());
  if (virus.empty()) virus = kSeeViewLog;
  const WORD status = (report.cleanFlag() != 0 && result != 1) ? 0 : 1;
  WCHAR engineText[33] = {};
  DWORD size = 33;
  (void)DUDU_GetQorbeVersionStringW(engineText, &size);
  // The version call's result is ignored, so the last place is set to zero to make sure the text
  // read below ends within the buffer.
  engineText[32] = 0;
  const DWORD pattern = calls.patternVersion ? calls.patternVersion() : 0;
  const std::u16string versions = u"/#ENGINE:" + std::u16string(engineText) + u"/#PATTERN:" +
                                  patternText(pattern) + u"/#";
  filerTrace(
      "AddInfectionRecord:LM_AddInfectionRecord Call .wLogAction[%d] .wLogActionResult[%d]. "
      "Engine/Pattern[%s]",
      action, result, versions);
  if (calls.addInfection == nullptr) return err::kProcNotFound;
  const DWORD logged = calls.addInfection(
      eventId, sid.empty() ? nullptr : sid.data(), virus.c_str(), report.virusType(), status,
      action, result, path.c_str(), name.c_str(), toEventLog, client ? client->c_str() : nullptr,
      versions.c_str(), host.c_str());
  if (logged != 0) filerTraceError(" AddInfectionRecord:LM_AddInfectionRecord:iLogResult[%x]", logged);
  return logged;
}

BOOL VirusInfectionEvent(std::u16string_view user, const engine::ScanReport& report,
                         const std::u16string& destination) {
  notify::StructNotifyVirusInfectionEvent record{};
  record.wRecordKind = 1;
  const WORD first = internalAction(report.action());
  const WORD second = internalAction(report.secondAction());
  record.iActionTaken = static_cast<std::int16_t>(first);
  // After a failed first action, FinalActionTaken chooses what the alert names. Action 3 failing
  // with second action 1 succeeding is internal 2 and 4: with the setting the alert carries taken
  // 4 and result 4, without it taken 2 and result 4. Without the setting the second action counts
  // only after a failed clean; otherwise the result is -1.
  if (report.actionOk()) {
    record.iActionResult = static_cast<std::int16_t>(first);
  } else if (notificationValue(u"FinalActionTaken") != 0) {
    record.iActionTaken = static_cast<std::int16_t>(second);
    record.iActionResult = report.secondActionOk() ? static_cast<std::int16_t>(second) : -1;
  } else {
    record.iActionResult =
        (first == 2 && report.secondActionOk()) ? static_cast<std::int16_t>(second) : -1;
  }
  std::u16string virus = text(report.virusName());
  if (virus.empty()) virus = kSeeViewLog;
  const std::u16string file = text(report.fileName());
  platform::copyToField(std::span<WCHAR>(record.sFilePath), file);
  platform::copyToField(std::span<WCHAR>(record.sSecondPath), text(report.newPathName()));
  platform::copyToField(std::span<WCHAR>(record.sVirusName), virus);
  platform::copyToField(std::span<WCHAR>(record.sUserName), user);
  filerTrace("StructNotifyVirusInfectionEvent.sUserName is %s", user);
  // Files have no short form here: the short name is the long one.
  if (notificationValue(u"EnableGetShortName") == 1)
    platform::copyToField(std::span<WCHAR>(record.sOriginalShortFileName), file);
  const NeighbourCalls calls = neighbourCalls();
  BOOL sent = 0;
  if (calls.virusAlert) sent = calls.virusAlert(&record, destination.c_str());
  // A detection without a name carries the placeholder text, which would lump unrelated detections
  // into one outbreak count, so it is left out.
  if (virus != kSeeViewLog) {
    if (calls.addOutbreakItem) (void)calls.addOutbreakItem(virus.c_str());
    else filerTraceError("ENG_AddOutbreakAlertItem() not found. error=[%d]", err::kProcNotFound);
  }
  return sent;
}

BOOL VirusInfectionEventEx(const platform::Sid& sid, const engine::ScanReport& report,
                           const std::u16string* client, const std::u16string& host) {
  std::u16string user;
  // The filer's own text for the user is preferred up to 47 characters. An empty or longer one
  // gives way to the account name of the SID, and without a SID the name stays empty.
  if (client && !client->empty() && client->size() <= kMaxClientUserChars) {
    user = *client;
  } else {
    WCHAR name[260] = {};
    if (!sid.empty()) (void)DUDU_GetUserNameFromSID(name, sid.data());
    user = name;
  }
  return VirusInfectionEvent(user, report, host);
}

// Asks the filer who touched the file: 0, or the filer's or the call's error. Called without the
// filer-list lock (the filer may take its time to answer); the binding is held while in use.
DWORD GetClientInfo(const std::u16string& filerName,
                    const std::shared_ptr<platform::rpc::RpcBinding>& binding, DWORD requestId,
                    ClientInformation& out) {
  if (!binding) return err::kRpcInvalidBinding;
  const bool shim = filerName == kShimName;
  // The shim's call fills five texts and the other call three. The field lambda below gives an
  // empty text for a buffer that is not there, so host and virtualServer stay empty for other
  // filers.
  wire::ClientInfoBuffers buffers{std::u16string(416, u'\0'), std::u16string(92, u'\0'),
                                  std::u16string(512, u'\0')};
  if (shim) {
    buffers.emplace_back(512, u'\0');
    buffers.emplace_back(512, u'\0');
  }
  const LONG result = shim ? VS_GetClientInfo2(*binding, filerName, requestId, buffers)
                           : VS_GetClientInfo(*binding, filerName, requestId, buffers);
  if (shim) filerTrace("Call VS_GetClientInfo2 return value is %d, errorcode is %d", result, result);
  // The code is compared as a DWORD because 0xC0000225 would be negative in a LONG. On failure the
  // caller's structure is left as it was.
  if (result != 0) {
    if (static_cast<DWORD>(result) == kClientInfoNotFound)
      filerTrace("Filer [%s] cannot find the client info", filerName);
    else if (static_cast<DWORD>(result) == kNotSupported)
      filerTrace("Filer [%s] does not support VS_GetClientInfo()", filerName);
    else
      filerTraceError("ERROR: Call VS_GetClientInfo() [%d(0x%x)]", result, result);
    return static_cast<DWORD>(result);
  }
  // Each text ends at its first terminator within what the filer returned.
  const auto field = [&](std::size_t i) {
    return i < buffers.size() ? std::u16string(platform::fieldText(std::span<const char16_t>(buffers[i])))
                              : std::u16string();
  };
  out = ClientInformation{field(0), field(1), field(2), field(3), field(4)};
  filerTrace(
      "[GetClientInfo]:\nrequest-id    : [%d]\nclient-sid    : [%s]\nclient-ip     : [%s]\n"
      "client-name   : [%s]\nhost          : [%s]\nvserver       : [%s]\n",
      requestId, out.sid, out.address, out.name, out.host, out.virtualServer);
  return 0;
}

}  // namespace

// ScanThread hands this function to the engine together with its ScanningFile, which must
// therefore outlive the engine context.
void ScanCallBackFunc(void* report, void* scanningFile) {
  Bridge* bridge = activeBridge();
  if (bridge == nullptr || report == nullptr || scanningFile == nullptr) return;
  bridge->handleReport(report, *static_cast<ScanningFile*>(scanningFile));
}

void Bridge::handleReport(const void* raw, ScanningFile& file) {
  // When quitting, the report is dropped before m_scanDone is signalled; scanRequest signals it
  // itself once the engine has returned.
  if (m_quit->isSet()) return;
  const engine::ScanReport report(raw);
  const NeighbourCalls calls = neighbourCalls();
  const std::int32_t status = report.status();
  const std::int32_t layer = report.compressLayer();
  if (report.kind() != engine::kReportKindFile) {
    filerTrace("ScanCallBackFunc: BootVirusFound");
  } else if (status < 0) {
    const DWORD mapped = calls.mapError ? calls.mapError(status) : 0;
    filerTraceError("ScanCallBackFunc: error [%d] [%d]", status, mapped);
    const std::u16string member = text(report.nameInArchive(0));
    const bool writeLimits = engineValue(u"WriteFileExtractTooLargeLog", 1) != 0;
    const auto number = [](DWORD value) { return platform::toUtf16(std::to_string(value)); };
    // Status -71 is logged with the ratio limit and -69 with the count limit. Both need the name
    // of an archive member; the size event below goes by the mapped error and does not.
    if (writeLimits && !member.empty() && (status == -71 || status == -69)) {
      const bool ratio = status == -71;
      const auto limit = ratio ? calls.extractRatioLimit : calls.extractCountLimit;
      const std::u16string remark = number(limit ? limit(file.scanContext) : 0);
      addEventRecord(ratio ? kEventExtractRatio : kEventExtractCount, member.c_str(),
                     remark.c_str(), nullptr, kTrue);
    } else if (writeLimits && mapped == kMappedExtractTooLarge) {
      const std::u16string name = text(report.fileName());
      const DWORD bytes = calls.extractSizeLimit ? calls.extractSizeLimit(file.scanContext) : 0;
      // The size limit comes in bytes and is logged in whole units of 0x100000: 10485760 gives 10.
      const std::u16string megabytes = number(bytes / 0x100000);
      addEventRecord(kEventExtractSize, member.c_str(), name.c_str(), megabytes.c_str(), kTrue);
    }
  } else if (status == 0) {
    filerTrace("ScanCallBackFunc: No Virus.");
  } else {
    const std::u16string virus = text(report.virusName());
    filerTrace(
        "ScanCallBackFunc: Virus Found! FileName[%s], VirusName[%s], Action[%d], ActionOK[%d], "
        "CompressLayer[%d]",
        text(report.fileName()), virus, report.action(), report.actionOk() ? 1 : 0, layer);
    file.virusName = std::u16string(platform::utf16Prefix(virus, kVirusNameChars));
    // One ScanningFile serves many files, so the user found for an earlier detection is cleared
    // before the filer is asked.
    file.client = {};
    bool haveClient = false;
    bool ask = false;
    std::u16string filerName;
    std::shared_ptr<platform::rpc::RpcBinding> binding;
    FilerList& list = g_FilerList();
    {
      // Name and binding are copied under the list lock and the filer is called after its release.
      // The shared pointer keeps the binding alive should the filer be removed meanwhile.
      std::lock_guard guard(list.lock());
      CFiler* filer = list.GetFilerByName(file.filerName.c_str(), false);
      if (filer != nullptr && filer->clientInformation != 0) {
        ask = true;
        filerName = filer->m_szFilerName;
        binding = filer->currentBinding();
      }
    }
    if (ask) {
      const DWORD asked = GetClientInfo(filerName, binding, file.requestId, file.client);
      if (asked == 0) {
        haveClient = true;
      } else {
        filerTraceError("ScanCallBackFunc: GetClientInfo failed [%d]", asked);
        if (asked == kNotSupported) {
          // Not asked again until the bridge restarts.
          std::lock_guard guard(list.lock());
          // The filer is looked up again because the lock was released during the call, and the
          // earlier pointer may no longer be valid.
          if (CFiler* filer = list.GetFilerByName(filerName.c_str(), false))
            filer->clientInformation = 0;
        }
      }
    }
    const std::u16string clientText =
        !file.client.name.empty() ? file.client.name : file.client.address;
    const std::u16string* client = clientText.empty() ? nullptr : &clientText;
    const std::u16string host =
        !file.client.virtualServer.empty() ? file.client.virtualServer : file.filerName;
    const platform::Sid sid = userSid(report);
    const bool cleanedNow = report.action() == kActionClean && report.actionOk();
    if (layer <= 0) {
      const bool spyware = virus.starts_with(u"Spyware");
      (void)AddInfectionRecord(spyware ? kEventSpyware : kEventVirus, sid,
                               IsNeedNotifyNT_EventLog(spyware ? kCategorySpyware : kCategoryVirus), report,
                               client, host);
      if (cleanedNow) file.cleaned = 1;
      if (layer == 0 || layer == -1) (void)VirusInfectionEventEx(sid, report, client, host);
    } else {
      // The first member found infected and not cleaned raises the alert and, unless DisableEJO is
      // set, stops the scan through the engine context. Setting ejo keeps later members from
      // alerting again; with DisableEJO it stays 0 and further uncleaned members alert too.
      if (!cleanedNow && file.ejo == 0) {
        filerTrace("ScanCallBackFunc: EJO!");
        (void)VirusInfectionEventEx(sid, report, client, host);
        if (engineValue(u"DisableEJO", 0) == 0) {
          if (calls.stopScan) (void)calls.stopScan(file.scanContext);
          file.ejo = 1;
        }
      }
      (void)AddInfectionRecord(kEventArchiveMember, sid, IsNeedNotifyNT_EventLog(kCategoryVirus), report,
                               client, host);
    }
    // Layers 0 and -1 stand for the file itself, positive layers for members of an archive.
    const bool fileItself = layer == 0 || layer == -1;
    const ClientInformation* information = haveClient ? &file.client : nullptr;
    // A detection in a member sends no verdict here: answered stays false, and scanRequest answers
    // after the engine returns. The notice to the user does go out for members as well.
    if (file.ejo != 0 || file.cleaned == 0) {
      if (fileItself) {
        SendScanResultBackToFiler(file.filerName, file.requestId, file.path, kVerdictFound,
                                  &file.virusName, information);
        file.answered = true;
      }
      if (m_notifyUser.load() != 0)
        NotifyInfectedFileUser(m_notices, file.filerName, file.requestId, file.path,
                               file.virusName, information);
    } else if (fileItself) {
      SendScanResultBackToFiler(file.filerName, file.requestId, file.path, kVerdictCleaned,
                                &file.virusName, information);
      file.answered = true;
    }
  }
  // Signalled for reports on the file itself, including errors and files without a detection; the
  // scan thread waits for it before taking its next request.
  if (layer == 0 || layer == -1) (void)m_scanDone[file.threadIndex].set();
  filerTrace("<<< ScanCallBackFunc");
}

}  // namespace vg::filer
