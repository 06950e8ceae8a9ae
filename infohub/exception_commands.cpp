// Console commands of group 0x10000: the scan-exclusion and deny-write lists of one scan server.
#include <cstring>
#include <new>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/request_object.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;

// Relays the console commands for exclusion lists to the one scan server named in the request.
// DoException checks the session, reads the target record and then looks the command up in
// kListCommands, whose row decides how much of the request is read, which code is relayed and
// whether the block is returned. The three pattern commands have sizes that vary or answer through
// the header, so a switch after the table handles them. `position` moves through the request with
// each read, so the reads must keep the order of the request's layout.
enum class Payload { None, Index, Block };

// A list command relayed as one block of `size` bytes: the request carries nothing, an index
// (the block's first word) or the whole block; `returned` says whether the block comes back.
struct ListCommand {
  // `command` is what the console sends and `code` what the scan server receives. The two do not
  // run in parallel: 0x10001 becomes 0x30024 but 0x10002 becomes 0x30023.
  DWORD command;
  DWORD code;
  DWORD size;
  Payload payload;
  bool returned;
};

constexpr DWORD kEntry = 532;
constexpr DWORD kPath = 520;
constexpr DWORD kUser = 264;
constexpr DWORD kUserName = 256;

// Searched from the top by command, so the order of the rows is free but a command must appear
// once. 0x10011 is the row that sends nothing from the console yet returns a block: it goes out
// zeroed and comes back filled.
constexpr ListCommand kListCommands[] = {
    {0x10001, 0x30024, kEntry, Payload::Index, true},
    {0x10002, 0x30023, kEntry, Payload::Block, false},
    {0x10003, 0x30027, kEntry, Payload::Index, true},
    {0x10004, 0x30026, kEntry, Payload::Block, false},
    {0x10005, 0x3002A, kEntry, Payload::Index, true},
    {0x10006, 0x30029, kPath, Payload::Block, false},
    {0x10007, 0x3002C, 0, Payload::None, false},
    {0x10008, 0x3002D, 0, Payload::None, false},
    {0x10009, 0x3002E, 0, Payload::None, false},
    {0x1000A, 0x30025, kPath, Payload::Block, false},
    {0x1000B, 0x30028, kPath, Payload::Block, false},
    {0x1000C, 0x3002B, kPath, Payload::Block, false},
    {0x10010, 0x30200, kPath, Payload::Block, false},
    {0x10011, 0x30201, kPath, Payload::None, true},
    {0x10012, 0x30210, kPath, Payload::Block, false},
    {0x10013, 0x30211, kEntry, Payload::Index, true},
    {0x10014, 0x30212, kPath, Payload::Block, false},
    {0x10015, 0x30220, kPath, Payload::Block, false},
    {0x10016, 0x30221, kEntry, Payload::Index, true},
    {0x10017, 0x30222, kPath, Payload::Block, false},
    {0x10018, 0x30230, kUser, Payload::Block, false},
    {0x10019, 0x30231, kUser, Payload::Index, true},
    {0x1001A, 0x30232, kUserName, Payload::Block, false},
    {0x1001B, 0x30240, kUser, Payload::Block, false},
    {0x1001C, 0x30241, kUser, Payload::Index, true},
    // One restricted user is removed with the restricted-user family's own request.
    {0x1001D, 0x30242, kUserName, Payload::Block, false},
    {0x1001E, 0x30203, 0, Payload::None, false},
    {0x1001F, 0x30213, 0, Payload::None, false},
    {0x10020, 0x30223, 0, Payload::None, false},
    {0x10021, 0x30233, 0, Payload::None, false},
    {0x10022, 0x30243, 0, Payload::None, false},
    {0x10023, 0x30061, kEntry, Payload::Index, true},
    {0x10024, 0x30060, kEntry, Payload::Block, false},
    {0x10025, 0x30062, kPath, Payload::Block, false},
    {0x10026, 0x30063, 0, Payload::None, false},
};

constexpr DWORD kGetPatternCount = 0x3002F;
constexpr DWORD kGetPatternList = 0x30030;
constexpr DWORD kSetPatternList = 0x30031;
constexpr DWORD kPatternEntry = 28;

}  // namespace

DWORD CReqObject::DoException(structCommandHeader header) {
  const DWORD command = header.Command;
  CConsoleInfo* console = FindSession(header);
  if (console == nullptr) {
    SetReplyResult(command, err::kProductConsoleNotRegistered);
    return 1;
  }
  // One target record follows the header, whatever Count says.
  DWORD position = kHeaderSize;
  structServerName target{};
  if (!RetrieveData(command, &target, sizeof(target), &position, nullptr)) return 1;

  for (const ListCommand& list : kListCommands) {
    if (list.command != command) continue;
    // Zeroed because an index fills only its first 4 bytes. For 0x10001 the request gives 4 bytes,
    // all 532 are relayed, and the answer overwrites the same 532 bytes before they are returned.
    std::vector<BYTE> block(list.size, 0);
    const DWORD wanted = list.payload == Payload::Index   ? sizeof(DWORD)
                         : list.payload == Payload::Block ? list.size
                                                          : 0;
    if (!RetrieveData(command, block.data(), wanted, &position, nullptr)) return 1;
    const DWORD result = RelayTraced(*console, target, command, list.code,
                                     block.empty() ? nullptr : block.data(), list.size);
    // A row with `returned` sends its block back even when the relay failed, so the console must
    // look at the result first.
    ReplyFormV(header, result, block.data(), list.returned ? list.size : 0);
    return 1;
  }

  switch (command) {
    case protocol::CMD_GET_EXCEPTION_PATTERN_LIST: {
      DWORD entries = 0;
      if (!RetrieveData(command, &entries, sizeof(entries), &position, nullptr)) return 1;
      if (entries == 0) {
        SetReplyResult(command, err::kProductEmptyList);
        return 1;
      }
      // The count comes from the request, so it is checked against what a reply can hold before
      // memory is taken for it.
      if (!ReplyFits(entries, kPatternEntry, sizeof(DWORD))) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<BYTE> block;
      try {
        // A count word followed by the entries: 3 entries give 4 + 3 * 28 = 88 bytes. The
        // std::size_t operand keeps the product from wrapping at 32 bits where std::size_t is
        // wider.
        block.assign(4 + std::size_t{entries} * kPatternEntry, 0);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      // The relayed block starts with the same count, and the whole block, count word included,
      // goes back to the console.
      std::memcpy(block.data(), &entries, sizeof(entries));
      const DWORD size = static_cast<DWORD>(block.size());
      const DWORD result =
          RelayTraced(*console, target, command, kGetPatternList, block.data(), size);
      ReplyFormV(header, result, block.data(), size);
      return 1;
    }
    case protocol::CMD_SET_EXCEPTION_PATTERN_LIST: {
      std::vector<BYTE> rest;
      try {
        // Whatever follows the target record is the new list, passed on without looking at its
        // structure. An empty rest is relayed as a null block of length 0.
        rest.assign(m_pRequest + position, m_pRequest + m_dwRequestLength);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      const DWORD result =
          RelayTraced(*console, target, command, kSetPatternList,
                      rest.empty() ? nullptr : rest.data(), static_cast<DWORD>(rest.size()));
      ReplyFormV(header, result, nullptr, 0);
      return 1;
    }
    case protocol::CMD_GET_EXCEPTION_PATTERN_LIST_NUMBER: {
      DWORD number = 0;
      const DWORD result = RelayTraced(*console, target, command, kGetPatternCount,
                                       reinterpret_cast<BYTE*>(&number), sizeof(number));
      // The number travels in the reply header's Count, with no data behind it. `header` is a
      // by-value copy, so the change stays within this reply.
      header.Count = number;
      ReplyFormV(header, result, nullptr, 0);
      return 1;
    }
    default:
      return ReplyUnknownCommand(header);
  }
}

}  // namespace vg::infohub
