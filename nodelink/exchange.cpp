// One request/reply exchange with an information server over a fresh connection.
#include "nodelink/exchange.h"

#include <algorithm>
#include <cstring>

#include "nodelink/agent_api.h"
#include "nodelink/detail/socket_io.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"

namespace vg::nodelink {
namespace {

// Codes accepted when the payload is empty. A new request code must be entered in the list that
// matches how it is sent, or exchange() returns without connecting.
constexpr DWORD kCodesWithoutPayload[] = {CMD_PING,
                                          CMD_GET_AGENT_LISTEN_IPXADDR,
                                          CMD_GET_AGENT_LISTEN_TCPADDR,
                                          CMD_GET_ALL_DOMAINNAME,
                                          CMD_GET_DOMAIN_NUMBER,
                                          CMD_GET_TASK_RunStatisticInfo};
constexpr DWORD kCodesWithPayload[] = {CMD_REGISTER_CONSOLE,
                                       CMD_UNREGISTER_CONSOLE,
                                       0x000A,
                                       CMD_GET_ALL_SERVERNAME,
                                       CMD_CREATE_DOMAIN,
                                       CMD_ADD_SERVER,
                                       CMD_DELETE_SERVER,
                                       CMD_REMOVE_SERVER,
                                       CMD_ADD_SERVER_BY_ADDRESS_PROTO,
                                       CMD_ADD_SERVER_EX,
                                       0x1028,
                                       CMD_SET_TASK_RunStatisticInfo};

// The payload decides which list is searched, so a code from one list is unknown when sent in the
// manner of the other: CMD_PING with payload bytes is refused.
bool knownCode(DWORD command, bool withPayload) {
  if (withPayload)
    return std::ranges::find(kCodesWithPayload, command) != std::end(kCodesWithPayload);
  return std::ranges::find(kCodesWithoutPayload, command) != std::end(kCodesWithoutPayload);
}

}  // namespace

ExchangeResult exchange(const char* host, int port, DWORD timeoutMs, DWORD command,
                        std::initializer_list<std::span<const std::byte>> payload,
                        std::size_t replyBytes, ReplyCheck check) {
  ExchangeResult result;
  // Sized before any return, because ExchangeResult::header() reads from these bytes even when the
  // exchange never took place.
  result.reply.assign(kHeaderSize + replyBytes, 0);
  std::size_t payloadSize = 0;
  for (const auto& block : payload) payloadSize += block.size();
  // Blocks of size zero add up to no payload. An unknown code leaves error 0 and a reply of zeros,
  // so the caller cannot tell it from a completed exchange by `error` alone.
  if (!knownCode(command, payloadSize != 0)) return result;

  std::vector<char> request(kHeaderSize + payloadSize, 0);
  // DUDU_SendData writes CheckID, TotalSize, CallbackPort and Reserved again before sending;
  // Command is the field it takes from here.
  structCommandHeader header{};
  header.CheckID = CMD_CHECK_ID;
  header.Command = command;
  header.TotalSize = static_cast<DWORD>(request.size());
  header.CallbackPort = AgentApi::instance().callbackPort();
  std::memcpy(request.data(), &header, sizeof(header));
  // Blocks follow the header in the caller's order without gaps; `request` was sized from the same
  // sum, so the copies end exactly at its end.
  std::size_t at = kHeaderSize;
  for (const auto& block : payload) {
    std::memcpy(request.data() + at, block.data(), block.size());
    at += block.size();
  }

  SocketHandle socket = kInvalidSocketHandle;
  // The connect has no time limit of its own: timeoutMs takes effect from the option set below.
  if (const DWORD connected = DUDU_ConnectSocketA(&socket, host, port, "tcp");
      connected != err::kSuccess) {
    result.error = connected;
    return result;
  }
  // DUDU_ReceiveData reads this option back as its wait limit, so it must be set before the
  // receive. A value of 0 means no limit.
  if (auto set = detail::setTimeoutOption(static_cast<int>(socket), false, timeoutMs); !set) {
    result.error = set.code();
    (void)DUDU_CloseSocket(&socket);
    return result;
  }
  DWORD error = err::kSuccess;
  // A failed send skips the receive, and its code in `error` is what the caller gets.
  if (DUDU_SendData(socket, request.data(), static_cast<int>(request.size()), &error) >= 0) {
    const int got = DUDU_ReceiveData(socket, result.reply.data(),
                                     static_cast<int>(result.reply.size()), &error);
    // A negative count already carries its own error. For the rest the package must be whole: if
    // TotalSize names kHeaderSize + 40 bytes and kHeaderSize + 30 arrived, the result is
    // kWsaConnReset.
    if (got >= 0 && check == ReplyCheck::WholePackage) {
      const auto& reply = result.header();
      // A peer that closes without a whole reply has not answered: that is no success.
      if (got < static_cast<int>(kHeaderSize) || reply.CheckID != CMD_CHECK_ID ||
          reply.TotalSize < kHeaderSize || static_cast<DWORD>(got) < reply.TotalSize) {
        error = err::kWsaConnReset;
      }
    }
    // Bytes of a failed or cut reply carry no answer.
    if (error != err::kSuccess) std::fill(result.reply.begin(), result.reply.end(), 0);
  }
  (void)DUDU_CloseSocket(&socket);
  result.error = error;
  return result;
}

}  // namespace vg::nodelink
