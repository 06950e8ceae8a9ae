// The RPC runtime's client side: string bindings and binding handles that call procedures.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/rpc/runtime/syntax_id.h"
#include "platform/rpc/runtime/transport.h"

namespace vg::platform::rpc {

// "protseq:address[endpoint]" (the address and the endpoint may be empty).
std::u16string composeStringBinding(std::u16string_view protseq, std::u16string_view networkAddress,
                                    std::u16string_view endpoint);

// 0 when the protocol sequence is served here, else 1703.
DWORD checkProtseq(std::u16string_view protseq);

// A binding handle: where a server is reached. Calls may run on several threads at once; each
// call uses a connection of its own (idle connections are kept and reused).
class RpcBinding {
 public:
  RpcBinding(Protseq protseq, std::u16string networkAddress, std::u16string endpoint);
  // Reads a string binding. Errors: 1700 (malformed), 1703 (protocol sequence), 1706 (endpoint).
  static Expected<std::unique_ptr<RpcBinding>> fromStringBinding(std::u16string_view text);
  ~RpcBinding();
  RpcBinding(const RpcBinding&) = delete;
  RpcBinding& operator=(const RpcBinding&) = delete;

  // Calls one procedure of an interface: the response's stub data. Errors: 1722 nothing answers
  // at the endpoint; 1717 the server does not serve the interface; 1726 the connection broke
  // during the call; 1728 a malformed answer; 0x20120406 an answer beyond the size limit; a
  // fault's status (statusFromFault: 1745 for an opnum out of range, a server's own codes).
  Expected<std::vector<BYTE>> call(const SyntaxId& interfaceId, WORD opnum,
                                   std::span<const BYTE> stub);

  // Time limits (ms, kInfinite for none): to connect, and to wait for each answer packet.
  void setConnectTimeout(DWORD timeoutMs) { m_connectTimeoutMs = timeoutMs; }
  void setCallTimeout(DWORD timeoutMs) { m_callTimeoutMs = timeoutMs; }

  Protseq protseq() const { return m_protseq; }
  const std::u16string& networkAddress() const { return m_networkAddress; }
  const std::u16string& endpoint() const { return m_endpoint; }

 private:
  struct Connection;
  Expected<std::unique_ptr<Connection>> connect(const SyntaxId& interfaceId);
  Expected<std::vector<BYTE>> callOn(Connection& connection, WORD opnum, std::span<const BYTE> stub,
                                     bool* sent, bool* faulted);

  Protseq m_protseq;
  std::u16string m_networkAddress;
  std::u16string m_endpoint;
  DWORD m_connectTimeoutMs = 10000;
  DWORD m_callTimeoutMs = kInfinite;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Connection>> m_idle;
};

}  // namespace vg::platform::rpc
