// The composite transfers of CGdRpcClient: download and upload through the remote-file requests.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/rpc_func_num.h"

namespace {

using vg::BYTE;
using vg::DWORD;
using vg::rpc::RPCPARAM_OS_CreateFile;
using vg::rpc::RPCPARAM_OS_FileData;
using vg::rpc::RPCPARAM_OS_FilePair;

// Copies one file between the scan server and this machine through the remote create, read, write
// and close requests. The caller's buffer holds a path pair; the remote file is opened first, then
// the local one, and data moves in blocks until a read brings nothing. Both ends are closed on
// failure too, and the first error met is the one returned. An upload closes the remote file with
// repeated tries, a download with a single one.
constexpr DWORD kGenericRead = 0x80000000;
constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenExisting = 3;
constexpr DWORD kNormal = 0x80;
constexpr DWORD kDefaultCloseTimeout = 180;

// The transfer record from the caller's buffer (its paths cut at their terminators).
bool readPair(const BYTE* buffer, DWORD size, RPCPARAM_OS_FilePair& pair) {
  if (buffer == nullptr || size < sizeof pair) return false;
  std::memcpy(&pair, buffer, sizeof pair);
  // The last character is forced to zero, so the later conversion of the path cannot run past its
  // field.
  pair.serverPath[vg::kMaxPath - 1] = 0;
  pair.localPath[vg::kMaxPath - 1] = 0;
  return true;
}

std::string localPath(const RPCPARAM_OS_FilePair& pair) {
  return vg::platform::nativePath(vg::platform::toUtf8(std::u16string_view(pair.localPath)));
}

RPCPARAM_OS_CreateFile openBlock(const RPCPARAM_OS_FilePair& pair, DWORD access, DWORD share,
                                 DWORD disposition) {
  RPCPARAM_OS_CreateFile block{};
  std::memcpy(block.szFileName, pair.serverPath, sizeof block.szFileName);
  block.dwDesiredAccess = access;
  block.dwShareMode = share;
  block.dwCreationDisposition = disposition;
  block.dwFlagsAndAttributes = kNormal;
  return block;
}

// Writes every byte: 0, or the system error.
DWORD writeAll(int descriptor, const BYTE* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(descriptor, bytes, count);
    // A signal can interrupt the write before any byte is taken; the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return vg::err::fromErrno(errno);
    // A write that takes nothing is reported as a full disk; going on would loop forever.
    if (written == 0) return vg::err::fromErrno(ENOSPC);
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

DWORD closeTimeoutSeconds() {
  auto rpcKey = vg::rpc::detail::openHomeKey(vg::rpc::detail::kHomeKeyRpc);
  if (!rpcKey) return kDefaultCloseTimeout;
  const DWORD value = rpcKey->dwordValue(std::u16string_view(u"CloseRemoteFileTimeout"))
                          .valueOr(kDefaultCloseTimeout);
  // Values outside 60 to 600 seconds give the default, not the nearest limit: 59 and 601 both
  // become 180, while 600 is kept.
  return value < 60 || value > 600 ? kDefaultCloseTimeout : value;
}

}  // namespace

DWORD CGdRpcClient::downloadFile(BYTE* buffer, DWORD size, bool keepDurable) {
  RPCPARAM_OS_FilePair pair;
  if (!readPair(buffer, size, pair)) return vg::err::kInvalidParameter;
  auto open = openBlock(pair, kGenericRead, 7, kOpenExisting);
  if (DWORD opened = IO(vg::rpc::RPCFN_OS_CreateFile, reinterpret_cast<BYTE*>(&open), sizeof open);
      opened != 0)
    return opened;
  DWORD handle = open.dwFile;
  // Opened only after the remote file, because O_TRUNC empties an existing local file: if the
  // source cannot be opened, the old copy survives.
  const int local = ::open(localPath(pair).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (local < 0) {
    const DWORD error = vg::err::fromErrno(errno);
    (void)IO(vg::rpc::RPCFN_OS_CloseHandle, reinterpret_cast<BYTE*>(&handle), sizeof handle);
    return error;
  }
  // The first failure is the result: a copy cut short must never count as whole.
  DWORD failure = 0;
  auto data = std::make_unique<RPCPARAM_OS_FileData>();
  for (;;) {
    std::memset(data.get(), 0, sizeof *data);
    data->dwFile = open.dwFile;
    // Going out this is the number of bytes wanted; in the reply it is the number read.
    data->dwBytes = sizeof data->Data;
    failure = IO(vg::rpc::RPCFN_OS_ReadFile, reinterpret_cast<BYTE*>(data.get()),
                 vg::rpc::kFileDataOldBytes);
    if (failure != 0) break;
    // The count comes from the server, so it is held to the size of the block before it is used as
    // a length.
    const DWORD count = std::min<DWORD>(data->dwBytes, sizeof data->Data);
    // A successful read of no bytes marks the end of the file.
    if (count == 0) break;
    failure = writeAll(local, data->Data, count);
    if (failure != 0) break;
  }
  // The caller deletes the source next: the copy must be on disk first.
  if (failure == 0 && keepDurable && ::fdatasync(local) != 0) failure = vg::err::fromErrno(errno);
  const DWORD closed =
      IO(vg::rpc::RPCFN_OS_CloseHandle, reinterpret_cast<BYTE*>(&handle), sizeof handle);
  if (failure == 0) failure = closed;
  // Closing can report a late write error, so it counts as a failure unless an earlier one is
  // already kept.
  if (::close(local) != 0 && failure == 0) failure = vg::err::fromErrno(errno);
  return failure;
}

DWORD CGdRpcClient::uploadFile(BYTE* buffer, DWORD size) {
  RPCPARAM_OS_FilePair pair;
  if (!readPair(buffer, size, pair)) return vg::err::kInvalidParameter;
  auto open = openBlock(pair, kGenericWrite, 0, kCreateAlways);
  if (DWORD opened = IO(vg::rpc::RPCFN_OS_CreateFile, reinterpret_cast<BYTE*>(&open), sizeof open);
      opened != 0)
    return opened;
  const int local = ::open(localPath(pair).c_str(), O_RDONLY | O_CLOEXEC);
  if (local < 0) {
    const DWORD error = vg::err::fromErrno(errno);
    DWORD handle = open.dwFile;
    (void)IO(vg::rpc::RPCFN_OS_CloseHandle, reinterpret_cast<BYTE*>(&handle), sizeof handle);
    return error;
  }
  DWORD failure = 0;
  auto data = std::make_unique<RPCPARAM_OS_FileData>();
  for (;;) {
    std::memset(data.get(), 0, sizeof *data);
    data->dwFile = open.dwFile;
    const ssize_t got = ::read(local, data->Data, sizeof data->Data);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = vg::err::fromErrno(errno);
    // Leaves the loop both at the end of the file, with failure still 0, and after a read error,
    // with failure just set.
    if (got <= 0) break;
    data->dwBytes = static_cast<DWORD>(got);
    failure = IO(vg::rpc::RPCFN_OS_WriteFile, reinterpret_cast<BYTE*>(data.get()),
                 vg::rpc::kFileDataOldBytes);
    if (failure != 0) break;
  }
  const DWORD closed = closeRemoteWithRetry(open.dwFile);
  // A failed close makes the upload fail even when each block was written.
  if (failure == 0) failure = closed;
  if (::close(local) != 0 && failure == 0) failure = vg::err::fromErrno(errno);
  return failure;
}

// Tries to close twice at once, then every 3 seconds until the timeout. With the default of 180 it
// tries again at 3, 6 and so on up to 180, and gives up at 183, after 62 tries in all. The result
// is that of the last try.
DWORD CGdRpcClient::closeRemoteWithRetry(DWORD openHandle) {
  DWORD handle = openHandle;
  DWORD result = IO(vg::rpc::RPCFN_OS_CloseHandle, reinterpret_cast<BYTE*>(&handle), sizeof handle);
  if (result == 0) return 0;
  // Read only after a first failure, so a normal close does not touch the settings.
  const DWORD timeout = closeTimeoutSeconds();
  handle = openHandle;
  result = IO(vg::rpc::RPCFN_OS_CloseHandle, reinterpret_cast<BYTE*>(&handle), sizeof handle);
  for (DWORD elapsed = 0; result != 0;) {
    vg::platform::clock().sleepFor(std::chrono::seconds(3));
    // Counts only the pauses, not the time spent in the requests, so the real wait can be longer
    // than the timeout.
    elapsed += 3;
    vg::rpc::clnTrace(vg::rpc::kTraceError, "#82994: Close Remote File Timeout[%d] [%d]", elapsed,
                      result);
    if (elapsed > timeout) break;
    // The request works on this variable in place, so the handle is set again before another try.
    handle = openHandle;
    result = IO(vg::rpc::RPCFN_OS_CloseHandle, reinterpret_cast<BYTE*>(&handle), sizeof handle);
  }
  return result;
}
