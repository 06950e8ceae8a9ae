// The old interface's emulation: routing by group, the event-backs, the remote-file group and
// the administration requests, carried out with the old procedures.
#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/transport.h"
#include "platform/eventlog/message_catalogue.h"
#include "protocol/server_info_records.h"
#include "rpc/all_config.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/client/old_emulation.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/rpc_func_num.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace err = vg::err;
namespace old = vg::rpc::old;
namespace proc = vg::rpc::old::proc;
using old::Field;
using vg::rpc::old_emulation::putWide;
using vg::rpc::old_emulation::wideAt;
using vg::rpc::old_emulation::word;
using vg::rpc::old_emulation::putWord;

// The outbreak-prevention policy is in force on this machine: no remote uninstall.
constexpr DWORD kPolicyInForce = 0x20120121;
// The three codes below are the Win32 values ERROR_INVALID_HANDLE, ERROR_NO_MORE_FILES and
// ERROR_HANDLE_EOF. The old replies used here report failure as a zero or false result, so the
// dispatcher picks one of these codes for its caller.
constexpr DWORD kHandleFailed = 6;
constexpr DWORD kNoMoreFiles = 18;
constexpr DWORD kHandleEof = 38;
// Counted in characters. A root such as "C:\" takes 4 with its terminator, so 26 drive letters
// need 104 characters and a closing null.
constexpr DWORD kDriveTextCapacity = 126;
// 20 UTF-16 characters of root text (bytes 0 to 39), then the drive type as a 32-bit word at 40.
constexpr DWORD kDriveRecordBytes = 44;
// The search handle at 0, then the find data at 4.
constexpr DWORD kFindRecordBytes = 4 + old::kFindDataBytes;


// Procedure 27 with room for `capacity` characters: the characters it reports (0 for none) and
// the strings; a reply longer than asked is 1726.
vg::Expected<std::pair<DWORD, std::vector<BYTE>>> driveStrings(old::OldServer& server,
                                                               DWORD capacity) {
  // The reply holds the string bytes first and the character count second.
  auto reply = server.call(proc::kLogicalDriveStrings, {Field::u32(capacity)});
  if (!reply) return vg::fail(reply.code());
  const DWORD characters = static_cast<DWORD>((*reply)[1].number);
  auto& strings = (*reply)[0].bytes;
  // The capacity is in characters and the reply in bytes: room for 126 characters accepts at most
  // 252 bytes. Callers copy or walk these bytes relying on this limit.
  if (strings.size() > std::size_t{capacity} * 2) return vg::fail(err::kRpcCallFailed);
  // A count above the capacity is passed on, because it tells the caller that its room was too
  // small. A count within the capacity must be backed by data: 8 characters with only 10 bytes is
  // refused, since 16 are needed.
  if (characters <= capacity && std::size_t{characters} * 2 > strings.size())
    return vg::fail(err::kRpcCallFailed);
  return std::pair{characters, std::move(strings)};
}

// The 20 sent ahead of the root is its capacity in characters, the same width as the text field of
// a drive record.
vg::Expected<DWORD> driveType(old::OldServer& server, std::u16string root) {
  return server.callResult(proc::kDriveType, {Field::u32(20), Field::wide(std::move(root))});
}

// Procedure 25 into the find data at 4: the boolean result.
vg::Expected<DWORD> findNext(old::OldServer& server, BYTE* buffer) {
  // The handle is taken from the start of the buffer, where the find-first request left it.
  auto reply = server.call(proc::kFindNext, {Field::u32(word(buffer, 0)),
                                             Field::u32(old::kFindDataBytes)});
  if (!reply) return vg::fail(reply.code());
  // When the search has ended the buffer keeps the previous entry, so callers must go by the
  // result and not by the data.
  if ((*reply)[1].number != 0)
    std::memcpy(buffer + 4, (*reply)[0].bytes.data(), old::kFindDataBytes);
  return static_cast<DWORD>((*reply)[1].number);
}

// The word at 4 is the first of the find data, the file attributes, and 0x10 is
// FILE_ATTRIBUTE_DIRECTORY.
bool isFolder(const BYTE* buffer) {
  return (word(buffer, 4) & 0x10) != 0;
}

}  // namespace

// The upper 16 bits of the code choose the group: 0x30501 >> 16 is 3, the engine group. The result
// is 0 or an error code, and output goes back through the same buffer that carried the input.
DWORD CGdRpcClient::OldRpcIO(DWORD code, BYTE* buffer, DWORD size) {
  if (m_hBinding == nullptr) return err::kRpcInvalidBinding;
  auto& binding = *static_cast<vg::platform::rpc::RpcBinding*>(m_hBinding);
  // Code 0 is the ping. It is answered before the buffer check because it uses neither buffer nor
  // size.
  if (code == 0) return vg::platform::rpc::callOldRpcPing(binding);
  // A null buffer is accepted with size 0, so a handler has to check the size before it touches
  // the buffer.
  if (buffer == nullptr && size != 0) return err::kInvalidParameter;
  switch (code >> 16) {
    case 0x2:
      return OldRpcNTOSDispatch(code, buffer, size);
    case 0x3:
      return OldRpcEngineDispatch(code, buffer, size);
    case 0xA:
      return OldRpcOtherDispatch(code, buffer, size);
    case 0x1F:
      return OldRpcEventBackDispatch(code);
    default:
      return err::kRpcCannotSupport;
  }
}

// The one accepted code succeeds at once, without a call to the server.
DWORD CGdRpcClient::OldRpcEventBackDispatch(DWORD code) {
  return code == 0x1F0001 ? 0 : err::kRpcCannotSupport;
}

// Requests use the caller's record in place: the input is read from it and the output written over
// it. The size is checked before the record is read. A call that fails in transport usually
// returns its own code, while an operation the server refuses is turned into a fixed code or an
// invalid handle.
DWORD CGdRpcClient::OldRpcNTOSDispatch(DWORD code, BYTE* buffer, DWORD size) {
  old::OldServer server(*static_cast<vg::platform::rpc::RpcBinding*>(m_hBinding));
  auto needs = [&](DWORD bytes) { return size >= bytes; };
  switch (code) {
    case vg::rpc::RPCFN_OS_CreateFile: {
      if (!needs(sizeof(vg::rpc::RPCPARAM_OS_CreateFile))) return err::kInvalidParameter;
      auto* record = reinterpret_cast<vg::rpc::RPCPARAM_OS_CreateFile*>(buffer);
      // The path starts at 4, after the handle field, and is preceded by its capacity of 260
      // characters. The numbers follow the argument order of Win32 CreateFile, with security
      // attributes and template sent as 0.
      auto handle = server.callResult(
          proc::kCreateFile,
          {Field::u32(260), Field::wide(wideAt(buffer + 4, vg::kMaxPath)),
           Field::u32(record->dwDesiredAccess), Field::u32(record->dwShareMode), Field::u32(0),
           Field::u32(record->dwCreationDisposition), Field::u32(record->dwFlagsAndAttributes),
           Field::u32(0)});
      if (!handle) return handle.code();
      // A refused open still returns 0. The caller learns of it from the invalid handle value in
      // dwFile, so the return code alone is not enough.
      record->dwFile = *handle == 0 ? old::kInvalidHandleValue : *handle;
      return 0;
    }
    case vg::rpc::RPCFN_OS_CloseHandle: {
      if (!needs(4)) return err::kInvalidParameter;
      auto closed = server.callResult(proc::kCloseFile, {Field::u32(word(buffer, 0))});
      if (!closed) return closed.code();
      return *closed != 0 ? 0 : kHandleFailed;
    }
    case vg::rpc::RPCFN_OS_ReadFile: {
      // The old set's block ends with its count: the 64-bit handle after it is not sent.
      if (!needs(vg::rpc::kFileDataOldBytes)) return err::kInvalidParameter;
      auto* block = reinterpret_cast<vg::rpc::RPCPARAM_OS_FileData*>(buffer);
      auto reply = server.call(proc::kReadFile,
                               {Field::u32(block->dwFile), Field::u32(old::kFileBlockBytes)});
      if (!reply) return reply.code();
      const auto& data = (*reply)[0].bytes;
      const DWORD count = static_cast<DWORD>((*reply)[1].number);
      // The count and the data must both fit the block and agree.
      if (data.size() > vg::rpc::kFileDataBytes || count != data.size()) return err::kRpcCallFailed;
      // A false result leaves the caller's block unchanged. A true result with no data returns 0
      // and sets dwBytes to 0.
      if ((*reply)[2].number == 0) return kHandleEof;
      if (!data.empty()) std::memcpy(block->Data, data.data(), data.size());
      block->dwBytes = count;
      return 0;
    }
    case vg::rpc::RPCFN_OS_WriteFile: {
      if (!needs(vg::rpc::kFileDataOldBytes)) return err::kInvalidParameter;
      auto* block = reinterpret_cast<vg::rpc::RPCPARAM_OS_FileData*>(buffer);
      // This must come before the call is built, because the data range is taken from Data with
      // this length and would otherwise run beyond the array.
      if (block->dwBytes > vg::rpc::kFileDataBytes) return err::kInvalidParameter;
      auto reply = server.call(
          proc::kWriteFile, {Field::u32(block->dwFile),
                             Field::data({block->Data, block->Data + block->dwBytes}),
                             Field::u32(block->dwBytes)});
      if (!reply) return reply.code();
      // The reply gives the written count first and the boolean second. A count larger than what
      // was sent cannot be right and is treated like a refused write.
      if ((*reply)[1].number == 0 || (*reply)[0].number > block->dwBytes) return kHandleEof;
      return 0;
    }
    case vg::rpc::RPCFN_OS_DeleteFile: {
      if (!needs(2)) return err::kInvalidParameter;
      // The file is deleted by opening and closing it: 0x4000000 is FILE_FLAG_DELETE_ON_CLOSE,
      // 0x40000000 is GENERIC_WRITE, 4 shares delete access, and disposition 3 is OPEN_EXISTING,
      // so a missing file is not created. The name is read from at most size / 2 characters, so
      // 100 bytes give up to 50.
      auto handle = server.callResult(
          proc::kCreateFile, {Field::u32(260), Field::wide(wideAt(buffer, std::min<DWORD>(size / 2, 260))),
                              Field::u32(0x40000000), Field::u32(4), Field::u32(0), Field::u32(3),
                              Field::u32(0x4000000), Field::u32(0)});
      // The close is the step that removes the file, so the handle must not be kept. Past the size
      // check the request returns 0 whatever the outcome.
      if (handle && *handle != 0 && *handle != old::kInvalidHandleValue)
        (void)server.callResult(proc::kCloseFile, {Field::u32(*handle)});
      return 0;
    }
    case vg::rpc::RPCFN_OS_FindFirstFile:
    case vg::rpc::RPCFN_OS_FindFirstFolder: {
      if (!needs(kFindRecordBytes)) return err::kInvalidParameter;
      // The search pattern comes from the same place, offset 4, that the find data is written to
      // afterwards. The caller has to set the pattern again for a new search.
      auto reply = server.call(proc::kFindFirst,
                               {Field::u32(260), Field::wide(wideAt(buffer + 4, vg::kMaxPath)),
                                Field::u32(old::kFindDataBytes)});
      if (!reply) return reply.code();
      const DWORD handle = static_cast<DWORD>((*reply)[1].number);
      // Finding nothing is reported in two ways. The file request returns 0 and the caller must
      // test the handle, while the folder request returns 18.
      if (handle == 0 || handle == old::kInvalidHandleValue) {
        putWord(buffer, 0, old::kInvalidHandleValue);
        return code == vg::rpc::RPCFN_OS_FindFirstFile ? 0 : kNoMoreFiles;
      }
      putWord(buffer, 0, handle);
      std::memcpy(buffer + 4, (*reply)[0].bytes.data(), old::kFindDataBytes);
      // When a folder is wanted and the first entry is a file, control falls into the find-next
      // loop, which goes on with the handle just stored at 0. If no folder follows, the result is
      // 18 and the handle is still in the buffer for the find-close request.
      if (code == vg::rpc::RPCFN_OS_FindFirstFile || isFolder(buffer)) return 0;
      [[fallthrough]];
    }
    case vg::rpc::RPCFN_OS_FindNextFile:
    case vg::rpc::RPCFN_OS_FindNextFolder: {
      if (!needs(kFindRecordBytes)) return err::kInvalidParameter;
      // Each round makes one remote call. A file request takes the first entry it gets, while a
      // folder request skips entries until one has the directory attribute or the search ends.
      for (;;) {
        auto found = findNext(server, buffer);
        if (!found) return found.code();
        if (*found == 0) return kNoMoreFiles;
        if (code == vg::rpc::RPCFN_OS_FindNextFile || isFolder(buffer)) return 0;
      }
    }
    case vg::rpc::RPCFN_OS_FindClose: {
      if (!needs(4)) return err::kInvalidParameter;
      auto closed = server.callResult(proc::kFindClose, {Field::u32(word(buffer, 0))});
      if (!closed) return closed.code();
      return *closed != 0 ? 0 : kHandleFailed;
    }
    case vg::rpc::RPCFN_OS_GetLogicalDriveStrings: {
      // The caller's room in whole characters: 7 bytes give 3.
      const DWORD capacity = size / 2;
      if (capacity == 0) return err::kInsufficientBuffer;
      auto strings = driveStrings(server, capacity);
      if (!strings) return strings.code();
      // An empty answer and one that needs more room give the same code, and the buffer stays as
      // it was.
      if (strings->first == 0 || strings->first > capacity) return err::kInsufficientBuffer;
      // The copy fits because driveStrings has already refused more than capacity * 2 bytes.
      std::memcpy(buffer, strings->second.data(), strings->second.size());
      return 0;
    }
    case vg::rpc::RPCFN_OS_GetDriveType: {
      if (!needs(kDriveRecordBytes)) return err::kInvalidParameter;
      auto type = driveType(server, wideAt(buffer, 20));
      if (!type) return type.code();
      putWord(buffer, 40, *type);
      return 0;
    }
    case vg::rpc::RPCFN_OS_GetDriveCount:
    case vg::rpc::RPCFN_OS_GetDriveList: {
      if (!needs(4)) return err::kInvalidParameter;
      // The text goes into a reply of its own with a fixed capacity. The caller's buffer is meant
      // for a count or for records, and its size says nothing about the room the text needs.
      auto strings = driveStrings(server, kDriveTextCapacity);
      if (!strings) return strings.code();
      if (strings->first > kDriveTextCapacity) return err::kInsufficientBuffer;
      if (strings->first == 0) return 0xFFFFFFFF;
      if (code == vg::rpc::RPCFN_OS_GetDriveCount) {
        // Three drives are reported as 12 characters, 4 for each root with its terminator, and
        // give 3.
        putWord(buffer, 0, strings->first / 4);
        return 0;
      }
      // One record per drive root, as many as fit.
      const auto& bytes = strings->second;
      std::vector<std::u16string> roots;
      std::u16string current;
      // The first condition amounts to i < count * 2, and the second keeps both bytes of a unit
      // inside the reply. For a count of 8 and "C:\", null, "D:\", null the loop reads 8 units and
      // collects two roots. Units are put together from bytes, low byte first, so the reply needs
      // no alignment.
      for (std::size_t i = 0; i + 1 < std::size_t{strings->first} * 2 + 1 && i + 1 < bytes.size();
           i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit != 0) {
          // An empty run is skipped, so a second null in a row adds no blank root.
          current.push_back(unit);
        } else if (!current.empty()) {
          roots.push_back(std::move(current));
          // A moved-from string has an unspecified value, so it is cleared before the next root is
          // collected.
          current.clear();
        }
      }
      // Keeps a last root that came without its terminator.
      if (!current.empty()) roots.push_back(std::move(current));
      // With 100 bytes two records of 44 fit and later roots are dropped. The number of records
      // written is not reported, and a buffer under 44 bytes gets none.
      const std::size_t fit = std::min<std::size_t>(roots.size(), size / kDriveRecordBytes);
      for (std::size_t i = 0; i < fit; ++i) {
        auto type = driveType(server, roots[i]);
        // A failed call ends the request, with the records of earlier drives already in the
        // buffer.
        if (!type) return type.code();
        BYTE* record = buffer + i * kDriveRecordBytes;
        // Clearing first leaves no old bytes of the caller's buffer behind a short root.
        std::memset(record, 0, kDriveRecordBytes);
        putWide(record, roots[i], 20);
        putWord(record, 40, *type);
      }
      return 0;
    }
    default:
      return err::kRpcCannotSupport;
  }
}

DWORD CGdRpcClient::OldRpcOtherDispatch(DWORD code, BYTE* buffer, DWORD size) {
  switch (code) {
    case 0xA0002:
      // The policy is checked before any call is made, so a blocked uninstall changes nothing on
      // the server.
      if (IsInLDX()) return kPolicyInForce;
      return oldUninstall();
    case 0xA0004:
      return oldAllConfig(buffer, size);
    case 0xA0006:
      return oldServerInfo(buffer, size);
    case 0xA0007:
      return oldLegacyRecord(buffer, size);
    case 0xA000A: {
      const std::u16string name = vg::platform::toUtf16(vg::rpc::detail::localComputerName());
      // The terminator needs room too: a name of 8 characters is refused at 17 bytes and accepted
      // at 18.
      if (size / 2 <= name.size()) return err::kInsufficientBuffer;
      std::memset(buffer, 0, size);
      putWide(buffer, name, size / 2);
      return 0;
    }
    default:
      return err::kRpcCannotSupport;
  }
}

// Builds the record from registry values of the old server in a local copy and writes it out at
// the end, so an error leaves the caller's buffer unchanged. Only a short buffer or an unopened
// product key is an error. Values that cannot be read become defaults or stay empty.
DWORD CGdRpcClient::oldServerInfo(BYTE* buffer, DWORD size) {
  if (size < sizeof(vg::protocol::ServerInfoRecord)) return err::kInvalidParameter;
  old::OldServer server(*static_cast<vg::platform::rpc::RpcBinding*>(m_hBinding));
  auto key = old::OldKey::open(server, u"", old::kKeyRead);
  if (!key) return key.code();
  // A failed query gives an empty string. The data is cut at its first null, since a registry
  // string may carry its terminator or bytes after it.
  auto ansi = [&](std::string_view name, DWORD capacity) -> std::string {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (server.regQueryValueAnsi(key->handle(), name, capacity, &type, &data) != 0) return {};
    return std::string(data.begin(), std::find(data.begin(), data.end(), BYTE{0}));
  };
  vg::protocol::ServerInfoRecord record{};
  // Copies at most width - 1 characters. The record starts as zeros, so the last byte stays the
  // terminator.
  auto copyText = [](char* field, std::size_t width, const std::string& text) {
    std::memcpy(field, text.data(), std::min(width - 1, text.size()));
  };
  const std::string pattern = ansi("UsingPattern", sizeof record.Ptn);
  copyText(record.Ptn, sizeof record.Ptn, pattern.empty() ? "000" : pattern);
  copyText(record.Prog, sizeof record.Prog, ansi("Version", sizeof record.Prog));
  // RTDir stays 0 when the key cannot be opened or OnOff is missing or 0, whatever Reads and
  // Writes hold.
  if (auto realTime = old::OldKey::open(server, u"RealTimeScan", old::kKeyRead)) {
    if (auto onOff = realTime->dword(u"OnOff"); onOff && *onOff != 0) {
      const DWORD reads = realTime->dword(u"Reads").valueOr(0);
      const DWORD writes = realTime->dword(u"Writes").valueOr(0);
      // Reads give bit 2 and writes bit 1, so scanning in both directions is 3.
      record.RTDir = (reads != 0 ? 2u : 0u) | (writes != 0 ? 1u : 0u);
    }
  }
  const std::string engine = ansi("UsingEngine", sizeof record.Eng);
  copyText(record.Eng, sizeof record.Eng, engine.empty() ? "0.0" : engine);
  copyText(record.szHomeDirectory, sizeof record.szHomeDirectory,
           ansi("Home Directory", sizeof record.szHomeDirectory));
  copyText(record.szOSVersion, sizeof record.szOSVersion, "NT ");
  record.Reserved2 = 0x7FFFFFFF;
  std::memcpy(buffer, &record, sizeof record);
  return 0;
}

// Removes the old server through its own job scheduler: makes sure the scheduler runs, finds the
// home folder, queues two programs twice, then waits for the service's pipe to disappear. It
// blocks the caller for the whole time. Jobs already queued are not withdrawn when a later step
// fails or the wait is cancelled.
DWORD CGdRpcClient::oldUninstall() {
  old::OldServer server(*static_cast<vg::platform::rpc::RpcBinding*>(m_hBinding));
  // 1. The "Schedule" service runs.
  {
    auto manager = server.call(proc::kOpenServiceManager, {Field::u32(0x80000000)});
    if (!manager) return manager.code();
    const DWORD managerHandle = static_cast<DWORD>((*manager)[0].number);
    if (managerHandle == 0) return err::kAccessDenied;
    // Locals are destroyed in reverse order, so on every way out the service's guard goes before
    // the manager's.
    vg::rpc::old_emulation::ServiceHandle managerGuard(server, managerHandle);
    // 0x54 combines the rights to query the status (0x4), start (0x10) and pause or continue
    // (0x40), the three operations the loop below may need.
    auto service = server.call(proc::kOpenService, {Field::u32(managerHandle),
                                                    Field::wide(u"Schedule"), Field::u32(0x54)});
    if (!service) return service.code();
    const DWORD serviceHandle = static_cast<DWORD>((*service)[0].number);
    if (serviceHandle == 0) return 1060;
    vg::rpc::old_emulation::ServiceHandle serviceGuard(server, serviceHandle);
    // Rounds 0 to 60 may act on the state and round 61 gives up, so a service stuck in a pending
    // state cannot hold the loop forever. A start or continue is not followed by a wait; the next
    // query shows the new state.
    for (int round = 0;; ++round) {
      auto status = server.call(proc::kQueryService, {Field::u32(serviceHandle)});
      if (!status) return status.code();
      if ((*status)[1].number == 0 || round > 60) return kHandleFailed;
      // The status bytes are laid out as SERVICE_STATUS, with the current state at 4 and the wait
      // hint, in milliseconds, at 24.
      const DWORD state = word((*status)[0].bytes.data(), 4);
      if (state == 4) break;  // running
      // State 1 is stopped and state 7 is paused. A refused start is reported as 1058 (service
      // disabled) and a refused continue as 1061 (control not accepted).
      if (state == 1) {
        auto started = server.callResult(proc::kStartService, {Field::u32(serviceHandle)});
        if (!started) return started.code();
        if (*started == 0) return 1058;
      } else if (state == 7) {
        auto resumed = server.callResult(proc::kContinueService, {Field::u32(serviceHandle)});
        if (!resumed) return resumed.code();
        if (*resumed == 0) return 1061;
      } else {
        // Pending: wait the wait hint (bounded) and look again.
        const DWORD hint = std::min<DWORD>(word((*status)[0].bytes.data(), 24), 10000);
        vg::platform::clock().sleepFor(std::chrono::milliseconds(hint));
      }
    }
  }
  // 2. The old home folder.
  auto home = server.homeFolder();
  if (!home) return home.code();
  // In this result 1 means success and 0 means no folder, reported as 267 (ERROR_DIRECTORY). Other
  // values are error codes and go back unchanged.
  if (home->first == 0) return 267;
  if (home->first != 1) return home->first;
  std::u16string folder = home->second;
  // The program names are appended directly, so the folder must end in a separator.
  if (folder.empty() || (folder.back() != u'\\' && folder.back() != u'/')) folder += u'\\';
  // 3. The two command lines.
  const std::u16string serverName = m_wszServerName;
  // The quotes keep a folder with spaces in one piece on the command line.
  const std::u16string first = u"\"" + folder + u"REMOUNIN.EXE\" " + serverName;
  const std::u16string second = u"\"" + folder + u"deinst.exe\" -a";
  // 4. The old server's time-zone bias; real-time scanning stops.
  DWORD bias = 0;
  {
    auto zone = old::OldKey::openMachine(
        server, u"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", old::kKeyRead);
    if (!zone) return zone.code();
    auto value = zone->dword(u"ActiveTimeBias");
    if (!value) return value.code();
    bias = *value;
  }
  (void)OldRpcEngineDispatch(0x30001, nullptr, 0);
  // 5. and 6. Two pairs of jobs.
  auto clockNow = server.callResult(proc::kServerClock, {});
  if (!clockNow) return clockNow.code();
  // Turns the server's clock into local seconds since midnight, 5 seconds ahead. With a clock of
  // 1000000 and a bias of 300 minutes, 1000000 - 18000 + 5 = 982005, which leaves 31605, or
  // 08:46:45. The cast to int restores negative biases for zones east of UTC, and the second
  // modulo keeps the result from being negative.
  const long long seconds =
      ((static_cast<long long>(*clockNow) - static_cast<long long>(static_cast<int>(bias)) * 60 + 5) %
           86400 +
       86400) %
      86400;
  const vg::QWORD runAt = static_cast<vg::QWORD>(seconds) * 1000;
  // The time, in milliseconds since midnight, fills the first 8 bytes of the job record and the
  // rest stays zero. The result is the transport error or the server's own status, and 0 means the
  // job was queued.
  auto schedule = [&](vg::QWORD milliseconds, const std::u16string& command) -> DWORD {
    std::vector<BYTE> record(old::kJobRecordBytes, 0);
    std::memcpy(record.data(), &milliseconds, 8);
    auto reply = server.call(proc::kScheduleJob, {Field::wide(serverName), Field::data(record),
                                                  Field::wide(command)});
    if (!reply) return reply.code();
    return static_cast<DWORD>((*reply)[1].number);
  };
  if (DWORD error = schedule(runAt, first); error != 0) return error;
  if (DWORD error = schedule(runAt + 1000, second); error != 0) return error;
  const vg::QWORD phase = (runAt + 1000 - 6000) % 60000;
  // The second pair runs 55 or 85 seconds after runAt, depending on where in the minute the first
  // pair falls. For runAt 31605000 the phase is 31600000 % 60000 = 40000, so 54000 is added and
  // the first program runs again at 31660000.
  const vg::QWORD again = runAt + 1000 + (phase > 49999 ? 84000 : 54000);
  if (DWORD error = schedule(again, first); error != 0) return error;
  (void)schedule(again + 1000, second);
  // 7. The old service is gone once its pipe no longer opens.
  // The waits run on the process clock and end when the caller cancels or its service stops.
  for (int probe = 0; probe < 50; ++probe) {
    auto pipe = vg::platform::rpc::connectEndpoint(vg::platform::rpc::Protseq::NamedPipe,
                                                   serverName, u"\\pipe\\kobrawel", 3000);
    // The wait comes before the result is looked at, so even a pipe that is already gone costs one
    // wait of 3 seconds. Fifty failed probes take at least 150 seconds.
    if (cancelledWithin(3000)) return err::kRpcCallCancelled;
    if (!pipe) return 0;
  }
  return err::kTimeout;
}

// Puts the whole configuration together from separate engine requests, each writing into its own
// part of the caller's buffer. The parts are filled in place, so an error midway leaves the
// earlier ones written.
DWORD CGdRpcClient::oldAllConfig(BYTE* buffer, DWORD size) {
  using vg::rpc::RPCPARAM_ENG_AllConfig;
  // The minimum is the record without any signatures. The subtraction that works out the signature
  // room relies on this check.
  if (size < vg::rpc::allConfigLength(0)) return err::kInvalidParameter;
  constexpr std::size_t kNotify = offsetof(RPCPARAM_ENG_AllConfig, allNotify);
  constexpr std::size_t kCategory = offsetof(RPCPARAM_ENG_AllConfig, notifyCategory);
  constexpr std::size_t kOutbreak = offsetof(RPCPARAM_ENG_AllConfig, outbreakAlert);
  constexpr std::size_t kManual = offsetof(RPCPARAM_ENG_AllConfig, manual);
  constexpr std::size_t kSignatures = offsetof(RPCPARAM_ENG_AllConfig, disabledSignatureCount);
  if (DWORD error = OldRpcEngineDispatch(0x30501, buffer + kNotify, vg::rpc::kAllNotifyConfigBytes);
      error != 0)
    return error;
  // The category word and the first message text lie together, as the message request has them.
  putWord(buffer, kCategory, 1);
  // This part is optional. If it fails, the category goes back to 0 and the text is cleared so
  // that no partial message remains, and the request carries on.
  if (OldRpcEngineDispatch(0x3050D, buffer + kCategory, 4 + vg::rpc::kAlertMessageBytes) != 0) {
    putWord(buffer, kCategory, 0);
    std::memset(buffer + kCategory + 4, 0, vg::rpc::kAlertMessageBytes);
  }
  putWord(buffer, kOutbreak, 1);
  putWord(buffer, kOutbreak + 4, 1);
  putWord(buffer, offsetof(RPCPARAM_ENG_AllConfig, denyWriteAllExtensions), 1);
  // The real-time settings lie at the very start of the record, so the buffer is passed without an
  // offset.
  if (DWORD error = OldRpcEngineDispatch(0x30003, buffer, sizeof(vg::engine::STRUCT_RealTimeConfigInfo));
      error != 0)
    return error;
  if (DWORD error = OldRpcEngineDispatch(0x30005, buffer + kManual, 1620); error != 0)
    return error;
  // The signatures: as many as the caller made room for.
  const std::size_t room =
      (size - kSignatures - 4) / sizeof(vg::engine::structDetectableVirusInfo);
  // The word in the buffer is the number of signatures the caller asks for, and it must be set
  // before the call. Asking for 500 with room for 200 requests 200, and the size passed below
  // shrinks to match.
  const DWORD count = static_cast<DWORD>(std::min<std::size_t>(word(buffer, kSignatures), room));
  putWord(buffer, kSignatures, count);
  return OldRpcEngineDispatch(
      0x30030, buffer + kSignatures,
      static_cast<DWORD>(4 + count * sizeof(vg::engine::structDetectableVirusInfo)));
}

// Reads the current server information through oldServerInfo and rearranges it into the older
// record. The caller's buffer is written only at the end, so a failure leaves it as it was.
DWORD CGdRpcClient::oldLegacyRecord(BYTE* buffer, DWORD size) {
  if (size < sizeof(vg::protocol::LegacyServerRecord)) return err::kInvalidParameter;
  std::vector<BYTE> side(sizeof(vg::protocol::ServerInfoRecord), 0);
  if (DWORD error = oldServerInfo(side.data(), static_cast<DWORD>(side.size())); error != 0)
    return error;
  vg::protocol::ServerInfoRecord info;
  std::memcpy(&info, side.data(), sizeof info);
  vg::protocol::LegacyServerRecord record{};
  // Taking the field by reference keeps its array type, so sizeof gives the full width of the
  // field. Passed by value it would decay to a pointer and give the pointer's size.
  auto put = [](auto& field, std::string_view text) {
    vg::platform::copyToField(std::span<char>(field, sizeof field), text);
  };
  auto fieldOf = [](const auto& field) {
    return std::string(vg::platform::fieldText(std::span<const char>(field, sizeof field)));
  };
  put(record.szDomain, vg::protocol::kLegacyDomain);
  vg::platform::copyToField(std::span<char>(record.szComputerName, 41), std::string(m_szServerName));
  put(record.szPattern, fieldOf(info.Ptn));
  put(record.szProductVersion, fieldOf(info.Prog));
  put(record.szEngineVersion, fieldOf(info.Eng));
  record.dwDirection = info.RTDir;
  ::tzset();
  // The global timezone is set by tzset, so that call has to come first. It holds the seconds west
  // of UTC of the machine this code runs on.
  put(record.szTimeZone, vg::protocol::legacyTimeZoneText(static_cast<vg::LONG>(::timezone)));
  put(record.szUser, vg::protocol::kLegacyUser);
  put(record.szPassword, vg::protocol::kLegacyPassword);
  put(record.szMaker, vg::protocol::kLegacyMaker);
  put(record.szProduct, vg::protocol::kLegacyProduct);
  put(record.szProduct2, vg::protocol::kLegacyProduct);
  // The local default language stands unless the server's own value below is read and valid.
  record.dwLanguage = vg::platform::systemDefaultLanguage();
  // The old server's own language, when it can be read.
  old::OldServer server(*static_cast<vg::platform::rpc::RpcBinding*>(m_hBinding));
  if (auto language = old::OldKey::openMachine(
          server, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", old::kKeyRead)) {
    if (auto text = language->text(u"Default", 64); text && !text->empty()) {
      DWORD value = 0;
      // Eight hex digits are the most that fit in 32 bits.
      bool valid = text->size() <= 8;
      for (char16_t c : *text) {
        // The text is hexadecimal: "0409" runs through 0, 4, 0x40 and ends at 0x409. Lower-case
        // letters count as invalid, and one invalid character discards the whole value.
        const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        if (digit < 0) valid = false;
        value = value * 16 + static_cast<DWORD>(digit < 0 ? 0 : digit);
      }
      if (valid) record.dwLanguage = value;
    }
  }
  std::memcpy(buffer, &record, sizeof record);
  return 0;
}
