// Group 0xD000: the file system of one scan server, each command relayed as one remote-file
// request through the requesting console's context; the drive and search commands aimed at the
// information server itself are answered from this machine's drives and searches.
#include <cstring>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/file_find.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;
namespace cmd = protocol;

constexpr DWORD kDriveRecordSize = sizeof(DriveRecord);
constexpr DWORD kAnyAttributes = 0xFFFFFFFF;
constexpr DWORD kFolderAttributes = 0x10;
constexpr DWORD kInvalidHandleWord = 0xFFFFFFFF;

// What the information server does itself for a command aimed at its own machine.
enum class Local { None, First, Next, Close };

struct RemoteFileCommand {
  DWORD command;
  DWORD rpcCode;
  DWORD requestSize;  // the block after the target
  DWORD relaySize;    // bytes relayed (from the block's start, or `relayOffset`)
  DWORD relayOffset;
  DWORD replyOffset;  // the reply block: bytes of the block from here
  DWORD replySize;
  Local local;
  DWORD filter;
};

// The search blocks: the handle word, then the pattern or the find data; the extended form adds
// padding and a 64-bit handle at 600.
constexpr DWORD kFindSize = 4 + sizeof(platform::FindData);
constexpr DWORD kFindExSize = 608;
constexpr DWORD kFindExHandle = 600;

constexpr RemoteFileCommand kCommands[] = {
    {cmd::CMD_FIND_FIRST_FILE, 0x20008, kFindSize, kFindSize, 0, 0, kFindSize, Local::First,
     kAnyAttributes},
    {cmd::CMD_FIND_NEXT_FILE, 0x20009, kFindSize, kFindSize, 0, 0, kFindSize, Local::Next,
     kAnyAttributes},
    {cmd::CMD_FIND_CLOSE, 0x2000A, kFindSize, 4, 0, 0, 0, Local::Close, 0},
    {cmd::CMD_CREATE_FILE, 0x20001, 540, 540, 0, 0, 4, Local::None, 0},
    {cmd::CMD_CLOSE_FILE_HANDLE, 0x20002, 4, 4, 0, 0, 0, Local::None, 0},
    {cmd::CMD_READ_FILE, 0x20003, 4104, 4104, 0, 0, 4104, Local::None, 0},
    {cmd::CMD_DELETE_FILE, 0x20005, 520, 520, 0, 0, 0, Local::None, 0},
    {cmd::CMD_REMOTE_COPY_FILE, 0x2000D, 1044, 1044, 0, 0, 0, Local::None, 0},
    {cmd::CMD_COPY_FILE, 0x20006, 1040, 1040, 0, 0, 0, Local::None, 0},
    {cmd::CMD_MOVE_FILE, 0x20007, 1040, 1040, 0, 0, 0, Local::None, 0},
    {cmd::CMD_FIND_FIRST_DIR, 0x20010, kFindSize, kFindSize, 0, 0, kFindSize, Local::First,
     kFolderAttributes},
    {cmd::CMD_FIND_NEXT_DIR, 0x20011, kFindSize, kFindSize, 0, 0, kFindSize, Local::Next,
     kFolderAttributes},
    {cmd::CMD_MOVE_LOCAL_FILE, 0x30048, 1040, 1040, 0, 0, 0, Local::None, 0},
    {cmd::CMD_COPY_LOCAL_FILE, 0x30049, 1040, 1040, 0, 0, 0, Local::None, 0},
    {cmd::CMD_DELETE_LOCAL_FILE, 0x3004A, 520, 520, 0, 0, 0, Local::None, 0},
    {cmd::CMD_WRITE_FILE, 0x20004, 4104, 4104, 0, 0, 4104, Local::None, 0},
    {cmd::CMD_CREATE_FILE_EX, 0x20014, 552, 552, 0, 544, 8, Local::None, 0},
    {cmd::CMD_CLOSE_FILE_HANDLE_EX, 0x20015, 8, 8, 0, 0, 0, Local::None, 0},
    {cmd::CMD_READ_FILE_EX, 0x20016, 4112, 4112, 0, 0, 4112, Local::None, 0},
    {cmd::CMD_WRITE_FILE_EX, 0x20017, 4112, 4112, 0, 0, 4112, Local::None, 0},
    {cmd::CMD_FIND_FIRST_FILE_EX, 0x20018, kFindExSize, kFindExSize, 0, 0, kFindExSize,
     Local::First, kAnyAttributes},
    {cmd::CMD_FIND_NEXT_FILE_EX, 0x20019, kFindExSize, kFindExSize, 0, 0, kFindExSize, Local::Next,
     kAnyAttributes},
    {cmd::CMD_FIND_CLOSE_EX, 0x2001A, kFindExSize, 8, kFindExHandle, 0, 0, Local::Close, 0},
};

const RemoteFileCommand* FindCommand(DWORD command) {
  for (const RemoteFileCommand& entry : kCommands) {
    if (entry.command == command) return &entry;
  }
  return nullptr;
}

// One search request on this machine's searches over a search block (handle word at 0, pattern
// or find data at 4; the extended form's 64-bit handle at 600).
DWORD ServeLocalSearch(const RemoteFileCommand& entry, std::vector<BYTE>& block) {
  COS& os = g_DataMan->OS();
  DWORD handle = 0;
  std::memcpy(&handle, block.data(), 4);
  platform::FindData data{};
  switch (entry.local) {
    case Local::First: {
      // The pattern: wide text at the start of the find-data part, ended within it.
      std::u16string pattern;
      const WCHAR* text = reinterpret_cast<const WCHAR*>(block.data() + 4);
      WCHAR character = 0;
      for (std::size_t i = 0; i < kMaxPath; ++i) {
        std::memcpy(&character, text + i, sizeof(character));
        if (character == 0) break;
        pattern.push_back(character);
      }
      handle = kInvalidHandleWord;
      const DWORD result = os.FindFirstEntry(&handle, pattern.c_str(), entry.filter, &data);
      std::memcpy(block.data(), &handle, 4);
      std::memcpy(block.data() + 4, &data, sizeof(data));
      if (block.size() == kFindExSize) {
        // The id sign-extended, as a 32-bit program's handle widens.
        const std::uint64_t wide = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(static_cast<std::int32_t>(handle)));
        std::memcpy(block.data() + kFindExHandle, &wide, 8);
      }
      return result;
    }
    case Local::Next: {
      const DWORD result = os.FindNextEntry(handle, entry.filter, &data);
      std::memcpy(block.data() + 4, &data, sizeof(data));
      return result;
    }
    case Local::Close:
      return os.CloseFind(handle);
    case Local::None:
      break;
  }
  return err::kInvalidParameter;
}

}  // namespace

DWORD CReqObject::DoRemoteFile(structCommandHeader header) {
  const DWORD command = header.Command;
  DWORD position = kHeaderSize;
  structServerName target{};
  if (!RetrieveData(command, &target, sizeof(target), &position, nullptr)) return 1;
  CConsoleInfo* console = FindSession(header);
  if (console == nullptr) {
    (void)ReplyError(command, err::kProductConsoleNotRegistered, nullptr);
    return 1;
  }
  if (command < cmd::CMD_GET_DRIVE_LIST_NUM || command > cmd::CMD_FIND_CLOSE_EX) {
    return ReplyUnknownCommand(header);
  }
  const std::string name = ServerNameText(target);
  const bool self = target.ServerType == kServerTypeInformationServer;
  m_pReply->length = 0;

  // Commands answered in the header's Count alone.
  if (command == cmd::CMD_GET_DRIVE_LIST_NUM || command == cmd::CMD_GET_DRIVE_LIST ||
      command == cmd::CMD_GET_SYSTEMDEFAULTLANGID) {
    DWORD count = header.Count;
    DWORD result = err::kSuccess;
    if (command == cmd::CMD_GET_SYSTEMDEFAULTLANGID) {
      result = RelayCommand(*console, target, 0x20013, reinterpret_cast<BYTE*>(&count), 4);
    } else if (self) {
      result = g_DataMan->OS().GetDriveList(nullptr, &count);
    } else {
      result = RelayCommand(*console, target, 0x2000E, reinterpret_cast<BYTE*>(&count), 4);
    }
    header.Count = count;
    if (command != cmd::CMD_GET_DRIVE_LIST) {
      TraceCommandResult(name.c_str(), command, &count, 4, static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }
    if (result != err::kSuccess || count == 0) {
      header.Count = 0;
      TraceCommandResult(name.c_str(), command, nullptr, 0, static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }
    // The count may come from a scan server: the list must fit a reply.
    if (!ReplyFits(count, kDriveRecordSize)) {
      (void)ReplyError(command, err::kProductOutOfMemory, nullptr);
      return 1;
    }
    std::vector<BYTE> list;
    try {
      list.assign(std::size_t{count} * kDriveRecordSize, 0);
    } catch (const std::bad_alloc&) {
      (void)ReplyError(command, err::kProductOutOfMemory, nullptr);
      return 1;
    }
    DWORD filled = count;
    result =
        self
            ? g_DataMan->OS().GetDriveList(reinterpret_cast<DriveRecord*>(list.data()), &filled)
            : RelayCommand(*console, target, 0x2000F, list.data(), static_cast<DWORD>(list.size()));
    TraceCommandResult(name.c_str(), command, list.data(), static_cast<DWORD>(list.size()),
                       static_cast<LONG>(result));
    ReplyFormV(header, result, list.data(), static_cast<DWORD>(list.size()));
    return 1;
  }

  const RemoteFileCommand* entry = FindCommand(command);
  if (entry == nullptr) return ReplyUnknownCommand(header);
  std::vector<BYTE> block(entry->requestSize);
  if (!RetrieveData(command, block.data(), entry->requestSize, &position, nullptr)) return 1;
  DWORD result = err::kSuccess;
  if (self && entry->local != Local::None) {
    result = ServeLocalSearch(*entry, block);
  } else {
    result = RelayCommand(*console, target, entry->rpcCode, block.data() + entry->relayOffset,
                          entry->relaySize);
  }
  const BYTE* reply = block.data() + entry->replyOffset;
  TraceCommandResult(name.c_str(), command, reply, entry->replySize, static_cast<LONG>(result));
  ReplyFormV(header, result, reply, entry->replySize);
  return 1;
}

}  // namespace vg::infohub
