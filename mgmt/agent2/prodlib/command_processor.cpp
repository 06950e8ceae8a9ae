// Cmd_Handler, the dispatch table, the agent-level commands and the tracking-ID log.
#include "mgmt/agent2/prodlib/command_processor.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/item_readers.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace vg::prodlib {
namespace {

// Commands from the SDK enter at CmdHandlerEntry, which makes a processor for that one call;
// ProcessCommand traces the ID and CmdDispatcher's switch turns it into a virtual call, whose
// result goes back unchanged. The agent-level operations here either trace their input or add the
// agent's GUID to the message they were given. SendTrackIDLog works the other way: it creates,
// fills, sends and frees a message of its own, and the entity and data commands report their
// outcome through it. The processor has no fields, so what the commands share is the SDK table
// from sdk() and the agent handle.
constexpr std::uint32_t kTrackIdLogKind = 1503;

// Appends the agent's GUID to the command's message as item 1001.
int answerWithAgentGuid(const char* operation, EnHandle message) {
  const auto* api = sdk();
  char16_t guid[37] = {};
  // The size is in bytes, not characters: 37 UTF-16 units make 74.
  std::uint32_t size = sizeof guid;
  // Without an SDK table, or when the query fails, the text becomes empty. With a table the empty
  // text is still pushed, so item 1001 is attempted either way.
  if (api == nullptr ||
      api->agentGetInfo(agentHandle(), agent2::kInfoAgentGuid, guid, &size) != 0) {
    guid[0] = 0;
  }
  // A GUID of 36 characters fills indexes 0 to 35. The last slot is cleared by hand so that toUtf8
  // and the push find an end whatever the SDK wrote.
  guid[36] = 0;
  const std::string shown = platform::toUtf8(guid);
  TraceMsgA("CommandProcessorEx::%s, agent GUID=[%s]", operation, shown.c_str());
  // A refused push is only traced and the command still counts as completed.
  if (api != nullptr && api->msgPushWString(message, 1001, guid) != 0) {
    TraceMsgA("[Error] CommandProcessorEx::%s, the agent GUID not added", operation);
  }
  return agent2::kCommandCompleted;
}

// The text is returned by value, so a caller that needs c_str() has to use it within the same full
// expression, as the trace calls below do.
std::string wideShown(const ItemMap& items, std::uint32_t id) {
  return platform::toUtf8(wideItem(items, id));
}

// A secret is never traced: only whether one was given.
const char* masked(const ItemMap& items, std::uint32_t id) {
  // The mask has one fixed length, so the trace does not give away how long the secret is.
  return wideItem(items, id).empty() ? "" : "********";
}

}  // namespace

int CommandProcessor::ProcessCommand(int commandId, EnHandle message, EnHandle second) {
  TraceMsgA("CommandProcessor::ProcessCommand, command=[%d]", commandId);
  // The table is static and gets the processor by reference, so each case is a virtual call that
  // lands in the derived class.
  return CmdDispatcher(commandId, *this, message, second);
}

int CommandProcessor::CmdDispatcher(int commandId, CommandProcessor& p, EnHandle message,
                                    EnHandle second) {
  TraceMsgA("CommandProcessor::CmdDispatcher,nCommand=[%ld]", static_cast<long>(commandId));
  // Only 2001 and 2119 receive the second handle, and for the other IDs it is dropped here. A new
  // command needs a case in this switch, or it ends in OnDefaultAction.
  switch (commandId) {
    case 1001:
      return p.OnStartScanNow(message);
    case 1003:
      return p.OnStopScanNow(message);
    case 1005:
      return p.OnStartRealtimeScan(message);
    case 1007:
      return p.OnStopRealtimeScan(message);
    case 1009:
      return p.OnStartBlockingNow(message);
    case 1011:
      return p.OnScanNowConfiguration(message);
    case 1013:
      return p.OnRealtimeScanConfiguration(message);
    case 1015:
      return p.OnScanOptionConfig(message);
    // Two IDs share one operation, so the ID is passed along and the tracking-ID log can still
    // tell 1101 from 1107.
    case 1101:
    case 1107:
      return p.OnDeployAVPatternAndSpamRule(message, commandId);
    case 1103:
      return p.OnDeployAVEngine(message);
    case 1105:
      return p.OnDeployProgram(message);
    case 2001:
      return p.OnRegisterRequest(message, second);
    case 2002:
      return p.Logoff(message);
    case 2003:
      return p.OnUnregiser(message);
    case 2005:
      return p.OnSetFolderPath(message);
    case 2006:
      return p.OnChangeServer(message);
    case 2007:
      return p.OnCurrentNvOvCfg(message);
    case 2105:
      return p.OnGetData(message);
    case 2107:
      return p.OnSetData(message);
    case 2111:
      return p.OnStartBeacon(message);
    case 2113:
      return p.OnStopBeacon(message);
    case 2119:
      return p.OnRequestSuspiciousFile(message, second);
    case 2503:
      return p.OnDebugLogFileNotification(message);
    case 4001:
      return p.OnCommand4001(message);
    case 4002:
      return p.OnCommand4002(message);
    case 4003:
      return p.OnAfterFirstLogon(message);
    case 7505:
      return p.OnSetRealtimeData(message);
    default:
      return p.OnDefaultAction(message);
  }
}

int CommandProcessorEx::OnRegisterRequest(EnHandle message, EnHandle) {
  return VG_OnRegisterRequest(message);
}

int CommandProcessorEx::Logoff(EnHandle message) {
  return answerWithAgentGuid("Logoff", message);
}
int CommandProcessorEx::OnUnregiser(EnHandle message) {
  return answerWithAgentGuid("OnUnregiser", message);
}

int CommandProcessorEx::OnSetFolderPath(EnHandle message) {
  const auto pop = sdkPop();
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  const void* value = nullptr;
  // A single item is popped, so just the first one the SDK hands out is looked at. The null checks
  // come first because the pop function is called through the pointer.
  if (message == 0 || pop == nullptr || pop(message, &id, &type, &value, &size) != 0) {
    TraceMsgA("SetFolderPath: given parameter is wrong");
    return agent2::kCommandCompleted;
  }
  // Both ID and type must match before the value is read as wide text; otherwise nothing is
  // traced, and the command completes all the same.
  if (id == 2023 && type == agent2::kItemWideText) {
    // Read through the map so that the value is checked as any item is.
    const ItemMap items{{id, CItem{id, type, size, value}}};
    TraceMsgA("SetFolderPath: new folder (%s)", wideShown(items, 2023).c_str());
  }
  return agent2::kCommandCompleted;
}

int CommandProcessorEx::OnChangeServer(EnHandle) {
  TraceMsgA("CommandProcessorEx::OnChangeServer");
  return agent2::kCommandCompleted;
}

int CommandProcessorEx::OnCurrentNvOvCfg(EnHandle message) {
  // No length is passed with the list, so it is closed by a 0, which must stay last when IDs are
  // added.
  static const std::uint32_t kWanted[] = {9501, 9502, 9503, 9504, 9505, 9506,
                                          9507, 9508, 9509, 9510, 9511, 0};
  ItemMap items;
  (void)Pro_PopAllData(kWanted, items, message);
  // The arguments must keep the order of the format. Numbers are cast to long long to match %lld,
  // and items 9505 and 9511 go through masked() rather than wideShown().
  TraceMsgA(
      "OnCurrentNvOvCfg: protocol=[%lld] server=[%s] port=[%lld] user=[%s] password=[%s] "
      "proxy enable=[%lld] proxy type=[%lld] proxy=[%s] proxy port=[%lld] proxy user=[%s] "
      "proxy password=[%s]",
      static_cast<long long>(numberItem(items, 9501)), wideShown(items, 9502).c_str(),
      static_cast<long long>(numberItem(items, 9503)), wideShown(items, 9504).c_str(),
      masked(items, 9505), static_cast<long long>(numberItem(items, 9506)),
      static_cast<long long>(numberItem(items, 9507)), wideShown(items, 9508).c_str(),
      static_cast<long long>(numberItem(items, 9509)), wideShown(items, 9510).c_str(),
      masked(items, 9511));
  return agent2::kCommandCompleted;
}

int CommandProcessorEx::OnSetRealtimeData(EnHandle) {
  TraceMsgA("CommandProcessorEx::OnSetRealtimeData");
  return agent2::kCommandHandled;
}
int CommandProcessorEx::OnDebugLogFileNotification(EnHandle) {
  TraceMsgA("CommandProcessorEx::OnDebugLogFileNotification");
  return agent2::kCommandHandled;
}
int CommandProcessorEx::OnAfterFirstLogon(EnHandle) {
  TraceMsgA("CommandProcessorEx::OnAfterFirstLogon");
  return agent2::kCommandHandled;
}
int CommandProcessorEx::OnDefaultAction(EnHandle) {
  TraceMsgA("CommandProcessorEx::OnDefaultAction");
  return agent2::kCommandHandled;
}
int CommandProcessorEx::OnCommand4001(EnHandle) {
  return agent2::kCommandHandled;
}
int CommandProcessorEx::OnCommand4002(EnHandle) {
  return agent2::kCommandHandled;
}

// Each push result is ORed into one value, so a single refusal is remembered while the remaining
// pushes still run. The message is sent only when that value is 0, and it is freed whether or not
// it was sent.
int SendTrackIDLog(const TrackRecord& record) {
  const auto* api = sdk();
  EnHandle message = 0;
  // Nothing has to be freed on this exit, as no message was created.
  if (api == nullptr || api->msgCreate(&message) != 0) {
    TraceMsgA("[Error]SendTrackIDLog, failed to create the message");
    return 0;
  }
  const ProductValues& values = productValues();
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  // The format gives 19 characters and a terminator, well within the 32 bytes.
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
  const auto wide = [&](std::uint32_t id, const std::u16string& text) {
    return api->msgPushWString(message, id, text.c_str());
  };
  const std::uint8_t zero = 0;
  int pushed = api->msgPushUInt16(message, 11, static_cast<std::uint16_t>(kTrackIdLogKind));
  pushed |= wide(1001, record.entityGuid);
  pushed |= api->msgPushInt16(message, 2021, static_cast<std::int16_t>(values.productId));
  pushed |= wide(2055, record.trackingId);
  pushed |= wide(2008, values.computerName);
  // Without product facts items 2014, 2056 and 2057 are not left out: they go as an empty text, 0
  // and 0, so the set of items stays the same for each log.
  pushed |= wide(2014, record.withProductFacts ? values.productVersion : u"");
  pushed |= api->msgPushInt16(message, 2056, record.withProductFacts ? 4 : 0);
  pushed |= api->msgPushUInt32(message, 2057, record.withProductFacts ? values.languageCode : 0);
  // Success is 1 and failure 2 here; item 2066 repeats the outcome as 110 or 990, so the two must
  // be changed together.
  pushed |= api->msgPushInt16(message, 2058, record.success ? 1 : 2);
  pushed |= api->msgPushInt16(message, 2059, record.commandClass);
  pushed |= wide(2001, platform::toUtf16(time));
  // tm_gmtoff counts seconds east of UTC, while this item counts minutes west. Two hours east is
  // 7200, giving -120; five hours west is -18000, giving 300.
  pushed |= api->msgPushInt16(message, 2002, static_cast<std::int16_t>(-local.tm_gmtoff / 60));
  // tm_isdst is negative when daylight saving is unknown, and that is sent as 0 like standard
  // time.
  pushed |= api->msgPushInt16(message, 2060, local.tm_isdst > 0 ? 1 : 0);
  pushed |= wide(2061, record.deploy ? u"command tracking" : u"");
  pushed |= api->msgPushInt16(message, 2062, record.realtimeOrStop ? 0 : 10);
  pushed |= api->msgPushUInt32(message, 2063, record.category);
  pushed |= wide(2064, record.outcome);
  pushed |= wide(1005, record.parameter);
  pushed |= api->msgPushInt16(message, 2065, static_cast<std::int16_t>(record.commandId));
  pushed |= api->msgPushInt16(message, 2066, record.success ? 110 : 990);
  pushed |= api->msgPushByte(message, 2067, &zero, 1);
  // A log with a refused item is not sent at all, rather than sent incomplete.
  if (pushed != 0) {
    TraceMsgA("[Error]SendTrackIDLog, an item was refused");
  } else if (const int sent = api->msgSend(agentHandle(), message, 0, 0); sent != 0) {
    TraceMsgA("[Error]SendTrackIDLog, failed to send track id log, ret=[%d]", sent);
  }
  (void)api->msgFree(message);
  return 0;
}

int CmdHandlerEntry(int commandId, EnHandle message, EnHandle second) {
  TraceMsgA("Cmd_Handler() cmd_id=(%d)", commandId);
  CommandProcessorEx processor;
  return processor.ProcessCommand(commandId, message, second);
}

}  // namespace vg::prodlib
