// Console commands of group 0x3000: the alert settings of scan servers per channel, alert texts
// and categories, the pager address book and pager server, and test alerts.
#include <cstring>
#include <new>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/data/records.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {


// A command relayed as one request of fixed size: gets send `payload` bytes of the request
// (0 or the size) and return the block on success; sets send it to every target.
struct FixedNotifyCommand {
  // Value of header.Command that selects the row; DoNotify compares it for equality, so the order
  // of the rows has no effect.
  DWORD command;
  DWORD code;
  DWORD size;
  bool set;
  DWORD payload;
};

// The request code stands in its own column because it can't be computed from the command: 0x3009
// goes out as 0x30509, but 0x300A as 0x30500. The row for 0x300D is a get with a payload, so its
// 1028 bytes travel in both directions, while 0x301A and 0x301F are sets that carry no bytes. A
// command listed here is served before the switch in DoNotify is reached.
constexpr FixedNotifyCommand kFixedCommands[] = {
    {0x3001, 0x30501, 19436, false, 0},   {0x3002, 0x30502, 19436, true, 19436},
    {0x3003, 0x30503, 8194, false, 0},    {0x3004, 0x30504, 8194, true, 8194},
    {0x3005, 0x30505, 784, false, 0},     {0x3006, 0x30506, 784, true, 784},
    {0x3009, 0x30509, 1390, false, 0},    {0x300A, 0x30500, 1390, true, 1390},
    {0x300B, 0x3050A, 8396, false, 0},    {0x300C, 0x3050B, 8396, true, 8396},
    {0x300D, 0x3050D, 1028, false, 1028}, {0x300E, 0x3050C, 1028, true, 1028},
    {0x300F, 0x3050F, 4, false, 0},       {0x3010, 0x3050E, 4, true, 4},
    {0x3011, 0x30511, 4, false, 0},       {0x3012, 0x30510, 4, true, 4},
    {0x3013, 0x30514, 4, false, 0},       {0x3016, 0x30517, 1024, true, 1024},
    {0x3017, 0x30518, 1024, true, 1024},  {0x3018, 0x30519, 1024, true, 1024},
    {0x3019, 0x3051A, 1024, true, 1024},  {0x301A, 0x3051F, 0, true, 0},
    {0x301B, 0x3051B, 1024, true, 1024},  {0x301C, 0x3051C, 1024, true, 1024},
    {0x301D, 0x3051D, 1024, true, 1024},  {0x301E, 0x3051E, 1024, true, 1024},
    {0x301F, 0x30520, 0, true, 0},
};

// Request codes for the commands the switch in DoNotify handles itself. None of them appears in
// kFixedCommands, as these commands need a choice between local and remote, or a length taken from
// the request.
constexpr DWORD kGetPagerSettings = 0x30507;
constexpr DWORD kSetPagerSettings = 0x30508;
constexpr DWORD kGetPagerTable = 0x30515;
constexpr DWORD kSetPagerTable = 0x30516;
constexpr DWORD kSetPagerServer = 0x30522;

// True for the information server itself: type 2 and this computer's name, in any letter case.
bool IsThisInformationServer(const structServerName& server) {
  // The type is tested first, so the computer name is looked up only for an information server. A
  // failed lookup gives an empty name, which doesn't match a server that has one.
  if (server.ServerType != kServerTypeInformationServer) return false;
  const std::string own = platform::computerName().valueOr(std::string());
  return platform::equalsNoCase(platform::fieldText(std::span<const char>(server.szServerName)),
                                own);
}

// Copies the field into a std::string so that callers can pass c_str(): the text in the fixed
// array need not end in a terminator.
std::string NameOf(const structServerName& server) {
  return std::string(platform::fieldText(std::span<const char>(server.szServerName)));
}

}  // namespace

// ParseTargetsAndSession reads the targets and finds the console, leaving position at the
// command's own data. Later reads share that cursor, so they must follow the order of the fields
// in the request. Rows of kFixedCommands are tried first, then the switch.
DWORD CReqObject::DoNotify(structCommandHeader header) {
  const DWORD command = header.Command;
  DWORD position = 0;
  CConsoleInfo* console = ParseTargetsAndSession(header, &position);
  if (console == nullptr) return 1;
  for (const FixedNotifyCommand& fixed : kFixedCommands) {
    if (fixed.command == command) {
      return ServeFixedCommand(header, *console, &position, fixed.code, fixed.size, fixed.payload,
                               fixed.set ? RelayForm::Set : RelayForm::Record, fixed.size);
    }
  }
  // Gives false when the request doesn't supply the length asked for; the caller then returns at
  // once and adds no reply of its own.
  auto readPayload = [&](std::vector<BYTE>* out, DWORD length) {
    out->assign(length, 0);
    return RetrieveData(command, out->data(), length, &position, nullptr) != 0;
  };
  // The buffer works both ways: a set sends its contents, and a get finds the answer in it
  // afterwards.
  auto relay = [&](const structServerName& server, DWORD code, void* buffer, DWORD size) {
    return RelayTraced(*console, server, command, code, static_cast<BYTE*>(buffer), size);
  };
  structServerName target{};

  switch (command) {
    case protocol::CMD_GET_NOTIFY_PAGER_CONFIG: {
      // A get answers with one record, so the target at index 0 alone is asked.
      if (!GetTargetServer(command, 0, &target)) return 1;
      structPagerConfig config{};
      DWORD result = 0;
      // This server's own settings come straight from the profile data instead of a relayed
      // request, so this branch writes its trace itself.
      if (IsThisInformationServer(target)) {
        result = g_DataMan->Profile().GetNotifyPagerConfig(&config);
        TraceCommandResult(NameOf(target).c_str(), command, &config, sizeof(config),
                           static_cast<LONG>(result));
      } else {
        result = relay(target, kGetPagerSettings, &config, sizeof(config));
      }
      ReplyFormR(header, result, &config, sizeof(config), false);
      return 1;
    }
    case protocol::CMD_SET_NOTIFY_PAGER_CONFIG: {
      std::vector<BYTE> payload;
      // Read once, before the targets are visited: a read inside the callback would move the
      // shared cursor on for the second target.
      if (!readPayload(&payload, sizeof(structPagerConfig))) return 1;
      ReplyFormF(header, [&](const structServerName& server) {
        structPagerConfig config{};
        // Each target gets a fresh copy, because relay takes a writable buffer and a change made
        // for one server must not reach the next.
        std::memcpy(&config, payload.data(), sizeof(config));
        if (!IsThisInformationServer(server))
          return relay(server, kSetPagerSettings, &config, sizeof(config));
        const DWORD result = g_DataMan->Profile().SetNotifyPagerConfig(config);
        TraceCommandResult(NameOf(server).c_str(), command, &config, sizeof(config),
                           static_cast<LONG>(result));
        return result;
      });
      return 1;
    }
    case protocol::CMD_GET_PAGER_AB_TABLE:
    case protocol::CMD_SET_PAGER_AB_TABLE: {
      DWORD length = 0;
      if (!RetrieveData(command, &length, sizeof(length), &position, nullptr)) return 1;
      if (length == 0) {
        SetReplyResult(command, err::kProductEmptyList);
        return 1;
      }
      // The length comes from the request, so it is checked before it sizes an allocation. A table
      // of 1000 bytes is counted with the 4 bytes of its length field, 1004 in all. The same limit
      // holds for a set.
      if (!ReplyFits(1, length, sizeof(length))) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<BYTE> table;
      try {
        table.assign(length, 0);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      if (command == protocol::CMD_SET_PAGER_AB_TABLE) {
        if (!RetrieveData(command, table.data(), length, &position, nullptr)) return 1;
        ReplyFormF(header, [&](const structServerName& server) {
          // Copied per target for the same reason as the pager settings: the relay may write into
          // its buffer.
          std::vector<BYTE> copy = table;
          return relay(server, kSetPagerTable, copy.data(), length);
        });
        return 1;
      }
      if (!GetTargetServer(command, 0, &target)) return 1;
      const DWORD result = relay(target, kGetPagerTable, table.data(), length);
      // Empties the reply so that the echo header stands at its start, followed by the length and
      // the table.
      m_pReply->length = 0;
      if (!AddEchoHeader(header, result)) return 1;
      // A failed get sends the echo header alone. On success the length sent back is the one the
      // console asked for, and the table has exactly that many bytes.
      if (result == err::kSuccess &&
          (!AddReplyData(&length, sizeof(length)) || !AddReplyData(table.data(), length))) {
        SetReplyResult(command, err::kProductOutOfMemory);
      }
      return 1;
    }
    case protocol::CMD_GET_PAGER_SERVER: {
      structPagerServer server{};
      // Answered from this server's profile data without looking at a target, hence the null
      // server name in the trace.
      const DWORD result = g_DataMan->Profile().GetPagerServer(&server);
      TraceCommandResult(nullptr, command, &server, sizeof(server), static_cast<LONG>(result));
      ReplyFormR(header, result, &server, sizeof(server), true);
      return 1;
    }
    case protocol::CMD_SET_PAGER_SERVER: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      structPagerServer server{};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      DWORD result = 0;
      // The type alone decides here, without a comparison of names: a Windows server gets the
      // record relayed, while a target of another type has it stored in this server's profile
      // data.
      if (target.ServerType == kServerTypeWindows) {
        result = relay(target, kSetPagerServer, &server, sizeof(server));
      } else {
        result = g_DataMan->Profile().SetPagerServer(server);
        TraceCommandResult(NameOf(target).c_str(), command, &server, sizeof(server),
                           static_cast<LONG>(result));
      }
      ReplyFormV(header, result, nullptr, 0);
      return 1;
    }
    default:
      return ReplyUnknownCommand(header);
  }
}

}  // namespace vg::infohub
