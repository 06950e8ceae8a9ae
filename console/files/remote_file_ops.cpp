// The quarantine tool's remote-file operations over the console core's command layer.
#include "console/files/remote_file_ops.h"

#include <algorithm>
#include <cstring>

#include "console/channel/command_channel.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Windows scan servers get the _Ex set; every other type the old set.
bool extended(const nodelink::structServerName& server) {
  return server.ServerType == nodelink::kServerTypeWindows;
}

// One request: Count 1, the server record, then the block; the reply's Result (the layer's
// own failures included). Only the open requests are sent again after a time-out.
DWORD ask(DWORD code, const nodelink::structServerName& server, const void* in, std::size_t inSize,
          void* out, std::size_t outSize, bool retryOnTimeout = false) {
  DWORD result = kResultNotResponding;
  DWORD replyCount = 0;
  (void)IOCommand(code, nullptr, 1, &replyCount, {&server, static_cast<DWORD>(sizeof(server))},
                  {in, static_cast<DWORD>(inSize)}, {}, {out, static_cast<DWORD>(outSize)}, {},
                  &result, retryOnTimeout ? 1 : 0, 0, 0);
  return result;
}

// The path as the request's wide field holds it: false when it does not fit with its terminator.
bool widePath(const std::string& path, WCHAR (&field)[kRemotePathChars]) {
  const std::u16string wide = platform::toUtf16(path);
  if (wide.size() >= kRemotePathChars) return false;
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, wide.data(), wide.size() * sizeof(char16_t));
  return true;
}

DWORD open(const nodelink::structServerName& server, const std::string& path, DWORD access,
           DWORD share, DWORD disposition, DWORD attributes, std::uint64_t& handle) {
  handle = kRemoteInvalidHandle;
  RPCPARAM_OS_CreateFile_Ex block{};
  if (!widePath(path, block.base.szFileName)) return kRemotePathTooLong;
  block.base.dwDesiredAccess = access;
  block.base.dwShareMode = share;
  block.base.dwCreationDisposition = disposition;
  block.base.dwFlagsAndAttributes = attributes;
  // The reply: the _Ex set's llFile, or the old set's handle word with the upper half 0.
  std::uint64_t reply = 0;
  const bool ex = extended(server);
  const DWORD result =
      ask(ex ? CMD_CREATE_FILE_EX : CMD_CREATE_FILE, server, &block,
          ex ? sizeof(block) : kRemoteCreateOldSendSize, &reply, sizeof(reply), true);
  if (result == 0) handle = reply;
  return result;
}

int fold(DWORD result) {
  return result == 0 ? 0 : -1;
}

int find(DWORD exCode, DWORD oldCode, const nodelink::structServerName& server,
         RPCPARAM_OS_FindFile_Ex& block, bool reply) {
  const bool ex = extended(server);
  const std::size_t size = ex ? sizeof(block) : kRemoteFindOldSendSize;
  if (!reply) return fold(ask(ex ? exCode : oldCode, server, &block, size, nullptr, 0));
  // The reply lands in a copy, so a failure leaves the caller's block as it was.
  RPCPARAM_OS_FindFile_Ex answer{};
  const DWORD result = ask(ex ? exCode : oldCode, server, &block, size, &answer, size);
  if (result != 0) return -1;
  // The old set's reply ends before the handle: the caller's stays.
  if (!ex) answer.llFile = block.llFile;
  block = answer;
  return 0;
}

}  // namespace

int RemoteFindFirst(const nodelink::structServerName& server, RPCPARAM_OS_FindFile_Ex& block) {
  return find(CMD_FIND_FIRST_FILE_EX, CMD_FIND_FIRST_FILE, server, block, true);
}

int RemoteFindNext(const nodelink::structServerName& server, RPCPARAM_OS_FindFile_Ex& block) {
  return find(CMD_FIND_NEXT_FILE_EX, CMD_FIND_NEXT_FILE, server, block, true);
}

int RemoteFindClose(const nodelink::structServerName& server, RPCPARAM_OS_FindFile_Ex& block) {
  return find(CMD_FIND_CLOSE_EX, CMD_FIND_CLOSE, server, block, false);
}

DWORD RemoteOpenForRead(const nodelink::structServerName& server, const std::string& path,
                        std::uint64_t& handle) {
  if (extended(server))  // GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL
    return open(server, path, 0x80000000u, 1, 3, 0x80, handle);
  return open(server, path, 0x200, 0x40, 0, 0x100, handle);
}

DWORD RemoteCreateForWrite(const nodelink::structServerName& server, const std::string& path,
                           std::uint64_t& handle) {
  if (extended(server))  // GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, normal
    return open(server, path, 0xC0000000u, 1, 1, 0x80, handle);
  return open(server, path, 0x262, 0x40, 0x20, 0x180, handle);
}

RPCPARAM_OS_FileData remoteDataBlock(std::uint64_t handle) {
  RPCPARAM_OS_FileData block{};
  block.dwFile = static_cast<DWORD>(handle);
  block.llFile = handle;
  return block;
}

DWORD RemoteRead(const nodelink::structServerName& server, RPCPARAM_OS_FileData& block) {
  block.dwBytes = kRemoteFileDataBytes;
  const bool ex = extended(server);
  // The whole block goes out (the old set's server reads its first 4104 bytes); the reply
  // lands in a copy so that a failure changes nothing but the count.
  RPCPARAM_OS_FileData answer{};
  const DWORD result = ask(ex ? CMD_READ_FILE_EX : CMD_READ_FILE, server, &block, sizeof(block),
                           &answer, sizeof(answer));
  if (result != 0) {
    block.dwBytes = 0;
    return result;
  }
  // A count beyond the block would make the caller use bytes that never came.
  if (answer.dwBytes > kRemoteFileDataBytes) {
    block.dwBytes = 0;
    return kResultNotResponding;
  }
  std::memcpy(block.Data, answer.Data, answer.dwBytes);
  block.dwBytes = answer.dwBytes;
  return 0;
}

DWORD RemoteWrite(const nodelink::structServerName& server, RPCPARAM_OS_FileData& block) {
  if (block.dwBytes > kRemoteFileDataBytes) return 87;  // ERROR_INVALID_PARAMETER; nothing sent
  const bool ex = extended(server);
  RPCPARAM_OS_FileData answer{};
  const DWORD result = ask(ex ? CMD_WRITE_FILE_EX : CMD_WRITE_FILE, server, &block, sizeof(block),
                           &answer, sizeof(answer));
  if (result != 0) return result;
  // Fewer bytes written than asked is a failed write: the file would miss the rest.
  if (answer.dwBytes != block.dwBytes) return 112;  // ERROR_DISK_FULL
  return 0;
}

int RemoteClose(const nodelink::structServerName& server, std::uint64_t handle) {
  // Both sets send the 8-byte handle; the old set's server uses its low half.
  return fold(ask(extended(server) ? CMD_CLOSE_FILE_HANDLE_EX : CMD_CLOSE_FILE_HANDLE, server,
                  &handle, sizeof(handle), nullptr, 0));
}

int RemoteDelete(const nodelink::structServerName& server, const std::string& path) {
  WCHAR field[kRemotePathChars];
  if (!widePath(path, field)) return -1;
  return fold(ask(CMD_DELETE_FILE, server, field, sizeof(field), nullptr, 0));
}

bool setRemoteFindPattern(RPCPARAM_OS_FindFile_Ex& block, const std::u16string& pattern) {
  // The pattern stands where the find data begins; it must end within the name's 260 places
  // so that a server reading it as a path stops in time.
  if (pattern.size() >= kRemotePathChars) return false;
  std::memset(&block.base.FindData, 0, sizeof(block.base.FindData));
  std::memcpy(&block.base.FindData, pattern.data(), pattern.size() * sizeof(char16_t));
  return true;
}

std::u16string remoteFoundName(const RPCPARAM_OS_FindFile_Ex& block) {
  const auto& name = block.base.FindData.cFileName;
  return std::u16string(std::begin(name), std::find(std::begin(name), std::end(name), u'\0'));
}

}  // namespace vg::console
