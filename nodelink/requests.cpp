// The request exports: one exchange with an information server per call.
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "nodelink/agent_api.h"
#include "nodelink/detail/socket_io.h"
#include "nodelink/exchange.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

using vg::BOOL;
using vg::DWORD;
using vg::nodelink::blockOf;
using vg::nodelink::exchange;
using vg::nodelink::structServerName;
namespace nl = vg::nodelink;
namespace err = vg::err;

namespace {

// Borrows the caller's memory without copying or checking it: the pointer must lead to size
// readable bytes that stay valid until the exchange has returned.
std::span<const std::byte> opaque(const void* record, std::size_t size) {
  return {static_cast<const std::byte*>(record), size};
}

// The transport error, else the reply's Result.
DWORD outcome(const nl::ExchangeResult& result) {
  // The order matters: the reply header is consulted only once the transport error is known to be
  // kSuccess.
  return result.error != err::kSuccess ? result.error : result.header().Result;
}

// A failed lookup yields an empty string, and the requests below are then sent with an empty
// computer name instead of being abandoned.
std::string computerName() {
  char name[256] = {};
  // One byte is held back so that the zero-filled array still ends in a zero when a long host name
  // is cut without a terminator.
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

}  // namespace

// Returns the transport error or the server's Result. The reply text is optional and is copied out
// whatever Result says, so a refused registration can still deliver its text.
VG_EXTERN_C_EXPORT DWORD DUDU_RegisterConsole(const char* host, int port, DWORD consoleType,
                                              const char16_t* password, int /*unused*/,
                                              char16_t* replyText, int replyTextSize,
                                              DWORD timeoutMs) {
  // Value initialization zeroes the whole record, so reserved bytes, a missing password and the
  // tail of a short one go out as zeros.
  nl::structConsoleRegistration record{};
  vg::platform::copyToField(std::span<char>(record.szComputerName), computerName());
  record.dwCallbackPort = nl::AgentApi::instance().callbackPort();
  record.dwConsoleType = consoleType;
  if (password) {
    const std::u16string_view text(password);
    // The limit of 128 units is below the 130 of the field, so the copy cannot overrun it and at
    // least two zero units remain at the end.
    const auto kept = vg::platform::utf16Prefix(text, nl::kMaxPasswordChars);
    std::copy(kept.begin(), kept.end(), record.wszPassword);
  }
  const auto result = exchange(host, port, timeoutMs, nl::CMD_REGISTER_CONSOLE, {blockOf(record)},
                               nl::kRegistrationReplySize);
  // The password text does not outlive the exchange in memory.
  ::explicit_bzero(&record, sizeof(record));
  // Checked only after the record has been wiped, so the error path leaves no password behind
  // either. explicit_bzero is used because a plain memset of a dying local may be optimized away.
  if (result.error != err::kSuccess) return result.error;
  if (replyText && replyTextSize > 0) {
    const auto* text = reinterpret_cast<const char16_t*>(result.reply.data() + nl::kHeaderSize);
    // The block is 104 bytes, hence 52 UTF-16 units. The view points into result.reply, so result
    // has to outlive the copy below.
    const std::u16string_view reply =
        vg::platform::fieldText(std::span<const char16_t>(text, nl::kRegistrationReplySize / 2));
    vg::platform::copyToField(
        std::span<char16_t>(replyText, static_cast<std::size_t>(replyTextSize)), reply);
  }
  return result.header().Result;
}

// Sends the same record type as registration but fills only the computer name and callback port;
// type and password stay zero.
VG_EXTERN_C_EXPORT BOOL DUDU_UnRegisterConsole(const char* host, int port, DWORD timeoutMs) {
  nl::structConsoleRegistration record{};
  vg::platform::copyToField(std::span<char>(record.szComputerName), computerName());
  record.dwCallbackPort = nl::AgentApi::instance().callbackPort();
  const auto result =
      exchange(host, port, timeoutMs, nl::CMD_UNREGISTER_CONSOLE, {blockOf(record)}, 0);
  // A transport failure and a refusal by the server both become kFalse, so the caller cannot tell
  // them apart.
  return outcome(result) == err::kSuccess ? vg::kTrue : vg::kFalse;
}

VG_EXTERN_C_EXPORT BOOL DUDU_IsAgentListen(const char* host, int port, DWORD timeoutMs) {
  // A port that accepts the connection counts as listening even when it closes without a reply.
  const auto result = exchange(host, port, timeoutMs, nl::CMD_PING, {}, 0, nl::ReplyCheck::Lenient);
  return outcome(result) == err::kSuccess ? vg::kTrue : vg::kFalse;
}

// Tries the console ports one by one in ascending order and stops at the first that answers.
// timeoutMs applies to each exchange, not to the whole search, so an unreachable host can take
// many times that long. When none answers, the port is set to one past the last candidate.
VG_EXTERN_C_EXPORT BOOL DUDU_SearchForAgentByName(const char* host, DWORD* port, DWORD timeoutMs) {
  // This early return leaves the port untouched, unlike a search that finds nothing.
  if (!host || !port) return vg::kFalse;
  for (int candidate = nl::kFirstConsolePort;
       candidate < nl::kFirstConsolePort + nl::kConsolePortCount; ++candidate) {
    // Only the opening CheckID counts; the reply's Result is not looked at.
    const auto result = exchange(host, candidate, timeoutMs, nl::CMD_PING, {}, 0);
    if (result.error == err::kSuccess) {
      *port = static_cast<DWORD>(candidate);
      return vg::kTrue;
    }
  }
  *port = static_cast<DWORD>(nl::kFirstConsolePort + nl::kConsolePortCount);
  return vg::kFalse;
}

// The record arrives by value, so the block handed to exchange refers to this call's own copy,
// which lives until the exchange is over.
VG_EXTERN_C_EXPORT DWORD DUDU_CreateDomain(const char* host, int port, structServerName domain,
                                           DWORD timeoutMs) {
  return outcome(exchange(host, port, timeoutMs, nl::CMD_CREATE_DOMAIN, {blockOf(domain)}, 0));
}

VG_EXTERN_C_EXPORT DWORD DUDU_AddServerToDomain(const char* host, int port, structServerName domain,
                                                structServerName server, DWORD timeoutMs) {
  // The blocks go out in the order listed, domain before server. Both have the same 56-byte type,
  // so swapping them would compile and silently change the request's meaning.
  return outcome(
      exchange(host, port, timeoutMs, nl::CMD_ADD_SERVER, {blockOf(domain), blockOf(server)}, 0));
}

VG_EXTERN_C_EXPORT DWORD DUDU_DelServerFromDomain(const char* host, int port,
                                                  structServerName domain, structServerName server,
                                                  DWORD timeoutMs) {
  return outcome(exchange(host, port, timeoutMs, nl::CMD_DELETE_SERVER,
                          {blockOf(domain), blockOf(server)}, 0));
}

// Carries the server record alone, with no domain, and uses a different command from
// DUDU_DelServerFromDomain.
VG_EXTERN_C_EXPORT DWORD DUDU_DelServer(const char* host, int port, structServerName server,
                                        DWORD timeoutMs) {
  return outcome(exchange(host, port, timeoutMs, nl::CMD_REMOVE_SERVER, {blockOf(server)}, 0));
}

VG_EXTERN_C_EXPORT DWORD DUDU_AddServerToDomainEx(const char* host, int port,
                                                  structServerName domain, structServerName server,
                                                  const void* extendedRecord, DWORD timeoutMs) {
  // Rejected before any connection is made, because opaque would otherwise wrap a null pointer as
  // 640 bytes to send.
  if (!extendedRecord) return err::kInvalidParameter;
  return outcome(exchange(
      host, port, timeoutMs, nl::CMD_ADD_SERVER_EX,
      {blockOf(domain), blockOf(server), opaque(extendedRecord, nl::kExtendedServerRecordSize)},
      0));
}

VG_EXTERN_C_EXPORT DWORD DUDU_AddServerToDomainByAddrProto(const char* host, int port,
                                                           structServerName domain,
                                                           structServerName server,
                                                           const void* addressProtocolRecord,
                                                           DWORD timeoutMs) {
  if (!addressProtocolRecord) return err::kInvalidParameter;
  // The payload is 56 + 56 + 52 = 164 bytes. The last block has no length argument, so the
  // caller's record must really be 52 bytes long.
  return outcome(exchange(host, port, timeoutMs, nl::CMD_ADD_SERVER_BY_ADDRESS_PROTO,
                          {blockOf(domain), blockOf(server),
                           opaque(addressProtocolRecord, nl::kAddressProtocolRecordSize)},
                          0));
}

// Meant to be called twice: first with a zero count or null records to learn the number of
// domains, then with an array of that many records. On the second call the count is input only and
// is not updated.
VG_EXTERN_C_EXPORT DWORD DUDU_GetDomainList(const char* host, int port, structServerName* records,
                                            DWORD* count, DWORD timeoutMs) {
  if (!count) return err::kInvalidParameter;
  if (*count == 0 || !records) {
    const auto result = exchange(host, port, timeoutMs, nl::CMD_GET_DOMAIN_NUMBER, {}, 0);
    // After a successful exchange the count is overwritten even if Result reports a failure, so
    // Result has to be checked before the count is used.
    if (result.error != err::kSuccess) return result.error;
    *count = result.header().Count;
    return result.header().Result;
  }
  // The caller's count fixes both the reply size asked for and the bytes copied: 3 records make
  // 168 bytes, and the array must have room for them.
  const std::size_t bytes = static_cast<std::size_t>(*count) * sizeof(structServerName);
  const auto result = exchange(host, port, timeoutMs, nl::CMD_GET_ALL_DOMAINNAME, {}, bytes);
  if (result.error != err::kSuccess) return result.error;
  // On a failed Result the caller's array is left as it was.
  if (result.header().Result == err::kSuccess)
    std::memcpy(records, result.reply.data() + nl::kHeaderSize, bytes);
  return result.header().Result;
}

// The domain record works both ways. On entry its dwServerCount gives the capacity of the records
// array and travels with the request; after success it holds the Count from the reply.
VG_EXTERN_C_EXPORT DWORD DUDU_GetServerList(const char* host, int port, structServerName* domain,
                                            structServerName* records, DWORD timeoutMs) {
  if (!domain) return err::kInvalidParameter;
  if (domain->dwServerCount == 0 || !records) return 1;
  // Computed from the entry count, before that field is overwritten below, so the copy never goes
  // past the capacity the caller stated.
  const std::size_t bytes =
      static_cast<std::size_t>(domain->dwServerCount) * sizeof(structServerName);
  const auto result =
      exchange(host, port, timeoutMs, nl::CMD_GET_ALL_SERVERNAME, {blockOf(*domain)}, bytes);
  if (result.error != err::kSuccess) return result.error;
  if (result.header().Result == err::kSuccess) {
    std::memcpy(records, result.reply.data() + nl::kHeaderSize, bytes);
    domain->dwServerCount = result.header().Count;
  }
  return result.header().Result;
}

VG_EXTERN_C_EXPORT DWORD DUDU_SetOutputTaskRunStatisticInfo(const char* host, int port,
                                                            const void* record, DWORD timeoutMs) {
  if (!record) return err::kInvalidParameter;
  // Always sends 3456 bytes from the caller's pointer, which must therefore refer to a block of at
  // least that size.
  return outcome(exchange(host, port, timeoutMs, nl::CMD_SET_TASK_RunStatisticInfo,
                          {opaque(record, nl::kTaskRunStatisticInfoSize)}, 0));
}

// There is no size argument: the buffer must hold 3456 bytes. It is written only when both the
// transport and the server's Result succeed.
VG_EXTERN_C_EXPORT DWORD DUDU_GetOutputTaskRunStatisticInfo(const char* host, int port,
                                                            void* buffer, DWORD timeoutMs) {
  if (!buffer) return err::kInvalidParameter;
  const auto result = exchange(host, port, timeoutMs, nl::CMD_GET_TASK_RunStatisticInfo, {},
                               nl::kTaskRunStatisticInfoSize);
  if (result.error != err::kSuccess) return result.error;
  if (result.header().Result == err::kSuccess)
    std::memcpy(buffer, result.reply.data() + nl::kHeaderSize, nl::kTaskRunStatisticInfoSize);
  return result.header().Result;
}

// Mode 0 resolves the host locally without contacting the server; other modes ask the server for
// its address. A null buffer turns the call into a size query, where the returned DWORD is a byte
// count and not an error code.
VG_EXTERN_C_EXPORT DWORD DUDU_GetAgentListenAddr(const char* host, int port, void* buffer, int size,
                                                 int mode, DWORD timeoutMs) {
  constexpr std::size_t kSocketAddressSize = 16;
  constexpr std::size_t kIpxAddressSize = 14;
  if (!buffer) return mode == 0 ? kSocketAddressSize : kIpxAddressSize;
  if (size < 0) return err::kNoaccess;
  // Cuts the result to the caller's buffer: size 8 copies 8 bytes, size 100 copies 16, and size 0
  // copies nothing yet can still return success.
  const std::size_t copied =
      std::min<std::size_t>(static_cast<std::size_t>(size), kSocketAddressSize);
  if (mode == 0) {
    if (!host) return err::kInvalidParameter;
    const auto address = nl::detail::resolveIpv4(host);
    if (!address) return address.code();
    // The Windows socket address layout: family (2) and port as 16-bit words, the address in
    // network order, eight zero bytes.
    unsigned char record[kSocketAddressSize] = {};
    // The family word is little-endian, so its low byte comes first and byte 1 stays zero.
    record[0] = 2;
    const std::uint32_t network = htonl(*address);
    std::memcpy(record + 4, &network, sizeof(network));
    std::memcpy(buffer, record, copied);
    return err::kSuccess;
  }
  // Only mode 1 selects the IPX request; every other nonzero value, negative ones included, falls
  // to TCP.
  const DWORD command =
      mode == 1 ? nl::CMD_GET_AGENT_LISTEN_IPXADDR : nl::CMD_GET_AGENT_LISTEN_TCPADDR;
  // Asks for the full 16 bytes however small the caller's buffer is; the shortening happens in the
  // copy.
  const auto result = exchange(host, port, timeoutMs, command, {}, kSocketAddressSize);
  if (result.error != err::kSuccess) return result.error;
  if (result.header().Result == err::kSuccess)
    std::memcpy(buffer, result.reply.data() + nl::kHeaderSize, copied);
  return result.header().Result;
}
