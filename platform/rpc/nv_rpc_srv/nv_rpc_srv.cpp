// The request interface's server procedure: routing by group, size limits, the exception filter.
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace rpc = vg::platform::rpc;

// Serves a one-procedure request interface on three endpoints and hands each request to the
// dispatcher registered for the high 16 bits of its code. Registration, start, stop and routing
// share one state under a mutex; dispatchers must be registered before the start. A call is
// decoded, checked against the size limit and routed, and its status and output are encoded as the
// reply. The mutex is not held while a dispatcher runs.
constexpr DWORD kMaxRequestSize = 8 * 1024 * 1024;
constexpr DWORD kAlreadyListening = 1713;
constexpr DWORD kNoCallActive = 1725;
constexpr std::size_t kMaxWorkers = 32;

// The mutex guards all the other fields; started and server change together, in start and stop.
struct ServerState {
  std::mutex mutex;
  std::map<DWORD, NvRpcDispatcher> dispatchers;  // by group (high 16 bits)
  NvRpcExceptFilter filter = nullptr;
  std::unique_ptr<rpc::RpcServer> server;
  bool started = false;
};

ServerState& state() {
  // Never deleted, so a thread still serving while the process exits cannot meet a destroyed map
  // or mutex.
  static ServerState* instance = new ServerState;  // lives until the process ends
  return *instance;
}

DWORD callDispatcher(NvRpcDispatcher dispatcher, NvRpcExceptFilter filter, DWORD code,
                     std::vector<BYTE>& input, std::vector<BYTE>& output, bool* raised) {
  // The casts lose nothing, because serveRequest has already limited both sizes to 8 MB.
  const auto inLen = static_cast<DWORD>(input.size());
  const auto outLen = static_cast<DWORD>(output.size());
  NvRpcExceptionInfo info{kNvRpcCppException, "unknown exception"};
  try {
    return dispatcher(code, input.data(), inLen, output.data(), outLen);
  } catch (const std::exception& exception) {
    // The text belongs to the exception and is valid only inside this handler, so the filter is
    // called here and must copy what it wants to keep.
    info.description = exception.what();
    *raised = true;
    if (filter) filter(code, input.data(), inLen, output.data(), outLen, &info);
  } catch (...) {
    *raised = true;
    if (filter) filter(code, input.data(), inLen, output.data(), outLen, &info);
  }
  // Reached only after a catch. The raised flag tells this apart from a dispatcher that returns
  // the same status itself.
  return vg::err::kRpcCallFailed;
}

vg::Expected<std::vector<BYTE>> serveRequest(std::span<const BYTE> stub) {
  auto request = rpc::decodeIoRequest(stub);
  if (!request) return vg::fail(request.code());
  // Checked before the output is allocated, since outLen is just a number the caller sent. Exactly
  // 8 MB still passes.
  if (request->input.size() > kMaxRequestSize || request->outLen > kMaxRequestSize)
    return vg::fail(vg::err::kProductOutOfMemory);
  // Answered without a dispatcher, so a ping works with none registered. Code 0 with data or a
  // reply size is routed as group 0.
  if (request->code == 0 && request->input.empty() && request->outLen == 0)
    return rpc::encodeIoResponse({}, vg::err::kSuccess);
  NvRpcDispatcher dispatcher = nullptr;
  NvRpcExceptFilter filter = nullptr;
  {
    auto& server = state();
    std::lock_guard lock(server.mutex);
    // Code 0x30007 gives group 3, the same as a dispatcher registered with key 0x30001.
    auto found = server.dispatchers.find(request->code >> 16);
    if (found != server.dispatchers.end()) dispatcher = found->second;
    // Both pointers are copied so that the lock ends before the call: requests can run side by
    // side, and a dispatcher may call this library without deadlocking on the mutex.
    filter = server.filter;
  }
  // Zero-filled, so bytes the dispatcher leaves unwritten reach the caller as zeros.
  std::vector<BYTE> output(request->outLen);
  if (dispatcher == nullptr) return rpc::encodeIoResponse(output, vg::err::kRpcCannotSupport);
  // The stub is read-only, while a dispatcher may change its input in place.
  std::vector<BYTE> input(request->input.begin(), request->input.end());
  bool raised = false;
  const DWORD status = callDispatcher(dispatcher, filter, request->code, input, output, &raised);
  // Fails the call itself, so output written before the exception is dropped.
  if (raised) return vg::fail(vg::err::kRpcCallFailed);
  return rpc::encodeIoResponse(output, status);
}

}  // namespace

VG_EXTERN_C_EXPORT DWORD NvRpcServerSetExceptFilter(NvRpcExceptFilter filter) {
  std::lock_guard lock(state().mutex);
  // Allowed while serving; each request uses the filter in force when it was routed, and null
  // turns filtering off.
  state().filter = filter;
  return vg::err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD NvRpcServerSetDispatcher(DWORD key, NvRpcDispatcher dispatcher) {
  if (dispatcher == nullptr) return vg::err::kInvalidParameter;
  std::lock_guard lock(state().mutex);
  if (state().started) return kAlreadyListening;
  // A later registration for the same group replaces the earlier one.
  state().dispatchers[key >> 16] = dispatcher;
  return vg::err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD NvRpcServerStart(const vg::WCHAR* endpointName, const vg::WCHAR* tcpPort) {
  if (endpointName == nullptr || tcpPort == nullptr || *endpointName == 0)
    return vg::err::kInvalidParameter;
  auto& shared = state();
  std::lock_guard lock(shared.mutex);
  if (shared.started) return kAlreadyListening;
  // Held locally until every endpoint listens, so a failure leaves the shared state unstarted and
  // a start can be tried again.
  auto server = std::make_unique<rpc::RpcServer>(kMaxWorkers);
  if (auto registered =
          server->registerInterface(rpc::nvRpcInterface(), 1,
                                    [](vg::WORD, std::span<const BYTE> stub,
                                       const rpc::CallContext&) { return serveRequest(stub); });
      !registered)
    return registered.code();
  const std::u16string name(endpointName);
  for (auto [protseq, endpoint] : {std::pair{rpc::Protseq::Local, name},
                                   std::pair{rpc::Protseq::NamedPipe, u"\\pipe\\NVRPC\\" + name},
                                   std::pair{rpc::Protseq::Tcp, std::u16string(tcpPort)}}) {
    if (auto listening = server->listen(protseq, endpoint); !listening) {
      vg::platform::tracePrintf(vg::platform::kTraceComponentPlatform,
                                vg::platform::kTraceLevelError,
                                u"NvRpcServerStart: cannot listen on %s[%s] = %u",
                                rpc::protseqText(protseq), endpoint, listening.code());
      return listening.code();
    }
  }
  shared.server = std::move(server);
  shared.started = true;
  return vg::err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD NvRpcServerStop() {
  std::unique_ptr<rpc::RpcServer> server;
  {
    std::lock_guard lock(state().mutex);
    // Taken out under the lock but stopped after it is released: running calls need the same mutex
    // to route, so waiting for them while holding it could deadlock. A second stop finds null and
    // succeeds.
    server = std::move(state().server);
    state().started = false;
  }
  if (server) server->stop();
  return vg::err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD NvRpcServerGetCallerAddress(vg::WCHAR* buffer, DWORD capacity) {
  const rpc::CallContext* call = rpc::currentCall();
  if (call == nullptr) return kNoCallActive;
  const std::u16string address = vg::platform::toUtf16(call->clientAddress);
  if (buffer == nullptr || capacity <= address.size()) return vg::err::kInsufficientBuffer;
  std::copy(address.begin(), address.end(), buffer);
  buffer[address.size()] = 0;
  return vg::err::kSuccess;
}
