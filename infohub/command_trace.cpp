// The command-result trace line of a served console command.
#include "infohub/command_trace.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using protocol::CommandCode;

// What a code's line carries after its name.
enum class Fields {
  // Codes without a row in kFamilies land here, and their line goes out without a field part.
  None,
  Name,              // Name=%s (wide name at 0)
  Handle,            // Handle=%08X
  Handle0x,          // Handle=0x%08X
  Num,               // Num=%d
  Message,           // Message=%s (wide text at 0)
  IndexLong,         // Index=%ld
  Day,               // Day=%d
  UserName,          // DWE_UserName=%s
  IndexUserName,     // Index=%d DWE_UserName=%s
  CategoryId,        // CategoryID=0x%08X
  Length,            // Length=%ld
  TimeId,            // TimeId=0x%08X
  Count,             // Count=%d
  Handle4,           // Handle=0x%04X
  // Two consecutive words: the handle at 0 and the count at 4.
  HandleRead,        // Handle=%08X Read=%ld
  Channel,           // channel=0x%08X
  // The mask is not next to the name; it is read at byte 196.
  NameMask,          // Name=%s Mask=0x%04X
  FullPath,          // FullPath=%s
  AllTypeExtension,  // bAllType=%d Extension=%s
  PlainText,         // %s
  PlainNumber,       // %d
};

// Both ends belong to the range, so a single code is written with first equal to last.
struct Range {
  CommandCode first;
  CommandCode last;
  Fields fields;
};

// The rows do not overlap, so their order has no effect on the result; they are grouped by field
// kind. A code that falls in a gap has no fields: 0x901C lies between the rows for 0x901B and
// 0x901D and gets Fields::None. Keep new rows free of overlap, because FamilyOf stops at the first
// match.
constexpr Range kFamilies[] = {
    {0x9001, 0x9001, Fields::Name},
    {0x9006, 0x900B, Fields::Name},
    {0x900D, 0x9013, Fields::Name},
    {0x9015, 0x901A, Fields::Name},
    {0x901F, 0x9020, Fields::Name},
    {0x9023, 0x9026, Fields::Name},
    {0x902A, 0x902C, Fields::Name},
    {0x902E, 0x902E, Fields::Name},
    {0xA033, 0xA034, Fields::Name},
    {0xA037, 0xA038, Fields::Name},
    {0xD009, 0xD009, Fields::Name},
    {0xD011, 0xD011, Fields::Name},
    {0x201B, 0x201C, Fields::Handle},
    {0x2023, 0x2023, Fields::Handle},
    {0x2027, 0x2029, Fields::Handle},
    {0xD003, 0xD008, Fields::Handle},
    {0xD012, 0xD012, Fields::Handle},
    {0xD014, 0xD01A, Fields::Handle},
    {0x6001, 0x6003, Fields::Handle0x},
    {0x6008, 0x600A, Fields::Handle0x},
    {0x6016, 0x6016, Fields::Handle0x},
    {0xD00D, 0xD00E, Fields::Handle0x},
    {0x1001, 0x1002, Fields::Num},
    {0x1004, 0x1004, Fields::Num},
    {0x9002, 0x9002, Fields::Num},
    {0x9004, 0x9004, Fields::Num},
    {0x9021, 0x9022, Fields::Num},
    {0xA031, 0xA031, Fields::Num},
    {0xA035, 0xA035, Fields::Num},
    {0xD001, 0xD001, Fields::Num},
    {0x1000D, 0x1000F, Fields::Num},
    {0x3016, 0x3019, Fields::Message},
    {0x301B, 0x301E, Fields::Message},
    {0x10001, 0x10001, Fields::IndexLong},
    {0x10003, 0x10003, Fields::IndexLong},
    {0x10005, 0x10005, Fields::IndexLong},
    {0x10013, 0x10013, Fields::IndexLong},
    {0x10016, 0x10016, Fields::IndexLong},
    {0x10023, 0x10023, Fields::IndexLong},
    {0x201F, 0x2020, Fields::Day},
    {0x202F, 0x2030, Fields::Day},
    {0x10018, 0x10018, Fields::UserName},
    {0x1001A, 0x1001B, Fields::UserName},
    {0x1001D, 0x1001D, Fields::UserName},
    {0x10019, 0x10019, Fields::IndexUserName},
    {0x1001C, 0x1001C, Fields::IndexUserName},
    {0x300D, 0x300F, Fields::CategoryId},
    {0x3013, 0x3015, Fields::Length},
    {0x6004, 0x6004, Fields::TimeId},
    {0x6007, 0x6007, Fields::TimeId},
    {0x600C, 0x600C, Fields::TimeId},
    {0x6013, 0x6014, Fields::Count},
    {0x6017, 0x6017, Fields::Count},
    {0x11111001, 0x11111003, Fields::Handle4},
    {0x201D, 0x201E, Fields::HandleRead},
    {0x3011, 0x3012, Fields::Channel},
    {0x901B, 0x901B, Fields::NameMask},
    {0x901D, 0x901D, Fields::NameMask},
    {0xF001, 0xF002, Fields::FullPath},
    {0x10010, 0x10011, Fields::AllTypeExtension},
    {0x11007, 0x11009, Fields::PlainText},
    {0x1100D, 0x1100D, Fields::PlainText},
    {0x12001, 0x12002, Fields::PlainNumber},
};

// Named codes that came after the trace's table: they get the default line.
constexpr CommandCode kNotInTrace[] = {
    0x20,   0x21,   0x22,   0x23,   0x24,   0x25,    0x1020,  0x1021,  0x1022,
    0x1024, 0x1025, 0x1026, 0x1027, 0x1028, 0x1029,  0x202A,  0x202B,  0x202C,
    0x202D, 0x202E, 0x6019, 0x601A, 0xE011, 0x11011, 0x11012, 0x11014,
};

// Bounds-checked reads out of the command's data block.
class Block {
 public:
  // A null pointer forces the length to 0, so the reads below fail their bounds test and never
  // touch the pointer. The bytes are borrowed, not copied, and must outlive the Block.
  Block(const void* data, DWORD length)
      : m_data(static_cast<const BYTE*>(data)), m_length(data ? length : 0) {}

  // Gives 0 when fewer than four bytes remain at the offset, so a short block still produces a
  // line.
  DWORD Word(DWORD offset) const {
    DWORD value = 0;
    // Testing the offset first keeps the unsigned subtraction from wrapping, and subtracting
    // avoids an overflow in offset + 4. With a length of 10 and an offset of 8, 2 bytes remain and
    // the value stays 0.
    if (offset <= m_length && m_length - offset >= sizeof(value)) {
      // Copied instead of read through a DWORD pointer, because the data may not be aligned for
      // one.
      std::memcpy(&value, m_data + offset, sizeof(value));
    }
    return value;
  }
  WORD Half(DWORD offset) const {
    WORD value = 0;
    if (offset <= m_length && m_length - offset >= sizeof(value)) {
      std::memcpy(&value, m_data + offset, sizeof(value));
    }
    return value;
  }
  // Needs no bounds test of its own: Half returns 0 past the end, which ends the text just as a
  // stored terminator does. A 5-byte block gives at most two characters, since the lone fifth byte
  // is not a whole unit.
  std::u16string Wide(DWORD offset, DWORD maxChars) const {
    std::u16string text;
    for (DWORD i = 0; i < maxChars; ++i) {
      const WORD unit = Half(offset + i * 2);
      if (unit == 0) break;
      text.push_back(static_cast<char16_t>(unit));
    }
    return text;
  }
  // Ends at a zero byte, at maxBytes or at the end of the block, whichever comes first, so a field
  // filled to its last byte needs no terminator.
  std::string Narrow(DWORD offset, DWORD maxBytes) const {
    std::string text;
    for (DWORD i = 0; i < maxBytes && offset + i < m_length; ++i) {
      const char c = static_cast<char>(m_data[offset + i]);
      if (c == 0) break;
      text.push_back(c);
    }
    return text;
  }

 private:
  const BYTE* m_data;
  DWORD m_length;
};

// Linear search with inclusive bounds; an unlisted code is not an error and simply has no fields.
Fields FamilyOf(CommandCode command) {
  for (const Range& range : kFamilies) {
    if (command >= range.first && command <= range.last) return range.fields;
  }
  return Fields::None;
}

// The length matters only for choosing the user name's offset; bounds are kept by the block
// itself. Labelled kinds never give an empty text: an empty block still yields "Name=" or
// "Handle=00000000". Apart from None, only PlainText can come back empty, and the caller relies on
// that to drop the separating space.
std::u16string FieldText(Fields fields, const Block& block, DWORD length) {
  using platform::formatWide;
  // The user block is 264 bytes with the name at 4, or 256 bytes with the name at 0.
  const DWORD userOffset = length >= 264 ? 4 : 0;
  switch (fields) {
    case Fields::None:
      return {};
    case Fields::Name:
      return formatWide(u"Name=%s", block.Wide(0, 48));
    case Fields::Handle:
      return formatWide(u"Handle=%08X", block.Word(0));
    case Fields::Handle0x:
      return formatWide(u"Handle=0x%08X", block.Word(0));
    case Fields::Num:
      return formatWide(u"Num=%d", block.Word(0));
    case Fields::Message:
      return formatWide(u"Message=%s", block.Wide(0, 1024));
    case Fields::IndexLong:
      return formatWide(u"Index=%ld", block.Word(0));
    case Fields::Day:
      return formatWide(u"Day=%d", block.Word(0));
    case Fields::UserName:
      return formatWide(u"DWE_UserName=%s", block.Narrow(userOffset, 256));
    case Fields::IndexUserName:
      // The index takes the first four bytes here, so the name is at 4 whatever the block's
      // length, unlike in UserName.
      return formatWide(u"Index=%d DWE_UserName=%s", block.Word(0), block.Narrow(4, 256));
    case Fields::CategoryId:
      return formatWide(u"CategoryID=0x%08X", block.Word(0));
    case Fields::Length:
      return formatWide(u"Length=%ld", block.Word(0));
    case Fields::TimeId:
      return formatWide(u"TimeId=0x%08X", block.Word(0));
    case Fields::Count:
      return formatWide(u"Count=%d", block.Word(0));
    case Fields::Handle4:
      // Four digits is a minimum width, not a mask: the whole 32-bit word is passed.
      return formatWide(u"Handle=0x%04X", block.Word(0));
    case Fields::HandleRead:
      return formatWide(u"Handle=%08X Read=%ld", block.Word(0), block.Word(4));
    case Fields::Channel:
      return formatWide(u"channel=0x%08X", block.Word(0));
    case Fields::NameMask:
      return formatWide(u"Name=%s Mask=0x%04X", block.Wide(0, 48), block.Word(196));
    case Fields::FullPath:
      return formatWide(u"FullPath=%s", block.Wide(0, 260));
    case Fields::AllTypeExtension:
      return formatWide(u"bAllType=%d Extension=%s", block.Word(0), block.Wide(4, 260));
    case Fields::PlainText:
      return formatWide(u"%s", block.Wide(0, 260));
    case Fields::PlainNumber:
      return formatWide(u"%d", block.Word(0));
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return {};
}

}  // namespace

// Works in two stages. Codes with a layout of their own return from the switch; the others get a
// name from the protocol table and their fields from FamilyOf and FieldText. A new code with an
// ordinary layout therefore needs a kFamilies row, not a case.
std::u16string FormatCommandResult(const char* serverName, DWORD command, const void* data,
                                   DWORD dataLength, LONG result) {
  using platform::formatWide;
  const Block block(data, dataLength);
  // A std::string must not be built from a null pointer, so a missing server name is shown as
  // empty brackets.
  const std::string server = serverName ? serverName : "";

  switch (command) {
    case protocol::CMD_UNKNOWN_COMMAND:
      // Prints the block's first word, which holds the code that was not recognised; the command
      // parameter would only show CMD_UNKNOWN_COMMAND itself.
      return formatWide(u"CMD_UNKNOWN_COMMAND Command=%08X [%ld]", block.Word(0), result);
    case protocol::CMD_GET_FILER_INFO:
      // Two adjacent 52-byte texts; the limit on the first keeps it from running into the second
      // when it has no terminator.
      return formatWide(u"[%s] CMD_GET_FILER_INFO ==> [%s][%s] [%ld]", server, block.Narrow(0, 52),
                        block.Narrow(52, 52), result);
    case protocol::CMD_GET_ALL_NOTIFY_CONFIG:
      return formatWide(u"[%s] CMD_GET_ALL_NOTIFY_CONFIG Method=%08X [%ld]", server, block.Word(0),
                        result);
    case protocol::CMD_SET_ALL_NOTIFY_CONFIG:
      return formatWide(u"[%s] CMD_SET_ALL_NOTIFY_CONFIG method=0x%08X [%ld]", server,
                        block.Word(0), result);
    case protocol::CMD_SET_NOTIFY_PAGER_CONFIG:
      return formatWide(u"[%s] CMD_SET_NOTIFY_PAGER_CONFIG %s, %s, [%ld]", server,
                        block.Narrow(530, 32), block.Narrow(596, 32), result);
    case protocol::CMD_SET_NOTIFY_CATEGORY:
      return formatWide(u"[%s] CMD_SET_NOTIFY_CATEGORY category=0x%08X [%ld]", server,
                        block.Word(0), result);
    case protocol::CMD_GET_MANUAL_SCAN_STATUS:
      // The word at offset 4 is skipped: the values printed come from 0, 8, 12 and 16.
      return formatWide(
          u"[%s] CMD_GET_MANUAL_SCAN_STATUS Handle=0x%08X bValid=%d Total=%ld Scanned=%ld[%ld]",
          server, block.Word(0), block.Word(8), block.Word(12), block.Word(16), result);
    case protocol::CMD_GET_TASK_APPLY_SERVER_LIST:
      // The brackets are literally empty here, even when a server name was given.
      return formatWide(u"[] CMD_GET_TASK_APPLY_SERVER_LIST Name=%s [%ld]", block.Wide(0, 48),
                        result);
    case protocol::CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST_NUMBERS:
      return formatWide(
          u"[%s] CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST_NUMBERS Name=%s size=%ld [%ld]", server,
          block.Wide(0, 48), block.Word(196), result);
    case protocol::CMD_GET_TASK_ITEM_TYPE:
      return formatWide(u"[%s] CMD_GET_TASK_ITEM_TYPE Name=%s Index=%d Mask=0x%04X [%ld]", server,
                        block.Wide(0, 48), block.Word(196), block.Word(200), result);
    case protocol::CMD_GET_SYSTEMDEFAULTLANGID:
      return formatWide(u"[%s] CMD_GET_SYSTEMDEFAULTLANGID =%d [%ld]", server, block.Word(0),
                        result);
    case protocol::CMD_PTWV_ROLLBACK:
      // Read as 16 bits: a two-byte block would give 0 through Word, which needs four bytes.
      return formatWide(u"[%s] CMD_PTWV_ROLLBACK Option=%d [%ld]", server, block.Half(0), result);
    case protocol::CMD_PTWV_DO_UPDATE:
      return formatWide(u"[%s] CMD_PTWV_DO_UPDATE dwRet[%ld]", server, result);
    case protocol::CMD_DELETE_ALL_NOTALLOW_TOWRITE_FOLDER:
      return formatWide(u"[%s] CMD_DELETE_ALL_NOTALLOW_TOWRITE_FOLDER  [%ld]", server, result);
    case protocol::CMD_LOGIN_AGENT:
      // The block is a registration: only its computer name is shown, never the password.
      return formatWide(u"[] CMD_LOGIN_AGENT %s [%ld]", block.Narrow(0, 52), result);
    default:
      break;
  }

  std::string_view name = protocol::commandName(command);
  // The trace shows this code under a different name from the protocol table's, so the replacement
  // has to come after the lookup.
  if (command == protocol::CMD_USER_INFO_OPEN) name = "CMD_OPEN_USER_INFO";
  // A code in kNotInTrace counts as unnamed even if the protocol table knows it: 0x1020 with
  // result 0 on server S gives "[S] Command=0x00001020 [0]".
  const bool named = !name.empty() && std::find(std::begin(kNotInTrace), std::end(kNotInTrace),
                                                command) == std::end(kNotInTrace);
  if (!named) return formatWide(u"[%s] Command=0x%08X [%ld]", server, command, result);
  const std::u16string fields = FieldText(FamilyOf(command), block, dataLength);
  // A separate format, so that an empty field text does not leave two spaces before the result.
  if (fields.empty()) return formatWide(u"[%s] %s [%ld]", server, std::string(name), result);
  return formatWide(u"[%s] %s %s [%ld]", server, std::string(name), fields, result);
}

}  // namespace vg::infohub
