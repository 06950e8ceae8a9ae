// The request object: header check, dispatch by command group and the reply writers.
#include "infohub/request_object.h"

#include <cstring>

#include "infohub/command_trace.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/socket.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"

namespace vg::infohub {

using nodelink::kHeaderSize;

CReqObject::CReqObject(nodelink::SocketHandle socket) : m_Socket(socket) {}

CReqObject::~CReqObject() = default;

// Points the object at the caller's request and reply, which must outlive the call, and empties
// the reply before a handler appends to it. The header is passed on by value, so a handler may
// change its copy and echo it back.
DWORD CReqObject::DoRequest(const BYTE* request, DWORD length, ReplyBuffer* reply) {
  m_pRequest = request;
  m_dwRequestLength = length;
  m_pReply = reply;
  m_pReply->length = 0;

  structCommandHeader header{};
  DWORD position = 0;
  // A package shorter than a header gets the format error reply, but nothing is sent.
  if (!RetrieveData(0, &header, kHeaderSize, &position, nullptr)) return 0;
  // A package with the wrong check value is dropped without a reply, before its command is looked
  // at.
  if (header.CheckID != nodelink::CMD_CHECK_ID) return 0;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "<<< Receive Command %x >>>",
                        header.Command);

  // Only the group is decided here; each handler tests the full command code itself. A group
  // without a case still gets an error reply, so the console is not left waiting.
  switch (protocol::commandGroup(header.Command)) {
    case protocol::kGroupAgent:
      return DoAgent(header);
    case protocol::kGroupDomain:
      return DoDomain(header);
    case protocol::kGroupScanConfig:
      return DoScanConfig(header);
    case protocol::kGroupNotify:
      return DoNotify(header);
    case protocol::kGroupUnused4000:
      (void)DoGroup4000(header);
      return DoLog(header);
    case protocol::kGroupScanStatus:
      return DoScanStatus(header);
    case protocol::kGroupLog:
      return DoLog(header);
    case protocol::kGroupTask:
      return DoTask(header);
    case protocol::kGroupProfile:
      return DoProfile(header);
    case protocol::kGroupNetworkBrowse:
    case protocol::kGroupAgentMove:
      return DoAgentMove(header);
    case protocol::kGroupRemoteFile:
      return DoRemoteFile(header);
    case protocol::kGroupUpdate:
      return DoUpdate(header);
    case protocol::kGroupDeploy:
      return DoDeploy(header);
    case protocol::kGroupException:
      return DoException(header);
    case protocol::kGroupExtended:
      return DoExtended(header);
    case protocol::kGroupOlderServers:
      return Do4VGLR(header);
    case protocol::kGroupUserInfo:
      return DoUserInfo(header);
    default:
      SetReplyResult(header.Command, err::kProductUnrecognisedCommand);
      return 1;
  }
}

// Appends at the current length, which moves only after the copy, so a failed call leaves the
// earlier reply intact. Zero bytes succeed even with a null pointer. The data must not lie inside
// the reply's own bytes, since growing them can move the storage.
int CReqObject::AddReplyData(const void* data, DWORD length) {
  if (length == 0) return 1;
  if (data == nullptr) return 0;
  // Summed in 64 bits, so a huge length cannot wrap round and pass the size limit.
  const std::uint64_t end = std::uint64_t{m_pReply->length} + length;
  if (end > kMaxPackageSize) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CReqObject::AddReplyData reply too large [%ld]+[%ld]", m_pReply->length,
                          length);
    return 0;
  }
  try {
    // The size is rounded up: an end of 28 gives 1024 bytes and an end of 1025 gives 2048. The 8
    // MB limit is itself a multiple of 1024, so rounding never passes it. The vector may therefore
    // be longer than the reply, and `length` alone tells what is valid.
    if (m_pReply->bytes.size() < end) {
      // Grow in steps of 1024 bytes.
      m_pReply->bytes.resize((end + 1023) / 1024 * 1024);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(m_pReply->bytes.data() + m_pReply->length, data, length);
  m_pReply->length = static_cast<DWORD>(end);
  return 1;
}

// Setting the length to 0 discards whatever a handler had appended, so an error found halfway does
// not send a partial reply. The storage is kept for reuse.
void CReqObject::SetReplyResult(DWORD command, DWORD result) {
  m_pReply->length = 0;
  structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = command;
  header.Result = result;
  (void)AddReplyData(&header, kHeaderSize);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "Command=%08X Return=[%ld (%08X)]", command, static_cast<LONG>(result),
                        result);
}

// The fixed return of 1 means "send the reply", so it tells nothing about whether the command
// worked.
int CReqObject::ReplyError(DWORD command, DWORD result, const WCHAR* consoleName) {
  if (consoleName) (void)WriteAgentLog(consoleName, nullptr, nullptr, command, result, nullptr, 0);
  SetReplyResult(command, result);
  return 1;
}

void CReqObject::AddReplyHeader(const structCommandHeader& header) {
  // Does nothing on a shorter reply, so the header has to be appended first; its fields can then
  // be corrected once the data after it is known.
  if (m_pReply->length < kHeaderSize) return;
  std::memcpy(m_pReply->bytes.data(), &header, kHeaderSize);
}

int CReqObject::AddEchoHeader(structCommandHeader header, DWORD result) {
  header.Result = result;
  return AddReplyData(&header, kHeaderSize);
}

// A failure replaces the whole reply with the format error, so a caller only has to return.
// *position stays where it was.
int CReqObject::RetrieveData(DWORD command, void* destination, DWORD length, DWORD* position,
                             const WCHAR* consoleName) {
  if (RetrieveFrom(m_pRequest, m_dwRequestLength, destination, length, position)) return 1;
  // Used for the trace only; the test keeps the subtraction from wrapping when the position is
  // already past the end.
  const DWORD left = *position <= m_dwRequestLength ? m_dwRequestLength - *position : 0;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                        "Command=0x%08X RetrieveDataFromBuffer ERR_COMMAND_BAD_FORMAT %d != %d",
                        command, static_cast<int>(left), static_cast<int>(length));
  (void)ReplyError(command, err::kProductBadRequestFormat, nullptr);
  // ReplyError was given no console name above, so the failure is logged once, here.
  if (consoleName) {
    (void)WriteAgentLog(consoleName, nullptr, nullptr, command, err::kProductBadRequestFormat,
                        nullptr, 0);
  }
  return 0;
}

int CReqObject::RetrieveFrom(const BYTE* buffer, DWORD length, void* destination, DWORD size,
                             DWORD* position) {
  // Added in 64 bits: position 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and pass.
  // On failure neither the destination nor the position changes.
  if (std::uint64_t{*position} + size > length) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CUtility::RetrieveDataFromBuffer size error [%ld]+[%ld] > %ld",
                          *position, size, length);
    return 0;
  }
  if (size) std::memcpy(destination, buffer + *position, size);
  *position += size;
  return 1;
}

int CReqObject::RetrieveHeader(structCommandHeader* header) {
  DWORD position = 0;
  // Always reads from offset 0, whatever a handler has consumed so far. The error reply carries
  // command 0 because no command could be read.
  if (RetrieveFrom(m_pRequest, m_dwRequestLength, header, kHeaderSize, &position)) return 1;
  (void)ReplyError(0, err::kProductBadRequestFormat, nullptr);
  return 0;
}

// Reads the address from the socket once and then serves the stored text. A failure is not stored,
// so the next call tries again.
int CReqObject::GetPeerAddress(std::string* address) {
  if (!m_bPeerRead) {
    // The wrapper only borrows the handle. It must be released before each way out, or its
    // destructor would close the connection's socket.
    platform::Socket borrowed = platform::Socket::adopt(static_cast<int>(m_Socket));
    auto peer = borrowed.peerAddress();
    (void)borrowed.release();
    if (!peer) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CUtility::GetPeerName getpeername Failed [%ld]", peer.code());
      return 0;
    }
    m_strPeerAddress = peer->host();
    m_bPeerRead = true;
  }
  *address = m_strPeerAddress;
  return 1;
}

void CReqObject::TraceCommandResult(const char* serverName, DWORD command, const void* data,
                                    DWORD dataLength, LONG result) {
  // The lambda captures by reference, so it is valid only while this call runs.
  platform::traceLazy(kTraceInfoHub, platform::kTraceLevelInfo, [&] {
    return FormatCommandResult(serverName, command, data, dataLength, result);
  });
}

// A console is identified by address and callback port together, so two consoles on one computer
// stay apart. Null covers both an unreadable address and an unregistered console.
CConsoleInfo* CReqObject::FindSession(const structCommandHeader& header) {
  std::string address;
  if (!GetPeerAddress(&address)) return nullptr;
  CConsoleInfo* info = nullptr;
  (void)g_DataMan->Console().FindConsoleInfo(address, header.CallbackPort, &info);
  return info;
}

DWORD CReqObject::ReplyUnknownCommand(const structCommandHeader& header) {
  const DWORD command = header.Command;
  // Traced under the unknown-command code, with the received code as its data.
  TraceCommandResult(nullptr, protocol::CMD_UNKNOWN_COMMAND, &command, sizeof(command),
                     static_cast<LONG>(err::kProductUnrecognisedCommand));
  SetReplyResult(command, err::kProductUnrecognisedCommand);
  return 1;
}

// The length is bounded by the field, so a name that fills it without a terminator is still read
// correctly.
std::string ServerNameText(const structServerName& server) {
  return std::string(server.szServerName,
                     ::strnlen(server.szServerName, sizeof(server.szServerName)));
}

bool IsThisComputerName(const structServerName& server) {
  const std::string computer = platform::computerName().valueOr(std::string());
  // An unreadable computer name counts as no match; otherwise a record with an empty name would
  // pass as this computer.
  return !computer.empty() &&
         platform::toLower(ServerNameText(server)) == platform::toLower(computer);
}

// With 64-byte records and no extra, 131071 records fit beside the 28-byte header, while 131072
// would fill the 8 MB alone and are refused.
bool CReqObject::ReplyFits(DWORD count, DWORD recordSize, DWORD extra) {
  const std::uint64_t total =
      std::uint64_t{kHeaderSize} + extra + std::uint64_t{count} * recordSize;
  return total <= kMaxPackageSize;
}

}  // namespace vg::infohub
