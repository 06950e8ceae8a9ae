// The RPC runtime's server: interfaces with their procedures, served on TCP ports, local
// endpoints and named pipes by a bounded pool of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/os/socket_address.h"
#include "platform/rpc/runtime/syntax_id.h"
#include "platform/rpc/runtime/transport.h"

namespace vg::platform::rpc {

// The call being served on this thread.
struct CallContext {
  Protseq protseq = Protseq::Tcp;
  // The caller's address: its IP address and port over TCP, the local socket otherwise.
  SocketAddress peer;
  // The caller's network address as text: the numeric IP address over TCP, "127.0.0.1" for a
  // caller on this host (local endpoint or pipe).
  std::string clientAddress;
};

// The call context of the procedure running on this thread; null outside a procedure.
const CallContext* currentCall();

// One procedure call: the request's stub data in, the response's stub data out. A failure's code
// goes back to the caller as the fault status.
using ProcedureHandler = std::function<Expected<std::vector<BYTE>>(
    WORD opnum, std::span<const BYTE> stub, const CallContext& call)>;

// Thread-safe. Pool threads wait on every connection together; the one that bytes wake receives
// what has arrived without blocking, answers binds, and runs the call once all its packets are
// in. At most `maxWorkers` calls run at once; one more thread always stays free to receive,
// answer binds and send replies, so a server whose calls are all busy still takes new clients.
// A whole call that finds every worker busy waits, first come first served, for the next one to
// end its call. A slow or silent client holds no thread. Calls on one connection are served one
// after the other. A packet begun must be whole, and a reply taken, within 30 s of clock time,
// or the connection is closed. At most `maxConnections` connections are kept: a new one beyond
// them closes the one idle longest (one with a call under way or waiting for a worker, or with
// bytes not read yet, is never closed; when all are so, the new one is).
class RpcServer {
 public:
  static constexpr std::size_t kDefaultMaxConnections = 256;

  explicit RpcServer(std::size_t maxWorkers = 16,
                     std::size_t maxConnections = kDefaultMaxConnections);
  // Stops serving and joins every thread.
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Serves an interface: opnums from 0 to procedureCount − 1 reach the handler, others fault with
  // "operation out of range". Error: 1711 when the interface is registered already.
  Status registerInterface(const SyntaxId& interfaceId, WORD procedureCount,
                           ProcedureHandler handler);
  // Starts listening on one endpoint and serving it. Errors of listenEndpoint.
  Status listen(Protseq protseq, std::u16string_view endpoint);
  // Stops accepting and serving; calls that run finish first. Socket files are removed.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vg::platform::rpc
