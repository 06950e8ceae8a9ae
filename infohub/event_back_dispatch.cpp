// The event-back requests: what each code does and the console events it sends.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/console_send.h"
#include "infohub/event_push.h"
#include "infohub/hot_fix.h"
#include "infohub/request_object.h"
#include "infohub/rpc_server_thread.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/system_info.h"
#include "protocol/console_events.h"

namespace vg::infohub {
namespace {

using protocol::EventCode;

// Takes the event-back requests that servers send over RPC and turns them into console events,
// membership changes and file deliveries. Dispatch unpacks a request, checks the sender of the
// codes that act, and either brings the data into one record layout or hands it on as it came.
// CommonDispatch then checks the exact length for each fixed-layout code, builds a package of
// header plus blocks, and broadcasts it or sends it to one registered console. Online and
// add-server reports go through MembershipReport, which settles the server's place in its domain
// before telling the consoles. Records are raw bytes at fixed offsets, so the sizes and offsets in
// the two dispatchers must change together.
constexpr DWORD kVirusFound = 0x1F0010;
constexpr DWORD kVersionUpdate = 0x1F0011;
constexpr DWORD kDirectionChange = 0x1F0012;
constexpr DWORD kWorkingTaskUpdate = 0x1F0013;
constexpr DWORD kOnLine = 0x1F0014;
constexpr DWORD kIsMember = 0x1F0015;
constexpr DWORD kOffLine = 0x1F0016;
constexpr DWORD kOnLineEx = 0x1F0017;
constexpr DWORD kAddServer2DomainEx = 0x1F0018;
constexpr DWORD kScanStatus = 0x1F0020;
constexpr DWORD kRemoteSetupStatus = 0x1F0030;
constexpr DWORD kPatchWave = 0x1F0040;
constexpr DWORD kCopyXWSrc = 0x1F0042;
constexpr DWORD kAddServer2Domain = 0x1F0043;
constexpr DWORD kDoPager = 0x1F0044;
constexpr DWORD kDoHotFix = 0x1F0045;
constexpr DWORD kScheduleUpdateResult = 0x1F0047;
constexpr DWORD kLdx = 0x1F0048;
constexpr DWORD kPatchWaveEx = 0x1F0049;
constexpr DWORD kVersionUpdateEx = 0x1F0050;
constexpr DWORD kTestRpc = 0x1F0051;
constexpr DWORD kExchangeServerGuid = 0x1F0052;

// Layout read by CopyXWSrc: server name at 0, relative path at 98, destination at 620. Each path
// field takes 522 bytes, that is 260 wide characters and a terminator: 98 + 522 = 620 and 620 +
// 522 = 1142.
constexpr DWORD kCopyXWSrcSize = 1142;
// DoHotFix reads the server name at 0 and the folder at 98 and writes terminators as far as byte
// 519, so it relies on Dispatch having checked this size.
constexpr DWORD kHotFixSize = 620;
constexpr DWORD kOtherOsPort = 9921;
// Wait in MembershipReport between the add-server event and the online event for the same server.
constexpr auto kAddedToOnlineGap = std::chrono::milliseconds(1000);

// Wide text at `offset` of a block, at most `chars` characters and never past `size`.
std::u16string WideAt(const BYTE* block, DWORD size, std::size_t offset, std::size_t chars) {
  std::u16string text;
  // Both bytes of a character must lie inside the block, so an odd last byte is dropped: with size
  // 5 and offset 0 the loop reads characters at 0 and 2 and stops at 4. A size of 0 reads nothing,
  // so a null block is then allowed.
  for (std::size_t i = 0; i < chars && offset + i * 2 + 1 < size; ++i) {
    // Joined byte by byte, low byte first, because the offset in a raw block need not be aligned
    // for char16_t.
    const char16_t c = static_cast<char16_t>(block[offset + i * 2] | (block[offset + i * 2 + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// ANSI text at `offset`, at most `bytes` and never past `size`.
std::string NarrowAt(const BYTE* block, DWORD size, std::size_t offset, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes && offset + i < size; ++i) {
    if (block[offset + i] == 0) break;
    text.push_back(static_cast<char>(block[offset + i]));
  }
  return text;
}

// The field is zeroed first and the copy gets only N - 1 bytes, so the last byte stays zero and
// text that is too long is cut instead of overrunning. No stale bytes remain behind a short text,
// which matters because whole structures are sent.
template <std::size_t N>
void Fill(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  (void)platform::copyToField(std::span<char>(field, N - 1), platform::utf8Prefix(text, N - 1));
}

// The record's name as the ANSI text the events carry.
std::string ReportName(const BYTE* record, DWORD length, DWORD kind, std::size_t limit) {
  // RPC records carry a wide name and other kinds a narrow one. Here 51 counts wide characters,
  // while limit applies to the converted UTF-8 text, so a name with non-ASCII characters can be
  // cut sooner than its character count suggests.
  if (kind == kReportFromRpc)
    return std::string(platform::utf8Prefix(platform::toUtf8(WideAt(record, length, 0, 51)), limit));
  return NarrowAt(record, length, 0, limit);
}

structServerName ServerBlock(std::string_view name, BYTE type) {
  structServerName server{};
  Fill(server.szServerName, name);
  server.ServerType = type;
  return server;
}

// Joins the header and the blocks in the order given, with nothing between them, so the order of
// the list is the wire layout. The bytes are copied, so the blocks need to live only until this
// returns.
std::vector<BYTE> Package(EventCode code, std::initializer_list<std::span<const BYTE>> blocks) {
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = code;
  std::vector<BYTE> package(reinterpret_cast<const BYTE*>(&header),
                            reinterpret_cast<const BYTE*>(&header) + sizeof(header));
  for (const auto& block : blocks) package.insert(package.end(), block.begin(), block.end());
  return package;
}

// Views the object's own memory, padding included, without copying. The value must outlive the
// span, and T must be a plain structure or array, since a pointer inside it would be sent as a
// pointer.
template <typename T>
std::span<const BYTE> BytesOf(const T& value) {
  return {reinterpret_cast<const BYTE*>(&value), sizeof(value)};
}

DWORD ToAll(const std::vector<BYTE>& package) {
  return BroadcastData(package.data(), static_cast<DWORD>(package.size()));
}

DWORD ToConsole(std::string_view address, DWORD port, std::vector<BYTE>& package) {
  return SendDataToConsole(address, port, package.data(), static_cast<DWORD>(package.size()));
}

// Reports name the console they are for: only a console registered here at that address and
// callback port is connected to, never another address or port a record names.
DWORD ToRegisteredConsole(DWORD code, std::string_view address, DWORD port,
                          std::vector<BYTE>& package) {
  // Without a registered match nothing is sent and the caller gets its own error code, which
  // separates this case from a failed send.
  if (!g_DataMan->Console().FindConsoleInfo(address, port, nullptr)) {
    IsTrace(platform::kTraceLevelError,
            "CRpcServerThread::CommonDispatch [%x] console %s[%ld] is not registered: not sent",
            code, address, port);
    return err::kProductConsoleNotRegistered;
  }
  return ToConsole(address, port, package);
}

// Copies the bytes because the offset may be unaligned. There is no bounds check: callers compare
// the record length with the exact size first.
DWORD ReadDword(const BYTE* block, std::size_t offset) {
  DWORD value;
  std::memcpy(&value, block + offset, sizeof(value));
  return value;
}

bool IsThisComputer(std::string_view name) {
  // When the computer name cannot be read the answer is false, so the report is handled as one
  // from another server.
  auto computer = platform::computerName();
  return computer && platform::equalsNoCase(*computer, name);
}

// The key text of the block text in a 128-byte field ("" when it is not a key).
std::string DecipherKeyField(const BYTE* field) {
  // The field may use all 128 bytes without a terminator, so the extra zero byte ends the text for
  // DecryptStringA.
  char block[129] = {};
  std::memcpy(block, field, 128);
  char plain[common::kBareCryptTextSize + 16] = {};
  common::DecryptStringA(block, plain);
  // The length is bounded by the buffer, so plain text without a terminator cannot make the read
  // run on.
  std::string key(plain, ::strnlen(plain, sizeof(plain)));
  std::memset(plain, 0, sizeof(plain));
  return common_exports::IsValidKey(key) ? key : std::string();
}

// The name of the reporting server of an acting request and the offset it lies at.
std::size_t SenderNameOffset(DWORD code) {
  // Acting requests other than the schedule result begin with the server name, hence 0. A new
  // acting code with its name elsewhere needs its own case here, or the sender check would compare
  // the wrong bytes.
  return code == kScheduleUpdateResult ? offsetof(ScheduleUpdateResult, serverName) : 0;
}

// Codes listed here must arrive packed and under the sender's own name before Dispatch runs them.
// A new code that writes files or stores belongs in this list.
bool IsActingCode(DWORD code) {
  return code == kCopyXWSrc || code == kDoHotFix || code == kScheduleUpdateResult ||
         code == kExchangeServerGuid;
}

// The end of this computer's own update releases the agent lock of the console that asked for
// it: only for a report that came packed from this computer (the sender rule of the acting
// requests), and only when that console holds the lock.
void ReleaseUpdateLock(DWORD code, std::string_view name, std::string_view console,
                       const EventBackCaller* caller) {
  // CommonDispatch can be called without a caller, and such a call must not release a lock, so
  // null is refused like a sender that does not match.
  if (caller == nullptr || !caller->packed || !SenderMatches(name, caller->address)) {
    IsTrace(platform::kTraceLevelError,
            "CRpcServerThread::CommonDispatch [%x] refused to unlock: sender [%s] from [%s]", code,
            name, caller != nullptr ? caller->address : std::string());
    return;
  }
  // The console address goes along so that the lock is released for that console. A refusal is
  // only traced, and the status of the patch-wave report is not affected.
  if (g_DataMan->Console().UnlockAgent(console) != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
            "CRpcServerThread::CommonDispatch [%x] the lock is not console %s's: kept", code,
            console);
  }
}

}  // namespace

DWORD CRpcServerThread::Dispatch(DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                                 EventBackCaller caller) {
  IsTrace(platform::kTraceLevelInfo, "!!!!   CRpcServerThread::RpcServerDispatch [%x]  !!!!", code);
  // A null buffer is accepted only together with size 0; later code relies on this when it reads
  // up to the given size.
  if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0))
    return err::kInvalidParameter;
  bool packed = false;
  // The request is unpacked in its own buffer and inSize is updated, so the size checks below
  // apply to the unpacked data. This must therefore come before the copy to out and before the
  // sender check.
  if (const DWORD unpacked = GdRpcAgentCryptProcess(in, &inSize, &packed);
      unpacked != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
          "CRpcServerThread::RpcServerDispatch failed, invalid pBufIn(0x%x,0x%x,%d).", code,
          unpacked, inSize);
    return err::kInvalidParameter;
  }
  // CopyXWSrc and DoHotFix work on the output buffer, so the unpacked request is placed there
  // first. The smaller of the two sizes limits the copy.
  if (in != nullptr && out != nullptr) std::memcpy(out, in, std::min(inSize, outSize));
  // Set from the unpacking just done, replacing whatever value the caller structure arrived with.
  caller.packed = packed;

  if (IsActingCode(code)) {
    // These act on files, objects and stores: only for a server that proved its key and
    // reports under its own name.
    const BYTE* block = code == kCopyXWSrc ? out : in;
    const DWORD size = code == kCopyXWSrc ? outSize : inSize;
    const std::string sender = platform::toUtf8(WideAt(block, size, SenderNameOffset(code), 51));
    if (!packed || !SenderMatches(sender, caller.address)) {
      IsTrace(platform::kTraceLevelError,
            "CRpcServerThread::RpcServerDispatch [%x] refused: sender [%s] from [%s]", code,
            sender, caller.address);
      return err::kAccessDenied;
    }
  }

  switch (code) {
    case kOnLine: {
      // A malformed report is traced but answered with 0, so the sender sees no error. The Ex
      // variants below answer with an error code instead.
      if (inSize < 1) {
        IsTrace(platform::kTraceLevelError,
              "CRpcServerThread::RpcServerDispatch RPCFN_EVENTBACK_OnLine Receive bad format");
        return 0;
      }
      ServerReportRecord record{};
      Fill(record.server.szServerName, platform::toUtf8(WideAt(in, inSize, 0, 51)));
      Fill(record.domain, "Default");
      if (inSize > 32) {
        // Address text starts at byte 32 and at most 32 bytes are taken: a 48-byte request gives
        // 16, a 100-byte request gives 32. A shorter request leaves the rest of the zeroed field
        // empty.
        const DWORD count = std::min<DWORD>(inSize - 32, 32);
        std::memcpy(reinterpret_cast<BYTE*>(&record) + offsetof(ServerReportRecord, addressText),
                    in + 32, count);
      }
      return CommonDispatch(code, reinterpret_cast<BYTE*>(&record), sizeof(record),
                            kReportFromRpc);
    }
    case kAddServer2Domain: {
      // 226 bytes are a name of 49 wide characters (98 bytes) followed by a domain of 64 wide
      // characters (128 bytes).
      if (inSize != 226) {
        IsTrace(platform::kTraceLevelError,
              "CRpcServerThread::RpcServerDispatch RPCFN_EVENTBACK_AddServer2Domain Receive bad "
              "format");
        return 0;
      }
      ServerReportRecord record{};
      Fill(record.server.szServerName, platform::toUtf8(WideAt(in, inSize, 0, 49)));
      Fill(record.domain, platform::toUtf8(WideAt(in, inSize, 98, 64)));
      return CommonDispatch(code, reinterpret_cast<BYTE*>(&record), sizeof(record),
                            kReportFromRpc);
    }
    case kOnLineEx:
    case kAddServer2DomainEx: {
      const bool onLine = code == kOnLineEx;
      // The add form is the 226-byte layout plus a 128-byte key field, 354 in all. The online form
      // is name to byte 32, key to byte 160, then address text, and its later parts may be cut
      // short.
      if (onLine ? inSize < 1 : inSize != 354) {
        IsTrace(platform::kTraceLevelError,
              onLine ? "CRpcServerThread::RpcServerDispatch RPCFN_EVENTBACK_OnLineEx Receive bad "
                       "format"
                     : "CRpcServerThread::RpcServerDispatch RPCFN_EVENTBACK_AddServer2DomainEx "
                       "Receive bad format");
        return err::kInvalidParameter;
      }
      ServerReportRecordEx record{};
      // In the online form the key starts at byte 32, so 15 characters (30 bytes) keep the name
      // from running into it.
      Fill(record.serverName, platform::toUtf8(WideAt(in, inSize, 0, onLine ? 15 : 49)));
      Fill(record.domain, onLine ? std::string("Default")
                                 : platform::toUtf8(WideAt(in, inSize, 98, 64)));
      const std::size_t keyOffset = onLine ? 32 : 226;
      BYTE keyField[128] = {};
      // A key field that arrives short is filled up with zeros: an online request of 100 bytes
      // supplies 68 of the 128. The test also keeps the unsigned subtraction from wrapping.
      if (inSize > keyOffset)
        std::memcpy(keyField, in + keyOffset, std::min<DWORD>(inSize - keyOffset, 128));
      const std::string key = DecipherKeyField(keyField);
      // Without a valid key the server is neither looked up nor added. The trace prints an empty
      // text, so the received value does not reach the log.
      if (key.empty()) {
        IsTrace(platform::kTraceLevelError,
              "RPCFN_EVENTBACK_AddServer2DomainEx, server GUID[%s] is invalid.", "");
        return err::kProductBadPairingKey;
      }
      std::memcpy(record.guid, key.data(), key.size());
      if (onLine && inSize > 160) {
        std::memcpy(reinterpret_cast<BYTE*>(&record) + offsetof(ServerReportRecordEx, addressText),
                    in + 160, std::min<DWORD>(inSize - 160, 32));
      }
      const DWORD result = CommonDispatch(code, reinterpret_cast<BYTE*>(&record), sizeof(record),
                                          kReportFromRpc);
      std::memset(record.guid, 0, sizeof(record.guid));
      return result;
    }
    case kCopyXWSrc:
      if (outSize != kCopyXWSrcSize) return 0;
      return CopyXWSrc(out, outSize);
    case kDoPager:
      if (inSize != 98) {
        IsTrace(platform::kTraceLevelError,
              "CRpcServerThread::RpcServerDispatch RPCFN_EVENTBACK_DoPager Receive bad format");
        return 0;
      }
      // Only the length of the request is checked; none of its contents are passed on.
      return g_DataMan->Profile().DoPager();
    case kDoHotFix:
      // Input and output must both be 620 bytes. Together the two checks ensure that the copy made
      // earlier filled the whole block that DoHotFix reads and changes.
      if (inSize != kHotFixSize) {
        IsTrace(platform::kTraceLevelError,
              "CRpcServerThread::RpcServerDispatch RPCFN_EVENTBACK_DoHotFix Receive bad format %d "
              "!= %d",
              inSize, kHotFixSize);
        return 0;
      }
      if (outSize != kHotFixSize) return 0;
      return DoHotFix(out, outSize);
    case kVirusFound:
    case kVersionUpdate:
    case kDirectionChange:
    case kWorkingTaskUpdate:
    case kIsMember:
    case kOffLine:
    case kScanStatus:
    case kRemoteSetupStatus:
    case kPatchWave:
    case kScheduleUpdateResult:
    case kLdx:
    case kPatchWaveEx:
    case kVersionUpdateEx:
    case kTestRpc:
    case kExchangeServerGuid:
      // These codes use the unpacked input directly. The caller goes along because the end of a
      // patch wave needs it to decide about the agent lock.
      return CommonDispatch(code, in, inSize, kReportFromRpc, &caller);
    default:
      IsTrace(platform::kTraceLevelError,
            "CRpcServerThread::RpcServerDispatch ERROR_CALL_NOT_IMPLEMENTED [0x%08X]", code);
      return err::kCallNotImplemented;
  }
}

DWORD CRpcServerThread::ServerEvent(DWORD eventCode, const BYTE* record, DWORD length, DWORD kind,
                                    std::size_t nameLimit, const BYTE* extra,
                                    std::size_t extraSize) {
  // The kind is narrowed to a byte and becomes the server type the consoles see. With no extra
  // data the second block is empty and the package ends after the server block.
  const structServerName server =
      ServerBlock(ReportName(record, length, kind, nameLimit), static_cast<BYTE>(kind));
  return ToAll(Package(static_cast<EventCode>(eventCode),
                       {BytesOf(server), std::span<const BYTE>(extra, extraSize)}));
}

DWORD CRpcServerThread::CommonDispatch(DWORD code, BYTE* record, DWORD length, DWORD kind,
                                       const EventBackCaller* caller) {
  if (record == nullptr && length != 0) return err::kInvalidParameter;
  // The same two values as the server types that MembershipReport registers with an address; names
  // in these records are narrow text.
  const bool otherOs = kind == 1 || kind == 3;
  switch (code) {
    case kVirusFound:
    case kVersionUpdate:
    case kDirectionChange:
    case kWorkingTaskUpdate:
    case kIsMember:
    case kOffLine:
    case kLdx:
    case kVersionUpdateEx:
      // A report from such a server sets its dead flag to 0 before the event goes out. The result
      // is ignored, so a failure here does not hold back the event.
      if (otherOs) {
        (void)g_DataMan->NW().SetDeadFlag(ReportName(record, length, kind, 51).c_str(), 0);
      }
      break;
    default:
      break;
  }
  switch (code) {
    case kVirusFound:
      return ServerEvent(protocol::CMD_EVENT_BACK_VIRUSE_FOUND, record, length, kind, 51, nullptr, 0);
    case kDirectionChange:
      return ServerEvent(protocol::CMD_EVENT_BACK_DIRECTION_CHANGE, record, length, kind, 51,
                         nullptr, 0);
    case kWorkingTaskUpdate:
      return ServerEvent(protocol::CMD_EVENT_BACK_WORKING_TASK_UPDATE, record, length, kind, 51,
                         nullptr, 0);
    case kLdx:
      return ServerEvent(protocol::CMD_EVENT_BACK_NVLDX, record, length, kind, 51, nullptr, 0);
    case kOffLine:
      (void)ServerEvent(protocol::CMD_EVENT_BACK_SERVER_OFFLINE, record, length, kind, 51, nullptr,
                        0);
      // The broadcast result is dropped, so the reporting server gets 0 even when no console could
      // be reached.
      return 0;
    case kVersionUpdate:
      if (length != 112) {
        IsTrace(platform::kTraceLevelError, "RPCFN_EVENTBACK_VersionUpdate ERR_COMMAND_BAD_FORMAT");
        return err::kProductBadRequestFormat;
      }
      // The version data is the last 12 bytes: 100 + 12 = 112. The Ex form keeps the same start
      // and carries 32 bytes, giving 132.
      return ServerEvent(protocol::CMD_EVENT_BACK_VERSION_UPDATE, record, length, kind,
                         otherOs ? 48 : 51, record + 100, 12);
    case kVersionUpdateEx:
      if (length != 132) {
        IsTrace(platform::kTraceLevelError, "RPCFN_EVENTBACK_VersionUpdateEx ERR_COMMAND_BAD_FORMAT");
        return err::kProductBadRequestFormat;
      }
      return ServerEvent(protocol::CMD_EVENT_BACK_VERSION_UPDATEEX, record, length, kind,
                         otherOs ? 48 : 51, record + 100, 32);
    case kIsMember: {
      const structServerName server =
          ServerBlock(ReportName(record, length, kind, 51), static_cast<BYTE>(kind));
      return IsMember(server);
    }
    case kOnLine:
    case kOnLineEx:
    case kAddServer2Domain:
    case kAddServer2DomainEx:
      // The kind is not passed on: these records carry their own server type, and MembershipReport
      // uses that one.
      return MembershipReport(code, record, length);
    case kScanStatus: {
      // Handle at 0, name at 4 (49 wide characters, to 102), console address at 102 (16 wide
      // characters, to 134), port at 136, which makes 140 bytes.
      if (length != 140) {
        IsTrace(platform::kTraceLevelError, "RPCFN_EVENTBACK_ScanStatus ERR_COMMAND_BAD_FORMAT");
        return err::kProductBadRequestFormat;
      }
      const std::string name = kind == kReportFromRpc
                                   ? platform::toUtf8(WideAt(record, length, 4, 49))
                                   : NarrowAt(record, length, 4, 48);
      const structServerName server = ServerBlock(name, static_cast<BYTE>(kind));
      const DWORD handle = ReadDword(record, 0);
      auto package = Package(protocol::CMD_EVENT_BACK_SCAN_STATUS_UPDATE,
                             {BytesOf(server), BytesOf(handle)});
      return ToRegisteredConsole(code, platform::toUtf8(WideAt(record, length, 102, 16)),
                                 ReadDword(record, 136), package);
    }
    case kRemoteSetupStatus: {
      if (length != 688) {
        IsTrace(platform::kTraceLevelError,
              "RPCFN_EVENTBACK_RemoteSetupStatus ERR_COMMAND_BAD_FORMAT");
        return err::kProductBadRequestFormat;
      }
      BYTE status[514] = {};
      std::memcpy(status, record, 512);
      // The package takes the first 512 bytes and then the single byte at 648; the last byte of
      // the 514 stays zero. Console address and port at 650 and 684 serve only to choose the
      // receiver.
      status[512] = record[648];
      auto package = Package(protocol::CMD_EVENT_BACK_REMOTE_INSTALL_STATUS, {BytesOf(status)});
      (void)ToRegisteredConsole(code, platform::toUtf8(WideAt(record, length, 650, 16)),
                                ReadDword(record, 684), package);
      // An unregistered console or a failed send is not reported back to the server that sent the
      // status.
      return 0;
    }
    case kPatchWave:
    case kPatchWaveEx: {
      const bool extended = code == kPatchWaveEx;
      const DWORD size = extended ? 488 : 448;
      if (length != size) {
        IsTrace(platform::kTraceLevelError,
              "CMD_EVENT_BACK_PATCH_WAVE_STATUS ERR_COMMAND_BAD_FORMAT");
        return err::kProductBadRequestFormat;
      }
      // The narrow name is rewritten in place as wide text, so the package and the later name
      // lookup both see one format. It is read before the 98 bytes are cleared, and at most 48
      // characters go back, leaving a zero terminator: "AB" becomes four bytes followed by zeros.
      if (otherOs) {
        const std::u16string wide = platform::toUtf16(NarrowAt(record, length, 0, 48));
        std::memset(record, 0, 98);
        std::memcpy(record, wide.data(), std::min<std::size_t>(wide.size(), 48) * 2);
      }
      // Both forms end with the console address (32 bytes) and the port (4 bytes): 412 + 32 = 444
      // and 452 + 32 = 484. The Ex record is 40 bytes longer ahead of them.
      const std::size_t addressOffset = extended ? 452 : 412;
      const std::size_t portOffset = extended ? 484 : 444;
      auto package = Package(extended ? protocol::CMD_EVENT_BACK_PATCH_WAVE_STATUSEX
                                      : protocol::CMD_EVENT_BACK_PATCH_WAVE_STATUS,
                             {std::span<const BYTE>(record, size)});
      const std::string console = platform::toUtf8(WideAt(record, length, addressOffset, 16));
      // The result is kept and returned at the end, because the lock and counter steps below must
      // run even if the console could not be told.
      const DWORD sent = ToRegisteredConsole(code, console, ReadDword(record, portOffset), package);
      // A value of -1 at offset 108 only forwards the status: neither the lock nor the server
      // counter is touched.
      if (static_cast<int32_t>(ReadDword(record, 108)) != -1) {
        const std::string name = platform::toUtf8(WideAt(record, length, 0, 48));
        if (IsThisComputer(name)) {
          ReleaseUpdateLock(code, name, console, caller);
        } else if (g_DataMan.get() != nullptr) {
          // One scan-server update ended: the information server's own may now be due.
          g_DataMan->PatchWave().DecPTWVServerNum();
          (void)g_DataMan->PatchWave().DoPatchWave();
        }
      }
      return sent;
    }
    case kScheduleUpdateResult: {
      if (length != sizeof(ScheduleUpdateResult)) {
        IsTrace(platform::kTraceLevelError,
              "RPCFN_EVENTBACK_ScheduleUpdateResult ERR_COMMAND_BAD_FORMAT");
        return err::kProductBadRequestFormat;
      }
      ScheduleUpdateResult report;
      // Copied into a real object because the byte buffer has no alignment guarantee for the
      // structure.
      std::memcpy(&report, record, sizeof(report));
      return DoScheduleUpdateResult(report);
    }
    case kTestRpc: {
      const std::string name = ReportName(record, length, kind, 51);
      IsTrace(platform::kTraceLevelInfo,
            "CRpcServerThread::CommonDispatch Server=%s RPCFN_EVENTBACK_TestRPC [%ld]", name, 0);
      return 0;
    }
    case kExchangeServerGuid: {
      // The name field takes 32 bytes and the enciphered key 128, together 160.
      if (length != 160) {
        IsTrace(platform::kTraceLevelError,
              "CRpcServerThread::CommonDispatch RPCFN_EVENTBACK_ExchangeServerGuid "
              "ERR_COMMAND_BAD_FORMAT");
        return err::kProductBadRequestFormat;
      }
      const std::string name = ReportName(record, length, kind, 51);
      if (name.empty()) return err::kInvalidParameter;
      std::string key = DecipherKeyField(record + 32);
      if (key.empty()) return err::kProductBadPairingKey;
      const DWORD stored = common_exports::SetNSKeyFromIS(name, key);
      std::fill(key.begin(), key.end(), '\0');
      return stored;
    }
    default:
      return err::kCallNotImplemented;
  }
}

DWORD CRpcServerThread::MembershipReport(DWORD code, BYTE* record, DWORD length) {
  const bool extended = code == kOnLineEx || code == kAddServer2DomainEx;
  const bool onLine = code == kOnLine || code == kOnLineEx;
  // A record of the wrong size ends here with 0, before any server is looked up, added or
  // announced.
  if (length != (extended ? sizeof(ServerReportRecordEx) : sizeof(ServerReportRecord))) return 0;
  ServerReportRecord report{};
  ServerReportRecordEx extendedRecord{};
  if (extended) {
    // The extended record is spread into the plain one, so that the steps below work on one
    // layout; the extended copy is still needed for the key and for TestNormalServerEx.
    std::memcpy(&extendedRecord, record, sizeof(extendedRecord));
    std::memcpy(report.server.szServerName, extendedRecord.serverName, 52);
    report.server.ServerType = extendedRecord.serverType;
    std::memcpy(report.domain, extendedRecord.domain, 52);
    std::memcpy(report.otherOsAddress, extendedRecord.otherOsAddress, 16);
    std::memcpy(report.addressText, extendedRecord.addressText, 16);
    std::memcpy(report.serverId, extendedRecord.serverId, 16);
  } else {
    std::memcpy(&report, record, sizeof(report));
  }
  // The name and domain were copied as raw bytes, so a terminator is forced before either is read
  // as text.
  report.server.szServerName[51] = 0;
  report.domain[51] = 0;
  const std::string name(platform::fieldText(std::span<const char>(report.server.szServerName)));
  const BYTE type = report.server.ServerType;
  if (type == 1 || type == 3) {
    // The same address field has two readings: type 1 takes an IPX address from its start, while
    // type 3 takes bytes 4 to 7 as the four parts of a dotted IP address and adds the fixed port.
    if (type == 1) {
      IpxAddress ipx{};
      std::memcpy(ipx.Bytes, report.otherOsAddress, sizeof(ipx.Bytes));
      (void)g_DataMan->NW().SetServerAddrIPX(name.c_str(), &ipx);
    } else {
      structVglwAddress address{};
      const BYTE* ip = report.otherOsAddress + 4;
      std::snprintf(address.szAddress, sizeof(address.szAddress), "%u.%u.%u.%u", ip[0], ip[1],
                    ip[2], ip[3]);
      address.dwPort = kOtherOsPort;
      (void)g_DataMan->NW().SetServerAddrTCP(name.c_str(), &address);
    }
    (void)g_DataMan->NW().SetDeadFlag(name.c_str(), 0);
  }

  DWORD renamed = 0;
  // Only online reports use IsMemberNS, which also reports through renamed whether the consoles
  // need a fresh add-server event.
  const DWORD member = onLine ? IsMemberNS(report, &renamed) : IsMember(report.server);
  bool added = false;
  // A server that is not yet a member is added to the domain it named; a member is tested instead.
  // Either way an error returns before any console event is sent.
  if (member != err::kSuccess) {
    structServerName domain = ServerBlock(
        platform::fieldText(std::span<const char>(report.domain)), 0);
    DWORD result;
    if (extended) {
      structServerNameKey key{};
      std::memcpy(key.szServerName, report.server.szServerName, 52);
      std::memcpy(key.szNSKey, extendedRecord.guid, sizeof(key.szNSKey));
      key.ServerType = type;
      result = g_DataMan->IS().AddServerToDomainEx(domain, key, true);
      std::memset(key.szNSKey, 0, sizeof(key.szNSKey));
    } else {
      result = g_DataMan->IS().AddServerToDomain(domain, report.server, true, false, nullptr);
    }
    if (result == err::kSuccess) {
      added = true;
    } else if (result == err::kStoreServerExists) {
      IsTrace(platform::kTraceLevelInfo,
            "CRpcServerThread::CommonDispatch RPCFN_EVENTBACK_OnLine (Server[%s] is existed)",
            name);
    } else {
      return result;
    }
  } else {
    DWORD tested;
    if (extended) {
      // The name is copied across before the test and back after it, so the test and the events
      // below use the same name.
      std::memcpy(extendedRecord.serverName, report.server.szServerName, 52);
      tested = TestNormalServerEx(extendedRecord);
      std::memcpy(report.server.szServerName, extendedRecord.serverName, 52);
    } else {
      tested = TestNormalServer(report.server);
    }
    if (tested != err::kSuccess) return tested;
  }
  std::memset(extendedRecord.guid, 0, sizeof(extendedRecord.guid));

  const structServerName domainBlock =
      ServerBlock(platform::fieldText(std::span<const char>(report.domain)), 0);
  // Add reports send this event each time they get here; online reports send it only for a server
  // just added or renamed. For a known server that comes online unchanged, only the online event
  // goes out, without the wait.
  if (!onLine || added || renamed != 0) {
    (void)ToAll(Package(protocol::CMD_EVENT_BACK_ADD_SERVER,
                        {BytesOf(report.server), BytesOf(domainBlock)}));
    if (!onLine) return 0;
    // With a stop event, a wait that returns true ends the function and the online event is not
    // sent. Without one the thread sleeps the full gap, and the comma expression yields false so
    // that it goes on.
    if (m_hStopEvent ? m_hStopEvent->waitFor(static_cast<DWORD>(kAddedToOnlineGap.count()))
                     : (platform::clock().sleepFor(kAddedToOnlineGap), false)) {
      return 0;
    }
  }
  (void)ToAll(Package(protocol::CMD_EVENT_BACK_SERVER_ONLINE, {BytesOf(report.server)}));
  return 0;
}

DWORD CRpcServerThread::CopyXWSrc(const BYTE* block, DWORD size) {
  const std::string server = platform::toUtf8(WideAt(block, size, 0, 49));
  const std::u16string relative = WideAt(block, size, 98, 260);
  const std::u16string destination = WideAt(block, size, 620, 260);
  // The relative path must stay inside the share: no absolute path, no "..".
  std::string path = platform::toUtf8(relative);
  // Separators are unified first, so that the path splits into the same parts whichever slash the
  // request used.
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::filesystem::path rel(path);
  bool safe = !path.empty() && !rel.is_absolute();
  // One such part anywhere refuses the whole path: "a/../b" is refused although it would reduce to
  // "b". The test must run on rel as received, because lexically_normal below would remove those
  // parts.
  for (const auto& part : rel) safe = safe && part != ".." && part != ".";
  if (!safe) {
    IsTrace(platform::kTraceLevelError, "RPCFN_CopyXWSrc refused path [%s]", path);
    return err::kAccessDenied;
  }
  const std::string local =
      (common_exports::SharedUpdateFolder() / rel.lexically_normal()).string();
  return SendFile(server, destination, local);
}

DWORD CRpcServerThread::DoHotFix(BYTE* block, DWORD size) {
  // Ends the name after 48 wide characters (bytes 0 to 95) and the folder after 210 (98 + 420 =
  // 518). The block itself is changed, so it must be writable.
  block[96] = 0;
  block[97] = 0;
  block[518] = 0;
  block[519] = 0;
  structServerName asker{};
  const std::string server = platform::toUtf8(WideAt(block, size, 0, 48));
  std::memcpy(asker.szServerName, server.data(),
              std::min<std::size_t>(server.size(), sizeof(asker.szServerName) - 1));
  const bool own = IsThisComputerName(asker);
  const std::u16string folder = WideAt(block, size, 98, 210);
  DWORD result = 0;
  std::filesystem::path ntPath;
  std::string why;
  // The order matters: the set is verified before CopyHotFixFiles touches a file, and each failed
  // step leaves its own result code for the log and the reply.
  if (folder.empty()) {
    result = err::kInvalidParameter;
  } else if (!GetHotFixInfo(nullptr, &ntPath, nullptr)) {
    result = err::kFileNotFound;
  } else if (VerifyHotFixSet(HotFixFolder(), &why) != 0) {
    IsTrace(platform::kTraceLevelError, "RPCFN_EVENTBACK_DoHotFix hot fix refused: %s", why);
    result = kHotFixNotSigned;
  } else {
    result = CopyHotFixFiles(server, own, folder, ntPath);
  }
  // For another server the counter is lowered and the next step started even when this delivery
  // failed, and the result is logged. A request from this computer changes neither the counter nor
  // that log.
  if (!own) {
    HotFixState().DecHotFixCounter();
    HotFixState().DoHotFix();
    (void)LogHotFixResult(server.c_str(), kDoHotFix, result);
  }
  IsTrace(platform::kTraceLevelInfo, "RPCFN_EVENTBACK_DoHotFix Server[%s] = [%ld]", server, result);
  return result;
}

// Delivers the top-level files of source into a VglrHotFix folder below the given one, by local
// copy for this computer and by SendFile for another. It stops at the first file that fails, and
// files already delivered stay in place.
DWORD CopyHotFixFiles(const std::string& server, bool own, const std::u16string& folder,
                      const std::filesystem::path& source) {
  std::error_code error;
  std::filesystem::path local;
  if (own) {
    std::string text = platform::toUtf8(folder);
    std::replace(text.begin(), text.end(), '\\', '/');
    local = std::filesystem::path(text) / "VglrHotFix";
    // A folder that already exists is not an error here, so a repeated request writes into the
    // same place.
    std::filesystem::create_directories(local, error);
    if (error) return static_cast<DWORD>(err::kPathNotFound);
  }
  DWORD copied = 0;
  // If the folder cannot be opened, error is already set and the loop is skipped. A failing
  // increment ends it too, and both cases are reported after the loop.
  for (std::filesystem::directory_iterator it(source, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    // The path is taken relative to the hot fix folder, the same folder that DoHotFix verified. A
    // file that is not part of the set is passed over without an error.
    if (!IsHotFixSetFile(it->path().lexically_relative(HotFixFolder()).generic_string()))
      continue;
    DWORD result = 0;
    if (own) {
      std::error_code copyError;
      std::filesystem::copy_file(it->path(), local / name,
                                 std::filesystem::copy_options::overwrite_existing, copyError);
      if (copyError) result = static_cast<DWORD>(err::kAccessDenied);
    } else {
      result = SendFile(server, folder + u"\\VglrHotFix\\" + platform::toUtf16(name),
                        it->path().string());
    }
    if (result != 0) return result;
    ++copied;
  }
  if (error) return err::kPathNotFound;
  // Finding no file of the set counts as a failure, so success means that at least one file was
  // delivered.
  return copied == 0 ? err::kFileNotFound : 0;
}

}  // namespace vg::infohub
