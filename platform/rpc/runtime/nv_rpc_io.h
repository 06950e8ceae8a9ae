// The product's RPC interfaces on the wire: the one-procedure request interface and the old
// interface's ping, with their stub data.
#pragma once

#include <span>
#include <vector>

#include "platform/core/expected.h"
#include "platform/rpc/runtime/client.h"
#include "platform/rpc/runtime/syntax_id.h"

namespace vg::platform::rpc {

// 25288888-bd5b-11d1-9d53-0080c83a5c2c v1.0: procedure 0 only.
const SyntaxId& nvRpcInterface();
// 10156b20-487b-11cf-b835-0000e80d8614 v1.0: 116 procedures; 10 is its ping.
const SyntaxId& oldRpcInterface();
inline constexpr WORD kOldRpcProcedureCount = 116;
inline constexpr WORD kOldRpcPingProcedure = 10;

// Procedure 0: [in] u32 code, [in, size_is(inLen)] byte in[], [in] u32 inLen,
// [out, size_is(outLen)] byte out[], [in] u32 outLen; returns a u32 status.
struct IoRequest {
  DWORD code = 0;
  std::span<const BYTE> input;  // view into the stub data
  DWORD outLen = 0;
};

std::vector<BYTE> encodeIoRequest(DWORD code, std::span<const BYTE> input, DWORD outLen);
// Error 1783 when the stub is malformed or the array's count differs from inLen.
Expected<IoRequest> decodeIoRequest(std::span<const BYTE> stub);
std::vector<BYTE> encodeIoResponse(std::span<const BYTE> output, DWORD status);
// Copies the reply into `output` (its size is the outLen asked for) and returns the status.
// Error 1783 when the reply's size differs from outLen or the stub is malformed.
Expected<DWORD> decodeIoResponse(std::span<const BYTE> stub, std::span<BYTE> output);

// Client stub of procedure 0: the request's status, or the runtime's error. `input` may be null
// when inLen is 0, `output` when outLen is 0.
DWORD callNvRpcIo(RpcBinding& binding, DWORD code, const BYTE* input, DWORD inLen, BYTE* output,
                  DWORD outLen);
// Client stub of the old interface's ping (procedure 10, no parameters).
DWORD callOldRpcPing(RpcBinding& binding);

}  // namespace vg::platform::rpc
