// NvRpcSrv: the server runtime of the maker's kit (stand-in). One dispatcher per request group
// serves the one-procedure request interface on a local endpoint, a named pipe and a TCP port.
#pragma once

#include "platform/core/export.h"
#include "platform/core/types.h"

// (code, input, input size, output, output size) → the request's status. The input may be
// changed in place; the output's bytes are the reply.
using NvRpcDispatcher = vg::DWORD (*)(vg::DWORD code, vg::BYTE* pBufIn, vg::DWORD dwSizeIn,
                                      vg::BYTE* pBufOut, vg::DWORD dwSizeOut);

// What a dispatcher raised: an exception code and its text.
struct NvRpcExceptionInfo {
  vg::DWORD exceptionCode;
  const char* description;
};
// Called when a dispatcher raises; its result is ignored and the caller gets 1726.
using NvRpcExceptFilter = vg::DWORD (*)(vg::DWORD code, vg::BYTE* pBufIn, vg::DWORD dwSizeIn,
                                        vg::BYTE* pBufOut, vg::DWORD dwSizeOut,
                                        const NvRpcExceptionInfo* exception);

// Exception code reported for a C++ exception and for any other raise.
inline constexpr vg::DWORD kNvRpcCppException = 0xE06D7363;

VG_EXTERN_C_EXPORT vg::DWORD NvRpcServerSetExceptFilter(NvRpcExceptFilter filter);
// Requests whose code has the key's high 16 bits reach this dispatcher. Before the start only
// (1713 after it); 87 for a null dispatcher.
VG_EXTERN_C_EXPORT vg::DWORD NvRpcServerSetDispatcher(vg::DWORD key, NvRpcDispatcher dispatcher);
// Serves "ncalrpc" on the name, "ncacn_np" on "\pipe\NVRPC\<name>" and "ncacn_ip_tcp" on the
// port; returns once listening. Once per process (1713 for a second start). A request with
// code 0 and no data is the ping (0). A group without a dispatcher answers 1764; a request or
// reply size above 8 MB is refused with 0x20120406 before anything is allocated.
VG_EXTERN_C_EXPORT vg::DWORD NvRpcServerStart(const vg::WCHAR* endpointName,
                                              const vg::WCHAR* tcpPort);
// Stops serving (running calls finish) so that the process can end cleanly.
VG_EXTERN_C_EXPORT vg::DWORD NvRpcServerStop();
// The network address of the caller of the request being served on this thread (the IP
// address over TCP, "127.0.0.1" on this host's endpoints), NUL-terminated. 1725 outside a
// request, 122 when the buffer is too small.
VG_EXTERN_C_EXPORT vg::DWORD NvRpcServerGetCallerAddress(vg::WCHAR* buffer, vg::DWORD capacity);
