// Console commands of group 0x2000: real-time and manual scan settings of scan servers, their
// target folders and thresholds, the detectable-virus list and scan now.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/record_converters.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {


using Form = RelayForm;

// A command relayed as one request of fixed size: `payload` bytes of the request go first into
// the block, `value` bytes of the block come back.
struct FixedCommand {
  DWORD command;
  DWORD code;
  DWORD size;
  Form form;
  DWORD payload;
  DWORD value;
};

// In each row payload plus value equals size, so a block carries data in one direction. Command
// 0x2004 sends 28 request bytes under code 0x3001C and returns none; 0x2003 sends none and returns
// 28 under 0x3001D. DoScanConfig looks here before its switch, so a command listed here never
// reaches a case there.
constexpr FixedCommand kFixedCommands[] = {
    {0x2001, 0x30003, 1640, Form::Get, 0, 1640}, {0x2002, 0x30004, 1640, Form::Set, 1640, 0},
    {0x2003, 0x3001D, 28, Form::Get, 0, 28},     {0x2004, 0x3001C, 28, Form::Set, 28, 0},
    {0x200C, 0x30005, 1620, Form::Get, 0, 1620}, {0x200D, 0x30006, 1620, Form::Set, 1620, 0},
    {0x200E, 0x3001E, 28, Form::Get, 0, 28},     {0x200F, 0x3001F, 28, Form::Set, 28, 0},
    {0x2013, 0x30021, 1052, Form::Get, 0, 1052}, {0x2014, 0x30020, 1052, Form::Set, 1052, 0},
    {0x2015, 0x3004B, 8, Form::Set, 8, 0},       {0x2016, 0x3004C, 8, Form::Get, 0, 8},
    {0x201B, 0x30018, 4, Form::Value, 0, 4},     {0x201C, 0x30019, 4, Form::Value, 4, 0},
    {0x201F, 0x30045, 4, Form::Set, 4, 0},       {0x2020, 0x30046, 4, Form::Value, 0, 4},
    {0x2027, 0x30007, 4, Form::Value, 4, 0},     {0x2028, 0x30008, 4, Form::Value, 4, 0},
    {0x2029, 0x30009, 4, Form::Value, 4, 0},
};

constexpr DWORD kGetTargetFolderListSize = 0x3000A;
constexpr DWORD kGetTargetFolderList = 0x3000B;
constexpr DWORD kSetTargetFolderList = 0x3000C;
// The table relays this code and the next one too, with a fixed 1620 bytes; the EX commands pick
// the length by the target's kind.
constexpr DWORD kGetManualScanSettings = 0x30005;
constexpr DWORD kSetManualScanSettings = 0x30006;
constexpr DWORD kGetScanHandleCount = 0x30014;
constexpr DWORD kGetScanHandles = 0x30015;
constexpr DWORD kTerminateManualScan = 0x30009;
constexpr DWORD kGetRealTimeSettings = 0x30003;
constexpr DWORD kSetRealTimeSettings = 0x30004;
constexpr DWORD kGetRealTimeSettingsEx = 0x3004F;
constexpr DWORD kSetRealTimeSettingsEx = 0x30050;
constexpr DWORD kGetActiveActionCount = 0x30053;
constexpr DWORD kGetActiveActionList = 0x30054;
constexpr DWORD kTerminateAllManualScans = 0x30055;
constexpr DWORD kSetSpywareDays = 0x30056;
constexpr DWORD kGetSpywareDays = 0x30057;

constexpr DWORD kRealTimeBytes = 1640;
// The 1640-byte record followed by 68 bytes of enhanced settings.
constexpr DWORD kRealTimeExBytes = 1708;
constexpr DWORD kOtherOsManualScanBytes = 1620;
constexpr DWORD kVirusEntryBytes = 28;
constexpr DWORD kActiveActionBytes = 32;
constexpr DWORD kDefaultSpywareDays = 7;

// The reply of CMD_GET_MANUAL_SCAN_HANDLE_NUMBER: this server's name, type 0, the count.
struct LocalScanHandleCount {
  char szServerName[52];
  BYTE ServerType;
  BYTE Reserved[3];
  DWORD dwCount;
};
// The struct is sent and received as raw bytes, so its layout is fixed: 52 name bytes, 1 type byte
// and 3 reserved put the count at 56.
static_assert(sizeof(LocalScanHandleCount) == 60);
static_assert(offsetof(LocalScanHandleCount, dwCount) == 56);

// Scan-now requests of all consoles run one after another.
std::mutex g_scanNowLock;

bool IsOtherOs(const structServerName& server) {
  return server.ServerType == kServerTypeOtherOsSpx || server.ServerType == kServerTypeOtherOsTcp;
}

// A word that would not fit is left out, so a block of 4 bytes takes a word at offset 0 but none
// at 4.
void PutWord(std::vector<BYTE>& block, std::size_t offset, DWORD value) {
  if (offset + sizeof(value) <= block.size()) std::memcpy(block.data() + offset, &value, 4);
}

std::string NameOf(const structServerName& server) {
  return std::string(platform::fieldText(std::span<const char>(server.szServerName)));
}

}  // namespace

// Targets and session are parsed first, since the position this yields is where payload reads
// start. Table commands go to ServeFixedCommand; the switch serves the rest, such as those whose
// block size, code or record layout depends on the target or the request. A size over the reply
// limit is answered through SetReplyResult.
DWORD CReqObject::DoScanConfig(structCommandHeader header) {
  const DWORD command = header.Command;
  DWORD position = 0;
  CConsoleInfo* console = ParseTargetsAndSession(header, &position);
  if (console == nullptr) return 1;
  for (const FixedCommand& fixed : kFixedCommands) {
    if (fixed.command == command) {
      return ServeFixedCommand(header, *console, &position, fixed.code, fixed.size, fixed.payload,
                               fixed.form, fixed.value);
    }
  }
  // Reads exactly length bytes at the current position, which moves on with it. On false the case
  // returns at once, before a server is contacted.
  auto readPayload = [&](std::vector<BYTE>* out, DWORD length) {
    out->assign(length, 0);
    return RetrieveData(command, out->data(), length, &position, nullptr) != 0;
  };
  auto relay = [&](const structServerName& server, DWORD code, void* buffer, DWORD size) {
    return RelayTraced(*console, server, command, code, static_cast<BYTE*>(buffer), size);
  };
  structServerName target{};

  switch (command) {
    case protocol::CMD_GET_SCAN_NOW_DIRECTORY: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      DWORD size = 0;
      // The list takes two requests: the first asks for its size, the second fetches it into a
      // block of that size.
      DWORD result = relay(target, kGetTargetFolderListSize, &size, sizeof(size));
      if (result != err::kSuccess) {
        SetReplyResult(command, result);
        return 1;
      }
      std::vector<BYTE> list;
      // A size of 0 skips the second request and replies with an empty list and the first
      // request's success.
      if (size != 0) {
        // The size comes from the server, so it is held to the reply limit before memory is taken
        // for it.
        if (!ReplyFits(0, 0, size)) {
          SetReplyResult(command, err::kProductOutOfMemory);
          return 1;
        }
        try {
          list.assign(size, 0);
        } catch (const std::bad_alloc&) {
          SetReplyResult(command, err::kProductOutOfMemory);
          return 1;
        }
        // The block goes out with its own size in the first word and 0 in the second; PutWord
        // skips whatever a list under 8 bytes cannot hold.
        PutWord(list, 0, size);
        PutWord(list, 4, 0);
        result = relay(target, kGetTargetFolderList, list.data(), size);
      }
      ReplyFormG(header, result, list.data(), static_cast<DWORD>(list.size()));
      return 1;
    }
    case protocol::CMD_SET_SCAN_NOW_DIRECTORY: {
      // The first word is the list's size; the second is read past but not used here.
      DWORD prefix[2] = {};
      if (!RetrieveData(command, prefix, sizeof(prefix), &position, nullptr)) return 1;
      // The list size comes from the request: it must lie within the bytes that follow.
      if (prefix[0] > m_dwRequestLength - position) {
        // With length 160 and position 108 a size of 53 ends here and 52 goes on. The test
        // subtracts because position plus a huge size could wrap in 32 bits.
        SetReplyResult(command, err::kProductBadRequestFormat);
        return 1;
      }
      if (!GetTargetServer(command, 0, &target)) return 1;
      std::vector<BYTE> list(m_pRequest + position, m_pRequest + position + prefix[0]);
      const DWORD result = relay(target, kSetTargetFolderList, list.data(), prefix[0]);
      ReplyFormV(header, result, nullptr, 0);
      return 1;
    }
    case protocol::CMD_GET_SCAN_NOW_DIRECTORY_NUMBER:
    case protocol::CMD_GET_ACTIVE_ACTION_LIST_SIZE: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      DWORD number = 0;
      const DWORD code = command == protocol::CMD_GET_SCAN_NOW_DIRECTORY_NUMBER
                             ? kGetTargetFolderListSize
                             : kGetActiveActionCount;
      const DWORD result = relay(target, code, &number, sizeof(number));
      // The number goes back in the header's Count, not in a body, and stays 0 when the relay
      // leaves it unset.
      header.Count = number;
      ReplyFormV(header, result, nullptr, 0);
      return 1;
    }
    case protocol::CMD_GET_SCAN_NOW_EX: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      // The reply below always sends kManualScanConfigBytes, so the record has that size for each
      // kind, and what a server does not fill stays zero.
      std::vector<BYTE> record(kManualScanConfigBytes, 0);
      const char* kind = nullptr;
      DWORD result = 0;
      // The kind decides how many bytes the server is asked for; the request code is the same for
      // all three.
      if (IsOtherOs(target)) {
        kind = "NW";
        result = relay(target, kGetManualScanSettings, record.data(), kOtherOsManualScanBytes);
      } else if (IsCurrentGeneration(target)) {
        kind = "new NT";
        result = relay(target, kGetManualScanSettings, record.data(), kManualScanConfigBytes);
      } else {
        kind = "old NT";
        result = relay(target, kGetManualScanSettings, record.data(), kManualScanConfigOldBytes);
        // A failed request brings no old-layout record to convert, so the buffer goes back as it
        // is with the error.
        if (result == err::kSuccess) ConvertManualScanConfigFromOldNT(record.data());
      }
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            std::string("CMD_GET_SCAN_NOW_EX ") + kind +
                                " server[%s] send RPCFN_ENG_GetManualScanConfigInfo return %d",
                            NameOf(target), static_cast<int>(result));
      ReplyFormG(header, result, record.data(), kManualScanConfigBytes);
      return 1;
    }
    case protocol::CMD_SET_SCAN_NOW_EX: {
      std::vector<BYTE> payload;
      if (!readPayload(&payload, kManualScanConfigBytes)) return 1;
      ReplyFormF(header, [&](const structServerName& server) {
        // Each server gets a fresh copy because the conversion for an old server rewrites the
        // record in place; sharing one would hand the old layout to the next server.
        std::vector<BYTE> record = payload;
        const char* kind = nullptr;
        DWORD result = 0;
        if (IsOtherOs(server)) {
          kind = "NW";
          result = relay(server, kSetManualScanSettings, record.data(), kOtherOsManualScanBytes);
        } else if (IsCurrentGeneration(server)) {
          kind = "new NT";
          result = relay(server, kSetManualScanSettings, record.data(), kManualScanConfigBytes);
        } else {
          kind = "old NT";
          // Here the conversion comes before the request, the reverse of CMD_GET_SCAN_NOW_EX,
          // since the server must receive its own layout.
          ConvertManualScanConfigToOldNT(record.data());
          result = relay(server, kSetManualScanSettings, record.data(), kManualScanConfigOldBytes);
        }
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              std::string("CMD_SET_SCAN_NOW_EX ") + kind +
                                  " server[%s] send RPCFN_ENG_SetManualScanConfigInfo return %d",
                              NameOf(server), static_cast<int>(result));
        return result;
      });
      return 1;
    }
    case protocol::CMD_READ_FROM_FIRST_DETECTABLE_VIRUS_INFOS:
    case protocol::CMD_READ_NEXT_DETECTABLE_VIRUS_INFOS: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      DWORD wanted[9] = {};  // list handle, entries wanted, 28 bytes not used
      if (!RetrieveData(command, wanted, sizeof(wanted), &position, nullptr)) return 1;
      const DWORD entries = wanted[1];
      if (entries == 0) {
        SetReplyResult(command, err::kProductEmptyList);
        return 1;
      }
      // Checked before the size is worked out, since that product is 32 bits wide: 100 entries
      // give 2808 bytes, but 153391690 would wrap round to 32.
      if (!ReplyFits(entries, kVirusEntryBytes, 8)) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      const DWORD size = 8 + entries * kVirusEntryBytes;
      std::vector<BYTE> page;
      try {
        page.assign(size, 0);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      // The server gets the list handle and the entry count in the first 8 bytes; the whole block,
      // these 8 bytes included, goes back to the console.
      PutWord(page, 0, wanted[0]);
      PutWord(page, 4, entries);
      const DWORD code =
          command == protocol::CMD_READ_FROM_FIRST_DETECTABLE_VIRUS_INFOS ? 0x3001A : 0x3001B;
      const DWORD result = relay(target, code, page.data(), size);
      ReplyFormV(header, result, page.data(), size);
      return 1;
    }
    case protocol::CMD_GET_MANUAL_SCAN_HANDLE_NUMBER: {
      // Asked of this computer's own scan server, whatever the targets say.
      LocalScanHandleCount record{};
      const std::string own = platform::computerName().valueOr(std::string());
      // The name goes into the reply record first and is copied from there, so reply and request
      // name the same server; a computer name that cannot be read leaves both empty.
      platform::copyToField(std::span<char>(record.szServerName), own);
      structServerName local{};
      std::memcpy(local.szServerName, record.szServerName, sizeof(local.szServerName));
      local.ServerType = kServerTypeWindows;
      // The 4-byte block is the count field itself, so the answer lands directly in the reply.
      const DWORD result = RelayCommand(*console, local, kGetScanHandleCount,
                                        reinterpret_cast<BYTE*>(&record.dwCount), 4);
      ReplyFormG(header, result, &record, sizeof(record));
      return 1;
    }
    case protocol::CMD_GET_MANUAL_SCAN_HANDLE_LIST: {
      LocalScanHandleCount asked{};  // the server's name and type, the number of handles
      if (!RetrieveData(command, &asked, sizeof(asked), &position, nullptr)) return 1;
      if (asked.dwCount == 0) {
        SetReplyResult(command, err::kSuccess);
        return 1;
      }
      if (!ReplyFits(asked.dwCount, 4, 4)) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<BYTE> handles;
      try {
        // One word for the count and one for each handle: 10 handles take 44 bytes.
        handles.assign(4 + std::size_t{asked.dwCount} * 4, 0);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      PutWord(handles, 0, asked.dwCount);
      structServerName server{};
      // One byte short of the field, so the zeroed last byte ends the name even when the request
      // fills all 52.
      std::memcpy(server.szServerName, asked.szServerName, sizeof(server.szServerName) - 1);
      server.ServerType = asked.ServerType;
      const DWORD result = RelayCommand(*console, server, kGetScanHandles, handles.data(),
                                        static_cast<DWORD>(handles.size()));
      ReplyFormG(header, result, handles.data(), static_cast<DWORD>(handles.size()));
      return 1;
    }
    case protocol::CMD_PERFORM_SCAN_NOW: {
      // Held until RunOnServers has finished with this console's targets, so another console's
      // scan-now request waits here.
      std::lock_guard lock(g_scanNowLock);
      (void)RunOnServers(header, *console);
      return 1;
    }
    case protocol::CMD_GET_REALTIME_SCAN_EX: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      // Other-OS servers know only the 1640-byte record: the enhanced part stays zero.
      std::vector<BYTE> record(kRealTimeExBytes, 0);
      const DWORD result =
          IsOtherOs(target)
              ? relay(target, kGetRealTimeSettings, record.data(), kRealTimeBytes)
              : relay(target, kGetRealTimeSettingsEx, record.data(), kRealTimeExBytes);
      ReplyFormG(header, result, record.data(), kRealTimeExBytes);
      return 1;
    }
    case protocol::CMD_SET_REALTIME_SCAN_EX: {
      std::vector<BYTE> payload;
      if (!readPayload(&payload, kRealTimeExBytes)) return 1;
      ReplyFormF(header, [&](const structServerName& server) {
        // Every target starts from the console's full 1708 bytes; a server not of the Windows type
        // is sent just the first 1640.
        std::vector<BYTE> record = payload;
        return server.ServerType == kServerTypeWindows
                   ? relay(server, kSetRealTimeSettingsEx, record.data(), kRealTimeExBytes)
                   : relay(server, kSetRealTimeSettings, record.data(), kRealTimeBytes);
      });
      return 1;
    }
    case protocol::CMD_GET_ACTIVE_ACTION_LIST: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      DWORD entries = 0;
      // Count first, then the list, as for the scan folders, but the count is in entries: 3
      // entries make a 96-byte block, and it carries no size words in front.
      DWORD result = relay(target, kGetActiveActionCount, &entries, sizeof(entries));
      if (result != err::kSuccess) {
        SetReplyResult(command, result);
        return 1;
      }
      std::vector<BYTE> list;
      if (entries != 0) {
        if (!ReplyFits(entries, kActiveActionBytes)) {
          SetReplyResult(command, err::kProductOutOfMemory);
          return 1;
        }
        try {
          list.assign(std::size_t{entries} * kActiveActionBytes, 0);
        } catch (const std::bad_alloc&) {
          SetReplyResult(command, err::kProductOutOfMemory);
          return 1;
        }
        result = relay(target, kGetActiveActionList, list.data(), static_cast<DWORD>(list.size()));
      }
      ReplyFormG(header, result, list.data(), static_cast<DWORD>(list.size()));
      return 1;
    }
    case protocol::CMD_TERMINATE_ALL_SCAN_NOW: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      // Other-OS servers are sent the kTerminateManualScan code with a 4-byte handle of 0; the
      // rest get kTerminateAllManualScans, which carries no data.
      DWORD handle = 0;
      const DWORD result = IsOtherOs(target)
                               ? relay(target, kTerminateManualScan, &handle, sizeof(handle))
                               : relay(target, kTerminateAllManualScans, nullptr, 0);
      ReplyFormV(header, result, nullptr, 0);
      return 1;
    }
    case protocol::CMD_SET_SPYWAREPATTERN_OUTOFDATEDAYS: {
      std::vector<BYTE> payload;
      if (!readPayload(&payload, sizeof(DWORD))) return 1;
      // Only current Windows servers have the threshold; the others are left out.
      ReplyFormF(header, [&](const structServerName& server) {
        if (!IsCurrentGeneration(server)) return kSkipTarget;
        std::vector<BYTE> days = payload;
        return relay(server, kSetSpywareDays, days.data(), sizeof(DWORD));
      });
      return 1;
    }
    case protocol::CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS: {
      if (!GetTargetServer(command, 0, &target)) return 1;
      DWORD days = kDefaultSpywareDays;
      // A server that is not of the current generation is not asked: the console then gets the
      // default of 7 days with the Result the request header carried.
      DWORD result = header.Result;
      if (IsCurrentGeneration(target)) result = relay(target, kGetSpywareDays, &days, sizeof(days));
      ReplyFormV(header, result, &days, sizeof(days));
      return 1;
    }
    default:
      return ReplyUnknownCommand(header);
  }
}

}  // namespace vg::infohub
