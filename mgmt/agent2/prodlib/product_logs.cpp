// The product library's scan-server logs as virus and event messages.
#include "mgmt/agent2/prodlib/product_logs.h"

#include <cstring>
#include <span>

#include "mgmt/agent/entproduct/vglr_log.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "platform/core/text.h"

namespace vg::prodlib {
namespace {

// Turns one scan-server log record into an agent SDK message and sends it. SendLogToOV picks the
// virus or the event form by log type, has the matching function lay the record out as an array of
// values, and hands sendMessage a callback that pushes them. The array order is a contract with
// the item tables in status_messages.cpp: position i here is item i there. An other-OS record has
// to go through ConvertKZDQtoOV first, since the functions here read the management form.
constexpr DWORD kFirstMappedCode = 2;
constexpr DWORD kLastMappedCode = 40010;
constexpr std::u16string_view kSeeViewLog = u"(See View Log)";
constexpr DWORD kSpywareLogType = 10;
constexpr int kVirusSendFlags[2] = {1, 7};
constexpr int kEventSendFlags[2] = {0, 11};
constexpr int kSdkBufferFull = -1009;
constexpr int kSdkNotLoggedOn = -1013;

std::u16string wide(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A LogValue has a text and a number, and the item's kind in the message table decides which one
// is pushed. A text given where the table expects a number goes out as 0.
LogValue text(std::u16string value) { return LogValue{std::move(value), 0}; }
LogValue number(std::int64_t value) { return LogValue{{}, value}; }

std::uint32_t languageOf(const protocol::ManagementLogEntry& record) {
  return languageCodeOf(static_cast<WORD>(record.language));
}

// Only the low 16 bits are the type: 0x1000A counts as 10, the spyware type.
std::uint32_t logTypeOf(const protocol::ManagementLogEntry& record) {
  return record.logType & 0xFFFFu;
}

// A message made, filled, sent with `flags` and freed: the send's result.
template <typename Fill>
int sendMessage(const char* what, const int (&flags)[2], Fill fill) {
  const agent2::SdkApi* api = sdk();
  if (api == nullptr) return agent2::kEnInvalidParameter;
  agent2::EnHandle message = 0;
  const int created = api->msgCreate(&message);
  if (created != 0) {
    TraceMsgA("[Error]VglrLog::%s, En_Msg_Create failed, nRet=[%d]", what, created);
    return created;
  }
  // The fill result goes to the trace only; the caller gets the send's result. The callback runs
  // before sendMessage returns, so it may capture the caller's values by reference.
  const int built = fill(message);
  TraceMsgA("VglrLog::%s, generate log return [%d]", what, built);
  const int sent = api->msgSend(agentHandle(), message, flags[0], flags[1]);
  (void)api->msgFree(message);
  return sent;
}

}  // namespace

// Both bounds belong to the mapped range: 2 and 40010 go to the shared map, 1 and 40011 give
// 0x3FFFFFE.
DWORD libraryEventCode(DWORD productCode) {
  if (productCode < kFirstMappedCode || productCode > kLastMappedCode) return kOutsideEventCode;
  return entproduct::managementEventCode(productCode);
}

// Tests the management code, not the product code, so libraryEventCode has to run first. 0x400000D
// gives -1 whatever the log type; 0x4000010 lies between the listed codes and goes to the shared
// table.
int libraryEventComponent(DWORD logType, DWORD productCode, DWORD managementCode) {
  if ((managementCode >= 0x400000C && managementCode <= 0x400000F) ||
      managementCode == 0x4000014 || managementCode == 0x4000041)
    return -1;
  return entproduct::eventComponent(logType, productCode, managementCode);
}

int libraryActionResult(DWORD result) {
  // Indexed by the result itself: 0 gives 1, 5 gives 25, 11 gives 25 again and 18, the last entry,
  // gives 123. The value is unsigned, so the one upper check covers every index outside the table.
  constexpr int kResults[] = {1,   21,  22,  23, 24,  25,  121, 122, 123, 124,
                              125, 25,  22,  24, 23,  125, 122, 124, 123};
  return result < std::size(kResults) ? kResults[result] : 0;
}

void ConvertKZDQtoOV(const protocol::OtherOsLogEntry& from, protocol::ManagementLogEntry& to) {
  // The shared conversion runs first so that the library's own version, function field and log
  // type below have the last word. A scan function other than 1 leaves the log type as it stands
  // after that conversion.
  entproduct::ConvertKZDQtoOV(from, to);
  (void)platform::copyToField(std::span<char16_t>(to.productVersion), std::u16string_view(u"5.8"));
  to.functionOrEvent = from.scanFunction;
  if (from.scanFunction == 1) to.logType = 1;
}

bool isLibraryVirusLog(const protocol::ManagementLogEntry& record) {
  const std::uint32_t type = logTypeOf(record);
  return type == 1 || type == 5 || type == kSpywareLogType;
}

bool isBlankVirusRecord(const protocol::ManagementLogEntry& record) {
  // The whole name has to match: "n/a" counts as blank, an empty name does not and is sent.
  return equalsIgnoringCase(wide(record.virusName), u"N/A");
}

std::array<LogValue, 46> virusLogValues(const protocol::ManagementLogEntry& record,
                                        const std::u16string& guid, std::uint32_t productId) {
  const std::u16string computer = wide(record.computerName);
  std::u16string virus = wide(record.virusName);
  // This match is exact, case included. A single space takes the marker's place, so the item still
  // carries text.
  if (virus == kSeeViewLog) virus = u" ";
  const bool spyware = logTypeOf(record) == kSpywareLogType;
  const auto& actions = record.actions;
  // The values follow kVirusItems position by position. One left out would shift all later ones
  // onto wrong item numbers, and the array would still compile with a default at its end. The
  // division of bias drops the remainder, so 330 gives 5.
  return {
      text(guid),
      number(productId),
      number(1),
      number(1),
      text(computer),
      text(wide(record.productVersion)),
      number(4),
      number(languageOf(record)),
      number(entproduct::severityCode(record.severity)),
      number(9),
      text(wide(record.generationTime)),
      number(record.bias / 60),
      number(record.daylight),
      text({}),
      number(20),
      number(entproduct::virusFunctionCode(record.functionOrEvent)),
      number(1),
      text(virus),
      number(0),
      number(entproduct::managementAction(actions.firstAction)),
      number(entproduct::managementAction(actions.secondAction)),
      number(libraryActionResult(actions.firstActionResult)),
      number(libraryActionResult(actions.secondActionResult)),
      text(wide(record.fileName)),
      text(wide(record.filePath)),
      text(wide(record.fileInCompressedFile)),
      text(computer),
      text(computer),
      number(16),
      text(wide(record.engineVersion)),
      text(wide(record.patternNumber)),
      number(0),
      text({}),
      text({}),
      text({}),
      text({}),
      text({}),
      number(0),
      text({}),
      number(0),
      text({}),
      text(wide(record.infectionSource)),
      number(0),
      number(0),
      number(spyware ? 1 : 3),
      number(spyware ? 5 : 13),
  };
}

std::array<LogValue, 17> eventLogValues(const protocol::ManagementLogEntry& record,
                                        const std::u16string& guid, std::uint32_t productId) {
  const DWORD code = libraryEventCode(record.functionOrEvent);
  return {
      text(guid),
      number(productId),
      text(u"2.3"),
      text(wide(record.computerName)),
      text(wide(record.productVersion)),
      number(4),
      number(languageOf(record)),
      number(entproduct::severityCode(record.severity)),
      number(libraryEventComponent(logTypeOf(record), record.functionOrEvent, code)),
      text(wide(record.generationTime)),
      number(record.bias / 60),
      number(record.daylight),
      text(u"Scan Status"),
      number(20),
      number(code),
      text(entproduct::eventDescription(record)),
      number(110),
  };
}

int SendLogToOV(const entproduct::VglrLog& log) {
  const protocol::ManagementLogEntry& record = log.Record();
  const std::u16string guid = platform::toUtf16(log.EntityGuid());
  const std::uint32_t productId = productValues().productId;
  TraceMsgA("VglrLog::SendLogToOV, wLogType is:[%u]", logTypeOf(record));
  if (isLibraryVirusLog(record)) {
    // A blank record returns 0, the same as a message sent, so the caller sees it as done.
    if (isBlankVirusRecord(record)) {
      TraceMsgA("pKZDQLog is a blank virus log and not send");
      return 0;
    }
    const auto values = virusLogValues(record, guid, productId);
    const int sent = sendMessage("SendVirusLogToOV", kVirusSendFlags, [&](agent2::EnHandle m) {
      return Pro_GenerateVirusLog(m, values);
    });
    if (sent == 0) {
      TraceMsgA("VglrLog::SendVirusLogToOV, send virus log success");
    } else if (sent == kSdkBufferFull || sent == kSdkNotLoggedOn) {
      TraceMsgA("%s: AgentSDK message buffer full or Agent not logon now, errno(%d), cpsMethod",
                "VglrLog::SendVirusLogToOV", sent);
    } else {
      TraceMsgA("[Error]VglrLog::SendVirusLogToOV, send virus log failed, errno(%d)", sent);
    }
    return sent;
  }
  const auto values = eventLogValues(record, guid, productId);
  const int sent = sendMessage("SendEventLogToOV", kEventSendFlags, [&](agent2::EnHandle m) {
    return Pro_GenerateEventLog(m, values);
  });
  if (sent == 0) {
    TraceMsgA("VglrLog::SendEventLogToOV, send event log success");
  } else if (sent == kSdkBufferFull || sent == kSdkNotLoggedOn) {
    TraceMsgA("AgentSDK message buffer full or Agent not logon now, errno=[%d]", sent);
  } else {
    TraceMsgA("[Error]VglrLog::SendEventLogToOV, send event log failed, errno=[%d]", sent);
  }
  return sent;
}

}  // namespace vg::prodlib
