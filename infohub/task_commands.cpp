// Group 0x9000: scheduled tasks. The task store keeps each task's header, its apply servers and,
// for default tasks, a mirror of its items; every apply server keeps the full task in its own
// store, reached with the engine group's task requests through the requesting console's context.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/data/record_converters.h"
#include "infohub/garbage_collector.h"
#include "infohub/local_machine.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;
namespace cmd = protocol;

constexpr DWORD kTaskHeaderBytes = sizeof(structTaskHeader);
// The offsets below and in the command tables count from 196, the end of the task header; a
// changed struct must fail here and not shift the fields sent to the servers.
static_assert(kTaskHeaderBytes == 196);
constexpr DWORD kAnyServerType = 15;
constexpr DWORD kAnyOption = 0xFFFFFFFF;

// Engine-group task requests.
constexpr DWORD kRpcNewTask = 0x30101;
constexpr DWORD kRpcDeleteTask = 0x30104;
constexpr DWORD kRpcGetTaskSchedule = 0x30107;
constexpr DWORD kRpcAddScanNowItem = 0x30109;
constexpr DWORD kRpcAddRealTimeItem = 0x30108;
constexpr DWORD kRpcGetRealTimeItem = 0x30110;
constexpr DWORD kRpcGetScanNowItem = 0x30111;
constexpr DWORD kRpcGetFolderListSize = 0x30112;
constexpr DWORD kRpcDeleteTaskItems = 0x30118;
constexpr DWORD kRpcGetItemType = 0x30119;
constexpr DWORD kRpcGetNextPerformTime = 0x30121;
constexpr DWORD kRpcAddTimedScanNowItem = 0x30122;
constexpr DWORD kRpcGetTimedScanNowItem = 0x30123;
constexpr DWORD kRpcAddRealTimeItemEx = 0x30124;
constexpr DWORD kRpcGetRealTimeItemEx = 0x30125;

// Results that mean "the server already had the task" and "the server no longer has it".
constexpr DWORD kTaskExistsOnServer = 0x2012010E;
// Delete treats this code and the next one like a success, so a server that no longer has the task
// can still leave the apply list.
constexpr DWORD kTaskGoneOnServer = 0x2012010D;
constexpr DWORD kTaskNotFoundOnServer = 0x20110022;

// The 196-byte header and the 20 bytes of kScheduleBytes.
constexpr DWORD kScheduleRequestBytes = 216;
constexpr DWORD kScheduleBytes = 20;
constexpr DWORD kRealTimeItemBytes = 1836;
constexpr DWORD kRealTimeItemExBytes = 1904;
constexpr DWORD kPatternUpdateItemBytes = 1080;
constexpr DWORD kReportStringBytes = 3456;
constexpr DWORD kWorkingTaskBytes = 208;
// The list's size word lies in the 4 bytes before this offset, at 1884, or at 1880 for the old
// layout below.
constexpr DWORD kFolderListOffset = 1888;
constexpr DWORD kOldFolderListOffset = 1884;
// Upper limit for the settings and the folder list together, checked before the block is
// allocated.
constexpr DWORD kMostFolderListBlock = 10000000;
// Where the scan-now items' folder lists begin (after the list's size word).
constexpr DWORD kScanNowSettingsEnd = 1884;
// Bytes 1884 to 1887 hold the size word and are left out of the stored item; the timed item has
// its word 4 bytes later, at 1888.
constexpr DWORD kScanNowListFrom = 1888;
constexpr DWORD kTimedSettingsEnd = 1888;
constexpr DWORD kTimedListFrom = 1892;

// The pattern-update item's fields the information server fills in.
constexpr std::size_t kUpdateSourceOffset = 200;
constexpr std::size_t kUpdateUserOffset = 722;
constexpr std::size_t kUpdatePasswordOffset = 820;
// The field widths exclude the terminator that PutWide adds. The password field ends at 820 + 128
// * 2 = 1076, inside the 1080-byte item.
constexpr std::size_t kUpdateSourceChars = 261;
constexpr std::size_t kUpdateUserChars = 47;
constexpr std::size_t kUpdatePasswordChars = 127;

// An item command: its request and the one that reads it back.
struct ItemCommand {
  DWORD command;
  // The request a target normally gets. DoTask chooses another one for other-OS servers with the
  // timed scan-now and the extended real-time items.
  DWORD code;
};
// DoTask searches this table and the two below before its switch. A new item command that default
// tasks should keep also needs a case in the mirror switch.
constexpr ItemCommand kItemCommands[] = {
    {cmd::CMD_PERFORM_TASK, 0x30105},
    {cmd::CMD_SET_TASK_SCHEDULE, 0x30106},
    {cmd::CMD_ADD_TASK_SET_REALTIME_SCAN_CFG_ITEM, kRpcAddRealTimeItem},
    {cmd::CMD_ADD_TASK_SCANNOW_ITEM, kRpcAddScanNowItem},
    {cmd::CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM, 0x3010A},
    {cmd::CMD_ADD_TASK_PURGE_LOG_ITEM, 0x3010B},
    {cmd::CMD_ADD_TASK_EXPORT_LOG_ITEM, 0x3010C},
    {cmd::CMD_ADD_TASK_PRINT_LOG_ITEM, 0x3010D},
    {cmd::CMD_ADD_TASK_RUN_STATISTICITEM, 0x3010E},
    {cmd::CMD_STOP_WORKING_TASK, 0x30120},
    {cmd::CMD_ADD_TASK_TIMED_SCANNOW_ITEM, kRpcAddTimedScanNowItem},
    {cmd::CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM, kRpcAddRealTimeItemEx},
};

// A read from the first apply server that answers: the request's size and the parts of the
// answer that the reply carries.
struct Part {
  DWORD offset;
  DWORD length;
};
struct FirstAnswerCommand {
  DWORD command;
  DWORD code;
  DWORD size;
  Part parts[2];
};
// `size` covers the header and the item: 724 is 196 + 8 + 520 for the export item. The scan-now
// reads ask for more than they pass on: 1896 bytes are requested, and 196 to 1883 are returned.
constexpr FirstAnswerCommand kFirstAnswerCommands[] = {
    {cmd::CMD_GET_TASK_SET_REALTIME_SCAN_CFG_ITEM, kRpcGetRealTimeItem, 1836, {{196, 1640}, {}}},
    {cmd::CMD_GET_TASK_SCANNOW_ITEM, kRpcGetScanNowItem, 1896, {{196, 1688}, {}}},
    {cmd::CMD_GET_TASK_VIRUS_PATTERN_UPDATE_ITEM, 0x30113, 1080, {{196, 884}, {}}},
    {cmd::CMD_GET_TASK_PURGE_LOG_ITEM, 0x30114, 204, {{196, 8}, {}}},
    {cmd::CMD_GET_TASK_EXPORT_LOG_ITEM, 0x30115, 724, {{196, 8}, {204, 520}}},
    {cmd::CMD_GET_TASK_PRINT_LOG_ITEM, 0x30116, 2016, {{196, 8}, {204, 1812}}},
    {cmd::CMD_GET_TASK_RUN_STATISTIC_ITEM, 0x30117, 3652, {{196, 3456}, {}}},
    {cmd::CMD_GET_TASK_ITEM_TYPE_LIST_MASK, 0x3011A, 200, {{196, 4}, {}}},
    {cmd::CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM, kRpcGetRealTimeItemEx, 1904, {{196, 1708}, {}}},
    {cmd::CMD_GET_TASK_TIMED_SCANNOW_ITEM, kRpcGetTimedScanNowItem, 1900, {{196, 1692}, {}}},
};

// A read of one named server: the request's size.
struct NamedReadCommand {
  DWORD command;
  DWORD code;
  DWORD size;
};
constexpr NamedReadCommand kNamedReads[] = {
    {cmd::CMD_GET_TASK_LAST_PERFORM_HEADER, 0x3011C, 196},
    {cmd::CMD_GET_NEXT_SCHEDULE_TASK_HEADER, 0x3011D, 196},
    {cmd::CMD_GET_TOTAL_WORKING_TASK_NUMBER, 0x3011E, 4},
};

// A name may fill its field without a terminator, so the length is bounded by the field.
std::string ServerText(const structServerName& record) {
  return std::string(record.szServerName,
                     ::strnlen(record.szServerName, sizeof(record.szServerName)));
}

std::u16string NameOfTask(const structTaskHeader& task) {
  return std::u16string(platform::fieldText(std::span<const char16_t>(task.Name)));
}

bool IsOtherOs(const structServerName& server) {
  return server.ServerType == kServerTypeOtherOsSpx || server.ServerType == kServerTypeOtherOsTcp;
}

// RPC failures that the information server's own log keeps for deletes and performs.
bool IsConnectionFailure(DWORD result) {
  return (result >= 1700 && result <= 1913) || result == 5 || result == 6118 ||
         (result >= 10000 && result <= 11004);
}

// Clamps both ends, so a short payload gives a short or empty span and no read past its end. With
// 200 bytes, Range(204, 200) sets `from` to 200 and is empty. `from` is limited first because
// std::clamp needs its lower bound to be no greater than the upper.
std::span<const BYTE> Range(const std::vector<BYTE>& bytes, std::size_t from, std::size_t to) {
  from = std::min(from, bytes.size());
  to = std::clamp(to, from, bytes.size());
  return std::span<const BYTE>(bytes.data() + from, to - from);
}

// Writes `text` as wide text of at most `chars` characters at `offset`, zero-filling the field
// and its terminator.
void PutWide(std::vector<BYTE>& item, std::size_t offset, std::size_t chars,
             const std::u16string& text) {
  // The item must reach to offset + (chars + 1) * 2. Longer text is cut at `chars`, and the
  // cleared extra unit stays as its terminator.
  std::memset(item.data() + offset, 0, (chars + 1) * sizeof(char16_t));
  std::memcpy(item.data() + offset, text.data(),
              std::min(text.size(), chars) * sizeof(char16_t));
}

}  // namespace

// Handles the group in four stages: the item table, the first-answer table, the named reads, then
// the switch. A table match returns inside its loop, so the switch sees just the remaining
// commands. Relays go through the console's context, which is why a session is required before the
// rest of the request is read.
DWORD CReqObject::DoTask(structCommandHeader header) {
  const DWORD command = header.Command;
  CConsoleInfo* console = FindSession(header);
  if (console == nullptr) {
    return static_cast<DWORD>(ReplyError(command, err::kProductConsoleNotRegistered, nullptr));
  }
  CTaskManage& tasks = g_DataMan->Task();
  // Reading starts behind the command header, and each read moves the position on. The reads must
  // therefore follow the order of the fields in the request.
  DWORD position = kHeaderSize;
  structTaskHeader task{};
  structServerName named{};

  // Binds the console and the command for the trace. The reply lands in the same buffer, so
  // callers build a new block for each call.
  auto relay = [&](const structServerName& server, DWORD code, BYTE* buffer, DWORD size) {
    return RelayTraced(*console, server, command, code, buffer, size);
  };
  // The request's task header and the request's targets or, without them, the task's apply
  // servers. False after the error reply.
  auto readTaskTargets = [&](bool fromRequest) {
    // Targets given in the request stand before the task header. Without them the header is read
    // first, because the task's name is needed to look up the apply servers.
    if (fromRequest && header.Count != 0) {
      if (!ParseTargetServer(header, &position)) return false;
      return RetrieveData(command, &task, sizeof(task), &position, nullptr) != 0;
    }
    if (!RetrieveData(command, &task, sizeof(task), &position, nullptr)) return false;
    DWORD count = 0;
    const DWORD result = ParseTargetServerByTask(NameOfTask(task).c_str(), &count);
    if (result != err::kSuccess) {
      SetReplyResult(command, result);
      return false;
    }
    return true;
  };
  auto readNamed = [&] {
    return RetrieveData(command, &named, sizeof(named), &position, nullptr) != 0;
  };
  // A request block of `size` bytes that begins with the task header.
  auto taskBlock = [&](DWORD size) {
    std::vector<BYTE> block(size, 0);
    std::memcpy(block.data(), &task, std::min<DWORD>(size, kTaskHeaderBytes));
    return block;
  };
  // Asks the targets in order until one answers 0; with `twoPasses`, servers whose dead flag is
  // clear first. `ask` sends to one target and returns its result; `stop` may end the search on
  // another result. The last result (0x2012040B when no target was asked) and the answering
  // server.
  auto firstAnswer = [&](bool twoPasses, const std::function<DWORD(const structServerName&)>& ask,
                         const std::function<bool(DWORD)>& stop, structServerName* answered) {
    DWORD last = err::kProductEmptyList;
    // One pass asks the targets in their stored order. With two, the second pass asks the whole
    // list again: for a dead A and a live B that fails, the order is B, A, B.
    for (int pass = twoPasses ? 0 : 1; pass < 2; ++pass) {
      for (const structServerName& server : m_TargetServers) {
        if (pass == 0 && !CheckRpcDeadFlag(ServerText(server).c_str())) continue;
        last = ask(server);
        if (last == err::kSuccess || (stop && stop(last))) {
          // Written just for the answer that ends the search, so after a failure the caller's
          // record keeps its initial value.
          if (answered) *answered = server;
          return last;
        }
      }
    }
    return last;
  };
  auto replyH = [&](DWORD result, const void* data, DWORD length) {
    ReplyFormV(header, result, data, length);
  };

  // ---- Item commands: every target, each reported (form A).
  for (const ItemCommand& item : kItemCommands) {
    if (item.command != command) continue;
    // With a count of 0 the targets are looked up further down, once the payload has yielded the
    // task's name.
    if (header.Count != 0 && !ParseTargetServer(header, &position)) return 1;
    std::vector<BYTE> payload;
    // Takes the rest of the request as one block, header and item together, because that is the
    // form the scan servers receive.
    if (!CopyRequestRange(&payload, position, m_dwRequestLength) ||
        payload.size() < kTaskHeaderBytes) {
      SetReplyResult(command, err::kProductBadRequestFormat);
      return 1;
    }
    std::memcpy(&task, payload.data(), kTaskHeaderBytes);
    // The exact size is required since the source, user and password are written at fixed offsets
    // up to byte 1076.
    if (command == cmd::CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM &&
        payload.size() != kPatternUpdateItemBytes) {
      SetReplyResult(command, err::kProductBadRequestFormat);
      return 1;
    }
    // Refused here, before the conversions for older and other-OS servers work on the item.
    if (command == cmd::CMD_ADD_TASK_TIMED_SCANNOW_ITEM &&
        payload.size() < kTimedScanNowAddLeastBytes) {
      SetReplyResult(command, err::kProductBadRequestFormat);
      return 1;
    }
    if (header.Count == 0) {
      DWORD count = 0;
      const DWORD result = ParseTargetServerByTask(NameOfTask(task).c_str(), &count);
      if (result != err::kSuccess) {
        SetReplyResult(command, result);
        return 1;
      }
    }
    if (command == cmd::CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM) {
      // Scan servers fetch the update from this server's shared update folder with its share
      // account.
      std::u16string user, password;
      const DWORD account = g_DataMan->GetUpdateShareAccount(&user, &password);
      if (account != err::kSuccess) {
        SetReplyResult(command, account);
        return 1;
      }
      auto computer = platform::computerName();
      std::u16string host = platform::toUtf16(computer ? *computer : std::string());
      host = host.substr(0, 32);
      // A host HUB1 gives \\HUB1\VglrShare. The source must be written before the user: clearing
      // its 262 units runs from byte 200 to 723, which reaches the first unit of the user field at
      // 722.
      PutWide(payload, kUpdateSourceOffset, kUpdateSourceChars,
              u"\\\\" + host + u"\\VglrShare");
      PutWide(payload, kUpdateUserOffset, kUpdateUserChars, user);
      PutWide(payload, kUpdatePasswordOffset, kUpdatePasswordChars, password);
      // The payload holds the password now, so this copy is cleared; `sent` is cleared after its
      // relay and the payload after the loop.
      std::fill(password.begin(), password.end(), u'\0');
    }
    // Perform and stop identify the task by its header, so further bytes in the request are not
    // passed on.
    const bool headerOnly =
        command == cmd::CMD_PERFORM_TASK || command == cmd::CMD_STOP_WORKING_TASK;
    std::u16string consoleName = console->Name();
    // The reply starts with the number of targets, and the loop appends one item per target. The
    // header's result stays 0 even if servers fail; their results are in the items.
    structCommandHeader reply = header;
    reply.Result = err::kSuccess;
    reply.Count = TargetServerCount();
    m_pReply->length = 0;
    if (!AddReplyData(&reply, sizeof(reply))) return 1;
    for (const structServerName& server : m_TargetServers) {
      // Every target gets its own copy, because conversions and replies change the buffer while
      // the payload must stay intact for the next server and for the mirror.
      std::vector<BYTE> sent(payload.begin(),
                             headerOnly ? payload.begin() + kTaskHeaderBytes : payload.end());
      DWORD size = static_cast<DWORD>(sent.size());
      DWORD result = 0;
      if (command == cmd::CMD_ADD_TASK_TIMED_SCANNOW_ITEM) {
        // Each server gets the item in its own generation's form.
        const std::string name = ServerText(server);
        if (IsOtherOs(server)) {
          // The other-OS form is 8 bytes shorter and goes out as an ordinary scan-now item.
          ConvertTimedScanNowListToNW(sent.data(), size);
          result = relay(server, kRpcAddScanNowItem, sent.data(), size - 8);
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "CMD_ADD_TASK_TIMED_SCANNOW_ITEM NW server[%s] send "
                                "RPCFN_ENG_AddTaskScanNowItem return %d",
                                name, static_cast<int>(result));
        } else if (!IsCurrentGeneration(server)) {
          // The older Windows form is 4 bytes shorter but uses the same request as the current
          // one.
          ConvertTimedScanNowListToOldNT(sent.data(), size);
          result = relay(server, kRpcAddTimedScanNowItem, sent.data(), size - 4);
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "CMD_ADD_TASK_TIMED_SCANNOW_ITEM Old NT server[%s] send "
                                "RPCFN_ENG_AddTaskTimedScanNowItem return %d",
                                name, static_cast<int>(result));
        } else {
          result = relay(server, kRpcAddTimedScanNowItem, sent.data(), size);
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "CMD_ADD_TASK_TIMED_SCANNOW_ITEM new NT server[%s] send "
                                "RPCFN_ENG_AddTaskTimedScanNowItem return %d",
                                name, static_cast<int>(result));
        }
      } else if (command == cmd::CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM && IsOtherOs(server)) {
        // Other-OS servers get the plain real-time item: a full block of 1904 bytes loses its last
        // 68 and is sent with the plain request.
        sent.resize(std::min<std::size_t>(sent.size(), kRealTimeItemBytes));
        result = relay(server, kRpcAddRealTimeItem, sent.data(), static_cast<DWORD>(sent.size()));
      } else {
        result = relay(server, item.code, sent.data(), size);
      }
      std::fill(sent.begin(), sent.end(), BYTE{0});
      AddFailureItem(server, result);
      // Among the item commands, just a failed perform goes to the server's own log; the console
      // sees the other results in the reply.
      if (command == cmd::CMD_PERFORM_TASK && IsConnectionFailure(result)) {
        (void)WriteAgentLog(consoleName.c_str(), &server, nullptr, command, result, task.Name, 48);
      }
      // Option 0 marks a default task. The mirror step is inside the target loop, so it runs once
      // per target and not at all when the list is empty.
      if (task.OptionFlag != 0) continue;
      // A default task's items are mirrored whatever the server answered.
      const std::span<const BYTE> body = Range(payload, kTaskHeaderBytes, payload.size());
      switch (command) {
        case cmd::CMD_SET_TASK_SCHEDULE: {
          structTaskScheduleInfo schedule{};
          // A short body fills just the front of the schedule; the rest stays zero.
          std::memcpy(&schedule, body.data(), std::min(body.size(), sizeof(schedule)));
          (void)tasks.SetDefaultTaskSchedule(task, schedule);
          break;
        }
        case cmd::CMD_ADD_TASK_SET_REALTIME_SCAN_CFG_ITEM:
          (void)tasks.AddDefaultTaskSetRealTimeScanCfgItem(task, body);
          break;
        case cmd::CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM:
          (void)tasks.AddDefaultTaskSetRealTimeScanCfgItemEx(task, body);
          break;
        // Settings are bytes 196 to 1883 and the list starts at 1888, so the size word between
        // them is not stored.
        case cmd::CMD_ADD_TASK_SCANNOW_ITEM:
          (void)tasks.AddDefaultTaskScanNowItemEx(
              task, Range(payload, kTaskHeaderBytes, kScanNowSettingsEnd),
              Range(payload, kScanNowListFrom, payload.size()));
          break;
        case cmd::CMD_ADD_TASK_TIMED_SCANNOW_ITEM:
          (void)tasks.AddDefaultTaskTimedScanNowItem(
              task, Range(payload, kTaskHeaderBytes, kTimedSettingsEnd),
              Range(payload, kTimedListFrom, payload.size()));
          break;
        case cmd::CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM:
          (void)tasks.AddDefaultTaskVirusPatternUpdateItem(task, body);
          break;
        case cmd::CMD_ADD_TASK_PURGE_LOG_ITEM:
          (void)tasks.AddDefaultTaskPurgeLogItem(task, body);
          break;
        // Split like the parts of the matching read command: 8 bytes at 196, then the rest from
        // 204.
        case cmd::CMD_ADD_TASK_EXPORT_LOG_ITEM:
          (void)tasks.AddDefaultTaskExportLogItem(task, Range(payload, 196, 204),
                                                  Range(payload, 204, payload.size()));
          break;
        case cmd::CMD_ADD_TASK_PRINT_LOG_ITEM:
          (void)tasks.AddDefaultTaskPrintLogItem(task, Range(payload, 196, 204),
                                                 Range(payload, 204, payload.size()));
          break;
        case cmd::CMD_ADD_TASK_RUN_STATISTICITEM:
          (void)tasks.AddDefaultTaskRunStatisticItem(task, body);
          break;
        // Perform and stop arrive here: they act on a task and leave no item to mirror.
        default:
          break;
      }
    }
    std::fill(payload.begin(), payload.end(), BYTE{0});
    return 1;
  }

  // ---- Reads from the first apply server that answers (form S).
  for (const FirstAnswerCommand& read : kFirstAnswerCommands) {
    if (read.command != command) continue;
    // These reads take their targets from the store, whatever count the request carries.
    if (!readTaskTargets(false)) return 1;
    // Starts as zeros so that the reply keeps its full length even if no server was asked.
    std::vector<BYTE> answer(read.size, 0);
    auto ask = [&](const structServerName& server) {
      std::vector<BYTE> block = taskBlock(read.size);
      DWORD result = 0;
      const std::string name = ServerText(server);
      if (command == cmd::CMD_GET_TASK_TIMED_SCANNOW_ITEM) {
        if (IsOtherOs(server)) {
          result = relay(server, kRpcGetScanNowItem, block.data(), kTimedScanNowItemOtherOsBytes);
          ConvertTimedScanNowItemFromNW(block.data());
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "CMD_GET_TASK_TIMED_SCANNOW_ITEM NW server[%s] send "
                                "RPCFN_ENG_GetTaskScanNowItem return %d",
                                name, static_cast<int>(result));
        } else if (!IsCurrentGeneration(server)) {
          // The block is converted to the old layout, sent with the old size and converted back,
          // so that the parts table fits the answer of either generation.
          ConvertTimedScanNowItemToOldNT(block.data());
          result = relay(server, kRpcGetTimedScanNowItem, block.data(), kTimedScanNowItemOldBytes);
          ConvertTimedScanNowItemFromOldNT(block.data());
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "CMD_GET_TASK_TIMED_SCANNOW_ITEM old NT server[%s] send "
                                "RPCFN_ENG_GetTaskTimedScanNowItem return %d",
                                name, static_cast<int>(result));
        } else {
          result = relay(server, kRpcGetTimedScanNowItem, block.data(), kTimedScanNowItemBytes);
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "CMD_GET_TASK_TIMED_SCANNOW_ITEM new NT server[%s] send "
                                "RPCFN_ENG_GetTaskTimedScanNowItem return %d",
                                name, static_cast<int>(result));
        }
      } else if (command == cmd::CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM && IsOtherOs(server)) {
        result = relay(server, kRpcGetRealTimeItem, block.data(), kRealTimeItemBytes);
      } else {
        result = relay(server, read.code, block.data(), read.size);
      }
      // Kept for failures too: when no server answers 0, the reply carries the last server's block
      // beside its error.
      answer = std::move(block);
      return result;
    };
    const DWORD result = firstAnswer(false, ask, nullptr, nullptr);
    structCommandHeader reply = header;
    reply.Result = result;
    m_pReply->length = 0;
    (void)AddReplyData(&reply, sizeof(reply));
    // The parts follow the command header without the task header, which the console sent itself.
    for (const Part& part : read.parts) {
      if (part.length != 0) (void)AddReplyData(answer.data() + part.offset, part.length);
    }
    return 1;
  }

  // ---- Reads of one named server (form H).
  for (const NamedReadCommand& read : kNamedReads) {
    if (read.command != command) continue;
    if (!readNamed()) return 1;
    std::vector<BYTE> block;
    try {
      block.assign(read.size, 0);
    } catch (const std::bad_alloc&) {
      SetReplyResult(command, err::kProductOutOfMemory);
      return 1;
    }
    const DWORD result = relay(named, read.code, block.data(), read.size);
    if (command == cmd::CMD_GET_TOTAL_WORKING_TASK_NUMBER) {
      // The number travels in the reply header's count and no body follows.
      std::memcpy(&header.Count, block.data(), 4);
      (void)AddEchoHeader(header, result);
      return 1;
    }
    replyH(result, block.data(), read.size);
    return 1;
  }

  switch (command) {
    // The order matters: the header is stored first, then each target is given the task and
    // recorded as an apply server, and finally a task that no server took is removed again.
    case cmd::CMD_NEW_TASK: {
      if (!ParseTargetServer(header, &position) ||
          !RetrieveData(command, &task, sizeof(task), &position, nullptr)) {
        return 1;
      }
      // A refusal by the store ends the command before a scan server is contacted.
      const DWORD created = tasks.NewTask(task);
      if (created != err::kSuccess) {
        SetReplyResult(command, created);
        return 1;
      }
      const std::u16string name = NameOfTask(task);
      ReplyFormF(header, [&](const structServerName& server) {
        // A stale copy on the server goes first.
        std::vector<BYTE> block = taskBlock(kTaskHeaderBytes);
        // The result is just traced, because a server without a stale copy fails here in the
        // normal case.
        const DWORD deleted = relay(server, kRpcDeleteTask, block.data(), kTaskHeaderBytes);
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "[%s] CMD_NEW_TASK delete the task first [%ld]", ServerText(server),
                              static_cast<long>(deleted));
        block = taskBlock(kTaskHeaderBytes);
        const DWORD result = relay(server, kRpcNewTask, block.data(), kTaskHeaderBytes);
        // A server that already had the task counts as an apply server, yet its own code still
        // goes into the reply.
        if (result == err::kSuccess || result == kTaskExistsOnServer) {
          (void)tasks.AddApplyServer(name.c_str(), server);
        }
        return result;
      });
      // Without a list pointer the call just counts. With no apply server left the stored header
      // would be an orphan, so it is deleted.
      DWORD applied = 0;
      if (tasks.GetApplyServerList(name.c_str(), nullptr, &applied, kAnyServerType) !=
              err::kSuccess ||
          applied == 0) {
        (void)tasks.DeleteTask(task, true);
      }
      return 1;
    }

    // Servers are asked first and the stored task goes last, because a request without targets
    // takes them from that task. The final delete is made whatever the servers answered.
    case cmd::CMD_DELETE_TASK: {
      if (!readTaskTargets(true)) return 1;
      const std::u16string name = NameOfTask(task);
      const std::u16string consoleName = console->Name();
      structCommandHeader reply = header;
      reply.Result = err::kSuccess;
      reply.Count = TargetServerCount();
      m_pReply->length = 0;
      (void)AddReplyData(&reply, sizeof(reply));
      for (const structServerName& server : m_TargetServers) {
        std::vector<BYTE> block = taskBlock(kTaskHeaderBytes);
        DWORD result = relay(server, kRpcDeleteTask, block.data(), kTaskHeaderBytes);
        // A server that no longer has the task counts as done, and the store's result replaces its
        // code. After other failures the apply entry is not removed here and the error is
        // reported.
        if (result == err::kSuccess || result == kTaskNotFoundOnServer ||
            result == kTaskGoneOnServer) {
          result = tasks.RemoveApplyServer(name.c_str(), server);
        }
        AddFailureItem(server, result);
        if (IsConnectionFailure(result)) {
          (void)WriteAgentLog(consoleName.c_str(), &server, nullptr, command, result, task.Name,
                              48);
        }
      }
      (void)tasks.DeleteTask(task, true);
      return 1;
    }

    case cmd::CMD_GET_TASK_LIST_NUMBERS: {
      DWORD count = 0;
      // A null list asks just for the number; the count in the reply is 0 if that fails.
      const DWORD result = tasks.GetTaskList(nullptr, &count, kAnyOption);
      header.Count = result == err::kSuccess ? count : 0;
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_GET_TASK_LIST: {
      DWORD wanted = 0;
      if (!RetrieveData(command, &wanted, sizeof(wanted), &position, nullptr)) return 1;
      if (wanted == 0) {
        SetReplyResult(command, err::kProductBadRequestFormat);
        return 1;
      }
      // The console chooses `wanted`, so the size is checked before memory is reserved for it.
      if (!ReplyFits(wanted, kTaskHeaderBytes)) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<structTaskHeader> list(wanted);
      DWORD listed = wanted;
      DWORD result = tasks.GetTaskList(list.data(), &listed, kAnyOption);
      // More tasks than the console asked for is no error; it gets the first `wanted` of them.
      if (result == err::kMoreData) result = err::kSuccess;
      header.Count = std::min(listed, wanted);
      // The body has the requested length and the count tells how much of it is filled: for 10
      // wanted and 3 listed, 1960 bytes are sent with a count of 3.
      replyH(result, list.data(), wanted * kTaskHeaderBytes);
      return 1;
    }

    case cmd::CMD_GET_TASK_APPLY_SERVER_LIST_NUMBERS: {
      if (!RetrieveData(command, &task, sizeof(task), &position, nullptr)) return 1;
      DWORD count = 0;
      const DWORD result =
          tasks.GetApplyServerList(NameOfTask(task).c_str(), nullptr, &count, kAnyServerType);
      header.Count = result == err::kSuccess ? count : 0;
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_GET_TASK_APPLY_SERVER_LIST: {
      DWORD wanted = 0;
      if (!RetrieveData(command, &task, sizeof(task), &position, nullptr) ||
          !RetrieveData(command, &wanted, sizeof(wanted), &position, nullptr)) {
        return 1;
      }
      if (wanted == 0) {
        SetReplyResult(command, err::kProductBadRequestFormat);
        return 1;
      }
      if (!ReplyFits(wanted, sizeof(structServerName))) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<structServerName> servers(wanted);
      DWORD listed = wanted;
      DWORD result = tasks.GetApplyServerList(NameOfTask(task).c_str(), servers.data(), &listed,
                                              kAnyServerType);
      if (result == err::kMoreData) result = err::kSuccess;
      // As in the task list, the body keeps the length for `wanted` entries; here a failed lookup
      // also sets the count to 0.
      header.Count = result == err::kSuccess ? std::min(listed, wanted) : 0;
      ReplyFormR(header, result, servers.data(),
                 wanted * static_cast<DWORD>(sizeof(structServerName)), false);
      return 1;
    }

    case cmd::CMD_GET_TASK_SCHEDULE:
    case cmd::CMD_GET_TASK_NextPerformTime: {
      if (!readTaskTargets(true)) return 1;
      const bool schedule = command == cmd::CMD_GET_TASK_SCHEDULE;
      // Bytes after the header take the answer: 20 for the schedule, 4 for the next time.
      const DWORD size = schedule ? kScheduleRequestBytes : kTaskHeaderBytes + 4;
      const DWORD code = schedule ? kRpcGetTaskSchedule : kRpcGetNextPerformTime;
      std::vector<BYTE> answer(size, 0);
      // Zeroed, so a schedule reply without an answering server carries an empty server record.
      structServerName answered{};
      const DWORD result = firstAnswer(
          true,
          [&](const structServerName& server) {
            std::vector<BYTE> block = taskBlock(size);
            const DWORD status = relay(server, code, block.data(), size);
            answer = std::move(block);
            return status;
          },
          nullptr, &answered);
      // The next-time reply returns the whole block with the task header, while the schedule reply
      // carries its 20 bytes and the server that gave them.
      if (!schedule) {
        replyH(result, answer.data(), size);
        return 1;
      }
      if (result == err::kSuccess) {
        // Done on success alone, since `answered` names a server only then.
        CGarbageCollector::WriteGoodRpcServer(ServerText(answered));
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "#58686: CMD_GET_TASK_SCHEDULE return server [%s]",
                              ServerText(answered));
      }
      m_pReply->length = 0;
      (void)AddEchoHeader(header, result);
      (void)AddReplyData(answer.data() + kTaskHeaderBytes, kScheduleBytes);
      (void)AddReplyData(&answered, sizeof(answered));
      return 1;
    }

    case cmd::CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST_NUMBERS: {
      if (!readNamed() || !RetrieveData(command, &task, sizeof(task), &position, nullptr)) {
        return 1;
      }
      std::vector<BYTE> block = taskBlock(kTaskHeaderBytes + 4);
      const DWORD result = relay(named, kRpcGetFolderListSize, block.data(), kTaskHeaderBytes + 4);
      // The server writes the number into the 4 bytes behind the header, and the console gets it
      // as the count.
      std::memcpy(&header.Count, block.data() + kTaskHeaderBytes, 4);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST: {
      DWORD wanted = 0;
      if (!readNamed() || !RetrieveData(command, &task, sizeof(task), &position, nullptr) ||
          !RetrieveData(command, &wanted, sizeof(wanted), &position, nullptr)) {
        return 1;
      }
      // Here `wanted` is a size in bytes, not a number of entries.
      if (wanted < 8) {
        SetReplyResult(command, err::kProductBadRequestFormat);
        return 1;
      }
      // Added in 64 bits, because 0xFFFFFFFF + 1888 would wrap to 1887 in 32 and pass the limit.
      // The largest size accepted is 10,000,000 - 1888 = 9,998,112.
      const std::uint64_t total = std::uint64_t{wanted} + kFolderListOffset;
      if (total > kMostFolderListBlock) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<BYTE> block;
      try {
        block = taskBlock(static_cast<DWORD>(total));
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      // Other-OS servers use the current offsets for this read, so just older Windows servers need
      // the converted block.
      const bool current = IsCurrentGeneration(named) || IsOtherOs(named);
      if (!current) ConvertTimedScanNowListToOldNT(block.data(), static_cast<DWORD>(total));
      // The scan server reads the list's capacity from the word before it; without it the list
      // is not read at all.
      const std::size_t listAt = current ? kFolderListOffset : kOldFolderListOffset;
      // The word goes to 1884 for the current layout and to 1880 for the old one. In both cases
      // the list fits: it ends at the end of the block, or 4 bytes before it.
      std::memcpy(block.data() + listAt - 4, &wanted, 4);
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            current ? "CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST new NT server[%s]"
                                    : "CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST old NT server[%s]",
                            ServerText(named));
      const DWORD result =
          relay(named, kRpcGetScanNowItem, block.data(), static_cast<DWORD>(total));
      replyH(result, block.data() + listAt, wanted);
      return 1;
    }

    // Targets come from the store. This command passes the mask on to them but leaves the mirrored
    // items alone.
    case cmd::CMD_DELETE_TASK_ITEMS: {
      DWORD mask = 0;
      if (!readTaskTargets(false) ||
          !RetrieveData(command, &mask, sizeof(mask), &position, nullptr)) {
        return 1;
      }
      ReplyFormF(header, [&](const structServerName& server) {
        std::vector<BYTE> block = taskBlock(kTaskHeaderBytes + 4);
        std::memcpy(block.data() + kTaskHeaderBytes, &mask, 4);
        return relay(server, kRpcDeleteTaskItems, block.data(), kTaskHeaderBytes + 4);
      });
      return 1;
    }

    case cmd::CMD_GET_TASK_ITEM_TYPE: {
      DWORD index = 0;
      if (!readTaskTargets(false) ||
          !RetrieveData(command, &index, sizeof(index), &position, nullptr)) {
        return 1;
      }
      // After the header come two words: the index at 196 goes out, the type at 200 comes back.
      std::vector<BYTE> answer(kTaskHeaderBytes + 8, 0);
      constexpr DWORD kNoItem = 0xFFFFFFFF;
      const DWORD result = firstAnswer(
          true,
          [&](const structServerName& server) {
            std::vector<BYTE> block = taskBlock(kTaskHeaderBytes + 8);
            std::memcpy(block.data() + kTaskHeaderBytes, &index, 4);
            const DWORD status = relay(server, kRpcGetItemType, block.data(), kTaskHeaderBytes + 8);
            answer = std::move(block);
            if (status == kNoItem && index >= 2) {
              platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                    "#58686: [%s] CMD_GET_TASK_ITEM_TYPE skip index [%d] when "
                                    "return (-1)",
                                    ServerText(server), static_cast<int>(index));
            }
            if (status == err::kSuccess || (status == kNoItem && index >= 2)) {
              platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                    "#58686: [%s] CMD_GET_TASK_ITEM_TYPE index [%d] break",
                                    ServerText(server), static_cast<int>(index));
            }
            return status;
          },
          [&](DWORD status) { return status == kNoItem && index >= 2; }, nullptr);
      replyH(result, answer.data() + kTaskHeaderBytes + 4, 4);
      return 1;
    }

    case cmd::CMD_GET_WORKING_TASK_LIST: {
      DWORD wanted = 0;
      if (!readNamed() || !RetrieveData(command, &wanted, sizeof(wanted), &position, nullptr)) {
        return 1;
      }
      if (wanted == 0) {
        SetReplyResult(command, err::kProductEmptyList);
        return 1;
      }
      // The third argument adds the leading count word to the size being checked.
      if (!ReplyFits(wanted, kWorkingTaskBytes, 4)) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      // For 5 entries this is 4 + 5 * 208 = 1044 bytes.
      const DWORD size = 4 + wanted * kWorkingTaskBytes;
      std::vector<BYTE> block(size, 0);
      // Tells the server how many entries the block can take; the reply returns the block from
      // this word on.
      std::memcpy(block.data(), &wanted, 4);
      const DWORD result = relay(named, 0x3011F, block.data(), size);
      replyH(result, block.data(), size);
      return 1;
    }

    // Add deletes a stale copy, creates the task on the server and records the server. Remove
    // deletes it there and then drops the entry. Delete just drops the entry without contacting
    // the server.
    case cmd::CMD_ADD_TASK_APPLY_SERVER:
    case cmd::CMD_REMOVE_TASK_APPLY_SERVER:
    case cmd::CMD_DELETE_TASK_APPLY_SERVER: {
      if (!readNamed() || !RetrieveData(command, &task, sizeof(task), &position, nullptr)) {
        return 1;
      }
      const std::u16string name = NameOfTask(task);
      DWORD result = err::kSuccess;
      if (command == cmd::CMD_DELETE_TASK_APPLY_SERVER) {
        result = tasks.RemoveApplyServer(name.c_str(), named);
      } else {
        std::vector<BYTE> block = taskBlock(kTaskHeaderBytes);
        result = relay(named, kRpcDeleteTask, block.data(), kTaskHeaderBytes);
        if (command == cmd::CMD_ADD_TASK_APPLY_SERVER) {
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "[%s] CMD_ADD_TASK_APPLY_SERVER delete the task first [%ld]",
                                ServerText(named), static_cast<long>(result));
          block = taskBlock(kTaskHeaderBytes);
          result = relay(named, kRpcNewTask, block.data(), kTaskHeaderBytes);
          if (result == err::kSuccess || result == kTaskExistsOnServer) {
            // The store's result replaces the server's here, so "already exists" becomes a success
            // once the entry is stored; CMD_NEW_TASK reports the server's code instead.
            result = tasks.AddApplyServer(name.c_str(), named);
          }
        } else if (result == err::kSuccess || result == kTaskNotFoundOnServer ||
                   result == kTaskGoneOnServer) {
          result = tasks.RemoveApplyServer(name.c_str(), named);
        }
      }
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_SET_TASK_RunStatisticInfo: {
      structOutputTaskRunStatisticInfo report{};
      // The struct is copied from the request byte for byte, so its size must match the 3456 bytes
      // that the statistics item carries after its header.
      static_assert(sizeof(report) == kReportStringBytes);
      if (!RetrieveData(command, &report, sizeof(report), &position, nullptr)) return 1;
      (void)AddEchoHeader(header, tasks.SetReportString(report));
      return 1;
    }

    case cmd::CMD_GET_TASK_RunStatisticInfo: {
      structOutputTaskRunStatisticInfo report{};
      // The call names no task: it reads back the report that the store keeps through
      // SetReportString.
      const DWORD result = tasks.GetReportString(&report);
      replyH(result, &report, sizeof(report));
      return 1;
    }

    default:
      return ReplyUnknownCommand(header);
  }
}

}  // namespace vg::infohub
