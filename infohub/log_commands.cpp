// Console commands of groups 0x5000 and 0x6000 (and the unused 0x4000): scan status, paging
// through a server's event and infection logs, acting on an infected file, statistics, the
// management feeds and the server status record.
#include <cstring>
#include <string>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/data/records.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "infohub/server_status.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;

// Serves console commands by relaying a fixed-size block to a target server and sending part of it
// back. DoLog reads the target record, finds the session and looks the command up in kLogCommands;
// the matching row drives the request read, the relay and the reply, and commands without a row
// fall through to the switch after the loop. Servers of the two other-OS types place some
// infection fields at other offsets, so their answers are converted to the Windows layout before
// the reply. DoScanStatus keeps the same order of target, session, relay and reply with small
// blocks of its own.
enum class Reply { None, Always, OnSuccess };

// A log command relayed as one block: `payload` request bytes go to the block's start, and
// `replyLength` bytes from `replyFrom` come back as the reply says.
struct LogCommand {
  DWORD command;
  DWORD code;
  // The whole block is relayed, not just the payload, so payload and replyFrom must both stay
  // within this size.
  DWORD size;
  // Zero in the rows of the two detail commands, whose 12 request bytes DoLog places itself.
  DWORD payload;
  Reply reply;
  // The reply runs from here to the end of the block: for the detailed infection record 2320 - 8 =
  // 2312 bytes.
  DWORD replyFrom;
};

constexpr DWORD kEventBlock = 160;
// Eight leading bytes and one entry of 744 bytes.
constexpr DWORD kInfectionBlock = 752;
constexpr DWORD kDetailInfectionBlock = 2320;
constexpr DWORD kDetailEventBlock = 992;
constexpr DWORD kEventPage = 4568;
// Eight leading bytes and 30 entries of 744 bytes: 8 + 22320 = 22328.
constexpr DWORD kInfectionPage = 22328;

// The first matching row ends the search, so a command listed here does not reach the switch at
// the end of DoLog. Two commands may share a relay code: 0x6003 and 0x600A both send 0x10005.
constexpr LogCommand kLogCommands[] = {
    {0x6001, 0x10003, kInfectionBlock, kInfectionBlock, Reply::Always, 0},
    {0x6002, 0x10004, kInfectionBlock, 4, Reply::Always, 0},
    {0x6003, 0x10005, 4, 4, Reply::None, 0},
    {0x6004, 0x10007, kDetailInfectionBlock, 0, Reply::OnSuccess, 8},
    {0x6005, 0x10009, 16, 16, Reply::None, 0},
    {0x6006, 0x30044, 1056, 1056, Reply::OnSuccess, 0},
    {0x6007, 0x10008, 8, 8, Reply::None, 0},
    {0x6008, 0x10001, kEventBlock, kEventBlock, Reply::Always, 0},
    {0x6009, 0x10002, kEventBlock, 4, Reply::Always, 0},
    {0x600A, 0x10005, 4, 4, Reply::None, 0},
    {0x600C, 0x10006, kDetailEventBlock, 0, Reply::OnSuccess, 8},
    {0x600D, 0x10009, 16, 16, Reply::None, 0},
    {0x6010, 0x1000D, 2192, 8, Reply::OnSuccess, 0},
    {0x6012, 0x1000E, 1752, 1752, Reply::OnSuccess, 0},
    {0x6013, 0x10010, kEventPage, 4, Reply::Always, 0},
    {0x6014, 0x10011, kInfectionPage, 4, Reply::Always, 0},
    {0x6016, 0x10013, kEventBlock, kEventBlock, Reply::Always, 0},
    {0x6017, 0x10014, kEventPage, 4, Reply::Always, 0},
    {0x6018, 0x10015, 24, 24, Reply::Always, 0},
    {0x6019, 0x10016, 1888, 8, Reply::OnSuccess, 0},
};

constexpr DWORD kTakeActionFileOffset = 520;
constexpr DWORD kLegacyDomainOffset = 196;
constexpr DWORD kServerInfoRequest = 0xA0006;
constexpr DWORD kLegacyServerRequest = 0xA0007;
constexpr DWORD kServerStatusRequest = 0xA0031;
constexpr DWORD kLegacyRecordBytes = 568;
constexpr DWORD kEntryBytes = 744;
constexpr DWORD kPageEntries = 30;

bool IsOtherOs(const structServerName& server) {
  return server.ServerType == kServerTypeOtherOsSpx || server.ServerType == kServerTypeOtherOsTcp;
}

std::string NameOf(const structServerName& server) {
  return std::string(platform::fieldText(std::span<const char>(server.szServerName)));
}

void CopyBytes(BYTE* to, std::size_t toAt, const BYTE* from, std::size_t fromAt, std::size_t n) {
  std::memcpy(to + toAt, from + fromAt, n);
}

// A text up to its terminating zero, at most `bytes` long (the rest of the field keeps what
// it held).
void CopyText(BYTE* to, std::size_t toAt, const BYTE* from, std::size_t fromAt, std::size_t bytes) {
  std::size_t length = 0;
  while (length < bytes && from[fromAt + length] != 0) ++length;
  std::memcpy(to + toAt, from + fromAt, length);
  // A text that fills its field gets no terminator, so whoever reads the field must bound it by
  // the field's size.
  if (length < bytes) to[toAt + length] = 0;
}

// One infection entry of an other-OS server (level at 742) into the Windows layout (level at
// 740), field by field.
void ConvertOtherOsEntry(BYTE* to, const BYTE* from) {
  CopyBytes(to, 0, from, 0, 8);
  CopyBytes(to, 8, from, 8, 2);
  CopyText(to, 10, from, 10, 42);
  CopyText(to, 52, from, 52, 40);
  CopyText(to, 92, from, 92, 128);
  CopyText(to, 220, from, 220, 520);
  // The path field ends at 220 + 520 = 740 in both layouts; the other-OS entry has two more bytes
  // there before the level, and they are skipped.
  CopyBytes(to, 740, from, 742, 2);
}

}  // namespace

// No code of group 0x4000 is served: the log handler answers it after its first steps.
DWORD CReqObject::DoGroup4000(structCommandHeader) {
  return 1;
}

DWORD CReqObject::DoScanStatus(structCommandHeader header) {
  const DWORD command = header.Command;
  DWORD position = kHeaderSize;
  // The target has to be parsed first, because the same position is then handed to the read of the
  // scan handle.
  if (!ParseTargetServer(header, &position)) return 1;
  structServerName target{};
  if (!GetTargetServer(command, 0, &target)) return 1;
  CConsoleInfo* console = FindSession(header);
  if (console == nullptr) {
    SetReplyResult(command, err::kProductConsoleNotRegistered);
    return 1;
  }
  switch (command) {
    case protocol::CMD_GET_REALTIME_SCAN_STATUS: {
      BYTE status[8] = {};
      const DWORD result = RelayTraced(*console, target, command, 0x30016, status, sizeof(status));
      // The false passed last is what DoLog passes for its OnSuccess rows.
      ReplyFormR(header, result, status, sizeof(status), false);
      return 1;
    }
    case protocol::CMD_GET_MANUAL_SCAN_STATUS: {
      // The scan handle, then the engine's 32-byte status record.
      BYTE block[36] = {};
      if (!RetrieveData(command, block, 4, &position, nullptr)) return 1;
      const DWORD result = RelayTraced(*console, target, command, 0x3000E, block, sizeof(block));
      // Only the status record goes back; the handle in the first 4 bytes of the 36 is left out.
      ReplyFormR(header, result, block + 4, 32, false);
      return 1;
    }
    default:
      return ReplyUnknownCommand(header);
  }
}

DWORD CReqObject::DoLog(structCommandHeader header) {
  const DWORD command = header.Command;
  // One target record follows the header, whatever Count says.
  DWORD position = kHeaderSize;
  structServerName target{};
  if (!RetrieveData(command, &target, sizeof(target), &position, nullptr)) return 1;
  CConsoleInfo* console = FindSession(header);
  // Each relay below dereferences the session, so a missing one has to end the command here with
  // an error reply.
  if (console == nullptr) {
    SetReplyResult(command, err::kProductConsoleNotRegistered);
    return 1;
  }
  const bool otherOs = IsOtherOs(target);

  for (const LogCommand& log : kLogCommands) {
    if (log.command != command) continue;
    // The zero fill is part of the request: 0x6002 reads 4 bytes from the console, and the other
    // 748 go to the server as zeros.
    std::vector<BYTE> block(log.size, 0);
    // These two requests carry the 8-byte key first and the 4-byte word after it, the reverse of
    // their places in the block, hence the two reads. Bytes 4 to 7 stay zero.
    if (command == protocol::CMD_GET_DETAIL_INFECTION_LOG ||
        command == protocol::CMD_GET_DETAIL_EVENT_LOG) {
      // The record key goes to 8, the word after it to 0.
      if (!RetrieveData(command, block.data() + 8, 8, &position, nullptr) ||
          !RetrieveData(command, block.data(), 4, &position, nullptr)) {
        return 1;
      }
    } else if (!RetrieveData(command, block.data(), log.payload, &position, nullptr)) {
      return 1;
    }
    // Clears 520 bytes, from 520 up to 1040, so whatever the console sent there does not reach the
    // server; the bytes on both sides still go out.
    if (command == protocol::CMD_TAKE_ACTIOIN_ON_A_FILE)
      std::memset(block.data() + kTakeActionFileOffset, 0, 260 * sizeof(char16_t));

    DWORD result = 0;
    if (otherOs && (command == protocol::CMD_GET_FIRST_INFECTION_LOG ||
                    command == protocol::CMD_GET_NEXT_INFECTION_LOG)) {
      // The other-OS answer arrives in a buffer of its own, because its offsets differ from those
      // the console expects in block.
      std::vector<BYTE> sent(kInfectionBlock, 0);
      CopyBytes(sent.data(), 0, block.data(), 0,
                command == protocol::CMD_GET_FIRST_INFECTION_LOG ? 24 : 8);
      result = RelayTraced(*console, target, command, log.code, sent.data(), kInfectionBlock);
      // Bytes 4 to 7 are not taken from the answer, so the reply keeps there what the request left
      // in block.
      CopyBytes(block.data(), 0, sent.data(), 0, 4);
      CopyBytes(block.data(), 8, sent.data(), 8, 8);
      CopyBytes(block.data(), 16, sent.data(), 16, 2);
      CopyText(block.data(), 18, sent.data(), 18, 42);
      CopyText(block.data(), 60, sent.data(), 60, 40);
      CopyText(block.data(), 100, sent.data(), 100, 128);
      CopyText(block.data(), 228, sent.data(), 228, 520);
      CopyBytes(block.data(), 748, sent.data(), 750, 2);
    } else if (otherOs && command == protocol::CMD_GET_DETAIL_INFECTION_LOG) {
      // The other-OS detailed record is 8 bytes longer.
      std::vector<BYTE> sent(kDetailInfectionBlock + 8, 0);
      // Carries the word at 0 and the key at 8. These 16 bytes are not copied back, and the reply
      // starts at 8, so the console gets its own key returned.
      CopyBytes(sent.data(), 0, block.data(), 0, 16);
      result = RelayTraced(*console, target, command, log.code, sent.data(),
                           static_cast<DWORD>(sent.size()));
      CopyBytes(block.data(), 16, sent.data(), 16, 2);
      CopyText(block.data(), 18, sent.data(), 18, 42);
      CopyText(block.data(), 60, sent.data(), 60, 40);
      CopyText(block.data(), 100, sent.data(), 100, 128);
      CopyText(block.data(), 228, sent.data(), 228, 520);
      CopyBytes(block.data(), 748, sent.data(), 750, 2);
      CopyBytes(block.data(), 752, sent.data(), 752, 522);
      // Each 522-byte copy runs two bytes into the next target field (752 + 522 = 1274), and the
      // following copy starts over them at 1272. The order of these lines must stay, or the start
      // of the later field would be overwritten.
      CopyBytes(block.data(), 1272, sent.data(), 1274, 522);
      CopyText(block.data(), 1792, sent.data(), 1796, 520);
      // Ends at 2312 + 8 = 2320, exactly the size of block; the longer source record holds these
      // bytes six further on.
      CopyBytes(block.data(), 2312, sent.data(), 2318, 8);
    } else if (otherOs && command == protocol::CMD_FIND_NEXT_30_INFECTIONLOG) {
      std::vector<BYTE> sent(kInfectionPage, 0);
      CopyBytes(sent.data(), 0, block.data(), 0, 4);
      result = RelayTraced(*console, target, command, log.code, sent.data(), kInfectionPage);
      CopyBytes(block.data(), 0, sent.data(), 0, 8);
      // The count comes from the server, so the loop is also capped by the page: entry 29 starts
      // at 8 + 29 * 744 = 21584 and ends at 22328, the last byte of both buffers.
      DWORD count = 0;
      std::memcpy(&count, sent.data() + 4, 4);
      // The page holds 30 entries, whatever the count says.
      for (DWORD i = 0; i < count && i < kPageEntries; ++i)
        ConvertOtherOsEntry(block.data() + 8 + i * kEntryBytes, sent.data() + 8 + i * kEntryBytes);
    } else {
      result = RelayTraced(*console, target, command, log.code, block.data(), log.size);
    }

    // The domain is added after the relay, so the server's answer cannot overwrite it, and only
    // when there is a record to complete.
    if (command == protocol::CMD_GET_NEXT_KZDQ_LOG && result == err::kSuccess) {
      // The lookup's result is ignored; the zeroed array makes the domain an empty text if nothing
      // is written to it.
      char domain[52] = {};
      (void)g_DataMan->IS().FindServerDomain(target, domain);
      domain[sizeof(domain) - 1] = 0;
      std::memcpy(block.data() + kLegacyDomainOffset, domain, std::strlen(domain) + 1);
    }
    // With Reply::None the console gets the result code and no data.
    const DWORD length = log.reply == Reply::None ? 0 : log.size - log.replyFrom;
    ReplyFormR(header, result, block.data() + log.replyFrom, length, log.reply == Reply::Always);
    return 1;
  }

  switch (command) {
    case protocol::CMD_GET_KZDQ_REG_INFO: {
      BYTE block[kLegacyRecordBytes] = {};
      const DWORD result =
          RelayTraced(*console, target, command, kLegacyServerRequest, block, sizeof(block));
      // The reply below reports success whatever the relay returned, so a failure shows only as a
      // record without server data; the three names are still filled in.
      if (result != err::kSuccess) std::memset(block, 0, sizeof(block));
      // A pattern number of four or more digits: kept at 440, shown as hundreds within 100000.
      const std::string pattern(
          platform::fieldText(std::span<const char>(reinterpret_cast<char*>(block) + 164, 20)));
      // For example, 1234567 % 100000 = 34567, and 34567 / 100 gives "345" as the shown text,
      // while "1234567" is kept at 440. Texts of up to three characters stay as they came.
      if (pattern.size() > 3) {
        std::memcpy(block + 440, pattern.data(), std::min<std::size_t>(pattern.size(), 127));
        const unsigned long number = std::strtoul(pattern.c_str(), nullptr, 10);
        const std::string shown = std::to_string((number % 100000) / 100);
        // The shown number is shorter than the original, so the old digits must be cleared or they
        // would follow it.
        std::memset(block + 164, 0, 20);
        std::memcpy(block + 164, shown.data(), shown.size());
      }
      char domain[52] = {};
      (void)g_DataMan->IS().FindServerDomain(target, domain);
      const std::string own = platform::computerName().valueOr(std::string());
      // Domain, server name and this computer's name fill three 40-byte fields from offset 0. This
      // is done after the relay and the clearing above, either of which would erase them.
      platform::copyToField(std::span<char>(reinterpret_cast<char*>(block), 40),
                            std::string_view(platform::fieldText(std::span<const char>(domain))));
      platform::copyToField(std::span<char>(reinterpret_cast<char*>(block) + 40, 40),
                            NameOf(target));
      platform::copyToField(std::span<char>(reinterpret_cast<char*>(block) + 80, 40), own);
      ReplyFormG(header, err::kSuccess, block, sizeof(block));
      return 1;
    }
    case protocol::CMD_GET_SERVER_STATUS_INFO: {
      // Zeroed because it is sent whole on each path, including an other-OS relay that failed and
      // left it unfilled.
      ServerStatusRecord record{};
      DWORD result = err::kSuccess;
      // The information server describes itself, so no relay is made for this type.
      if (target.ServerType == kServerTypeInformationServer) {
        BuildLocalServerStatus(&record);
        TraceCommandResult(NameOf(target).c_str(), command, &record, sizeof(record), 0);
      } else if (otherOs) {
        std::vector<BYTE> info(kServerInfoRecordBytes, 0);
        result = RelayTraced(*console, target, command, kServerInfoRequest, info.data(),
                             kServerInfoRecordBytes);
        if (result == err::kSuccess)
          BuildServerStatusFromInfo(info.data(), NameOf(target).c_str(), &record);
      } else {
        result = RelayTraced(*console, target, command, kServerStatusRequest,
                             reinterpret_cast<BYTE*>(&record), sizeof(record));
      }
      ReplyFormR(header, result, &record, sizeof(record), false);
      return 1;
    }
    default:
      return ReplyUnknownCommand(header);
  }
}

}  // namespace vg::infohub
