// Stub data of the request procedure and the old interface's ping.
#include "platform/rpc/runtime/nv_rpc_io.h"

#include <algorithm>

#include "platform/rpc/runtime/ndr.h"

namespace vg::platform::rpc {

// Turns the request procedure and the ping into stub data and back, and runs them over a binding.
// callNvRpcIo encodes the arguments, sends them as procedure 0 and copies the reply into the
// caller's buffer. The encode and decode functions must agree on field order, because the stub
// carries no field names or types.
const SyntaxId& nvRpcInterface() {
  static const SyntaxId id{parseUuid("25288888-bd5b-11d1-9d53-0080c83a5c2c").value(), 1, 0};
  return id;
}

const SyntaxId& oldRpcInterface() {
  static const SyntaxId id{parseUuid("10156b20-487b-11cf-b835-0000e80d8614").value(), 1, 0};
  return id;
}

// The input length goes out twice, as the array's count and as a parameter of its own. With 3
// input bytes the code is at 0, the count at 4, the data at 8 to 10, a pad byte at 11, inLen at 12
// and outLen at 16.
std::vector<BYTE> encodeIoRequest(DWORD code, std::span<const BYTE> input, DWORD outLen) {
  NdrWriter writer;
  writer.u32(code);
  writer.conformantArray(input);
  writer.u32(static_cast<DWORD>(input.size()));
  writer.u32(outLen);
  return writer.take();
}

Expected<IoRequest> decodeIoRequest(std::span<const BYTE> stub) {
  NdrReader reader(stub);
  IoRequest request;
  auto code = reader.u32();
  if (!code) return fail(code.code());
  auto input = reader.conformantArray();
  if (!input) return fail(input.code());
  auto inLen = reader.u32();
  auto outLen = inLen ? reader.u32() : Expected<DWORD>(fail(inLen.code()));
  if (!outLen) return fail(outLen.code());
  if (*inLen != input->size()) return fail(err::kRpcBadStubData);
  request.code = *code;
  // This is a view, so the stub must outlive the request.
  request.input = *input;
  request.outLen = *outLen;
  return request;
}

std::vector<BYTE> encodeIoResponse(std::span<const BYTE> output, DWORD status) {
  NdrWriter writer;
  writer.conformantArray(output);
  writer.u32(status);
  return writer.take();
}

Expected<DWORD> decodeIoResponse(std::span<const BYTE> stub, std::span<BYTE> output) {
  NdrReader reader(stub);
  auto reply = reader.conformantArray();
  if (!reply) return fail(reply.code());
  auto status = reader.u32();
  if (!status) return fail(status.code());
  // The sizes are compared before the copy, so a reply of another size leaves the output
  // untouched.
  if (reply->size() != output.size()) return fail(err::kRpcBadStubData);
  std::copy(reply->begin(), reply->end(), output.begin());
  return *status;
}

DWORD callNvRpcIo(RpcBinding& binding, DWORD code, const BYTE* input, DWORD inLen, BYTE* output,
                  DWORD outLen) {
  if ((input == nullptr && inLen != 0) || (output == nullptr && outLen != 0))
    return err::kRpcNullRefPointer;
  const auto request = encodeIoRequest(code, {input, inLen}, outLen);
  auto response = binding.call(nvRpcInterface(), 0, request);
  if (!response) return response.code();
  auto status = decodeIoResponse(*response, {output, outLen});
  // The server's status and the runtime's own errors share this one return value, so a caller
  // can't tell them apart by type.
  return status ? *status : status.code();
}

DWORD callOldRpcPing(RpcBinding& binding) {
  // The ping sends an empty stub and expects a single u32 back.
  auto response = binding.call(oldRpcInterface(), kOldRpcPingProcedure, {});
  if (!response) return response.code();
  NdrReader reader(*response);
  auto status = reader.u32();
  return status ? *status : status.code();
}

}  // namespace vg::platform::rpc
