// Group 0x12000: the server list of an older-generation information server, read and cleaned up
// through its machine's registry after connecting its IPC$ share; group 0x11111000: user
// information relayed to a server through the requester's session.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/data/wnet_util.h"
#include "infohub/older_is_list.h"
#include "infohub/request_object.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

constexpr DWORD kServerRecordSize = sizeof(structServerName);
// Length of the block that CMD_USER_INFO_OPEN and CMD_READ_USER_INFO read from the request and
// send back in the reply.
constexpr DWORD kUserInfoBlockSize = 268;

// The account of the older server's machine: user, then password (plain or "!CRYPT!" text).
struct AccountBlock {
  // Like the password, it may fill all 128 characters without a terminator, so it is read through
  // fieldText with the array's bounds.
  WCHAR user[128];
  WCHAR password[128];
};
// The struct is filled directly from the request's bytes, so its size is part of the message
// layout: 2 fields of 128 characters at 2 bytes each make 512. A changed field would shift all
// data that follows it.
static_assert(sizeof(AccountBlock) == 512);

// The account's password in plain text; the block's copy is wiped.
std::u16string PlainPassword(AccountBlock* account) {
  // The text has to be copied out before the next line clears the field.
  std::u16string password(platform::fieldText(std::span<const char16_t>(account->password)));
  std::memset(account->password, 0, sizeof(account->password));
  const std::string narrow = platform::toUtf8(password);
  // The UTF-8 form serves only to test for the marker; decryption works on the wide text. A
  // password without the marker is returned as it came.
  if (!common::IsCryptString(narrow.c_str())) return password;
  // Starts zero-filled, so a decryption that writes nothing yields an empty password instead of
  // random memory.
  WCHAR plain[common::kWidePlainSize] = {};
  (void)common::DecryptStringW(password.c_str(), plain);
  std::u16string result(platform::fieldText(std::span<const char16_t>(plain)));
  std::memset(plain, 0, sizeof(plain));
  return result;
}

// The IPC$ session with the older server's machine under the service account, cancelled when
// the scope ends on every path.
class OlderMachineSession {
 public:
  // Impersonation is attempted before the share is connected, and a failure doesn't stop the
  // connection attempt. Callers must check Result() before they touch the remote registry.
  OlderMachineSession(const std::u16string& machine, const AccountBlock& account,
                      std::u16string password)
      : m_impersonated(common_exports::SvcImpersonateUser() == err::kSuccess),
        m_connection(g_DataMan->Shares(), machine, u"IPC$",
                     platform::fieldText(std::span<const char16_t>(account.user)), password) {
    // Clears the constructor's own copy, which is possible only in the body, after m_connection
    // has been built with it.
    std::fill(password.begin(), password.end(), u'\0');
  }
  ~OlderMachineSession() {
    // Reverts only what the constructor achieved. The destructor's body runs before the members
    // are destroyed, so the impersonation ends first and the share connection is released after
    // it.
    if (m_impersonated) (void)common_exports::SvcRevertToSelf();
  }
  // Not copyable, since a second object would revert the impersonation and release the connection
  // a second time.
  OlderMachineSession(const OlderMachineSession&) = delete;
  OlderMachineSession& operator=(const OlderMachineSession&) = delete;
  DWORD Result() const { return m_connection.Result(); }

 private:
  // Must stay declared ahead of m_connection: members are initialised in order of declaration, and
  // the connection has to be made after the impersonation.
  bool m_impersonated;
  ScopedShareConnection m_connection;
};

}  // namespace

// The request holds the header, the machine's record, the account and then the data of the
// command. Each case opens its own OlderMachineSession, checks it and only then calls C4XVGLR, so
// the share stays connected while the registry is read or changed.
DWORD CReqObject::Do4VGLR(structCommandHeader header) {
  const DWORD command = header.Command;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, "CReqObject::Do4VGLR [%x]",
                        command);
  if (RefusedProgramConsole(header)) return 1;
  DWORD position = nodelink::kHeaderSize;
  structServerName machineRecord{};
  AccountBlock account{};
  if (!RetrieveData(command, &machineRecord, sizeof(machineRecord), &position, nullptr)) return 1;
  if (!RetrieveData(command, &account, sizeof(account), &position, nullptr)) return 1;
  const std::string machineName = ServerNameText(machineRecord);
  const std::u16string machine = platform::toUtf16(machineName);
  // Takes the password out of the account block and clears it there; the user name stays for the
  // session.
  const std::u16string password = PlainPassword(&account);
  const std::string name(protocol::commandName(command));

  // Shared by the three cases: traces the failed connection and replies with its error in place of
  // a list result.
  const auto connectFailed = [&](DWORD error) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "%s call WNetUtil.AddConnection(%s\\%s), error[%d]", name, machineName,
                          "IPC$", error);
    return ReplyError(command, error, nullptr);
  };
  C4XVGLR list;
  switch (command) {
    case protocol::CMD_4_GET_SERVER_NUMBER: {
      OlderMachineSession session(machine, account, password);
      if (session.Result() != err::kSuccess) return connectFailed(session.Result());
      DWORD count = 0;
      // The null buffer asks for the count alone. GetServerList sets it to 0 before it opens the
      // registry, so a failure reports no servers.
      const DWORD result = list.GetServerList(machine, nullptr, &count);
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, "Vglr.GetServerList() [%d]",
                            result);
      // Has to be set before AddEchoHeader receives the header, as the count goes back to the
      // console in it.
      header.Count = count;
      (void)AddEchoHeader(header, result);
      return 1;
    }
    case protocol::CMD_4_GET_ALL_SERVER: {
      DWORD wanted = 0;
      if (!RetrieveData(command, &wanted, sizeof(wanted), &position, nullptr)) return 1;
      // The count sizes the reply: within 8 MB, or refused before anything is allocated.
      if (!ReplyFits(wanted, kServerRecordSize)) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<structServerName> servers;
      try {
        servers.assign(wanted, structServerName{});
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      // Opened after the wanted count has been read and the memory obtained, so a request refused
      // for its size makes no connection.
      OlderMachineSession session(machine, account, password);
      if (session.Result() != err::kSuccess) return connectFailed(session.Result());
      // A buffer even for no record: without one the list would answer its whole count.
      structServerName none{};
      // GetServerList leaves this value alone when it has a buffer, so afterwards it is still the
      // number wanted and not the number found. The loop below therefore looks for the first empty
      // name.
      DWORD count = wanted;
      const DWORD result =
          list.GetServerList(machine, wanted != 0 ? servers.data() : &none, &count);
      // Records past the servers present stay empty and are not sent.
      DWORD filled = 0;
      while (filled < count && servers[filled].szServerName[0] != '\0') ++filled;
      // With 5 wanted and 3 servers present, records 0 to 2 have names and record 3 is empty, so
      // the reply counts and carries 3. With 0 wanted the loop doesn't run and no record is sent.
      header.Count = filled;
      (void)AddEchoHeader(header, result);
      (void)AddReplyData(servers.data(), filled * kServerRecordSize);
      return 1;
    }
    case protocol::CMD_4_DELETE_SERVER: {
      OlderMachineSession session(machine, account, password);
      if (session.Result() != err::kSuccess) return connectFailed(session.Result());
      DWORD result = err::kSuccess;
      structServerName server{};
      // The names fill the rest of the request without a count, so running out of data is the
      // normal end. The reply carries the result of the last name handled, or success if there was
      // none; a name held by no domain also gives success.
      while (RetrieveFrom(m_pRequest, m_dwRequestLength, &server, sizeof(server), &position)) {
        result = list.DeleteServer(machine, ServerNameText(server));
      }
      (void)AddEchoHeader(header, result);
      return 1;
    }
    default:
      SetReplyResult(command, err::kProductUnrecognisedCommand);
      return 1;
  }
}

DWORD CReqObject::DoUserInfo(structCommandHeader header) {
  const DWORD command = header.Command;
  CConsoleInfo* session = FindSession(header);
  // The session comes first because the relay to the server runs through it; without a registered
  // console there is nothing to send with.
  if (session == nullptr) return ReplyError(command, err::kProductConsoleNotRegistered, nullptr);
  if (RefusedProgramConsole(header)) return 1;
  DWORD position = nodelink::kHeaderSize;
  structServerName server{};
  if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
  switch (command) {
    case protocol::CMD_USER_INFO_OPEN:
    case protocol::CMD_READ_USER_INFO: {
      BYTE block[kUserInfoBlockSize] = {};
      if (!RetrieveData(command, block, sizeof(block), &position, nullptr)) return 1;
      // The block goes out with the request and is also where the answer arrives. It is added to
      // the reply whatever the result, so the console must look at the result in the header first.
      const DWORD result = RelayCommand(*session, server, command, block, sizeof(block));
      TraceCommandResult(ServerNameText(server).c_str(), command, block, sizeof(block),
                         static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      (void)AddReplyData(block, sizeof(block));
      return 1;
    }
    case protocol::CMD_OPEN_USER_INFO: {
      // Sent to the server as a 4-byte block. Unlike the larger block above, it isn't returned:
      // the reply is the echo header alone.
      DWORD handle = 0;
      if (!RetrieveData(command, &handle, sizeof(handle), &position, nullptr)) return 1;
      const DWORD result =
          RelayCommand(*session, server, command, reinterpret_cast<BYTE*>(&handle), sizeof(handle));
      TraceCommandResult(ServerNameText(server).c_str(), command, &handle, sizeof(handle),
                         static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }
    default:
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CMD_UNKNOWN_COMMAND Command=%08X [%ld]", command,
                            static_cast<long>(err::kProductUnrecognisedCommand));
      return ReplyError(command, err::kProductUnrecognisedCommand, nullptr);
  }
}

}  // namespace vg::infohub
