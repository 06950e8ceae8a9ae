// The scan-server entity's status log (with its checksum and the last known status kept in
// "OVNSStatus.dat") and its log rounds (the log pointer kept as "LogIndex").
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/plugin_threads.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entproduct/vglr_log.h"
#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::entproduct {
namespace {

// Time limit for the default-language exchange in CurrentLocale, in milliseconds: one minute.
constexpr DWORD kStatusTimeOutMs = 60000;
constexpr const char* kOldStatusFileName = "OVNSStatus.dat";
constexpr const char* kOldStatusSection = "Status";
// Upper limit on the text kept for one server in the status file; oldStatusText cuts there, so an
// overlong value loses its end, beginning with the language.
constexpr std::size_t kOldStatusMax = 520;
// Number of SendLogs calls skipped after a round that ended early. The unit is calls, not time, so
// the real pause depends on how often the caller comes round.
constexpr int kFetchDelayRounds = 5;
// Result of GetNextLogItem that ends a round without being an error; negative results end it too.
constexpr int kEndOfLog = 38;
constexpr int kPlatformWindowsNt = 4;
constexpr int kPlatformOtherOs = 14;
constexpr int kRealtimeOn = 1;
constexpr int kRealtimeOff = 2;
// Engine kind that engineInfoOf derives for a type 0 server whose record has dwOne equal to 1. It
// shares the kind field with plain server types, so it must not coincide with one of them.
constexpr BYTE kKind64Bit = 10;

std::u16string wideField(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

// Copies the four bytes instead of casting the pointer, since the offset into a byte buffer need
// not be aligned for a DWORD. There is no bounds check: the caller must guarantee that offset + 4
// lies inside the buffer.
DWORD dwordAt(const BYTE* bytes, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// A missing key and an unreadable value both give the fallback, so callers cannot tell "not
// configured" from "configured to the fallback".
DWORD agentProductDword(const char* name, DWORD fallback) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                               std::string_view(kAgentProductKey));
  if (!key) return fallback;
  return key->dwordValue(std::string_view(name)).valueOr(fallback);
}

std::u16string numberText(DWORD number) { return platform::toUtf16(std::to_string(number)); }

}  // namespace

// An empty home folder is passed on as an empty path; joining it anyway would give a file in the
// root directory. GetOldStatusData and SaveOldStatusData both take the empty path to mean that
// there is no status file.
std::string oldStatusPath() {
  const std::string home = productHomeFolder();
  return home.empty() ? home : home + "/" + kOldStatusFileName;
}

// Unpacks major (top 8 bits), minor (next 8) and build (low 16, padded to four digits). For
// example 0x0A010123 gives "10.1.0291". Zero gives an empty text, which
// NormalServerStatusLogCallBack reads as "component absent" and leaves out of the log.
std::u16string packedVersionText(DWORD version) {
  if (version == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%1u.%1u.%04u", version >> 24, (version >> 16) & 0xFFu,
                version & 0xFFFFu);
  return platform::toUtf16(text);
}

EngineInfo engineInfoOf(const protocol::ServerStatusRecord& record, BYTE serverType) {
  EngineInfo info;
  // A type 0 server is split by dwOne: 1 makes it kKind64Bit, anything else leaves it 0. Other
  // server types pass through unchanged and end up in the last branch of the callback.
  info.kind = serverType == 0 && record.dwOne == 1 ? kKind64Bit : serverType;
  info.scanEngineVersion = wideField(record.wszEngineVersion);
  info.scanEngineTime = timeText(record.ComponentVersions[0]);
  info.cleanup32Version = packedVersionText(record.ComponentVersions[1]);
  info.cleanup32Time = timeText(record.ComponentDates[1]);
  info.cleanup64Version = packedVersionText(record.ComponentVersions[2]);
  info.cleanup64Time = timeText(record.ComponentDates[2]);
  info.serviceVersion = packedVersionText(record.ComponentVersions[5]);
  info.serviceTime = timeText(record.ComponentDates[5]);
  return info;
}

// Adds the engine rows to the status document. BuildStatusLog hands this function to
// EN_generateStatusLogEX together with the address of its local EngineInfo, so it must run before
// BuildStatusLog returns. The user pointer has to be an EngineInfo, as the cast is unchecked.
int NormalServerStatusLogCallBack(agent::EN_LogHandler* document, void* user) {
  const auto& info = *static_cast<const EngineInfo*>(user);
  const auto add = [document](const char16_t* type, const std::u16string& version,
                              const std::u16string& time) {
    (void)agent::EN_AddEngineInfo(document, type, version.c_str(), time.c_str());
  };
  // The scan engine row is added in all three branches, even with an empty version; cleanup and
  // service rows depend on a non-empty version. The service row belongs to kind 0 and the second
  // cleanup row to the 64-bit kind, so a filled field alone does not make a row appear.
  if (info.kind == 0) {
    add(u"ET_QORBE32_NT_KD", info.scanEngineVersion, info.scanEngineTime);
    if (!info.cleanup32Version.empty())
      add(u"NV_XW_ENGINE_RPE_MSSIGN", info.cleanup32Version, info.cleanup32Time);
    if (!info.serviceVersion.empty())
      add(u"ET_NV_XW_AVENGINE_KERNEL_DRV_32", info.serviceVersion, info.serviceTime);
  } else if (info.kind == kKind64Bit) {
    add(u"ET_PREQORBE32_95", info.scanEngineVersion, info.scanEngineTime);
    if (!info.cleanup32Version.empty())
      add(u"NV_XW_ENGINE_RPE_MSSIGN", info.cleanup32Version, info.cleanup32Time);
    if (!info.cleanup64Version.empty())
      add(u"NV_XW_ENGINE_RPE_MSSIGN_32X64", info.cleanup64Version, info.cleanup64Time);
  } else {
    add(u"ET_QORBE32_NLM", info.scanEngineVersion, info.scanEngineTime);
  }
  // Results of the single additions are dropped, so a row that could not be added does not stop
  // the rest of the document.
  return 0;
}

// Returns -1 when no checksum can be read. GetStatusLogInfo then treats the status as new, so a
// missing value leads to a send and not to silence.
int NormalServer::ReadStatusLogChecksum(DWORD& value) const {
  if (!ReadStoredStatusChecksum(m_keyPath, value)) {
    EP_TRACE(kTraceDebug, "Cannot read the values.", 0);
    return -1;
  }
  return 0;
}

int NormalServer::WriteStatusLogChecksum(DWORD value) const {
  if (!WriteStoredStatusChecksum(m_keyPath, value)) {
    EP_TRACE(kTraceError, "Cannot set the values.", 0);
    return -1;
  }
  return 0;
}

// Fetches the current status and decides whether it is worth sending: -1 means the server did not
// answer, 1 that the checksum equals the stored one, 0 that the record should be sent. The new
// checksum is handed back and not stored here; SendStatusLogs stores it after a successful send.
int NormalServer::GetStatusLogInfo(protocol::ServerStatusRecord& record, bool checksum,
                                   DWORD& newChecksum) {
  const bool fetched = request(protocol::CMD_GET_SERVER_STATUS_INFO, nullptr, 0, &record,
                               sizeof record, nullptr, true, false);
  EP_TRACEF(kTraceDebug, "CMD_GET_OV2_STATUS_LOG[%s]: bSucc[%d]", m_name.c_str(),
            fetched ? 1 : 0);
  if (!fetched) return -1;
  // Without the checksum option a fetched status counts as new, and newChecksum keeps the value
  // the caller gave it.
  if (!checksum) return 0;
  newChecksum = StatusChecksum(record);
  DWORD stored = 0;
  // The product library sends an unchanged status again while its delete-components flag is up.
  const bool resend = m_generation != nullptr && m_generation->ResendUnchangedStatus();
  // The order of the tests matters: a forced resend skips the registry read, and stored is
  // compared only after a successful read. Otherwise its initial 0 could match a computed checksum
  // of 0 and hide a status that was never sent.
  if (!resend && ReadStatusLogChecksum(stored) == 0 && stored == newChecksum) {
    if (m_generation != nullptr)
      m_generation->Trace("NormalServer.GetStatusLogInfo(), end of function,status not change.");
    else
      EP_TRACE(kTraceDebug, "status no change.", 0);
    return 1;
  }
  if (m_generation != nullptr)
    m_generation->Trace("NormalServer.GetStatusLogInfo(), Server[" + m_name +
                        "], new status begin.");
  return 0;
}

// Asks the server itself for its default language and turns the answer into a locale name. An
// empty result means "unknown", which IsRegDataChanged does not count as a change, so a failed
// exchange alone cannot trigger a new registration.
std::string NormalServer::CurrentLocale() const {
  // Starts at an impossible language id, so an exchange that reports success without filling the
  // reply is still recognised as no answer.
  DWORD language = 0xFFFFFFFFu;
  const nodelink::structServerName self = record();
  std::unique_ptr<CCommandSender> channel = sender();
  // A failed exchange leaves the reply's count zeroed, which is no language of the server.
  const bool answered =
      channel->IOCommand(protocol::CMD_GET_SYSTEMDEFAULTLANGID, 1, &language, &self, sizeof self,
                         nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, true, false,
                         kStatusTimeOutMs);
  if (!answered || language == 0xFFFFFFFFu) {
    // No answer: counted as unchanged.
    if (m_generation != nullptr)
      m_generation->Trace("NormalServer.IsRegDataChanged,[Error] Get iCodePage from IS failed.");
    return {};
  }
  return LocaleNameFromLangId(static_cast<WORD>(language));
}

// Compares the fresh record with the data the server was registered with and returns 1 at the
// first difference. The checks on the record come first because they are local; the locale needs
// another exchange with the server and is asked for only when the others agree.
int NormalServer::IsRegDataChanged(const protocol::ServerStatusRecord& record) {
  const RegistrationData registered = registrationData();
  const std::u16string computer = wideField(record.wszComputerName);
  // Case is ignored for the computer name, so "SRV1" and "srv1" are the same server; the product
  // version further down must match exactly.
  if (!platform::equalsNoCase(std::u16string_view(computer),
                              std::u16string_view(registered.computerName))) {
    EP_TRACEF(kTraceInfo, "Server[%s] Change computer name from [%s] to [%s]", m_name.c_str(),
              platform::toUtf8(registered.computerName).c_str(), platform::toUtf8(computer).c_str());
    return 1;
  }
  // Just the low 16 bits take part, the size of a Windows language id: 0x00010409 is compared as
  // 0x0409.
  if (static_cast<WORD>(record.dwLanguage) != registered.language) {
    EP_TRACEF(kTraceInfo, "Server[%s] Change Language code from [%d] to [%d]", m_name.c_str(),
              registered.language, static_cast<int>(record.dwLanguage));
    return 1;
  }
  const std::u16string version = wideField(record.wszProductVersion);
  if (version != registered.productVersion) {
    EP_TRACEF(kTraceInfo, "Server[%s] Change product version from [%s] to [%s]", m_name.c_str(),
              platform::toUtf8(registered.productVersion).c_str(), platform::toUtf8(version).c_str());
    return 1;
  }
  // An empty locale is tested first, since it would differ from a registered one and look like a
  // change.
  const std::string locale = CurrentLocale();
  if (!locale.empty() && !platform::equalsNoCase(locale, registered.locale)) {
    EP_TRACEF(kTraceInfo, "Server[%s] Change CodePage from [%s] to [%s]", m_name.c_str(),
              registered.locale.c_str(), locale.c_str());
    return 1;
  }
  return 0;
}

// Builds the complete status document without sending it. The caller owns the returned handle and
// must release it with EN_FreeHandler, as GenerateStatusLog does; null means the handle could not
// be created.
agent::EN_LogHandler* NormalServer::BuildStatusLog(
    const protocol::ServerStatusRecord& record) const {
  const std::u16string pattern = wideField(record.wszPatternVersion);
  EP_TRACEF(kTraceDebug, "Pattern=[%s]", platform::toUtf8(pattern).c_str());
  agent::EN_LogHandler* document =
      agent::EN_CreateHandlerWithGuid(kProductCode, EntityGuid().c_str());
  if (document == nullptr) {
    EP_TRACE(kTraceError, "cannot create message handle.", 0);
    return nullptr;
  }
  // The record holds the Windows OSVERSIONINFOW structure as raw bytes: major, minor and build
  // stand at offsets 4, 8 and 12, the service pack text at 20. Reading by offset keeps the code
  // independent of the Windows headers.
  BYTE os[sizeof record.OsVersionInfo];
  std::memcpy(os, record.OsVersionInfo, sizeof os);
  const DWORD major = dwordAt(os, 4);
  const DWORD minor = dwordAt(os, 8);
  const DWORD build = dwordAt(os, 12);
  char16_t servicePack[128];
  std::memcpy(servicePack, os + 20, sizeof servicePack);
  // The service pack text is passed on as a C string, so the last of its 128 characters is forced
  // to zero in case the server filled the whole field.
  servicePack[127] = 0;
  char osVersion[64];
  // Major 6, minor 1 and build 7601 give "6.1 (Build 7601)".
  std::snprintf(osVersion, sizeof osVersion, "%u.%u (Build %u)", major, minor, build);

  // Has to outlive the EN_generateStatusLogEX call below, which receives its address for the
  // callback.
  EngineInfo engines = engineInfoOf(record, m_type);
  // These two numbers are printed plainly: 0 becomes "0", not an empty text as in
  // packedVersionText, so the parameters below carry a value even for an absent component.
  const std::u16string templateNumber = numberText(record.ComponentVersions[3]);
  const std::u16string templateTime = timeText(record.ComponentDates[3]);
  const std::u16string spywareNumber = numberText(record.ComponentVersions[4]);
  const std::u16string spywareTime = timeText(record.ComponentDates[4]);
  (void)agent::EN_generateStatusLogEX(
      document, wideField(record.wszComputerName).c_str(),
      wideField(record.wszProductVersion).c_str(),
      m_type != 0 ? kPlatformOtherOs : kPlatformWindowsNt,
      static_cast<int>(managementLanguage(static_cast<WORD>(record.dwLanguage)).code),
      wideField(record.wszLocalTime).c_str(), record.lTimeZone / 60,
      static_cast<int>(record.dwDaylight), record.dwDirection != 0 ? kRealtimeOn : kRealtimeOff,
      FormatPatternNumber(pattern).c_str(), static_cast<int>(record.lLogCount), 0,
      wideField(record.wszOldestEvent).c_str(), osNameTable().lookup(major, minor).c_str(),
      platform::toUtf16(osVersion).c_str(), servicePack,
      static_cast<int>(managementLanguage(static_cast<WORD>(record.dwSystemLanguage)).code),
      static_cast<int>(record.dwFixed86), wideField(record.wszIpAddresses).c_str(),
      wideField(record.wszAdapterAddresses).c_str(), wideField(record.wszWorkgroup).c_str(),
      static_cast<int>(record.dwBuild), wideField(record.wszNewestEvent).c_str(), nullptr,
      timeText(record.ComponentDates[0]).c_str(), -1, nullptr, &NormalServerStatusLogCallBack,
      &engines);
  (void)agent::EN_AddLogParameter(document, u"SLF_InternalPatternNumber", pattern.c_str());
  (void)agent::EN_AddLogParameter(document, u"SLF_RPTNumber", templateNumber.c_str());
  (void)agent::EN_AddLogParameter(document, u"SLF_RPTLastUpdateTime", templateTime.c_str());
  // The same number and time from component slot 4 go out under one of two pairs of parameter
  // names. A missing registry value counts as 0 and selects the spyware names.
  if (agentProductDword("EnableNVASSA", 0) == 1) {
    (void)agent::EN_AddLogParameter(document, u"SLF_NVASSA", spywareNumber.c_str());
    (void)agent::EN_AddLogParameter(document, u"SLF_NVASSALastUpdateTime", spywareTime.c_str());
  } else {
    (void)agent::EN_AddLogParameter(document, u"SLF_SpywareVersion", spywareNumber.c_str());
    (void)agent::EN_AddLogParameter(document, u"SLF_SpywareLastUpdateTime", spywareTime.c_str());
  }
  return document;
}

// Returns 0 when the log was sent; SendStatusLogs relies on that before it stores the checksum.
// With a generation object set, building and sending are left to it and its result is passed on.
int NormalServer::GenerateStatusLog(const protocol::ServerStatusRecord& record) {
  if (m_generation != nullptr) return m_generation->SendStatusLog(*this, record);
  agent::EN_LogHandler* document = BuildStatusLog(record);
  if (document == nullptr) return -1;
  const int sent = agent::EN_sendStatusLogWithHandle(document);
  EP_TRACEF(sent == 0 ? kTraceDebug : kTraceError, "Server[%s] EN_sendStatusLogWithHandle()=[%d]",
            m_name.c_str(), sent);
  // Released after a failed send as well, since the handle belongs to this function from the
  // moment BuildStatusLog returns it.
  agent::EN_FreeHandler(document);
  return sent;
}

// Writes product version, engine version, pattern version and language, separated by bars, for
// example "11.0|9.850|1234500|1033". readOldStatusText depends on this order, so the two must
// change together. Nothing is escaped, so the three texts must not contain a bar themselves.
std::string oldStatusText(const protocol::ServerStatusRecord& record) {
  const std::string value = platform::toUtf8(wideField(record.wszProductVersion)) + "|" +
                            platform::toUtf8(wideField(record.wszEngineVersion)) + "|" +
                            platform::toUtf8(wideField(record.wszPatternVersion)) + "|" +
                            std::to_string(record.dwLanguage);
  return std::string(platform::utf8Prefix(value, kOldStatusMax));
}

// Reverses oldStatusText. "11.0|9.850|1234500|1033" fills the three versions and leaves "1033" as
// the rest for the language. Fields of the record other than these four are not touched.
void readOldStatusText(std::string_view value, protocol::ServerStatusRecord& record) {
  std::string fields[3];
  std::size_t start = 0;
  for (std::string& field : fields) {
    const std::size_t bar = value.find('|', start);
    field = std::string(
        value.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    // When no bar is left, start moves to the end of the text, so the remaining fields become
    // empty. substr accepts a position equal to the size; one past it would throw.
    start = bar == std::string_view::npos ? value.size() : bar + 1;
  }
  // The language: the leading digits of the last field (strtoul's reading, on a bounded copy).
  const std::string last(value.substr(start));
  // An absent or non-numeric last field gives 0, because strtoul reports 0 when it finds no
  // digits.
  const DWORD language = static_cast<DWORD>(std::strtoul(last.c_str(), nullptr, 10));
  EP_TRACEF(kTraceDebug, "data[%s][%s][%s][%u]", fields[0].c_str(), fields[1].c_str(),
            fields[2].c_str(), language);
  // An empty product version discards the whole stored entry: versions and language are replaced
  // together by starting values, even if the other fields held text. This keeps stored and default
  // values from being mixed.
  if (fields[0].empty()) {
    fields[0] = kInitialProductVersion;
    fields[1] = "1.00";
    fields[2] = "110000";
    record.dwLanguage = windowsLanguageOf(productXwLanguage());
  } else {
    record.dwLanguage = language;
  }
  (void)platform::copyToField(std::span<char16_t>(record.wszProductVersion),
                              std::string_view(fields[0]));
  (void)platform::copyToField(std::span<char16_t>(record.wszEngineVersion),
                              std::string_view(fields[1]));
  (void)platform::copyToField(std::span<char16_t>(record.wszPatternVersion),
                              std::string_view(fields[2]));
}

// Fills the record from the status file and returns -1 when nothing is stored. The record is
// cleared and given the server's name before the lookup, so its former content is lost in either
// case.
int NormalServer::GetOldStatusData(protocol::ServerStatusRecord& record) const {
  record = {};
  (void)platform::copyToField(std::span<char16_t>(record.wszComputerName),
                              std::string_view(m_name));
  const std::string path = oldStatusPath();
  const std::string value =
      path.empty() ? std::string() : platform::ini::readString(path, kOldStatusSection, m_name, "");
  if (value.empty()) {
    EP_TRACEF(kTraceDebug, "server [%s] no data", m_name.c_str());
    return -1;
  }
  EP_TRACEF(kTraceDebug, "server [%s]", m_name.c_str());
  readOldStatusText(value, record);
  return 0;
}

// Failure to write is traced but still returns 0: the file is a convenience for later rounds, and
// the status sent to the management server does not depend on it.
int NormalServer::SaveOldStatusData(const protocol::ServerStatusRecord& record) const {
  const std::string path = oldStatusPath();
  if (path.empty()) return 0;
  const std::string value = oldStatusText(record);
  const std::string computer = platform::toUtf8(wideField(record.wszComputerName));
  if (computer.empty() ||
      !platform::ini::writeString(path, kOldStatusSection, computer, std::string_view(value)))
    EP_TRACEF(kTraceError, "Server[%s] cannot keep its status", m_name.c_str());
  return 0;
}

// One status round: get the status, check the registration, log on, send, then remember what was
// sent. A caller may supply the status itself, which skips the fetch and the checksum. The result
// is 0 after a send attempt, even a failed one, and also when the server is removed or not
// registered.
int NormalServer::SendStatusLogs(const protocol::ServerStatusRecord* given, bool checksum) {
  if (m_generation != nullptr) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "NormalServer.SendStatusLogs(): begin of function: Server[%s], bChecksum[%d],"
                  "m_bDeleted=[%d],m_bRegistered=[%d]",
                  m_name.c_str(), checksum ? 1 : 0, m_removed ? 1 : 0, m_registered ? 1 : 0);
    m_generation->Trace(line);
  }
  if (m_removed || !m_registered) return 0;
  EP_TRACEF(kTraceDebug, "begin of function: Server[%s]. bChecksum[%d]", m_name.c_str(),
            checksum ? 1 : 0);
  protocol::ServerStatusRecord status{};
  DWORD newChecksum = 0;
  int got = 0;
  if (given != nullptr) {
    // got stays 0 here, so a supplied status goes on to be sent without being compared with the
    // stored checksum.
    status = *given;
  } else {
    got = GetStatusLogInfo(status, checksum, newChecksum);
    if (got == -1 && m_generation != nullptr) {
      // No last known status in this generation: the server is only reported off line.
      m_generation->Trace("[Error]NormalServer.SendStatusLogs(), " + m_name +
                          " get status log info failed.");
      LogOffFromOV();
      return -1;
    }
    if (got == -1) {
      EP_TRACEF(kTraceInfo, "[%s] cannot get status log info", m_name.c_str());
      protocol::ServerStatusRecord old{};
      // The last known status from the file is sent before the log-off, and just while this object
      // has not yet handled a live status. Later failures go straight to the log-off, as the
      // management server has already been given newer data.
      if (!m_statusGot && GetOldStatusData(old) == 0) (void)GenerateStatusLog(old);
      LogOffFromOV();
      return -1;
    }
  }
  const bool statusGot = m_statusGot;
  // The comparison needs a status handled earlier; before that there is nothing to compare, and
  // the first status takes the same path as changed data.
  const int changed = statusGot ? IsRegDataChanged(status) : 0;
  if (!statusGot || changed == 1) {
    if (m_generation != nullptr)
      m_generation->Trace("NormalServer::SendStatusLogs,m_RegData.bStatusGot=[" +
                          std::to_string(statusGot ? 1 : 0) + "],IsRegDataChanged()=[" +
                          std::to_string(changed) + "]. Server[" + m_name + "]");
    else
      EP_TRACEF(kTraceInfo, "IsRegDataChanged()=true. Server[%s]", m_name.c_str());
    // Cleared ahead of LogOnToOV so that the logon starts from an unregistered state. While the
    // flag stays false, a later call to this method returns at its top.
    m_registered = false;
  }
  LogOnToOV();
  // An unchanged status is tested after the logon, not before, so the server is still reported on
  // line although no log follows. The result is -1, the same value as for a failed fetch.
  if (got == 1) {
    if (m_generation != nullptr)
      m_generation->Trace("NormalServer::SendStatusLogs, status log not changed!");
    return -1;
  }
  const int sent = GenerateStatusLog(status);
  // Set whether or not the send worked. It records that a live status was seen, which turns on the
  // registration check and turns off the fallback to the status file.
  m_statusGot = true;
  if (m_generation == nullptr) (void)SaveOldStatusData(status);
  // Stored only once the management server has the log: a failed send is tried again.
  if (sent == 0 && given == nullptr && checksum) (void)WriteStatusLogChecksum(newChecksum);
  return 0;
}

// Reads the position up to which this server's log has been forwarded. On failure the pointer is
// left with all bits set, so a caller that ignores the result does not start again from zero by
// accident.
int NormalServer::GetLogPointer(std::uint64_t& pointer) {
  pointer = ~std::uint64_t{0};
  if (m_type != 0 && m_type != 1 && m_type != 3) {
    EP_TRACE(kTraceError, "Invalid NS server type.", m_type);
    return -1;
  }
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath);
  if (!key) return -1;
  EP_TRACE(kTraceDebug, "hNSKey opened.", 0);
  const auto stored = key->value(std::u16string_view(u"LogIndex"));
  // The value must be exactly eight bytes long. Another size counts as absent, which keeps the
  // copy below inside the data and restarts the log at 0.
  const bool read = stored && stored->data.size() == sizeof pointer;
  EP_TRACEF(kTraceDebug, "server[%s]. ret[%d], m_bUnregister[%d]", m_name.c_str(), read ? 0 : 1,
            m_unregistered ? 1 : 0);
  if (read) {
    std::memcpy(&pointer, stored->data.data(), sizeof pointer);
    return 0;
  }
  // For an unregistered server the missing value is not created, in line with SaveLogPointer, so
  // neither method brings back a registry value after unregistration. The pointer is 0 in both
  // cases.
  if (!m_unregistered) {
    EP_TRACE(kTraceDebug, "LogIndex doesn't exist.", 0);
    const BYTE zero[8] = {};
    if (!key->setBinary(std::u16string_view(u"LogIndex"), zero)) return -1;
    EP_TRACE(kTraceDebug, "LogIndex created.", 0);
  }
  pointer = 0;
  return 0;
}

// Writes m_logPointer as eight bytes in host order, the form GetLogPointer expects. An
// unregistered server reports success without writing.
int NormalServer::SaveLogPointer() {
  if (m_unregistered) {
    EP_TRACE(kTraceDebug, "NormalServer::SaveLogPointer() unregistered", 0);
    return 0;
  }
  if (m_type != 0 && m_type != 1 && m_type != 3) return -1;
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath);
  BYTE bytes[8];
  std::memcpy(bytes, &m_logPointer, sizeof bytes);
  if (!key || !key->setBinary(std::u16string_view(u"LogIndex"), bytes)) return -1;
  return 0;
}

// Forwards up to count log entries, or the configured number when count is 0. It returns 0 even if
// the round ended early, and -1 when no round took place: server removed, delay running or pointer
// unreadable.
int NormalServer::SendLogs(int count) {
  if (m_removed) return -1;
  // Held for the whole round, so two callers cannot read the same pointer and send the same
  // entries twice. It also covers the countdown of m_fetchDelay.
  std::lock_guard round(m_logRound);
  // After a round that ended early the delay is 5: the next five calls see 5, 4, 3, 2 and 1 and
  // return, and the sixth fetches again.
  if (const int delay = m_fetchDelay; delay >= 1) {
    EP_TRACEF(kTraceDebug, "NS[%s] fetch delay[%d]", m_name.c_str(), delay);
    m_fetchDelay = delay - 1;
    return -1;
  }
  if (count == 0) count = eventLogFetchCount();
  ServerGeneration* generation = m_generation;
  if (generation != nullptr) {
    generation->Trace("NormalServer.SendLogs(),NS=[" + m_name + "] begin to send log to NVOV.");
  } else {
    EP_TRACEF(kTraceDebug, "NS=[%s]", m_name.c_str());
  }
  std::unique_ptr<CCommandSender> channel = sender();
  std::uint64_t pointer = 0;
  if (GetLogPointer(pointer) != 0) return -1;
  VglrLog::Conversion conversion;
  if (generation != nullptr) {
    conversion = [generation](const protocol::OtherOsLogEntry& from,
                              protocol::ManagementLogEntry& to) {
      generation->ConvertOlderLog(from, to);
    };
  }
  VglrLog log(record(), EntityGuid(), pointer, std::move(conversion));
  int fetches = 0;
  bool stopped = false;
  // The stop request is looked at before each fetch, so shutdown falls between two entries. The
  // progress made so far is still saved below, and no delay is set.
  for (int i = 0; i < count && !stopRequested(); ++i) {
    ++fetches;
    const int fetched = log.GetNextLogItem(*channel);
    if (fetched == kEndOfLog || fetched < 0) {
      stopped = true;
      break;
    }
    const int sent = generation != nullptr ? generation->SendLog(log) : log.SendLogToOV();
    if (sent < 0) {
      if (generation != nullptr) {
        generation->Trace(
            "NormalServer.SendLogs(),Cannot send the log to OV. Check the error code=[" +
            std::to_string(sent) + "].");
      } else {
        EP_TRACE(kTraceError, "Cannot send the log to OV. Check the error code.", sent);
      }
      stopped = true;
      break;
    }
    // Moves on after a successful send and not after the fetch. If two entries are sent and the
    // third fails, the saved pointer stands behind the second, and the third is fetched again in a
    // later round.
    pointer = log.LogIndex();
    if (generation != nullptr) {
      generation->Trace("NormalServer.SendLogs(),Send the log of [" + m_name +
                        "] to OV Success.");
    } else {
      EP_TRACEF(kTraceDebug, "Send the log of [%s] to OV.", m_name.c_str());
    }
  }
  // A round that used up its full count leaves the delay at 0, since more entries may be waiting
  // and the next call should continue at once.
  if (stopped) m_fetchDelay = kFetchDelayRounds;
  // Must come before SaveLogPointer, which takes no argument and writes the entity's own pointer.
  SetLogPointer(pointer);
  (void)SaveLogPointer();
  if (generation != nullptr) {
    generation->Trace("NormalServer.SendLogs(),End [" + m_name + "].");
  } else {
    EP_TRACEF(kTraceDebug, "End [%s]. log count[%d], bStop[%d]", m_name.c_str(), fetches,
              stopped ? 1 : 0);
  }
  return 0;
}

}  // namespace vg::entproduct
