// Request helpers shared by the group handlers: target servers, request ranges, the event-log
// record, pushing to the other consoles and the uninstall after a reply.
#include <algorithm>
#include <cstring>
#include <new>

#include "infohub/console_registry.h"
#include "infohub/event_push.h"
#include "infohub/data/data_manager.h"
#include "infohub/request_object.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;

// Limits the passes over a task's server list in ParseTargetServerByTask, the first included, so a
// list that keeps changing cannot hold up the request forever.
constexpr int kTaskListRetries = 5;
// Passed to both list calls, so the count and the records are asked for with the same filter.
constexpr DWORD kAnyServerType = 15;

// Gates WriteAgentLog: a command without a case here leaves no record, even when the caller
// supplies a console name.
bool IsLoggedCommand(DWORD command) {
  switch (command) {
    case protocol::CMD_REGISTER_CONSOLE:
    case protocol::CMD_UNREGISTER_CONSOLE:
    case protocol::CMD_SET_AGENT_PASSWORD:
    case 0x1B:  // a failed hot-fix copy, written by the hot-fix distribution
    case protocol::CMD_DELETE_TASK:
    case protocol::CMD_PERFORM_TASK:
    case protocol::CMD_AGENT_MOVE:
    case protocol::CMD_DO_AGENT_BACKUP:
    case protocol::CMD_DO_AGENT_RESTORE:
    case protocol::CMD_PTWV_DUPLICATE:
    case protocol::CMD_REMOTE_INSTALL_VGLR:
    case protocol::CMD_UPGRADE_SERVER:
    case protocol::CMD_UNINSTALL_SERVER:
    case protocol::CMD_REMOTE_INSTALL_VGLW:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The record starts zeroed, so an argument passed as null leaves its field empty. The command is
// tested here, which lets callers such as ReplyError pass whatever command they are answering. A
// return of 0 does not prove that a record was written, since it also stands for an unlogged
// command or a missing data manager.
DWORD WriteAgentLog(const WCHAR* consoleName, const structServerName* server1,
                    const structServerName* server2, DWORD command, DWORD result, const WCHAR* text,
                    DWORD textLength) {
  if (!IsLoggedCommand(command) || g_DataMan.get() == nullptr) return 0;
  AgentLogRecord record{};
  if (consoleName) {
    platform::copyToField(std::span<char16_t>(record.wszConsoleName),
                          std::u16string_view(consoleName));
  }
  if (server1) record.Server1 = *server1;
  if (server2) record.Server2 = *server2;
  record.dwCommand = command;
  record.dwResult = result;
  if (text && textLength > 0) {
    // The text need not be terminated: at most 47 characters are viewed, then cut at the first
    // null if there is one. A length of 60 with a null at index 10 gives 10 characters; without a
    // null it gives 47.
    std::u16string_view given(text, std::min<DWORD>(textLength, 47));
    given = given.substr(0, given.find(u'\0'));
    platform::copyToField(std::span<char16_t>(record.wszText), given);
  }
  return g_DataMan->AgentLog().Add(&record);
}

// On 0 the error reply is already set and the records read so far stay in the list, so the caller
// must stop there. A Count of 0 succeeds with an empty list.
int CReqObject::ParseTargetServer(const structCommandHeader& header, DWORD* position) {
  m_TargetServers.clear();
  // The count comes from the request: records that are not there end the parse below, and
  // nothing is sized by the count before its records were seen.
  for (DWORD index = 0; index < header.Count; ++index) {
    structServerName record{};
    if (!RetrieveData(header.Command, &record, sizeof(record), position, nullptr)) return 0;
    m_TargetServers.push_back(record);
  }
  return 1;
}

int CReqObject::GetTargetServer(DWORD command, DWORD index, structServerName* record) {
  // Tests against the records really parsed, so index 0 of an empty list fails too. *record is
  // then left untouched.
  if (index >= m_TargetServers.size()) {
    SetReplyResult(command, err::kProductBadRequestFormat);
    return 0;
  }
  *record = m_TargetServers[index];
  return 1;
}

// Asks the task store twice: first without a buffer to learn the count, then with a buffer of that
// size. The target list is cleared at the start and filled only on full success, so after an error
// it is empty and *count is 0. No reply is written here; the caller has to answer the returned
// code.
DWORD CReqObject::ParseTargetServerByTask(const WCHAR* taskName, DWORD* count) {
  *count = 0;
  m_TargetServers.clear();
  const std::u16string task = taskName ? std::u16string(taskName) : std::u16string();
  DWORD result = err::kSuccess;
  if (task.empty()) {
    result = err::kProductEmptyList;
  } else {
    CTaskManage& tasks = g_DataMan->Task();
    for (int attempt = 1;; ++attempt) {
      DWORD wanted = 0;
      result = tasks.GetApplyServerList(task.c_str(), nullptr, &wanted, kAnyServerType);
      if (result != err::kSuccess) break;
      // Checked before the count sizes the vector, as these records are bound to fit a reply.
      if (!ReplyFits(wanted, sizeof(structServerName))) {
        result = err::kProductOutOfMemory;
        break;
      }
      std::vector<structServerName> records;
      try {
        records.resize(wanted);
      } catch (const std::bad_alloc&) {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                              "CReqObject::ParseTargetServerByTask Failed Out-of-memory");
        result = err::kProductOutOfMemory;
        break;
      }
      DWORD read = wanted;
      result = tasks.GetApplyServerList(task.c_str(), records.data(), &read, kAnyServerType);
      // The list no longer fits the count read a moment ago. Attempts 1 to 4 start over with a
      // fresh count; the fifth leaves the loop with this result.
      if (result == err::kMoreData) {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                              "CReqObject::ParseTargetServerByTask Failed ERROR_MORE_DATA Retry "
                              "Time=%d",
                              attempt);
        if (attempt >= kTaskListRetries) break;
        continue;
      }
      if (result == err::kSuccess) {
        // Drops the unfilled tail: with 5 wanted and 3 read, 3 records stay. The minimum keeps a
        // larger value from adding empty records.
        records.resize(std::min(read, wanted));
        m_TargetServers = std::move(records);
        *count = static_cast<DWORD>(m_TargetServers.size());
      }
      break;
    }
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CReqObject::ParseTargetServerByTask %s Total=%d [%ld]", task,
                        static_cast<int>(*count), result);
  return result;
}

// The copy is independent of the connection thread's request bytes. In a 40-byte package, 28 to 40
// gives 12 bytes, while 28 to 41 returns 0 and leaves *out as it was.
int CReqObject::CopyRequestRange(std::vector<BYTE>* out, DWORD from, DWORD to) const {
  if (from >= to || to > m_dwRequestLength) return 0;
  out->assign(m_pRequest + from, m_pRequest + to);
  return 1;
}

// Rewrites the header inside the caller's package, so the caller's bytes change. Header fields not
// set here, such as CallbackPort, keep the values the package came with.
int CReqObject::BroadcastInfo(DWORD eventCode, std::string_view address, DWORD port, BYTE* package,
                              DWORD length) {
  if (package == nullptr || length < kHeaderSize) return 0;
  structCommandHeader header{};
  std::memcpy(&header, package, kHeaderSize);
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = eventCode;
  header.Result = 0;
  header.Count = 0;
  std::memcpy(package, &header, kHeaderSize);
  return BroadcastExcept(package, length, address, port);
}

void CReqObject::StopService() {
  (void)g_DataMan->InitRegistryKeys(true, false);
  const auto uninstaller = platform::executableDir() / "vguninst";
  // A failed start leaves only a trace line, because the reply has already gone out by the time
  // this runs.
  auto started = platform::Process::start(uninstaller.string(), {"IS", "SILENT"});
  if (!started) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CReqObject::StopService CreateProcess Failed [%ld]", started.code());
  }
}

}  // namespace vg::infohub
