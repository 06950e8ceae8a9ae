// The bridge's RPC ends: the served scan-request interface (its pipe and its TCP port), the
// per-filer bindings to their completion interface, and the client calls on them.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "filer/filer_interfaces.h"
#include "platform/core/types.h"
#include "platform/rpc/runtime/client.h"

namespace vg::filer {

class CFiler;

inline constexpr std::size_t kMaxConcurrentCalls = 10;
inline constexpr char16_t kNullSessionPipeName[] = u"NTAPVSRQ";
// Per filer (DWORD under Filers\<name>): the TCP port of its completion interface. Without it
// the filer is called on its pipe, which reaches only this host (the shim).
inline constexpr char16_t kCompletionPortValue[] = u"CompletionPort";

// 0 or the error of the listen or the registration (an endpoint listened on already counts as
// success). "NTAPVSRQ" goes into NullSessionPipes after the attempt.
DWORD StartRpcServer();
void StopRpcServer();
bool rpcServerRunning();

// Binds `filer` to its completion interface: 87 for an empty name, else 0 or the binding error.
DWORD StartRpcClient(CFiler& filer);
DWORD StopRpcClient(CFiler& filer);

// NullSessionPipes (REG_MULTI_SZ under LanmanServer\Parameters), touched only when it exists.
void addNullSessionPipe(std::u16string_view name);
void removeNullSessionPipe(std::u16string_view name);

// Calls on a filer's completion interface: the procedure's result, or the RPC error (1722 for a
// filer that does not answer), traced. `filer` names the filer in the traces.
LONG VS_ScanCompletion(platform::rpc::RpcBinding& binding, std::u16string_view filer,
                       DWORD requestId, DWORD code, std::u16string_view path,
                       std::u16string_view text);
LONG VS_Registration(platform::rpc::RpcBinding& binding, std::u16string_view filer, DWORD type,
                     std::u16string_view scanner);
LONG VS_ShutdownRQ(platform::rpc::RpcBinding& binding, std::u16string_view filer);
LONG VS_FilerStatus(platform::rpc::RpcBinding& binding, std::u16string_view filer);
LONG VS_ScannerUpdated(platform::rpc::RpcBinding& binding, std::u16string_view filer, DWORD major,
                       DWORD minor);
// The three buffers (416, 92, 512) or five (416, 92, 512, 512, 512) are sized by the caller.
LONG VS_GetClientInfo(platform::rpc::RpcBinding& binding, std::u16string_view filer,
                      DWORD requestId, wire::ClientInfoBuffers& buffers);
LONG VS_ShimRegistration(platform::rpc::RpcBinding& binding, std::u16string_view filer, DWORD type,
                         DWORD word, std::u16string_view text);
LONG VS_GetClientInfo2(platform::rpc::RpcBinding& binding, std::u16string_view filer,
                       DWORD requestId, wire::ClientInfoBuffers& buffers);
LONG VS_ShimStatus(platform::rpc::RpcBinding& binding, std::u16string_view filer, DWORD size,
                   wire::ShimStatusOut& out);

// The served interface's dispatcher (the runtime's handler): decodes, runs the procedure with the
// caller's address, encodes the reply. 1783 for malformed stub data.
Expected<std::vector<BYTE>> serveScanRequestInterface(WORD opnum, std::span<const BYTE> stub,
                                                      std::u16string_view callerAddress);

}  // namespace vg::filer
