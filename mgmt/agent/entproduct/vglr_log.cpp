// The scan servers' product logs: fetching records from the information server, the other-OS
// conversion, the code tables and the virus and event log documents.
#include "mgmt/agent/entproduct/vglr_log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::entproduct {
namespace {

// Fetches a scan server's log records one at a time and sends each on as a virus or event log
// document. GetNextLogItem stores the record in m_record and moves m_logIndex forward; SendLogToOV
// then works on that stored record, so the fetch comes first. Other-OS records are converted at
// the fetch, which lets the later steps deal with a single record form. The tables translate
// product codes to management codes, and the two generators combine them with the record's texts
// in a handler that sendAs creates, sends and frees.
constexpr DWORD kFetchTimeOutMs = 60000;
// The one fetch result that GetNextLogItem hands to its caller unchanged; other failures become
// -1.
constexpr DWORD kEndOfLog = 38;
constexpr int kPlatformWindowsNt = 4;
constexpr int kVirusComponent = 9;
constexpr int kVirusLogType = 1;
constexpr int kEngineType = 16;
constexpr DWORD kSpywareLogType = 10;
constexpr std::u16string_view kBlankVirusName = u"(See View Log)";

// A run of product codes [first, last] and its management code.
struct CodeRun {
  DWORD first;
  DWORD last;
  DWORD code;
};
// The runs are inclusive and do not overlap, so their order does not affect the result. 16 and 17
// both give 0x4000006, while 19 lies in a gap and keeps its own value. A new or wider run also
// changes eventCodeMapSize.
constexpr CodeRun kEventCodeMap[] = {
    {2, 9, 0x4000001},        {10, 11, 0x400000E},      {12, 12, 0x400000F},
    {13, 14, 0x4000003},      {15, 15, 0x4000004},      {16, 17, 0x4000006},
    {18, 18, 0x4000007},      {26, 26, 0x4000012},      {50, 50, 0x4000013},
    {51, 51, 0x400000D},      {52, 52, 0x4000014},      {53, 55, 0x4000010},
    {74, 74, 0x400000C},      {75, 78, 0x4000001},      {79, 79, 0xC000000},
    {80, 82, 0x4000002},      {83, 87, 0x4000001},      {101, 103, 1},
    {201, 202, 0xC000000},    {203, 203, 0xC000001},    {204, 204, 0xC000002},
    {205, 205, 0xC000003},    {206, 206, 0xC00000A},    {207, 207, 0x400000C},
    {208, 209, 0x400000D},    {210, 210, 0x400000C},    {211, 212, 0xFFFFFFF},
    {213, 214, 0xC000008},    {215, 215, 0xC000000},    {216, 216, 0xC000008},
    {217, 217, 0x4000000},    {218, 218, 0xC00000A},    {219, 219, 0x4000018},
    {220, 223, 0xFFFFFFF},    {301, 301, 0x4000009},    {302, 302, 0x400000A},
    {303, 306, 0x4000010},    {307, 308, 0x4000001},    {309, 310, 0x4000022},
    {311, 317, 0x4000025},    {401, 401, 0x4000025},    {501, 505, 0x4000011},
    {40001, 40010, 0x4000025},
};

// These five codes are reported without a component and with the status CTS_Success;
// eventComponent and eventCommandStatus share this test so that the two stay in step.
bool quietCode(DWORD code) {
  return (code >= 0x400000C && code <= 0x400000F) || code == 0x4000014;
}

// Makes an owned string, since the callers need a terminated c_str() and a view of the field does
// not promise one.
std::u16string wide(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

// "NOT_send_blank_virus_log" of Entity.cfg is set to something other than "0".
bool skipBlankVirusLogs() {
  char* value = nullptr;
  // A setting that is missing or cannot be read means that blank logs are sent.
  if (mgmt::EN_getConfigData("NOT_send_blank_virus_log", &value) != 0 || value == nullptr)
    return false;
  const std::string_view text(value);
  // An empty value counts as not set. Text other than "0" switches skipping on, even a word such
  // as "no".
  return !text.empty() && text != "0";
}

// The fields both log kinds start with.
struct LogHeader {
  std::u16string computerName;
  std::u16string productVersion;
  int language;
  std::u16string generationTime;
  int timeZone;
  int daylight;
  int severity;
};
// The bias is in seconds and the document wants minutes: -19800 becomes -330. The language is
// narrowed to its low 16 bits before the look-up.
LogHeader headerOf(const protocol::ManagementLogEntry& record) {
  return {wide(record.computerName),
          wide(record.productVersion),
          static_cast<int>(managementLanguage(static_cast<WORD>(record.language)).code),
          wide(record.generationTime),
          record.bias / 60,
          static_cast<int>(record.daylight),
          severityCode(record.severity)};
}

// Passed to EN_generateVirusLogEX together with a pointer to the log type, which must be a DWORD
// that outlives that call. Type 10 adds the spyware parameter; for other types the document is
// left as it is.
int addSpywareType(agent::EN_LogHandler* handler, void* user) {
  if (*static_cast<const DWORD*>(user) == kSpywareLogType)
    (void)agent::EN_AddLogParameter(handler, u"MAJOR_VIRUS_TYPE", u"ID_SPYWARE");
  return 0;
}

}  // namespace

std::u16string eventDescription(const protocol::ManagementLogEntry& record) {
  // An event record keeps its text from byte 176 on, in the space a virus record uses for actions
  // and names.
  const auto* bytes = reinterpret_cast<const BYTE*>(&record) + 176;
  std::u16string text;
  // The limit stops the loop at the end of the area when the text has no NUL.
  for (std::size_t i = 0; i < protocol::kEventDescriptionUnits; ++i) {
    char16_t unit;
    // Copying the bytes avoids reading them through a pointer of another type or alignment.
    std::memcpy(&unit, bytes + i * 2, sizeof unit);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

DWORD managementEventCode(DWORD productCode) {
  // The first matching run wins; a code in no run is returned unchanged, so 999 stays 999.
  for (const CodeRun& run : kEventCodeMap)
    if (productCode >= run.first && productCode <= run.last) return run.code;
  return productCode;
}

std::size_t eventCodeMapSize() {
  std::size_t size = 0;
  // Both ends belong to the run, hence the + 1: the run from 2 to 9 counts 8 codes.
  for (const CodeRun& run : kEventCodeMap) size += run.last - run.first + 1;
  return size;
}

// An unlisted severity, such as 7, gives 0 and appears in the document as UNKNOWN.
int severityCode(DWORD severity) {
  switch (severity) {
    case 100: return 1;
    case 200: return 2;
    case 300: return 3;
    default: return 0;
  }
}

// 101, 102 and 103 become 11, 12 and 13. Anything else becomes 0, for which the document has no
// function code.
int virusFunctionCode(DWORD scanFunction) {
  return scanFunction >= 101 && scanFunction <= 103 ? static_cast<int>(scanFunction) - 90 : 0;
}

// Shifts 0 to 5 up by one, so a record's 0 becomes 1, a real action. A caller that means "no
// action" by 0 must test for it first, as GenerateVirusLog does for the second action.
int managementAction(DWORD action) { return action <= 5 ? static_cast<int>(action) + 1 : 0; }

// The result is the index into the table: 0 gives 1, 4 gives 24 and 6 gives 121. 7 and above have
// no entry and give 0.
int managementActionResult(DWORD result) {
  constexpr std::array<int, 7> kResults = {1, 21, 22, 23, 24, 25, 121};
  return result < kResults.size() ? kResults[result] : 0;
}

int eventComponent(DWORD logType, DWORD productCode, DWORD managementCode) {
  // This test goes before the log type: product code 12 in a log of type 1 maps to 0x400000F and
  // gets 0, not 9.
  if (quietCode(managementCode)) return 0;
  switch (logType) {
    case 1:
    case 2:
    case 5: return 9;
    // Type 3 is the one case that looks at the product code as it was before mapping.
    case 3: return productCode == 5 ? 1 : productCode == 3 ? 3 : 0;
    case 4:
    case 6:
    case 8: return 20;
    case 7:
    case 9: return 1003;
    default: return 0;
  }
}

// Null means that the code has no status and the caller adds no parameter. The texts are literals,
// so nothing has to be freed.
const char16_t* eventCommandStatus(DWORD managementCode) {
  if (managementCode == 0x4000001 || managementCode == 0x400002B) return u"CTS_Failure";
  if (quietCode(managementCode)) return u"CTS_Success";
  return nullptr;
}

bool isVirusLog(DWORD logType, bool otherOs) {
  // An other-OS server's records are virus logs whatever their type, which matters because the
  // conversion does not fill the type in.
  return logType == 1 || logType == 5 || logType == 10 || otherOs;
}

// Leaves the log type, language and next index of the target untouched, so the caller passes a
// zeroed record and takes the next index from the source. Texts that are too long are cut to the
// target field.
void ConvertKZDQtoOV(const protocol::OtherOsLogEntry& from, protocol::ManagementLogEntry& to) {
  EP_TRACE(kTraceDebug, "ConvertKZDQtoOV begin", 0);
  const auto narrow = [](std::span<const char> field) { return platform::fieldText(field); };
  (void)platform::copyToField(std::span<char16_t>(to.computerName), narrow(from.computerName));
  (void)platform::copyToField(std::span<char16_t>(to.productVersion), std::u16string_view(u"5.7"));
  // Uses the range that virusFunctionCode accepts; 99 becomes 0 here and stays 0 there.
  to.functionOrEvent =
      from.scanFunction >= 101 && from.scanFunction <= 103 ? from.scanFunction : 0;
  to.severity = from.severity;
  (void)platform::copyToField(std::span<char16_t>(to.virusName), narrow(from.virusName));
  (void)platform::copyToField(std::span<char16_t>(to.fileName), narrow(from.fileName));
  (void)platform::copyToField(std::span<char16_t>(to.filePath), narrow(from.filePath));
  (void)platform::copyToField(std::span<char16_t>(to.fileInCompressedFile),
                              narrow(from.fileInCompressedFile));
  (void)platform::copyToField(std::span<char16_t>(to.engineVersion), narrow(from.engineVersion));
  (void)platform::copyToField(std::span<char16_t>(to.patternNumber), narrow(from.patternNumber));
  (void)platform::copyToField(std::span<char16_t>(to.infectionSource),
                              narrow(from.infectionSource));

  const DWORD result = from.actionResult;
  to.actions.firstAction = from.actionTaken;
  // Results up to 10 describe the first action alone. A higher one means that a second action
  // followed: the first result is set to 6, which is sent as a failed clean, and the original
  // result moves to the second place.
  if (result <= 10) {
    to.actions.firstActionResult = result;
    to.actions.secondAction = 0;
    to.actions.secondActionResult = 0;
  } else {
    to.actions.firstActionResult = 6;
    to.actions.secondActionResult = result;
    // Result 17 gives second action 4, which managementAction later turns into 5 and the document
    // shows as a rename. A result without a case, such as 19, gives 0, and the second action is
    // left out of the document.
    switch (result) {
      case 12:
      case 16: to.actions.secondAction = 2; break;
      case 13:
      case 17: to.actions.secondAction = 4; break;
      case 14:
      case 18: to.actions.secondAction = 3; break;
      case 11:
      case 15: to.actions.secondAction = 5; break;
      default: to.actions.secondAction = 0; break;
    }
  }
  EP_TRACE(kTraceDebug, "wDefaultAction: ", static_cast<int>(from.actionTaken));
  EP_TRACE(kTraceDebug, "wActionResult: ", static_cast<int>(result));

  char time[64];
  // The parts are not padded: the fourth of March 2026 at 5:06:07 becomes "2026-3-4 5:6:7".
  std::snprintf(time, sizeof time, "%d-%d-%d %d:%d:%d", from.time[0], from.time[1], from.time[2],
                from.time[3], from.time[4], from.time[5]);
  (void)platform::copyToField(std::span<char16_t>(to.generationTime), std::string_view(time));
  to.bias = from.bias;
  to.daylight = 1;
  EP_TRACEF(kTraceDebug, "GenerationTime = %s", time);
  EP_TRACE(kTraceDebug, "ConvertKZDQtoOV end", 0);
}

// An empty conversion selects ConvertKZDQtoOV, so m_convert can be called without a test. The log
// index is where the first fetch starts.
VglrLog::VglrLog(const nodelink::structServerName& server, std::string entityGuid,
                 std::uint64_t logIndex, Conversion conversion)
    : m_server(server),
      m_guid(std::move(entityGuid)),
      m_logIndex(logIndex),
      m_convert(conversion ? std::move(conversion) : Conversion(ConvertKZDQtoOV)) {}

// Returns 0 with a new record stored, 38 at the end of the log and -1 on other failures. Unless a
// record arrives, m_record and m_logIndex keep their values, so the next call asks for the same
// position again.
int VglrLog::GetNextLogItem(CCommandSender& sender) {
  // The precision bounds the read, because a name that fills its 52 bytes has no NUL.
  EP_TRACEF(kTraceInfo, "GetNextLogItem Server[%.52s]", m_server.szServerName);
  DWORD result = 0;
  bool fetched = false;
  // The command gets a copy of the index; the member moves on after a successful fetch.
  std::uint64_t index = m_logIndex;
  if (OtherOs()) {
    EP_TRACE(kTraceDebug, "NW log", 0);
    protocol::OtherOsLogEntry older{};
    fetched = sender.IOCommand(protocol::CMD_GET_NEXT_KZDQ_LOG, 0, nullptr, &m_server,
                               sizeof m_server, &index, sizeof index, nullptr, 0, &older,
                               sizeof older, nullptr, 0, &result, true, false, kFetchTimeOutMs);
    if (fetched) {
      // Clearing matters because the conversion does not write every member, and values of the
      // previous record would remain in the others.
      m_record = {};
      m_convert(older, m_record);
      // The next index comes from the record as fetched, since the converted one does not carry
      // it.
      m_logIndex = older.nextIndex;
    }
  } else {
    EP_TRACE(kTraceDebug, "NT log", 0);
    protocol::ManagementLogEntry record{};
    fetched = sender.IOCommand(protocol::CMD_GET_NEXT_OV2_LOG, 0, nullptr, &m_server,
                               sizeof m_server, &index, sizeof index, nullptr, 0, &record,
                               sizeof record, nullptr, 0, &result, true, false, kFetchTimeOutMs);
    if (fetched) {
      m_record = record;
      m_logIndex = record.nextIndex;
    }
  }
  if (fetched) {
    // The trace takes an int, so the 64-bit index is written as two halves of 32 bits.
    EP_TRACE(kTraceDebug, "llIndex high:", static_cast<int>(m_logIndex >> 32));
    EP_TRACE(kTraceDebug, "llIndex low:", static_cast<int>(m_logIndex & 0xFFFFFFFFu));
    return 0;
  }
  EP_TRACEF(kTraceInfo, "Server[%.52s], result[%u]", m_server.szServerName, result);
  return result == kEndOfLog ? static_cast<int>(kEndOfLog) : -1;
}

int VglrLog::SendLogToOV() {
  // The low 16 bits alone hold the type that is compared here and in the generators.
  const DWORD logType = m_record.logType & 0xFFFFu;
  EP_TRACE(kTraceDebug, "wLogType is:", static_cast<int>(logType));
  if (isVirusLog(logType, OtherOs())) {
    // The setting is read just for a blank name. A skipped log returns 0, the same as a sent one,
    // so the caller goes on to the next record.
    if (wide(m_record.virusName) == kBlankVirusName && skipBlankVirusLogs()) {
      EP_TRACE(kTraceInfo, "pKZDQLog is a blank virus log and not send.", 0);
      return 0;
    }
    const int sent = SendVirusLogToOV();
    EP_TRACE(kTraceDebug, "pKZDQLog is a virus log.", sent);
    return sent;
  }
  const int sent = SendEventLogToOV();
  EP_TRACE(kTraceDebug, "pKZDQLog is an event log.", sent);
  return sent;
}

namespace {

// Creates a handler for one document, has it filled and sent, and returns the result of the send,
// or -1 when no handler could be made. The handler is freed here, so neither callable may free it
// or keep it.
template <typename Generate, typename Send>
int sendAs(const std::string& guid, Generate generate, Send send) {
  agent::EN_LogHandler* handler = agent::EN_CreateHandlerWithGuid(kProductCode, guid.c_str());
  if (handler == nullptr) {
    EP_TRACE(kTraceError, "cannot create message handle.", -1);
    return -1;
  }
  const int generated = generate(handler);
  EP_TRACE(kTraceDebug, "generate log", generated);
  const int sent = send(handler);
  EP_TRACE(sent == 0 ? kTraceDebug : kTraceError, "send log", sent);
  agent::EN_FreeHandler(handler);
  return sent;
}

}  // namespace

int VglrLog::SendVirusLogToOV() {
  return sendAs(
      m_guid, [this](agent::EN_LogHandler* handler) { return GenerateVirusLog(handler); },
      agent::EN_sendVirusLogWithHandle);
}

int VglrLog::SendEventLogToOV() {
  return sendAs(
      m_guid, [this](agent::EN_LogHandler* handler) { return GenerateEventLog(handler); },
      agent::EN_sendEventLogWithHandle);
}

int VglrLog::GenerateVirusLog(agent::EN_LogHandler* handler) const {
  const LogHeader header = headerOf(m_record);
  const std::u16string virusName = wide(m_record.virusName);
  const bool blank = virusName == kBlankVirusName;
  EP_TRACEF(kTraceDebug, "virus name=[%s][%d]", platform::toUtf8(virusName).c_str(),
            blank ? 1 : 0);
  // Held in a named string because the pattern is used twice: by the generator call and by the
  // extra parameter after it. 268500 becomes 685.
  const std::u16string pattern = FormatPatternNumber(wide(m_record.patternNumber));
  const std::u16string computer = header.computerName;
  // A local copy, because the callback gets its address as an untyped pointer that is not const.
  DWORD logType = m_record.logType & 0xFFFFu;
  // The strings made inside the argument list live until the call has returned, so their pointers
  // are valid for its whole length. A record with first action 2 and result 6, then second action
  // 1 and result 4, is passed as 3, 121, 2 and 24.
  const int generated = agent::EN_generateVirusLogEX(
      handler, computer.c_str(), header.productVersion.c_str(), kPlatformWindowsNt,
      header.language, header.generationTime.c_str(), header.timeZone, header.daylight,
      header.severity, kVirusComponent, nullptr, 0, virusFunctionCode(m_record.functionOrEvent),
      kVirusLogType, blank ? u" " : virusName.c_str(), 0,
      managementAction(m_record.actions.firstAction),
      managementActionResult(m_record.actions.firstActionResult),
      // The record's 0 is "no second action": the field is left out.
      m_record.actions.secondAction == 0 ? 0 : managementAction(m_record.actions.secondAction),
      m_record.actions.secondActionResult == 0
          ? 0
          : managementActionResult(m_record.actions.secondActionResult),
      wide(m_record.fileName).c_str(), wide(m_record.filePath).c_str(),
      wide(m_record.fileInCompressedFile).c_str(), wide(m_record.infectionSource).c_str(),
      computer.c_str(), kEngineType, wide(m_record.engineVersion).c_str(), pattern.c_str(),
      addSpywareType, &logType);
  // The handler already holds the document at this point; the same formatted pattern is added
  // under a second name.
  const int added = agent::EN_AddLogParameter(handler, u"VLF_InternalPatternNumber",
                                              pattern.c_str());
  EP_TRACE(kTraceDebug, "EN_AddLogParameter()=", added);
  return generated;
}

int VglrLog::GenerateEventLog(agent::EN_LogHandler* handler) const {
  const LogHeader header = headerOf(m_record);
  const DWORD code = managementEventCode(m_record.functionOrEvent);
  // Both codes are passed on: the mapped one decides whether the component is suppressed, the
  // product one selects it for log type 3.
  const int component = eventComponent(m_record.logType & 0xFFFFu, m_record.functionOrEvent, code);
  // Product code 12 arrives here as 0x400000F with component 0, and the status added below is then
  // CTS_Success.
  const int generated = agent::EN_generateEventLogEX(
      handler, header.computerName.c_str(), header.productVersion.c_str(), kPlatformWindowsNt,
      header.language, header.generationTime.c_str(), header.timeZone, header.daylight,
      header.severity, component, u"0", 0, static_cast<int>(code),
      eventDescription(m_record).c_str(), nullptr, nullptr);
  if (const char16_t* status = eventCommandStatus(code))
    (void)agent::EN_AddLogParameter(handler, u"ELF_CommandStatusCode", status);
  return generated;
}

}  // namespace vg::entproduct
