// The bridge's RPC server and its clients of the filers.
#include "filer/rpc_endpoints.h"

#include <algorithm>
#include <mutex>

#include "filer/bridge.h"
#include "filer/detail/filer_trace.h"
#include "filer/detail/settings_keys.h"
#include "filer/filer_list.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/rpc/runtime/server.h"

namespace vg::filer {
namespace {

using platform::rpc::Protseq;
using platform::rpc::RpcBinding;

// Carries the calls between the bridge and the filers in both directions. An incoming call passes
// from the server's handler to serveScanRequestInterface, which decodes the stub, runs the
// matching procedure and encodes its answer; the procedures look the filer up by the caller's
// address and leave further work to the active bridge. Outgoing calls share callFiler and run on a
// binding that the caller passes in, which StartRpcClient has to make first. The server lives in
// one locked slot shared by the start, the stop and the running check.
constexpr DWORD kDuplicateEndpoint = 1740;
constexpr char16_t kLanmanParameters[] =
    u"System\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
constexpr char16_t kNullSessionPipes[] = u"NullSessionPipes";

// A null `server` means that no server runs. The pointer is read and replaced only under `lock`.
struct ServerSlot {
  std::mutex lock;
  std::unique_ptr<platform::rpc::RpcServer> server;
};
ServerSlot& serverSlot() {
  static ServerSlot slot;
  return slot;
}

// The served procedures. Each answers 0 whatever happens; a caller that is not a known filer is
// only traced.
LONG scannerStatus(std::u16string_view caller) {
  FilerList& list = g_FilerList();
  // Held until the return, because `filer` is a plain pointer to an object the list owns and
  // another thread could remove it in the meantime.
  std::lock_guard guard(list.lock());
  CFiler* filer = list.filerOfCaller(caller);
  if (filer == nullptr) {
    filerTraceError("!!! VS_ScannerStatus() from filer [%s] failed! Cannot find filer name!",
                    caller);
    return 0;
  }
  filerTrace("Receive VS_ScannerStatus() from filer [%s]", filer->m_szFilerName);
  filer->m_fFilerOnLine = 1;
  return 0;
}

// Serves both shutdown procedures: `reason` is null for VS_ShutdownCP, which carries no text, and
// set for VS_ShutdownCP2. The reason is only traced and does not change what happens.
LONG shutdownCP(std::u16string_view caller, const std::u16string* reason) {
  FilerList& list = g_FilerList();
  std::lock_guard guard(list.lock());
  CFiler* filer = list.filerOfCaller(caller);
  if (filer == nullptr) {
    filerTraceError("!!! VS_ShutdownCP() from [%s] ignored: not a known filer", caller);
    return 0;
  }
  if (reason)
    filerTrace("Receive VS_ShutdownCP2(%s) from filer [%s]", *reason, filer->m_szFilerName);
  else
    filerTrace("Receive VS_ShutdownCP() from filer [%s]", filer->m_szFilerName);
  // The bridge is called with the filer-list lock still held, so `filer` stays valid during the
  // call. Without an active bridge the two flags are cleared here, so that the filer counts as
  // offline and unregistered all the same.
  if (Bridge* bridge = activeBridge()) {
    bridge->filerShutDown(*filer);
  } else {
    filer->m_fFilerOnLine = 0;
    filer->m_fScannerRegistered = 0;
  }
  return 0;
}

LONG scanRequest(std::u16string_view caller, const wire::ScanRequestIn& request) {
  // Copies of what the request needs from the filer. They are taken under the lock so that no
  // pointer into the list is used after it is released.
  std::u16string name;
  DWORD scanType = 0;
  {
    FilerList& list = g_FilerList();
    std::lock_guard guard(list.lock());
    CFiler* filer = list.filerOfCaller(caller);
    if (filer == nullptr) {
      filerTraceError(
          "!!! VS_ScanRequest(%d, %s) from filer [%s] failed! Cannot find filer name!",
          request.requestId, request.path, caller);
      return 0;
    }
    name = filer->m_szFilerName;
    scanType = filer->m_nFilerScanType;
    filer->m_fFilerOnLine = 1;
  }
  // Queued outside the filer-list lock: the time-out thread takes that lock under a queue's.
  if (Bridge* bridge = activeBridge()) {
    bridge->queueRequest(name, scanType, request.requestId, request.path);
  } else {
    filerTraceError("VS_ScanRequest(%d, %s) from filer [%s]: the bridge does not run",
                    request.requestId, request.path, name);
  }
  return 0;
}

// The answer is 0 for an unknown caller and also when no bridge is active, so the caller cannot
// tell these cases apart. The lookup goes by filer name and request id; the path serves only the
// trace.
DWORD scanRequestStatus(std::u16string_view caller, const wire::ScanRequestIn& request) {
  std::u16string name;
  {
    FilerList& list = g_FilerList();
    std::lock_guard guard(list.lock());
    CFiler* filer = list.filerOfCaller(caller);
    if (filer == nullptr) {
      filerTraceError(
          "!!! VS_ScanRequestStatus(%d, %s) from filer [%s] failed! Cannot find filer name!",
          request.requestId, request.path, caller);
      return 0;
    }
    name = filer->m_szFilerName;
    filer->m_fFilerOnLine = 1;
  }
  // Asked after the filer-list lock is released, with the copied name, in the same order as
  // scanRequest queues its request.
  Bridge* bridge = activeBridge();
  const DWORD status = bridge ? bridge->requestStatus(name, request.requestId) : 0;
  filerTrace("RequestStatus = %d!", status);
  return status;
}

// Client calls: the result word, or the call's error, traced with `what`.
template <typename Decode>
LONG callFiler(RpcBinding& binding, WORD opnum, std::span<const BYTE> stub, const char* what,
               std::u16string_view filer, Decode decode) {
  // The filer's own result and a call error come back in the same LONG, so a nonzero value alone
  // does not tell which of the two it was; the trace written here for errors does.
  auto reply = binding.call(wire::completionInterface(), opnum, stub);
  if (!reply) {
    filerTraceError("EXCEPTION: Call %s(%s) [%d(0x%x)]", what, filer, reply.code(), reply.code());
    return static_cast<LONG>(reply.code());
  }
  auto result = decode(std::span<const BYTE>(*reply));
  // A reply that arrived but cannot be decoded is reported like a failed call, with the decoder's
  // error code. `reply` owns the bytes and outlives the span given to `decode`.
  if (!result) {
    filerTraceError("EXCEPTION: Call %s(%s) [%d(0x%x)]", what, filer, result.code(),
                    result.code());
    return static_cast<LONG>(result.code());
  }
  return *result;
}

}  // namespace

// Failures take two ways: a fail() makes the call itself fail at the caller, while a procedure's
// result travels inside a normal reply. The stub is not looked at for the two procedures without
// arguments.
Expected<std::vector<BYTE>> serveScanRequestInterface(WORD opnum, std::span<const BYTE> stub,
                                                      std::u16string_view callerAddress) {
  switch (opnum) {
    case wire::kVsScanRequest: {
      auto request = wire::decodeScanRequest(stub);
      if (!request) return fail(err::kRpcBadStubData);
      return wire::encodeResult(scanRequest(callerAddress, *request));
    }
    case wire::kVsShutdownCP:
      return wire::encodeResult(shutdownCP(callerAddress, nullptr));
    case wire::kVsScannerStatus:
      return wire::encodeResult(scannerStatus(callerAddress));
    case wire::kVsScanRequestStatus: {
      auto request = wire::decodeScanRequest(stub);
      if (!request) return fail(err::kRpcBadStubData);
      const DWORD status = scanRequestStatus(callerAddress, *request);
      // The reply carries two words: the request's status and then the procedure's result, which
      // is 0 here in every case.
      return wire::encodeStatusAndResult(status, 0);
    }
    case wire::kVsShutdownCP2: {
      auto reason = wire::decodeShutdownReason(stub);
      if (!reason) return fail(err::kRpcBadStubData);
      return wire::encodeResult(shutdownCP(callerAddress, &*reason));
    }
    default:
      return fail(err::kRpcProcnumOutOfRange);
  }
}

// A repeated call while the server runs opens nothing, returns 0 and only makes sure of the
// NullSessionPipes entry. The new server enters the slot only after both the listening and the
// registration succeeded, so a failed start leaves the slot empty and can be tried again.
DWORD StartRpcServer() {
  filerTrace("Start RPC server");
  std::lock_guard guard(serverSlot().lock);
  DWORD result = 0;
  if (!serverSlot().server) {
    auto server = std::make_unique<platform::rpc::RpcServer>(kMaxConcurrentCalls);
    // Kept in a variable of its own because the loop below holds only a view of the text.
    const std::u16string port = platform::toUtf16(std::to_string(wire::kScanRequestPort));
    for (auto [protseq, endpoint] : {std::pair{Protseq::NamedPipe, std::u16string_view(wire::kScanRequestPipe)},
                                     std::pair{Protseq::Tcp, std::u16string_view(port)}}) {
      // A duplicate endpoint does not end the loop: 1740 for the pipe still lets the TCP port be
      // tried and `result` stays 0. Another code, for example 5, becomes the result, skips the
      // remaining endpoint and the registration, and leads to the stop below.
      if (Status listening = server->listen(protseq, endpoint);
          !listening && listening.code() != kDuplicateEndpoint) {
        filerTraceError("ERROR: RpcServerUseProtseqEp() failed [%d]", listening.code());
        result = listening.code();
        break;
      }
    }
    if (result == 0) {
      Status registered = server->registerInterface(
          wire::scanRequestInterface(), wire::kScanRequestProcedures,
          [](WORD opnum, std::span<const BYTE> stub, const platform::rpc::CallContext& call) {
            // The client address is the only thing about the caller that is passed on;
            // filerOfCaller later matches it against the listed filers, so it is converted to
            // their wide text.
            return serveScanRequestInterface(opnum, stub, platform::toUtf16(call.clientAddress));
          });
      if (!registered) {
        filerTraceError("ERROR: RpcServerRegisterIfEx() failed [%d]", registered.code());
        result = registered.code();
      }
    }
    if (result == 0) {
      serverSlot().server = std::move(server);
      filerTrace("Start RPC server OK");
    } else {
      // The pipe may already be listening when the TCP port or the registration fails, so the
      // half-started server is stopped before it is destroyed.
      server->stop();
    }
  }
  addNullSessionPipe(kNullSessionPipeName);
  if (result != 0) filerTraceError("Start RPC server failed [%d]", result);
  return result;
}

void StopRpcServer() {
  // The server is moved out under the lock and stopped after it is released, so rpcServerRunning()
  // does not wait for the stop and already answers false. A second call finds the slot empty.
  std::unique_ptr<platform::rpc::RpcServer> server;
  {
    std::lock_guard guard(serverSlot().lock);
    server = std::move(serverSlot().server);
  }
  if (server) {
    server->stop();
    filerTrace("Stop RPC server OK");
  }
  // Done even when no server was running, because StartRpcServer adds the entry after a failed
  // start too.
  removeNullSessionPipe(kNullSessionPipeName);
}

bool rpcServerRunning() {
  std::lock_guard guard(serverSlot().lock);
  return serverSlot().server != nullptr;
}

DWORD StartRpcClient(CFiler& filer) {
  if (filer.m_szFilerName.empty()) return err::kInvalidParameter;
  std::u16string binding;
  // The port is read from the settings at every start of the client, so a changed value takes
  // effect with the next StartRpcClient. A value of 5000 is passed on as the text "5000"; without
  // the value or the key the pipe is used.
  if (auto key = openFilerKey(filer.m_szFilerName); key && key->dwordValue(kCompletionPortValue)) {
    binding = platform::rpc::composeStringBinding(
        u"ncacn_ip_tcp", filer.m_szFilerName,
        platform::toUtf16(std::to_string(*key->dwordValue(kCompletionPortValue))));
  } else {
    binding = platform::rpc::composeStringBinding(u"ncacn_np", filer.m_szFilerName,
                                                  wire::kCompletionPipe);
  }
  auto made = RpcBinding::fromStringBinding(binding);
  if (!made) {
    filerTraceError("ERROR: RpcBindingFromStringBinding() failed [%d]", made.code());
    filerTraceError("Start RPC client for filer [%s] failed [%d]", filer.m_szFilerName,
                    made.code());
    // Drops a binding from an earlier start as well, so that after a failure the filer does not go
    // on being called through the old one.
    filer.setBinding(nullptr);
    return made.code();
  }
  // Shared ownership lets a thread that took currentBinding() earlier finish its call on the old
  // binding while this one replaces it.
  filer.setBinding(std::shared_ptr<RpcBinding>(std::move(*made)));
  return 0;
}

// Stopping a filer that has no binding is answered with 87, so a second stop in a row does not
// return 0. Only the filer's own reference is dropped; a thread still holding the binding keeps it
// alive until it is done.
DWORD StopRpcClient(CFiler& filer) {
  if (filer.m_szFilerName.empty() || !filer.currentBinding()) return err::kInvalidParameter;
  filer.setBinding(nullptr);
  return 0;
}

// Reads the whole list, appends the name and writes the list back, which keeps the entries of
// other programs. The comparison ignores case, so repeated starts do not add the name twice.
void addNullSessionPipe(std::u16string_view name) {
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, kLanmanParameters);
  if (!key) return;
  auto pipes = key->key.multiStringValue(kNullSessionPipes);
  if (!pipes) return;
  for (const auto& pipe : *pipes)
    if (platform::equalsNoCase(pipe, name)) return;
  pipes->emplace_back(name);
  (void)key->key.setMultiString(kNullSessionPipes, *pipes);
}

void removeNullSessionPipe(std::u16string_view name) {
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, kLanmanParameters);
  if (!key) return;
  auto pipes = key->key.multiStringValue(kNullSessionPipes);
  if (!pipes) return;
  // Removes every entry that equals the name without regard to case, including one that was there
  // before the server started. The other entries keep their order.
  std::erase_if(*pipes, [&](const std::u16string& pipe) { return platform::equalsNoCase(pipe, name); });
  (void)key->key.setMultiString(kNullSessionPipes, *pipes);
}

LONG VS_ScanCompletion(RpcBinding& binding, std::u16string_view filer, DWORD requestId, DWORD code,
                       std::u16string_view path, std::u16string_view text) {
  // The encoded stub is a temporary that lives until the end of this full expression, so the span
  // callFiler receives stays valid throughout the call.
  return callFiler(binding, wire::kVsScanCompletion,
                   wire::encodeScanCompletion(requestId, code, path, text), "VS_ScanCompletion",
                   filer, wire::decodeResult);
}

LONG VS_Registration(RpcBinding& binding, std::u16string_view filer, DWORD type,
                     std::u16string_view scanner) {
  return callFiler(binding, wire::kVsRegistration, wire::encodeRegistration(type, scanner),
                   "VS_Registration", filer, wire::decodeResult);
}

LONG VS_ShutdownRQ(RpcBinding& binding, std::u16string_view filer) {
  // The procedure has no arguments, hence the empty stub.
  return callFiler(binding, wire::kVsShutdownRQ, {}, "VS_ShutdownRQ", filer, wire::decodeResult);
}

LONG VS_FilerStatus(RpcBinding& binding, std::u16string_view filer) {
  return callFiler(binding, wire::kVsFilerStatus, {}, "VS_FilerStatus", filer, wire::decodeResult);
}

LONG VS_ScannerUpdated(RpcBinding& binding, std::u16string_view filer, DWORD major, DWORD minor) {
  return callFiler(binding, wire::kVsScannerUpdated, wire::encodeScannerUpdated(major, minor),
                   "VS_ScannerUpdated", filer, wire::decodeResult);
}

LONG VS_GetClientInfo(RpcBinding& binding, std::u16string_view filer, DWORD requestId,
                      wire::ClientInfoBuffers& buffers) {
  // The same buffers serve twice: the request is encoded from them, then the reply is decoded into
  // them. The caller must therefore size them beforehand and keep them alive until the return; the
  // lambda holds only a reference.
  return callFiler(binding, wire::kVsGetClientInfo, wire::encodeGetClientInfo(requestId, buffers),
                   "VS_GetClientInfo", filer, [&](std::span<const BYTE> reply) {
                     return wire::decodeClientInfoReply(reply, buffers);
                   });
}

LONG VS_ShimRegistration(RpcBinding& binding, std::u16string_view filer, DWORD type, DWORD word,
                         std::u16string_view text) {
  return callFiler(binding, wire::kVsShimRegistration,
                   wire::encodeShimRegistration(type, word, text), "VS_ShimRegistration", filer,
                   wire::decodeResult);
}

LONG VS_GetClientInfo2(RpcBinding& binding, std::u16string_view filer, DWORD requestId,
                       wire::ClientInfoBuffers& buffers) {
  return callFiler(binding, wire::kVsGetClientInfo2, wire::encodeGetClientInfo2(requestId, buffers),
                   "VS_GetClientInfo2", filer, [&](std::span<const BYTE> reply) {
                     // The decoder is the one VS_GetClientInfo uses; the buffers passed in tell it
                     // whether three or five texts are expected.
                     return wire::decodeClientInfoReply(reply, buffers);
                   });
}

LONG VS_ShimStatus(RpcBinding& binding, std::u16string_view filer, DWORD size,
                   wire::ShimStatusOut& out) {
  // `size` is used twice, in the request and again as the decoder's argument for checking the
  // reply. The lambda names its return type because its returns differ: an error from fail() and a
  // plain LONG.
  return callFiler(binding, wire::kVsShimStatus, wire::encodeShimStatus(size), "VS_ShimStatus",
                   filer, [&](std::span<const BYTE> reply) -> Expected<LONG> {
                     auto decoded = wire::decodeShimStatusReply(reply, size);
                     if (!decoded) return fail(decoded.code());
                     // Reached only after a successful decode, so `out` keeps its old content when
                     // the call or the decoding fails. The result is read from `out` because
                     // `decoded` has been moved from.
                     out = std::move(*decoded);
                     return out.result;
                   });
}

}  // namespace vg::filer
