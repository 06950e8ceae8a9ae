// Groups 0xB000 and 0xC000: network browsing (on the network work thread), the move of the
// information server, its backup settings, backup and restore; group 0xF000: the program folder.
#include <cstring>
#include <string>
#include <vector>

#include "infohub/common_exports.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/is_settings.h"
#include "infohub/request_object.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/thread_base.h"
#include "infohub/wnet_thread.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;
// Result sent back when the request header matches no console session.
constexpr DWORD kNoSession = 0x20120407;
constexpr DWORD kDefaultMoveWaitMs = 5 * 60 * 1000;

// How long a console waits for the answer to a move: "AgentMoveTimeout" (seconds), five minutes
// when missing or 0. The move itself goes on and reports through its progress events.
DWORD MoveWaitMs() {
  // A missing value and a stored 0 both end up as 0 here and take the default. Larger values are
  // capped at one day before the multiplication: 90 gives 90000 ms, and 100000 gives 86400000 ms.
  // Uncapped, anything above 4294967 seconds would wrap around in a DWORD.
  const DWORD seconds = ReadInformationServerDword(u"AgentMoveTimeout").value_or(0);
  if (seconds == 0) return kDefaultMoveWaitMs;
  return seconds > 24 * 3600 ? 24 * 3600 * 1000 : seconds * 1000;
}

// The record starts zeroed and takes at most 51 bytes, so a shorter name stays terminated. When
// the computer name cannot be read, the record is left empty.
structServerName ThisComputer() {
  structServerName record{};
  const std::string name = platform::computerName().valueOr(std::string());
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  return record;
}

}  // namespace

// Requires a known session, because the console's name goes into the data layer calls and the log.
// Payload fields are read one after the other through position, which starts just behind the
// header. When RetrieveData fails, the handler returns 1 without adding a reply of its own.
DWORD CReqObject::DoAgentMove(structCommandHeader header) {
  const DWORD command = header.Command;
  CConsoleInfo* console = FindSession(header);
  if (console == nullptr) return ReplyError(command, kNoSession, nullptr);
  const std::u16string consoleName = console->Name();
  DWORD position = kHeaderSize;
  std::string peer;
  (void)GetPeerAddress(&peer);

  switch (command) {
    case protocol::CMD_SET_AGENT_BACKUP_INFO: {
      AgentBackupRecord settings{};
      if (!RetrieveData(command, &settings, sizeof(settings), &position, nullptr)) return 1;
      const DWORD result = g_DataMan->SetAgentBackupInfo(settings);
      IsTrace(platform::kTraceLevelInfo, "[]CMD_SET_AGENT_BACKUP_INFO [%ld]", result);
      (void)AddEchoHeader(header, result);
      return 1;
    }
    case protocol::CMD_GET_AGENT_BACKUP_INFO: {
      AgentBackupRecord settings{};
      // The settings record is appended whatever the result, so the reply has the same length on
      // failure, and the console has to look at the echoed result first.
      const DWORD result = g_DataMan->GetAgentBackupInfo(&settings);
      IsTrace(platform::kTraceLevelInfo, "[]CMD_GET_AGENT_BACKUP_INFO [%ld]", result);
      (void)AddEchoHeader(header, result);
      (void)AddReplyData(&settings, sizeof(settings));
      return 1;
    }
    case protocol::CMD_DO_AGENT_BACKUP: {
      DWORD format = 0;
      if (!RetrieveData(command, &format, sizeof(format), &position, nullptr)) return 1;
      const DWORD result = g_DataMan->DoBackupAgent(consoleName.c_str(), format, false);
      IsTrace(platform::kTraceLevelInfo, "[]CMD_DO_AGENT_BACKUP [%ld]", result);
      (void)AddEchoHeader(header, result);
      return 1;
    }
    case protocol::CMD_DO_AGENT_RESTORE: {
      // The payload holds two records in this order, the log-on and then the path. Both must
      // arrive before anything is restored.
      AgentRestoreLogon logon{};
      AgentRestorePath path{};
      if (!RetrieveData(command, &logon, sizeof(logon), &position, nullptr) ||
          !RetrieveData(command, &path, sizeof(path), &position, nullptr)) {
        return 1;
      }
      // The path comes as a fixed field from the request, so its last character is forced to zero
      // before it is used as text.
      path.wszPath[259] = 0;
      // The log-on record is wiped straight after this call, on success and on failure. It uses
      // explicit_bzero because a plain memset of a variable that is not read again may be dropped.
      const DWORD result = g_DataMan->DoRestoreAgent(&logon, path, consoleName.c_str());
      ::explicit_bzero(&logon, sizeof(logon));
      IsTrace(platform::kTraceLevelInfo, "[]CMD_DO_AGENT_RESTORE [%ld]", result);
      (void)AddEchoHeader(header, result);
      return 1;
    }
    case protocol::CMD_AGENT_MOVE: {
      std::vector<BYTE> request(kAgentMoveRequestSize);
      if (!RetrieveData(command, request.data(), kAgentMoveRequestSize, &position, nullptr)) {
        return 1;
      }
      // The lock is taken under the caller's address before the moving flag is set. If it is
      // refused, the lock's own code goes back and no move is started.
      const DWORD locked = g_DataMan->Console().LockAgent(peer);
      if (locked != err::kSuccess) {
        IsTrace(platform::kTraceLevelError, "[]CMD_AGENT_MOVE Lock Agent Failed[%ld]", locked);
        (void)AddEchoHeader(header, locked);
        return 1;
      }
      IsTrace(platform::kTraceLevelInfo, "Do CMD_AGENT_MOVE Start");
      // Tells the work thread which console asked: the peer address together with the callback
      // port from the request header.
      ConsoleRecord record{};
      platform::copyToField(std::span<char16_t>(record.Address), platform::toUtf16(peer));
      record.CallbackPort = header.CallbackPort;
      // Set before the work thread starts, so the flag already stands while the move runs. It is
      // cleared below when the move fails, but kept after a timeout and after a success.
      CRpcServerThread::s_agentMoving = true;
      std::vector<BYTE> reply;
      const DWORD ran =
          RunWNetThread(m_pRequest, m_dwRequestLength, &record, &reply, MoveWaitMs());
      if (ran != err::kSuccess) {
        // The console stops waiting; a move still running ends on its own and reports by its
        // progress events (it clears nothing it does not own).
        if (ran != err::kTimeout) CRpcServerThread::s_agentMoving = false;
        IsTrace(platform::kTraceLevelError, "[Warning]CMD_AGENT_MOVE ended with error, dwRet=[%d]",
                ran);
        return ReplyError(command, ran, nullptr);
      }
      // A reply shorter than a header leaves this record zeroed. Comparing Command as well as
      // Result keeps such a reply from counting as a finished move.
      structCommandHeader replied{};
      if (reply.size() >= kHeaderSize) std::memcpy(&replied, reply.data(), kHeaderSize);
      IsTrace(platform::kTraceLevelInfo, "CMD_AGENT_MOVE [%ld]", replied.Result);
      if (replied.Command == protocol::CMD_AGENT_MOVE && replied.Result == err::kSuccess) {
        // Set only after a confirmed move. The moving flag stays up in that case.
        m_bStopService = 1;
      } else {
        CRpcServerThread::s_agentMoving = false;
      }
      IsTrace(platform::kTraceLevelInfo, "Do CMD_AGENT_MOVE Stop");
      // The target is copied out of the raw request bytes at kMoveTarget. The log entry is written
      // for a refused move too, with the result the work thread replied.
      structServerName target{};
      std::memcpy(&target, request.data() + kMoveTarget, sizeof(target));
      const structServerName self = ThisComputer();
      (void)WriteAgentLog(consoleName.c_str(), &self, &target, command, replied.Result, nullptr, 0);
      // The work thread's reply already begins with its own header, so the buffer is emptied first
      // and the bytes go out unchanged.
      m_pReply->Clear();
      (void)AddReplyData(reply.data(), static_cast<DWORD>(reply.size()));
      return 1;
    }
    default: {
      // Browsing and every other code of the two groups: on the network work thread.
      std::vector<BYTE> reply;
      // No console record and no wait time are passed here, unlike the move, so RunWNetThread's
      // default wait applies.
      const DWORD ran = RunWNetThread(m_pRequest, m_dwRequestLength, nullptr, &reply);
      if (ran != err::kSuccess) return ReplyError(command, ran, nullptr);
      m_pReply->Clear();
      (void)AddReplyData(reply.data(), static_cast<DWORD>(reply.size()));
      return 1;
    }
  }
}

DWORD CReqObject::DoDeploy(structCommandHeader header) {
  // The program folder query is the one command handled in this group; any other code is answered
  // with an error.
  if (header.Command != protocol::CMD_QUERY_AGENT_HOME_DIR) {
    return ReplyError(header.Command, 0x20120403, nullptr);
  }
  WCHAR folder[260] = {};
  const std::filesystem::path program = common_exports::ProgramFolder();
  // An empty folder path is reported as not found. The zeroed field of 260 characters (520 bytes)
  // is still appended, so the reply keeps its length.
  const DWORD result = program.empty() ? DWORD{err::kFileNotFound} : DWORD{err::kSuccess};
  platform::copyToField(std::span<char16_t>(folder), platform::toUtf16(program.string()));
  (void)AddEchoHeader(header, result);
  (void)AddReplyData(folder, sizeof(folder));
  return 1;
}

}  // namespace vg::infohub
