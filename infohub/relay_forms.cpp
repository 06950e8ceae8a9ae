// The reply forms of the commands that read or change settings on scan servers, and the relay
// through the requesting console's context.
#include <cstring>
#include <vector>

#include "infohub/console_context.h"
#include "infohub/console_registry.h"
#include "infohub/request_object.h"
#include "infohub/scan_fan_out.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

// One failed target of a set: its name and the request's result.
struct FailureItem {
  // Together with dwResult this is the exact byte layout sent to the console, 52 + 4 = 56 bytes.
  char szServerName[52];
  DWORD dwResult;
};
// Items are copied into the reply as raw bytes, so a change of size would shift each item after
// the first.
static_assert(sizeof(FailureItem) == 56);

}  // namespace

// The buffer works in both directions: it carries the request out, and ServeFixedCommand builds
// its reply from the same bytes afterwards.
DWORD CReqObject::RelayCommand(CConsoleInfo& console, const structServerName& server, DWORD code,
                               BYTE* buffer, DWORD size) {
  return console.Context()->SendCommand(server, code, buffer, size);
}

// Any other server type is answered with false before its name is looked at.
bool CReqObject::IsCurrentGeneration(const structServerName& server) {
  if (server.ServerType != kServerTypeWindows) return false;
  // Zero-filled and copied one byte short, so the name is terminated even if the source field is
  // full.
  char name[sizeof(server.szServerName)] = {};
  std::memcpy(name, server.szServerName, sizeof(name) - 1);
  return HoldsPairingKey(name);
}

// Traces after the call, so the buffer shows its state once the server has answered. The trace
// carries the console's `command`, while `code` is what went to the server.
DWORD CReqObject::RelayTraced(CConsoleInfo& console, const structServerName& server, DWORD command,
                              DWORD code, BYTE* buffer, DWORD size) {
  const DWORD result = RelayCommand(console, server, code, buffer, size);
  char name[sizeof(server.szServerName)] = {};
  std::memcpy(name, server.szServerName, sizeof(name) - 1);
  TraceCommandResult(name, command, buffer, size, static_cast<LONG>(result));
  return result;
}

// A failure is answered by the result alone; success gives a header with Count 1 followed by the
// record.
void CReqObject::ReplyFormG(const structCommandHeader& header, DWORD result, const void* record,
                            DWORD length) {
  if (result != err::kSuccess) {
    SetReplyResult(header.Command, result);
    return;
  }
  structCommandHeader reply = header;
  reply.Result = err::kSuccess;
  reply.Count = 1;
  m_pReply->length = 0;
  if (!AddReplyData(&reply, sizeof(reply)) || !AddReplyData(record, length))
    SetReplyResult(header.Command, err::kProductOutOfMemory);
}

// Sends the record whatever the result is, so after a failure it holds what the buffer contained
// at that point.
void CReqObject::ReplyFormV(const structCommandHeader& header, DWORD result, const void* record,
                            DWORD length) {
  m_pReply->length = 0;
  if (!AddEchoHeader(header, result) || !AddReplyData(record, length))
    SetReplyResult(header.Command, err::kProductOutOfMemory);
}

// Built on ReplyFormV with the length set to 0 after a failure, unless `always` asks for the
// record regardless.
void CReqObject::ReplyFormR(const structCommandHeader& header, DWORD result, const void* record,
                            DWORD length, bool always) {
  ReplyFormV(header, result, record, result == err::kSuccess || always ? length : 0);
}

// At most 51 name bytes are copied; the last one stays zero from the initialisation.
void CReqObject::AddFailureItem(const structServerName& server, DWORD result) {
  FailureItem item{};
  std::memcpy(item.szServerName, server.szServerName, sizeof(item.szServerName) - 1);
  item.dwResult = result;
  (void)AddReplyData(&item, sizeof(item));
}

// Runs `send` for each target and lists the failures only. The header goes in first to hold its
// place before the items, and the final one is set after the loop, when the count is known.
void CReqObject::ReplyFormF(const structCommandHeader& header,
                            const std::function<DWORD(const structServerName&)>& send) {
  structCommandHeader reply = header;
  reply.Result = err::kSuccess;
  reply.Count = 0;
  m_pReply->length = 0;
  if (!AddReplyData(&reply, sizeof(reply))) return;
  // A failing target never stops the others.
  for (const structServerName& server : m_TargetServers) {
    const DWORD result = send(server);
    if (result == err::kSuccess || result == kSkipTarget) continue;
    ++reply.Count;
    // Keeps the latest failure: results 0, 5 and 7 from three targets end with Count 2 and Result
    // 7.
    reply.Result = result;
    AddFailureItem(server, result);
  }
  AddReplyHeader(reply);
}

// A null return means the request cannot be served; for a missing session the reply has already
// been set here. On success `position` is where the command's own data starts.
CConsoleInfo* CReqObject::ParseTargetsAndSession(const structCommandHeader& header,
                                                 DWORD* position) {
  *position = nodelink::kHeaderSize;
  if (!ParseTargetServer(header, position)) return nullptr;
  CConsoleInfo* console = FindSession(header);
  if (console == nullptr) SetReplyResult(header.Command, err::kProductConsoleNotRegistered);
  return console;
}

// Serves commands with a fixed block size. `payload` must not exceed `size`, because it is copied
// to the block's start, and `value`, the number of bytes returned, must not exceed it either.
DWORD CReqObject::ServeFixedCommand(const structCommandHeader& header, CConsoleInfo& console,
                                    DWORD* position, DWORD code, DWORD size, DWORD payload,
                                    RelayForm form, DWORD value) {
  const DWORD command = header.Command;
  std::vector<BYTE> given(payload, 0);
  if (!RetrieveData(command, given.data(), payload, position, nullptr)) return 1;
  // The request's block: the payload, then zeros.
  auto block = [&] {
    std::vector<BYTE> made(size, 0);
    if (!given.empty()) std::memcpy(made.data(), given.data(), given.size());
    return made;
  };
  if (form == RelayForm::Set) {
    ReplyFormF(header, [&](const structServerName& server) {
      // Each target gets a fresh block, since the previous call may have written its answer into
      // the old one.
      std::vector<BYTE> sent = block();
      return RelayTraced(console, server, command, code, sent.empty() ? nullptr : sent.data(),
                         size);
    });
    return 1;
  }
  structServerName target{};
  // Forms other than Set serve a single server, so only the target at index 0 is used.
  if (!GetTargetServer(command, 0, &target)) return 1;
  std::vector<BYTE> sent = block();
  const DWORD result = RelayTraced(console, target, command, code, sent.data(), size);
  // The answer is taken from the start of the block just sent; the forms differ in what they
  // return after a failure.
  switch (form) {
    case RelayForm::Get:
      ReplyFormG(header, result, sent.data(), value);
      break;
    case RelayForm::Value:
      ReplyFormV(header, result, sent.data(), value);
      break;
    default:
      ReplyFormR(header, result, sent.data(), value, false);
      break;
  }
  return 1;
}

}  // namespace vg::infohub
